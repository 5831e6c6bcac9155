// The client's string helpers: formatting, replacing, trimming and tokenizing.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base_util.h"

namespace {

// Appends through the va_list form, as callers with their own variadic functions do.
void AppendTo(std::string& target, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Uses the va_list form, which appends to target without clearing it.
void AppendTo(std::string& target, const char* format, ...) {
    va_list values;
    va_start(values, format);
    StringAppendFormat(format, values, target);
    va_end(values);
}

}  // namespace

TEST(StringFormatTest, FormatsNarrowAndWideTexts) {
    std::string narrow = "old";
    // The narrow overload replaces the old "old" content and returns the target itself, so the
    // result can be compared directly.
    EXPECT_EQ(StringPrintf(narrow, "%s=%d/%" PRId64, "id", -7, INT64_MIN),
              "id=-7/-9223372036854775808");
    EXPECT_EQ(narrow, "id=-7/-9223372036854775808");

    // Wide results are built in UTF-8: a four-byte character becomes a surrogate pair.
    EXPECT_EQ(StringPrintf("%s:%05.1f", "\xE8\xAF\xBE\xF0\x9F\x98\x80", 2.25),
              L"\u8BFE\xD83D\xDE00:002.2");
    std::wstring wide = L"old";
    // The format input must be UTF-8, so the wide character is converted first.
    EXPECT_EQ(StringPrintf(wide, "%s", UTF16ToUTF8(L"\u8BFE").c_str()), L"\u8BFE");

    AppendTo(narrow, "+%c", 'x');
    EXPECT_EQ(narrow, "id=-7/-9223372036854775808+x");
}

TEST(StringFormatTest, LongTextsLeaveTheStackBuffer) {
    // 1023 characters and the NUL fill the 1024-unit stack buffer; one more needs the heap.
    for (int width : {1023, 1024, 5000, 70000}) {
        std::string text;
        // "%*d" pads the 7 with leading spaces up to the width, so the size equals the width and
        // the last character is '7'.
        StringPrintf(text, "%*d", width, 7);
        ASSERT_EQ(text.size(), static_cast<size_t>(width));
        EXPECT_EQ(text.back(), '7');
        // The wide overload goes through the same narrow formatting, so it must give the same
        // lengths.
        EXPECT_EQ(StringPrintf("%*d", width, 7).size(), static_cast<size_t>(width));
    }
}

TEST(StringFormatTest, TextsOf32MUnitsOrMoreAppendNothing) {
    std::string text = "kept";
    // 33554431 characters plus the NUL exactly reach the limit and are appended.
    AppendTo(text, "%*s", 33554431, "");
    EXPECT_EQ(text.size(), 4u + 33554431u);
    text = "kept";
    // One character more is refused, and "kept" stays because appending happens only on success.
    AppendTo(text, "%*s", 33554432, "");
    EXPECT_EQ(text, "kept");
}

TEST(StringFormatTest, IllFormedUtf8GivesNoWideText) {
    std::wstring wide = L"old";
    // The overlong "\xC0\x80" makes the UTF-16 conversion fail. The target was already cleared, so
    // it ends empty.
    EXPECT_EQ(StringPrintf(wide, "a%sb", "\xC0\x80"), L"");
}

TEST(StringReplaceTest, ReplacesLeftToRightWithoutOverlap) {
    const struct {
        std::string text, find, replacement, expected;
        size_t count;
    } cases[] = {
        {"aaa", "aa", "b", "ba", 1},     {"aa", "a", "aa", "aaaa", 2}, {"x.y.z", ".", "", "xyz", 2},
        {"abab", "ab", "ab", "abab", 2}, {"abc", "d", "e", "abc", 0},  {"", "a", "b", "", 0},
        {"abc", "", "x", "abc", 0},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(StringReplaceAll(c.find, c.replacement, text), c.count) << c.text;
        EXPECT_EQ(text, c.expected) << c.text;
    }
    std::wstring wide = L"\u8BFE-\u8BFE";
    // Each ideograph is one UTF-16 unit, so the count is 2 and each is replaced by two units.
    EXPECT_EQ(StringReplaceAll(L"\u8BFE", L"ab", wide), 2u);
    EXPECT_EQ(wide, L"ab-ab");
}

TEST(StringTrimTest, BlanksAreSpaceAndUnitsBelow30) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"\x1d\x01 \t\n\r", ""},
        {" \ta b\n", "a b"},
        {" a\x1f", "a\x1f"},  // 31 is no blank
        {"\x1e"
         "a ",
         "\x1e"
         "a"},                       // nor is 30
        {"\xA0x\xA0", "\xA0x\xA0"},  // nor is any byte from 128 up
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(StringTrim(text), c.expected);
        // Input and expectation are widened the same way, so the wide overload must agree with the
        // narrow one on every case.
        std::wstring wide(c.text.begin(), c.text.end());
        EXPECT_EQ(StringTrim(wide), std::wstring(c.expected.begin(), c.expected.end()));
    }
    // Trimming one side leaves the other side's blanks in place.
    EXPECT_EQ(StringTrimLeft(L"\t x \t"), L"x \t");
    EXPECT_EQ(StringTrimRight(L"\t x \t"), L"\t x");
    EXPECT_EQ(StringTrimLeft(std::wstring_view(L"\x1f ")), L"\x1f ");
    // 31 is no blank and stops trimming, which also protects the space behind it from the right
    // trim.
    EXPECT_EQ(StringTrimLeft(" \x1f"), "\x1f");
    EXPECT_EQ(StringTrimRight(" \x1f"), " \x1f");
}

