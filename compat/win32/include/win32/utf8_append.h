// One code point written as UTF-8, for every converter and decoder that builds UTF-8 text (the
// wide-text conversions, the web engine's text, the log's JSON decoding). Any thread; pure,
// owns nothing; header only, so that layers without the system library use it too.
#pragma once

#include <string>

namespace win32 {

// Appends `code` as UTF-8. What no UTF-8 text may hold, a surrogate (U+D800-U+DFFF) or a value
// above U+10FFFF, is written as U+FFFD, so the output is well-formed whatever comes in.
inline void AppendUtf8(std::string& out, char32_t code) {
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace win32
