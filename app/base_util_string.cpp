// Formatted texts, replacing, trimming and tokenising.
#include <cstdio>
#include <memory>
#include <type_traits>

#include "base_util.h"

namespace {

// The longest text a format may produce, in units, its terminating NUL included.
constexpr size_t kMaxFormatUnits = 33554432;  // 32 M

// Formats into out (replacing it). Texts of maxBytes or more bytes fail.
bool FormatUtf8(const char* format, va_list values, size_t maxBytes, std::string& out) {
    // out is cleared first, so every failure leaves it empty.
    out.clear();
    if (format == nullptr) {
        return false;
    }
    // The first pass writes into a 1024-byte stack buffer. vsnprintf returns the full length even
    // when the text is truncated, and that length sizes the heap pass.
    char stack[1024];
    va_list first;
    // The first pass consumes its own copy, so values is still intact for the second pass.
    va_copy(first, values);
    const int length = std::vsnprintf(stack, sizeof stack, format, first);
    va_end(first);
    if (length < 0) {
        return false;
    }
    const size_t needed = static_cast<size_t>(length) + 1;
    // Example: a length of 1023 needs 1024 bytes with the NUL and fits the stack. A length of 1024
    // needs 1025 and goes to the heap.
    if (needed <= sizeof stack) {
        out.assign(stack, static_cast<size_t>(length));
        return true;
    }
    // maxBytes counts the NUL. With 33554432, a length of 33554431 is allowed and a length of
    // 33554432 is refused.
    if (needed > maxBytes) {
        return false;
    }
    auto heap = std::make_unique<char[]>(needed);
    va_list second;
    va_copy(second, values);
    const int again = std::vsnprintf(heap.get(), needed, format, second);
    va_end(second);
    // If the second pass produces a different length than the first, the call fails rather than
    // keep a mismatched text.
    if (again != length) {
        return false;
    }
    out.assign(heap.get(), static_cast<size_t>(length));
    return true;
}

template <class Unit>
bool IsBlank(Unit unit) {
    using Unsigned = std::make_unsigned_t<Unit>;
    // The unit goes through its unsigned type so bytes of 128 and up become large values, not
    // negative ones. Only 32 and 0 to 29 are blanks; 30, 31 and anything from 128 up are not.
    const auto value = static_cast<uint32_t>(static_cast<Unsigned>(unit));
    return value == 32 || value < 30;
}

template <class Unit>
size_t TrimmedStart(std::basic_string_view<Unit> text) {
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) {
        ++start;
    }
    return start;
}

template <class Unit>
size_t TrimmedEnd(std::basic_string_view<Unit> text) {
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        --end;
    }
    return end;
}

template <class Unit>
std::basic_string<Unit>& TrimInPlace(std::basic_string<Unit>& text) {
    // The end is found first, and the start is searched only below it. An all-blank text thus
    // gives start 0 and end 0 and becomes empty.
    const std::basic_string_view<Unit> view(text);
    const size_t end = TrimmedEnd(view);
    const size_t start = TrimmedStart(view.substr(0, end));
    // Erasing the tail first keeps the start index valid for the second erase.
    text.erase(end);
    text.erase(0, start);
    return text;
}

template <class Unit>
size_t ReplaceAll(std::basic_string_view<Unit> find, std::basic_string_view<Unit> replacement,
                  std::basic_string<Unit>& text) {
    // An empty find would match at every position. It returns 0 and leaves the text unchanged.
    if (text.empty() || find.empty()) {
        return 0;
    }
    // Built aside: find or replacement may view into text itself.
    std::basic_string<Unit> result;
    size_t count = 0;
    size_t from = 0;
    for (size_t hit = text.find(find); hit != std::basic_string<Unit>::npos;
         hit = text.find(find, from)) {
        result.append(text, from, hit - from);
        result.append(replacement);
        // The search resumes after the whole match, so hits never overlap and inserted text is
        // never rescanned. "aaa" with "aa" becomes "ba", and "aa" with "a" replaced by "aa"
        // becomes "aaaa".
        from = hit + find.size();
        ++count;
    }
    // With no hit, the text is left untouched.
    if (count != 0) {
        result.append(text, from, std::basic_string<Unit>::npos);
        text.swap(result);
    }
    return count;
}

}  // namespace