TEST(StringTrimTest, SpacesOnlyMeansTheSpaceCharacter) {
    std::string text = "  \ta b\t  ";
    // The tabs inside the spaces are kept.
    EXPECT_EQ(StringTrimSpaces(text), "\ta b\t");
    std::string blank = "   ";
    EXPECT_EQ(StringTrimSpaces(blank), "");
    EXPECT_EQ(RemoveAllSpaces("   x  y "), "xy");
    // Only ' ' is removed; tabs are kept.
    EXPECT_EQ(RemoveAllSpaces("\tx\t"), "\tx\t");
}

TEST(StringTokenizeTest, TokensLieBetweenRunsOfDelimiters) {
    const struct {
        std::wstring text, delimiters;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L",,a,,b,", L",", {L"a", L"b"}},
        {L"a b\tc", L" \t", {L"a", L"b", L"c"}},
        {L"\u8BFE|\u7A0B", L"|", {L"\u8BFE", L"\u7A0B"}},
        {L",,,", L",", {}},
        {L"", L",", {}},
        {L"abc", L"", {L"abc"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringTokenize(c.text, c.delimiters), c.expected);
    }
}

TEST(NumberTextTest, NumbersAreDecimalTexts) {
    EXPECT_EQ(IntToString(INT_MIN), "-2147483648");
    // The expected text needs a 64-bit long.
    EXPECT_EQ(LongToString(LONG_MAX), "9223372036854775807");
    EXPECT_EQ(Int64ToString(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(IntToWString(-5), L"-5");
    EXPECT_EQ(Int64ToWString(1234567890123), L"1234567890123");
    EXPECT_EQ(IntToStdString(1234567), "1234567");
    EXPECT_EQ(StreamNumberToString(-42), "-42");
}

TEST(NumberTextTest, IsNumericAcceptsOneNumberAmidWhiteSpace) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {" 3.5 ", true}, {"1e3", true},  {"-0", true},  {".5", true},
        {"", false},     {" ", false},   {"1a", false}, {"0x10", false},
        {"1 2", false},  {"abc", false}, {"+", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNumeric(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(NumberTextTest, FileSizesPickTheirUnitStrictly) {
    const struct {
        int64_t bytes;
        const wchar_t* expected;
    } cases[] = {
        {0, L"0B"},           {1024, L"1024B"},           {1025, L"1.00KB"},
        {1536, L"1.50KB"},    {1048576, L"1024.00KB"},    {1048577, L"1.00MB"},
        {3145728, L"3.00MB"}, {5368709120, L"5120.00MB"}, {-1, L"-1B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFileSize(c.bytes), c.expected) << c.bytes;
    }
}

TEST(NumberTextTest, SanitizeFileNameReplacesTheNineReservedCharacters) {
    std::string name = "a:b?c";
    SanitizeFileName(name);
    EXPECT_EQ(name, "a-b-c");
    std::string all = "\\/:*?\"<>|.x_\xE8\xAF\xBE";
    SanitizeFileName(all);
    // Each of the nine reserved characters becomes '-', while '.', '_' and the UTF-8 bytes are
    // kept.
    EXPECT_EQ(all, "---------.x_\xE8\xAF\xBE");
}
