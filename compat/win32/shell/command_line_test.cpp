// Command lines split by the Windows rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/shell.h"

namespace {

struct SplitCase {
    std::wstring text;
    std::vector<std::wstring> args;
};

TEST(CommandLineTest, SplitsByTheWindowsRules) {
    const SplitCase cases[] = {
        {L"", {}},
        {L"  \t ", {}},
        {L"a b\tc", {L"a", L"b", L"c"}},
        {L"  lead  trail  ", {L"lead", L"trail"}},
        // A quoted path with a blank stays one argument; the quotes go.
        {L"\"a b.gr\"", {L"a b.gr"}},
        {L"\"C:\\Program Files\\x.gr\" next", {L"C:\\Program Files\\x.gr", L"next"}},
        {L"file=\"/tmp/my files/a.ccr\"", {L"file=/tmp/my files/a.ccr"}},
        {L"\"\"", {L""}},
        {L"a \"\" b", {L"a", L"", L"b"}},
        // Backslashes are literal unless they precede a quote.
        {L"a\\b c\\\\d", {L"a\\b", L"c\\\\d"}},
        {L"dir\\ x", {L"dir\\", L"x"}},
        {L"a\\\"b", {L"a\"b"}},          // 1 backslash + quote: a literal quote
        {L"a\\\\\"b c\"", {L"a\\b c"}},  // 2 backslashes + quote: one backslash, opens
        {L"a\\\\\\\"b", {L"a\\\"b"}},    // 3 backslashes + quote: one backslash and a quote
        {L"\"end\\\\\" x", {L"end\\", L"x"}},
        {L"a\"b c\"d e", {L"ab cd", L"e"}},
        // Runs of quotes inside a quoted part.
        {L"\"a\"\"b c\"", {L"a\"b", L"c"}},
        {L"\"a\"\"\"b c\"", {L"a\"b c"}},
        {L"\"\"\"a\"", {L"\"a"}},
        {L"\"unterminated text", {L"unterminated text"}},
        // Nothing else is special: no shell syntax.
        {L"$(id) `id` ;ls |x &y >z", {L"$(id)", L"`id`", L";ls", L"|x", L"&y", L">z"}},
        {L"\u8BFE\u7A0B \"\u8BFE \u7A0B\"", {L"\u8BFE\u7A0B", L"\u8BFE \u7A0B"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(win32::SplitCommandLineArguments(c.text), c.args) << c.text;
    }
}

}  // namespace