void StringAppendFormat(const char* format, va_list values, std::string& target) {
    std::string text;
    if (FormatUtf8(format, values, kMaxFormatUnits, text)) {
        target += text;
    }
}

void StringAppendFormat(const char* format, va_list values, std::wstring& target) {
    // One UTF-16 unit takes at most three UTF-8 bytes; the limit is in units.
    std::string text;
    // The byte limit is three times the unit limit. The real UTF-16 unit count is checked after
    // conversion.
    if (!FormatUtf8(format, values, 3 * kMaxFormatUnits, text)) {
        return;
    }
    const std::wstring wide = UTF8ToUTF16(text);
    // An empty conversion of a non-empty text means ill-formed UTF-8. That case, like a result
    // whose units plus NUL exceed the limit, leaves target unchanged.
    if ((wide.empty() && !text.empty()) || wide.size() + 1 > kMaxFormatUnits) {
        return;
    }
    target += wide;
}

std::wstring StringPrintf(const char* format, ...) {
    // A fresh text is returned, so a failed format gives an empty one.
    std::wstring target;
    va_list values;
    va_start(values, format);
    StringAppendFormat(format, values, target);
    va_end(values);
    return target;
}

std::string& StringPrintf(std::string& target, const char* format, ...) {
    // target is cleared before formatting, so a failure leaves it empty rather than holding its
    // old content.
    target.clear();
    va_list values;
    va_start(values, format);
    StringAppendFormat(format, values, target);
    va_end(values);
    return target;
}

std::wstring& StringPrintf(std::wstring& target, const char* format, ...) {
    target.clear();
    va_list values;
    va_start(values, format);
    StringAppendFormat(format, values, target);
    va_end(values);
    return target;
}

size_t StringReplaceAll(std::string_view find, std::string_view replacement, std::string& text) {
    return ReplaceAll(find, replacement, text);
}

size_t StringReplaceAll(std::wstring_view find, std::wstring_view replacement, std::wstring& text) {
    return ReplaceAll(find, replacement, text);
}

std::string& StringTrim(std::string& text) {
    return TrimInPlace(text);
}

std::wstring& StringTrim(std::wstring& text) {
    return TrimInPlace(text);
}

std::string StringTrimLeft(std::string_view text) {
    return std::string(text.substr(TrimmedStart(text)));
}

std::wstring StringTrimLeft(std::wstring_view text) {
    return std::wstring(text.substr(TrimmedStart(text)));
}

std::string StringTrimRight(std::string_view text) {
    return std::string(text.substr(0, TrimmedEnd(text)));
}

std::wstring StringTrimRight(std::wstring_view text) {
    return std::wstring(text.substr(0, TrimmedEnd(text)));
}

// Only the ' ' character is trimmed; tabs stay. A text of spaces only becomes empty.
std::string& StringTrimSpaces(std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return text;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
    return text;
}

std::string RemoveAllSpaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c != ' ') {
            result.push_back(c);
        }
    }
    return result;
}

// A run of delimiters separates just once, and leading or trailing runs add no empty tokens.
// Example: ",,a,,b," gives "a" and "b". Empty delimiters return the whole non-empty text as one
// token.
std::vector<std::wstring> StringTokenize(std::wstring_view text, std::wstring_view delimiters) {
    std::vector<std::wstring> tokens;
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::wstring_view::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        // When no delimiter follows, a count of npos takes the rest of the text.
        tokens.emplace_back(text.substr(start, end == std::wstring_view::npos ? end : end - start));
        start = end == std::wstring_view::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return tokens;
}
