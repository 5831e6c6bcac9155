#include "win32/hex_digit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

using win32::HexDigitValue;

// Every byte, as a narrow and as a wide character, against the C library's reading of it.
TEST(HexDigitValue, ReadsEachByteAsTheCLibraryDoes) {
    for (int byte = 0; byte < 256; ++byte) {
        int expected = -1;
        if (std::isxdigit(byte)) {
            const char text[2] = {static_cast<char>(byte), '\0'};
            expected = static_cast<int>(std::strtol(text, nullptr, 16));
        }
        EXPECT_EQ(HexDigitValue(static_cast<char>(byte)), expected) << byte;
        EXPECT_EQ(HexDigitValue(static_cast<wchar_t>(byte)), expected) << byte;
    }
}

// Wide characters are read whole: one whose low byte is a digit is no digit.
TEST(HexDigitValue, WideCharactersAreNotCutToTheirLowByte) {
    for (const wchar_t c : {L'\xFF10', L'\xFF21', static_cast<wchar_t>(0x130),
                            static_cast<wchar_t>(0x141), static_cast<wchar_t>(0x10030)}) {
        EXPECT_EQ(HexDigitValue(c), -1) << static_cast<unsigned>(c);
    }
    static_assert(HexDigitValue('f') == 15 && HexDigitValue(L'A') == 10);
}

}  // namespace
