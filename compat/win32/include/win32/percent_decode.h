// Percent-decoding (%XX escapes) of addresses, form bodies and log text: the one decoder of the
// client, the player and the stand-in. Any thread; pure, owns nothing; header only.
#pragma once

#include <string>
#include <string_view>

#include "win32/hex_digit.h"

namespace win32 {

enum PercentDecodeFlags : unsigned {
    kPercentPlain = 0,
    // Form encoding (application/x-www-form-urlencoded): "+" is a blank.
    kPercentPlusIsSpace = 1u << 0,
    // An escape of a control byte (below 0x20, and 0x7F) stays as written, so decoded text
    // never gains a NUL or a line break.
    kPercentKeepControls = 1u << 1,
};

// `text` with each "%" followed by two hexadecimal digits (either case) replaced by that byte.
// A "%" without two hex digits after it stays as written; so does every other byte.
inline std::string PercentDecode(std::string_view text, unsigned flags = kPercentPlain) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && (flags & kPercentPlusIsSpace) != 0) {
            out += ' ';
            continue;
        }
        if (c == '%' && i + 2 < text.size()) {
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            const int byte = high * 16 + low;
            const bool control = byte < 0x20 || byte == 0x7F;
            if (high >= 0 && low >= 0 && !(control && (flags & kPercentKeepControls) != 0)) {
                out += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace win32
