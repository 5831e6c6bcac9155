// The client's encodings: hex, Base64 (the RFC's vectors) and the strict UTF-8/UTF-16 conversions.
#include <gtest/gtest.h>

#include <string>

#include "base_util.h"

TEST(HexTest, BytesBecomeLowerCaseHexAndBack) {
    EXPECT_EQ(BinaryToHexString(std::string("\x00\x0a\xff\x7f", 4)), "000aff7f");
    EXPECT_EQ(BinaryToHexString(""), "");
    EXPECT_EQ(BinaryToHexString(nullptr, 3), "");

    const struct {
        const char* hex;
        std::string expected;
    } cases[] = {
        {"0aFfzz", std::string("\x0a\xff", 2)},  // stops at the first foreign pair
        {"000aff7f", std::string("\x00\x0a\xff\x7f", 4)},
        {"abc", "\xab"},  // an odd last digit is ignored
        {"a", ""},
        {"g0", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexStringToBinary(c.hex), c.expected) << c.hex;
    }
}

TEST(Base64Test, EncodesTheRfc4648Vectors) {
    const struct {
        std::string input;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},  // the last two letters and a zero byte
    };
    for (const auto& c : cases) {
        std::string out = "old";
        EXPECT_TRUE(Base64Encode(c.input, &out));
        EXPECT_EQ(out, c.expected);
    }
    EXPECT_FALSE(Base64Encode("x", nullptr));
}

TEST(UtfConversionTest, WellFormedUtf8BecomesUtf16AndBack) {
    const struct {
        std::string utf8;
        std::wstring utf16;
    } cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"\xC2\xA9", L"\u00A9"},
        {"\xE8\xAF\xBE\xE7\xA8\x8B", L"\u8BFE\u7A0B"},
        {"\xEF\xBF\xBF", L"\uFFFF"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // four bytes ↔ a surrogate pair
        {"\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},  // U+10FFFF, the last code point
        {"a\xF0\x90\x80\x80z", L"a\xD800\xDC00z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UTF8ToUTF16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(UTF16ToUTF8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(UtfConversionTest, IllFormedUtf8GivesAnEmptyText) {
    const char* cases[] = {
        "\xC0\x80",          // overlong two-byte NUL
        "\xC1\xBF",          // overlong
        "\xE0\x9F\xBF",      // overlong three-byte
        "\xF0\x8F\xBF\xBF",  // overlong four-byte
        "\xED\xA0\x80",      // an encoded high surrogate
        "\xED\xBF\xBF",      // an encoded low surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",  // no such lead byte
        "\xE4\xB8",          // cut off
        "ab\xF0\x9F\x98",    // cut off at the end of a longer text
        "\x80",              // a continuation byte alone
        "a\xE4x\xB8",        // a lead byte without its continuation
        "ok\xFF",
    };
    for (const char* text : cases) {
        EXPECT_EQ(UTF8ToUTF16(text), L"") << ::testing::PrintToString(std::string(text));
    }
}

TEST(UtfConversionTest, IllFormedUtf16GivesAnEmptyText) {
    const std::wstring cases[] = {
        L"a\xD83D",  // a high surrogate at the end
        L"\xD83D"
        L"b",                                            // a high surrogate before a non-surrogate
        L"x\xDE00y",                                     // a lone low surrogate in the middle
        L"\xDE00\xD83D",                                 // a pair in the wrong order
        std::wstring(1, static_cast<wchar_t>(0x1F600)),  // not a UTF-16 unit
    };
    for (const std::wstring& text : cases) {
        EXPECT_EQ(UTF16ToUTF8(text), "") << text.size();
    }
}
