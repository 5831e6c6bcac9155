// Strict UTF-8 <-> UTF-16 conversion (Unicode's well-formed sequences, table 3-7).
#include "win32/utf16.h"

#include <cstdint>

namespace win32 {

bool Utf8ToUtf16(std::string_view text, std::wstring& out) {
    out.clear();
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        // The allowed range of the second byte: narrower after E0 (overlong), ED
        // (surrogates), F0 (overlong) and F4 (above U+10FFFF).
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
            out.clear();
            return false;
        }
        if (n - i < length) {
            out.clear();
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<uint8_t>(text[i + k]);
            if (byte < low || byte > high) {
                out.clear();
                return false;
            }
            low = 0x80;
            high = 0xBF;
            code = (code << 6) | (byte & 0x3F);
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
        i += length;
    }
    return true;
}

bool Utf16ToUtf8(std::wstring_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const auto unit = static_cast<uint32_t>(text[i]);
        uint32_t code = unit;
        if (unit > 0xFFFF || (unit >= 0xDC00 && unit <= 0xDFFF)) {
            out.clear();
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const uint32_t next = i + 1 < n ? static_cast<uint32_t>(text[i + 1]) : 0;
            if (next < 0xDC00 || next > 0xDFFF) {
                out.clear();
                return false;
            }
            code = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return true;
}

}  // namespace win32
