#include "win32/percent_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using win32::kPercentKeepControls;
using win32::kPercentPlain;
using win32::kPercentPlusIsSpace;
using win32::PercentDecode;

TEST(PercentDecode, DecodesOnlyAPercentWithTwoHexDigits) {
    struct Case {
        const char* in;
        unsigned flags;
        std::string out;
    } cases[] = {
        {"", kPercentPlain, ""},
        {"plain text", kPercentPlain, "plain text"},
        {"a%41b", kPercentPlain, "aAb"},
        {"%2f%2F", kPercentPlain, "//"},  // either case
        {"%E4%BD%A0", kPercentPlain, "\xE4\xBD\xA0"},
        {"%00x", kPercentPlain, std::string("\0x", 2)},
        {"%ff", kPercentPlain, "\xFF"},
        // Escapes are taken off once: "%25" gives a "%" that starts nothing.
        {"%2541", kPercentPlain, "%41"},
        {"%%41", kPercentPlain, "%A"},
        // A "%" without two hex digits after it stays as written, up to the end of the text.
        {"%", kPercentPlain, "%"},
        {"%4", kPercentPlain, "%4"},
        {"abc%4", kPercentPlain, "abc%4"},
        {"%zz%4g%g4", kPercentPlain, "%zz%4g%g4"},
        {"%+1% f%-1%0x1", kPercentPlain, "%+1% f%-1%0x1"},  // no sign, blank or "0x" prefix
        // "+" is a blank only in form encoding; an escaped "+" is a "+" there too.
        {"a+b", kPercentPlain, "a+b"},
        {"a+b%2B", kPercentPlusIsSpace, "a b+"},
        // Control bytes stay escaped when asked, so the text gains no NUL or line break.
        {"%00%0A%1f%7F%20%41", kPercentKeepControls, "%00%0A%1f%7F A"},
        {"+%0d", kPercentKeepControls | kPercentPlusIsSpace, " %0d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentDecode(c.in, c.flags), c.out) << c.in << " flags " << c.flags;
    }
}

}  // namespace
