// The profile's text: UTF conversions that replace ill-formed input, and name folding.
#include "text_utf.h"

#include <gtest/gtest.h>

namespace {

using compat_win32::Utf8ToWide;
using compat_win32::WideToUtf8;

TEST(TextUtfTest, ConvertsBothWaysAndReplacesIllFormedInput) {
    struct Case {
        const char* name;
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"ASCII", "abc", L"abc"},
        {"BMP text", "下载", std::wstring{0x4E0B, 0x8F7D}},
        {"a code point above the BMP is a surrogate pair", "\xF0\x9F\x98\x80",
         std::wstring{0xD83D, 0xDE00}},
        {"a stray continuation byte", "a\x80z", std::wstring{L'a', 0xFFFD, L'z'}},
        {"a cut sequence keeps the next character", "\xE4\xB8z",
         std::wstring{0xFFFD, 0xFFFD, L'z'}},
        {"an overlong form", "\xC0\xAF", std::wstring{0xFFFD, 0xFFFD}},
        {"an encoded surrogate", "\xED\xA0\x80", std::wstring{0xFFFD, 0xFFFD, 0xFFFD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    }
    EXPECT_EQ(WideToUtf8(std::wstring{0x4E0B, 0xD83D, 0xDE00}), "下\xF0\x9F\x98\x80");
    // A lone surrogate cannot be written as UTF-8.
    EXPECT_EQ(WideToUtf8(std::wstring{L'a', 0xD800, L'b'}),
              "a\xEF\xBF\xBD"
              "b");
    // A UTF-32 unit, as a wide literal on Linux holds, is taken as its code point.
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0x1F600)}), "\xF0\x9F\x98\x80");
}

TEST(TextUtfTest, FoldsCaseOfNamesAndTurnsBackslashes) {
    EXPECT_TRUE(compat_win32::EqualsIgnoreCase(L"SOFTWARE\\Oxla", L"software\\oXLA"));
    EXPECT_TRUE(compat_win32::EqualsIgnoreCase(L"ÄÖÜ ПРИВЕТ ΣΟΦ", L"äöü привет σοφ"));
    EXPECT_FALSE(compat_win32::EqualsIgnoreCase(L"a", L"b"));
    EXPECT_EQ(compat_win32::NativePath(L"C:\\dir/sub\\f.ini"), "C:/dir/sub/f.ini");
}

}  // namespace
