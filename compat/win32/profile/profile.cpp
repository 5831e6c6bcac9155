// INI profile files on Linux. The file is kept as its lines: a write changes or inserts
// only the lines it must, so comments, blank lines and lines in other encodings survive.

#include "win32/profile.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locked_file.h"
#include "text_utf.h"
#include "win32/hex_digit.h"

namespace {

using compat_win32::EqualsIgnoreCase;
using compat_win32::Utf8ToWide;
using compat_win32::WideToUtf8;

// Windows trims these around names and values (^Z included: old editors ended files with it).
bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f' ||
           c == 0x1A;
}

std::wstring_view Trim(std::wstring_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

struct Line {
    enum class Kind { kOther, kSection, kKey };
    Kind kind = Kind::kOther;
    std::string raw;                    // the bytes of the line, without its line end
    std::wstring name;                  // section or key name, trimmed
    std::optional<std::wstring> value;  // a key's value, trimmed; none for "key" alone
};

Line ParseLine(std::string raw) {
    Line line;
    const std::wstring wide = Utf8ToWide(raw);
    line.raw = std::move(raw);
    const std::wstring_view text = Trim(wide);
    if (text.empty() || text.front() == L';') {
        return line;
    }
    if (text.front() == L'[') {
        const size_t close = text.rfind(L']');
        if (close != std::wstring_view::npos) {  // "[name" without "]" is no header
            line.kind = Line::Kind::kSection;
            line.name = Trim(text.substr(1, close - 1));
        }
        return line;
    }
    line.kind = Line::Kind::kKey;
    const size_t eq = text.find(L'=');
    if (eq == std::wstring_view::npos) {
        line.name = text;
    } else {
        line.name = Trim(text.substr(0, eq));
        line.value = std::wstring(Trim(text.substr(eq + 1)));
    }
    return line;
}

Line MakeSectionLine(std::wstring_view section) {
    // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
    // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    return ParseLine("[" + WideToUtf8(section) + "]");
#pragma GCC diagnostic pop
}

Line MakeKeyLine(std::wstring_view key, std::optional<std::wstring_view> value) {
    std::string raw = WideToUtf8(key);
    if (value) {
        // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
        // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        raw += "=" + WideToUtf8(*value);
#pragma GCC diagnostic pop
    }
    return ParseLine(std::move(raw));
}

class IniDocument {
public:
    // Byte-order marks at the start are no part of the first line; they are kept as they
    // were and written back in front of the lines (more than one: each is kept, so that a
    // first line behind a second mark is still read as what it is).
    explicit IniDocument(std::string_view bytes) {
        while (bytes.substr(0, 3) == kByteOrderMark) {
            bytes.remove_prefix(3);
            marks_ += kByteOrderMark;
        }
        while (!bytes.empty()) {
            const size_t end = bytes.find('\n');
            std::string_view raw = bytes.substr(0, end);
            bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
            if (!raw.empty() && raw.back() == '\r') {
                raw.remove_suffix(1);
            }
            lines_.push_back(ParseLine(std::string(raw)));
        }
    }

    std::string Serialize() const {
        std::string out = marks_;
        for (const Line& line : lines_) {
            out += line.raw;
            out += '\n';
        }
        return out;
    }

    // Index of the first header of `section`, or npos. Later sections of the same name are
    // shadowed for reading, as on Windows.
    size_t FindSection(std::wstring_view section, size_t from = 0) const {
        for (size_t i = from; i < lines_.size(); ++i) {
            if (lines_[i].kind == Line::Kind::kSection &&
                EqualsIgnoreCase(lines_[i].name, section)) {
                return i;
            }
        }
        return npos;
    }

    // Index past the last line of the section whose header is at `header`.
    size_t SectionEnd(size_t header) const {
        size_t i = header + 1;
        while (i < lines_.size() && lines_[i].kind != Line::Kind::kSection) {
            ++i;
        }
        return i;
    }

    const Line* FindKey(std::wstring_view section, std::wstring_view key) const {
        const size_t header = FindSection(section);
        if (header == npos) {
            return nullptr;
        }
        for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
            if (lines_[i].kind == Line::Kind::kKey && EqualsIgnoreCase(lines_[i].name, key)) {
                return &lines_[i];
            }
        }
        return nullptr;
    }

    std::vector<std::wstring> SectionNames() const {
        std::vector<std::wstring> names;
        for (const Line& line : lines_) {
            if (line.kind == Line::Kind::kSection && !Contains(names, line.name)) {
                names.push_back(line.name);
            }
        }
        return names;
    }

    std::vector<const Line*> Keys(std::wstring_view section) const {
        std::vector<const Line*> keys;
        const size_t header = FindSection(section);
        if (header == npos) {
            return keys;
        }
        std::vector<std::wstring> seen;
        for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
            if (lines_[i].kind == Line::Kind::kKey && !Contains(seen, lines_[i].name)) {
                seen.push_back(lines_[i].name);
                keys.push_back(&lines_[i]);
            }
        }
        return keys;
    }

    // Each edit returns whether the document changed.
    bool SetValue(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
        Line line = MakeKeyLine(key, value);
        size_t header = FindSection(section);
        if (header == npos) {
            if (!lines_.empty() && !Trim(Utf8ToWide(lines_.back().raw)).empty()) {
                lines_.push_back(Line{});
            }
            lines_.push_back(MakeSectionLine(section));
            lines_.push_back(std::move(line));
            return true;
        }
        const size_t end = SectionEnd(header);
        size_t insert_at = header + 1;
        for (size_t i = header + 1; i < end; ++i) {
            Line& old = lines_[i];
            if (old.kind != Line::Kind::kKey) {
                continue;
            }
            if (EqualsIgnoreCase(old.name, key)) {
                // The existing spelling of the key is kept, as Windows does.
                Line updated = MakeKeyLine(old.name, value);
                if (updated.raw == old.raw) {
                    return false;
                }
                old = std::move(updated);
                return true;
            }
            insert_at = i + 1;
        }
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(line));
        return true;
    }

    // Removes the key from every section of that name, so that no shadowed copy reappears.
    bool DeleteKey(std::wstring_view section, std::wstring_view key) {
        bool changed = false;
        for (size_t header = FindSection(section); header != npos;
             header = FindSection(section, header + 1)) {
            for (size_t i = header + 1; i < SectionEnd(header);) {
                if (lines_[i].kind == Line::Kind::kKey && EqualsIgnoreCase(lines_[i].name, key)) {
                    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
                    changed = true;
                } else {
                    ++i;
                }
            }
        }
        return changed;
    }

    // Removes every section of that name with its lines; returns the index where the first
    // one stood (npos when there was none).
    size_t DeleteSection(std::wstring_view section) {
        const size_t first = FindSection(section);
        for (size_t header = first; header != npos; header = FindSection(section, header)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                         lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
        }
        return first;
    }

    void ReplaceSection(std::wstring_view section, std::vector<Line> entries) {
        size_t at = DeleteSection(section);
        if (at == npos) {
            if (!lines_.empty() && !Trim(Utf8ToWide(lines_.back().raw)).empty()) {
                lines_.push_back(Line{});
            }
            at = lines_.size();
        }
        entries.insert(entries.begin(), MakeSectionLine(section));
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                      std::make_move_iterator(entries.begin()),
                      std::make_move_iterator(entries.end()));
    }

    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    static bool Contains(const std::vector<std::wstring>& names, std::wstring_view name) {
        for (const std::wstring& n : names) {
            if (EqualsIgnoreCase(n, name)) {
                return true;
            }
        }
        return false;
    }

    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

    std::string marks_;  // the byte-order marks the file started with
    std::vector<Line> lines_;
};

