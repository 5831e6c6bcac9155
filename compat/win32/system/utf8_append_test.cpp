// The one UTF-8 encoder (win32/utf8_append.h): each length's bounds written as their bytes, and
// what UTF-8 cannot hold (surrogates, values above U+10FFFF) written as U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "win32/utf8_append.h"

namespace {

TEST(AppendUtf8Test, WritesEachCodePointAsItsBytesAndReplacesWhatUtf8CannotHold) {
    const struct {
        const char* name;
        char32_t code;
        std::string bytes;
    } cases[] = {
        {"NUL", 0x0, std::string(1, '\0')},
        {"the last one-byte form", 0x7F, "\x7F"},
        {"the first two-byte form", 0x80, "\xC2\x80"},
        {"the last two-byte form", 0x7FF, "\xDF\xBF"},
        {"the first three-byte form", 0x800, "\xE0\xA0\x80"},
        {"a Chinese character", 0x4E2D, "\xE4\xB8\xAD"},
        {"the last code point before the surrogates", 0xD7FF, "\xED\x9F\xBF"},
        {"a high surrogate", 0xD800, "\xEF\xBF\xBD"},
        {"a low surrogate", 0xDFFF, "\xEF\xBF\xBD"},
        {"the first code point after the surrogates", 0xE000, "\xEE\x80\x80"},
        {"the last three-byte form", 0xFFFF, "\xEF\xBF\xBF"},
        {"the first four-byte form", 0x10000, "\xF0\x90\x80\x80"},
        {"the last code point", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {"a value above the last code point", 0x110000, "\xEF\xBF\xBD"},
        {"the largest value", 0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string out = "a";
        win32::AppendUtf8(out, c.code);
        EXPECT_EQ(out, "a" + c.bytes) << c.name;
    }
}

}  // namespace
