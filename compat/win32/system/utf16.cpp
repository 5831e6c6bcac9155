// UTF-8 <-> UTF-16 conversion (Unicode's well-formed sequences, table 3-7), strict or
// replacing what is ill-formed; one decoder and one encoder serve both.
#include "win32/utf16.h"

#include <cstdint>

#include "win32/utf8_append.h"

namespace win32 {
namespace {

enum class Mode {
    kStrict,   // ill-formed input fails the whole conversion
    kReplace,  // each ill-formed part becomes U+FFFD
};

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The well-formed sequence at the front of `text`: its length in bytes, with its code point
// in `code`; 0 when the sequence is ill-formed or cut short.
size_t DecodeUtf8(std::string_view text, char32_t& code) {
    const auto lead = static_cast<uint8_t>(text[0]);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    // The allowed range of the second byte: narrower after E0 (overlong), ED (surrogates),
    // F0 (overlong) and F4 (above U+10FFFF).
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<uint8_t>(text[k]);
        if (byte < low || byte > high) {
            return 0;
        }
        low = 0x80;
        high = 0xBF;
        code = (code << 6) | (byte & 0x3F);
    }
    return length;
}

void AppendUtf16(char32_t code, std::wstring& out) {
    if (code >= 0x10000) {
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(code));
    }
}

// False only in kStrict mode, with `out` empty.
bool Utf8ToUtf16(std::string_view text, std::wstring& out, Mode mode) {
    out.clear();
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t code = 0;
        size_t length = DecodeUtf8(text.substr(i), code);
        if (length == 0) {
            if (mode == Mode::kStrict) {
                out.clear();
                return false;
            }
            // Only the lead byte goes: the bytes after it are read again.
            code = kReplacement;
            length = 1;
        }
        AppendUtf16(code, out);
        i += length;
    }
    return true;
}

// False only in kStrict mode, with `out` empty.
bool Utf16ToUtf8(std::wstring_view text, std::string& out, Mode mode) {
    out.clear();
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const auto unit = static_cast<uint32_t>(text[i]);
        char32_t code = unit;
        bool wellFormed = true;
        if (IsHighSurrogate(unit) && i + 1 < n &&
            IsLowSurrogate(static_cast<uint32_t>(text[i + 1]))) {
            code = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(text[++i]) - 0xDC00);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            wellFormed = false;
        } else if (unit > 0xFFFF) {
            // Not UTF-16; a UTF-32 unit names its code point when there is one.
            wellFormed = mode == Mode::kReplace && unit <= 0x10FFFF;
        }
        if (!wellFormed) {
            if (mode == Mode::kStrict) {
                out.clear();
                return false;
            }
            code = kReplacement;
        }
        AppendUtf8(out, code);
    }
    return true;
}

}  // namespace

bool Utf8ToUtf16(std::string_view text, std::wstring& out) {
    return Utf8ToUtf16(text, out, Mode::kStrict);
}

bool Utf16ToUtf8(std::wstring_view text, std::string& out) {
    return Utf16ToUtf8(text, out, Mode::kStrict);
}

std::wstring Utf8ToUtf16Lenient(std::string_view text) {
    std::wstring out;
    Utf8ToUtf16(text, out, Mode::kReplace);
    return out;
}

std::string Utf16ToUtf8Lenient(std::wstring_view text) {
    std::string out;
    Utf16ToUtf8(text, out, Mode::kReplace);
    return out;
}

}  // namespace win32