// The documents of the last few files read, each with the bytes it was parsed from. A read
// still reads the whole file, and parses it again only when its bytes differ from the ones
// kept: a start reads one small configuration file key by key, dozens of times.
class ReadDocuments {
public:
    std::shared_ptr<const IniDocument> Get(const std::string& path, std::string bytes) {
        if (bytes.size() > kLargestKept) {
            return std::make_shared<const IniDocument>(bytes);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Kept& kept : kept_) {
                if (kept.document != nullptr && kept.path == path && kept.bytes == bytes) {
                    return kept.document;
                }
            }
        }
        auto document = std::make_shared<const IniDocument>(bytes);
        std::lock_guard<std::mutex> lock(mutex_);
        Kept& kept = kept_[next_];
        next_ = (next_ + 1) % kept_.size();
        kept.path = path;
        kept.bytes = std::move(bytes);
        kept.document = document;
        return document;
    }

private:
    static constexpr size_t kLargestKept = 64 * 1024;
    struct Kept {
        std::string path;
        std::string bytes;
        std::shared_ptr<const IniDocument> document;
    };
    std::mutex mutex_;
    std::array<Kept, 4> kept_;  // guarded by mutex_
    size_t next_ = 0;           // guarded by mutex_
};

std::shared_ptr<const IniDocument> LoadDocument(LPCWSTR file) {
    static ReadDocuments* const documents = new ReadDocuments();  // used until the process ends
    const std::string path = compat_win32::NativePath(file);
    std::string bytes;
    // A missing or unreadable file reads as empty: every lookup then gives its default.
    if (compat_win32::ReadWholeFile(path, &bytes) != 0) {
        bytes.clear();
    }
    return documents->Get(path, std::move(bytes));
}

