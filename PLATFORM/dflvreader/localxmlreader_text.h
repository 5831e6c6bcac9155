// Internal to PLATFORM/dflvreader: the text scanning helpers of the recording index reader
// (element scanning, attributes, numbers and times in the C locale, file-name checks). Any
// thread; nothing here keeps state but the C locale object.
#pragma once

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <string_view>

#include "qvbase/qvfile.h"
#include "qvbase/qvrefptr.h"

namespace xmlreader_text {

inline constexpr size_t npos = std::string_view::npos;
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// Holds one reference to a file of the factory and closes it at the end of the scope.
class FileHolder {
public:
    explicit FileHolder(IQVFile* file) : m_file(file) {}
    ~FileHolder() {
        if (m_file != nullptr) {
            m_file->fclose();
        }
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    IQVFile* operator->() const { return m_file.Get(); }
    IQVFile* Get() const { return m_file.Get(); }

private:
    CQvRefPtr<IQVFile> m_file;
};

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The index is written with "%.3f" in the C locale; a process whose locale writes decimal
// commas (setlocale by a UI toolkit) must still read "61.250" as 61.25 seconds.
inline locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Finds `pattern` in `text` from increasing positions, remembering the last answer: a scan
// asks for the same close again and again (a "/>" that is not there, the next "<name"), and
// without the memory a hostile module would make every element search to the module's end.
class CachedFind {
public:
    CachedFind(std::string_view text, std::string pattern)
        : m_text(text), m_pattern(std::move(pattern)) {}

    size_t From(size_t from) {
        if (!m_valid || from < m_from || (m_result != npos && from > m_result)) {
            m_from = from;
            m_result = m_text.find(m_pattern, from);
            m_valid = true;
        }
        return m_result;
    }

private:
    std::string_view m_text;
    std::string m_pattern;
    bool m_valid = false;
    size_t m_from = 0;
    size_t m_result = npos;
};

// Walks the elements "<name..." of one region (a module body or an element's inside) in
// order. Nothing outside the region is looked at, so an element that would close beyond it
// ends the scan.
class ElementScanner {
public:
    enum Form {
        kShort,       // closed by the first "/>"
        kLong,        // closed by the first "</name>"
        kEither,      // "/>" unless missing or after the next "<name", else "</name>"
        kByStartTag,  // "/>" when the start tag ends with "/>", else "</name>"
    };

    ElementScanner(std::string_view region, std::string_view name, Form form)
        : m_region(region),
          m_form(form),
          m_openLength(name.size() + 1),
          m_closeLength(name.size() + 3),
          m_open(region, "<" + std::string(name)),
          m_shortClose(region, "/>"),
          m_longClose(region, "</" + std::string(name) + ">"),
          m_tagEnd(region, ">") {}