// Runs `edit` on the file's document under the file's lock and writes the result when the
// edit reports a change.
template <typename Edit>
BOOL EditDocument(LPCWSTR file, Edit edit) {
    const int err = compat_win32::EditFileLocked(compat_win32::NativePath(file),
                                                 [&](std::string* content, bool) {
                                                     IniDocument doc(*content);
                                                     if (!edit(doc)) {
                                                         return false;
                                                     }
                                                     *content = doc.Serialize();
                                                     return true;
                                                 });
    return err == 0 ? TRUE : FALSE;
}

DWORD CopyString(std::wstring_view text, LPWSTR out, DWORD size) {
    const size_t n = text.size() < size ? text.size() : size - 1;
    text.copy(out, n);
    out[n] = L'\0';
    return static_cast<DWORD>(n);
}

// A list of null-terminated strings ended by one more null. When it does not fit it is cut
// to size - 2 characters and ended by two nulls, and the result is size - 2.
DWORD CopyList(const std::vector<std::wstring>& items, LPWSTR out, DWORD size) {
    std::wstring list;
    for (const std::wstring& item : items) {
        list += item;
        list += L'\0';
    }
    if (list.size() + 1 <= size) {
        list.copy(out, list.size());
        out[list.size()] = L'\0';
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        out[0] = L'\0';
        return 0;
    }
    list.copy(out, size - 2);
    out[size - 2] = L'\0';
    out[size - 1] = L'\0';
    return size - 2;
}

std::wstring_view StripQuotes(std::wstring_view value) {
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool HasLineBreak(std::wstring_view text) {
    return text.find_first_of(L"\r\n") != std::wstring_view::npos;
}

// True when the text comes back unchanged from the UTF-8 on disk. A lone surrogate or a unit
// that is no code point would be written as U+FFFD (and a single unit above 0xFFFF comes
// back as a surrogate pair), so the name or value could never be read back as written.
bool SurvivesEncoding(std::wstring_view text) {
    return Utf8ToWide(WideToUtf8(text)) == text;
}

// Names and values that would read back as something else are refused.
bool IsWritableSection(std::wstring_view section) {
    return !HasLineBreak(section) && SurvivesEncoding(section);
}

bool IsWritableKey(std::wstring_view key) {
    key = Trim(key);
    return !key.empty() && !HasLineBreak(key) && key.find(L'=') == std::wstring_view::npos &&
           key.front() != L'[' && key.front() != L';' && SurvivesEncoding(key);
}

bool IsWritableValue(std::wstring_view value) {
    return !HasLineBreak(value) && SurvivesEncoding(value);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    if (lpReturnedString == nullptr || nSize == 0) {
        return 0;
    }
    if (lpFileName == nullptr) {
        lpReturnedString[0] = L'\0';
        return 0;
    }
    const std::shared_ptr<const IniDocument> read = LoadDocument(lpFileName);
    const IniDocument& doc = *read;
    if (lpAppName == nullptr) {
        return CopyList(doc.SectionNames(), lpReturnedString, nSize);
    }
    const std::wstring_view section = Trim(lpAppName);
    if (lpKeyName == nullptr) {
        std::vector<std::wstring> names;
        for (const Line* key : doc.Keys(section)) {
            names.push_back(key->name);
        }
        return CopyList(names, lpReturnedString, nSize);
    }
    const std::wstring_view key = Trim(lpKeyName);
    const Line* line = key.empty() ? nullptr : doc.FindKey(section, key);
    if (line != nullptr && line->value) {
        return CopyString(StripQuotes(*line->value), lpReturnedString, nSize);
    }
    std::wstring_view fallback = lpDefault != nullptr ? lpDefault : L"";
    while (!fallback.empty() && fallback.back() == L' ') {
        fallback.remove_suffix(1);
    }
    return CopyString(fallback, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, int nDefault, LPCWSTR lpFileName) {
    const UINT fallback = static_cast<UINT>(nDefault);
    if (lpAppName == nullptr || lpKeyName == nullptr || lpFileName == nullptr) {
        return fallback;
    }
    const std::shared_ptr<const IniDocument> read = LoadDocument(lpFileName);
    const IniDocument& doc = *read;
    const Line* line = doc.FindKey(Trim(lpAppName), Trim(lpKeyName));
    if (line == nullptr || !line->value || line->value->empty()) {
        return fallback;
    }
    std::wstring_view text = StripQuotes(*line->value);
    while (!text.empty() && text.front() <= L' ') {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == L'+' || text.front() == L'-')) {
        negative = text.front() == L'-';
        text.remove_prefix(1);
    }
    UINT base = 10;
    if (text.size() >= 2 && text[0] == L'0') {
        const wchar_t prefix = text[1];
        if (prefix == L'x' || prefix == L'X') {
            base = 16;
        } else if (prefix == L'o' || prefix == L'O') {
            base = 8;
        } else if (prefix == L'b' || prefix == L'B') {
            base = 2;
        }
        if (base != 10) {
            text.remove_prefix(2);
        }
    }
    UINT value = 0;  // wraps modulo 2^32, as Windows does
    for (const wchar_t c : text) {
        const int digit = win32::HexDigitValue(c);
        if (digit < 0 || static_cast<UINT>(digit) >= base) {
            break;
        }
        value = value * base + static_cast<UINT>(digit);
    }
    return negative ? 0u - value : value;
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                LPCWSTR lpFileName) {
    if (lpAppName == nullptr || lpFileName == nullptr) {
        return FALSE;
    }
    const std::wstring_view section = Trim(lpAppName);
    if (lpKeyName == nullptr) {
        return EditDocument(lpFileName, [&](IniDocument& doc) {
            return doc.DeleteSection(section) != IniDocument::npos;
        });
    }
    const std::wstring_view key = Trim(lpKeyName);
    if (!IsWritableSection(section) || !IsWritableKey(key)) {
        return FALSE;
    }
    if (lpString == nullptr) {
        return EditDocument(lpFileName,
                            [&](IniDocument& doc) { return doc.DeleteKey(section, key); });
    }
    const std::wstring_view value = lpString;
    if (!IsWritableValue(value)) {
        return FALSE;
    }
    return EditDocument(lpFileName,
                        [&](IniDocument& doc) { return doc.SetValue(section, key, value); });
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize,
                                LPCWSTR lpFileName) {
    if (lpReturnedString == nullptr || nSize == 0) {
        return 0;
    }
    if (lpAppName == nullptr || lpFileName == nullptr) {
        return CopyList({}, lpReturnedString, nSize);
    }
    const std::shared_ptr<const IniDocument> read = LoadDocument(lpFileName);
    const IniDocument& doc = *read;
    std::vector<std::wstring> entries;
    for (const Line* key : doc.Keys(Trim(lpAppName))) {
        entries.push_back(key->value ? key->name + L"=" + *key->value : key->name);
    }
    return CopyList(entries, lpReturnedString, nSize);
}

BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName) {
    if (lpAppName == nullptr || lpFileName == nullptr) {
        return FALSE;
    }
    const std::wstring_view section = Trim(lpAppName);
    if (lpString == nullptr) {
        return EditDocument(lpFileName, [&](IniDocument& doc) {
            return doc.DeleteSection(section) != IniDocument::npos;
        });
    }
    if (!IsWritableSection(section)) {
        return FALSE;
    }
    std::vector<Line> entries;
    for (LPCWSTR entry = lpString; *entry != L'\0'; entry += std::wstring_view(entry).size() + 1) {
        const std::wstring_view text = entry;
        const size_t eq = text.find(L'=');
        const std::wstring_view key = Trim(text.substr(0, eq));
        if (!IsWritableKey(key) || !IsWritableValue(text)) {
            return FALSE;
        }
        if (eq == std::wstring_view::npos) {
            entries.push_back(MakeKeyLine(key, std::nullopt));
        } else {
            entries.push_back(MakeKeyLine(key, Trim(text.substr(eq + 1))));
        }
    }
    return EditDocument(lpFileName, [&](IniDocument& doc) {
        doc.ReplaceSection(section, entries);
        return true;
    });
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName) {
    if (lpszReturnBuffer == nullptr || nSize == 0) {
        return 0;
    }
    if (lpFileName == nullptr) {
        return CopyList({}, lpszReturnBuffer, nSize);
    }
    return CopyList(LoadDocument(lpFileName)->SectionNames(), lpszReturnBuffer, nSize);
}