    // The next element from its "<" through its close; false when there is none (or the
    // next one does not close inside the region).
    bool Next(std::string_view* element) {
        const size_t start = m_open.From(m_position);
        if (start == npos) {
            return false;
        }
        const size_t inside = start + m_openLength;
        size_t end = npos;  // one past the element's close
        bool useLong = m_form == kLong;
        if (m_form == kShort || m_form == kEither) {
            const size_t close = m_shortClose.From(inside);
            const size_t nextOpen = m_form == kEither ? m_open.From(inside) : npos;
            if (close != npos && (nextOpen == npos || close < nextOpen)) {
                end = close + 2;
            } else {
                useLong = m_form == kEither;
            }
        } else if (m_form == kByStartTag) {
            const size_t tagEnd = m_tagEnd.From(inside);
            if (tagEnd != npos && m_region[tagEnd - 1] == '/') {
                end = tagEnd + 1;
            } else {
                useLong = tagEnd != npos;
            }
        }
        if (useLong) {
            const size_t close = m_longClose.From(inside);
            end = close == npos ? npos : close + m_closeLength;
        }
        if (end == npos) {
            return false;
        }
        *element = m_region.substr(start, end - start);
        m_position = end;
        return true;
    }

private:
    std::string_view m_region;
    Form m_form;
    size_t m_openLength;   // "<name"
    size_t m_closeLength;  // "</name>"
    CachedFind m_open;
    CachedFind m_shortClose;
    CachedFind m_longClose;
    CachedFind m_tagEnd;
    size_t m_position = 0;
};

// The text of an element after its start tag (empty when the start tag does not end).
inline std::string_view AfterStartTag(std::string_view element) {
    const size_t tagEnd = element.find('>');
    return tagEnd == npos ? std::string_view() : element.substr(tagEnd + 1);
}

// The attribute `name` of a tag or element: the first occurrence of the name (also as the tail
// of a longer name) that is followed, past blanks, by "="; the value runs from the first double
// quote after the name (a single quote when there is no double quote) to the next quote of the
// same kind, taken as it stands (no entity decoding). 0, or QV_ERROR_NOT_FOUND when the name or a
// quote is missing.
inline QvResult GetAttribute(std::string_view tag, std::string_view name, std::string* value) {
    if (name.empty()) {
        return QV_ERROR_NOT_FOUND;
    }
    size_t at = npos;
    for (size_t from = 0;; from = at + 1) {
        at = tag.find(name, from);
        if (at == npos) {
            return QV_ERROR_NOT_FOUND;
        }
        size_t after = at + name.size();
        while (after < tag.size() && IsBlank(tag[after])) {
            ++after;
        }
        if (after < tag.size() && tag[after] == '=') {
            break;
        }
    }
    char quote = '"';
    size_t open = tag.find(quote, at);
    if (open == npos) {
        quote = '\'';
        open = tag.find(quote, at);
        if (open == npos) {
            return QV_ERROR_NOT_FOUND;
        }
    }
    const size_t close = tag.find(quote, open + 1);
    if (close == npos) {
        return QV_ERROR_NOT_FOUND;
    }
    value->assign(tag.substr(open + 1, close - open - 1));
    return QV_OK;
}

// An integer as the C library reads it (leading blanks, a sign, garbage reads as 0), without
// atol's undefined overflow: out-of-range texts saturate, and fields keep the low bits.
inline int64_t ParseInteger(const std::string& text) {
    return strtoll(text.c_str(), nullptr, 10);
}

uint32_t ParseUInt32(const std::string& text) {
    return static_cast<uint32_t>(ParseInteger(text));
}

inline double ParseSeconds(const std::string& text) {
    return strtod_l(text.c_str(), nullptr, CLocale());
}

// Seconds to whole milliseconds, truncated. Negative and NaN give 0; huge and infinite
// values give the largest time, never the "none" value 0xFFFFFFFF or a conversion out of range.
inline uint32_t SecondsToTime(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    const double milliseconds = seconds * 1000.0;
    if (!(milliseconds < CXmlReader::kMaxTime)) {
        return CXmlReader::kMaxTime;
    }
    return static_cast<uint32_t>(milliseconds);
}

inline uint32_t ParseTime(const std::string& text) {
    return SecondsToTime(ParseSeconds(text));
}

// Key-frame times pass through a single-precision float (the stored key index has always
// rounded them so). The seconds are clamped first: a double beyond float's range does not
// convert.
inline uint32_t ParseKeyTime(const std::string& text) {
    const double seconds = ParseSeconds(text);
    if (!(seconds > 0)) {
        return 0;
    }
    const float milliseconds = static_cast<float>(std::min(seconds, 4294967.0)) * 1000.0f;
    if (!(static_cast<double>(milliseconds) < CXmlReader::kMaxTime)) {
        return CXmlReader::kMaxTime;
    }
    return static_cast<uint32_t>(milliseconds);
}

// A side file's name from the index is joined to the recording's folder or address: it must be
// one plain file-name component, so an index cannot name files outside the recording.
inline bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == npos && name.find("..") == npos;
}

}  // namespace xmlreader_text
