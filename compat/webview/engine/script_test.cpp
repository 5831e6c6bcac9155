// The web engine's script values and bindings: names, conversions, clears and marks.
#include "script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace oxla_wke {
namespace {

jsValue Unused(jsExecState) {
    return MakeUndefined();
}

TEST(ScriptTest, BindingsAreKeptByNameAndANullFunctionRemovesOne) {
    BindFunction("b_second", &Unused, 1);
    BindFunction("a_first", &Unused, 0);
    EXPECT_EQ(FindFunction("a_first"), &Unused);
    const std::vector<std::string> names = BoundFunctionNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    BindFunction("a_first", nullptr, 0);
    BindFunction("b_second", nullptr, 0);
    EXPECT_EQ(FindFunction("a_first"), nullptr);
    EXPECT_TRUE(BoundFunctionNames().empty());
}

TEST(ScriptTest, ConvertsAsScriptsDo) {
    EXPECT_EQ(ToInt(MakeString(" 12 ")), 12);
    EXPECT_EQ(ToInt(MakeString("12px")), 0);  // NaN
    EXPECT_EQ(ToInt(MakeNumber(1e20)), INT_MAX);
    EXPECT_EQ(ToInt(MakeNumber(-3.9)), -3);
    EXPECT_TRUE(std::isnan(ToNumber(MakeUndefined())));
    EXPECT_EQ(ToNumber(MakeNull()), 0);
    EXPECT_STREQ(ToTempString(MakeNumber(1.5)), "1.5");
    EXPECT_STREQ(ToTempString(MakeNumber(3)), "3");
    EXPECT_STREQ(ToTempString(MakeNumber(-0.0)), "0");
    EXPECT_STREQ(ToTempString(MakeNumber(NAN)), "NaN");
    EXPECT_STREQ(ToTempString(MakeBoolean(false)), "false");
    EXPECT_FALSE(ToBoolean(MakeString("")));
    EXPECT_TRUE(ToBoolean(MakeString("0")));
    EXPECT_FALSE(ToBoolean(MakeNumber(NAN)));
}

TEST(ScriptTest, ValuesFromBeforeAClearReadAsUndefined) {
    const jsValue kept = MakeString("old");
    ClearValues();
    const jsValue fresh = MakeString("new");
    EXPECT_EQ(TypeOf(kept), JSTYPE_UNDEFINED);
    EXPECT_STREQ(ToTempString(kept), "undefined");
    EXPECT_STREQ(ToTempString(fresh), "new");
    EXPECT_EQ(TypeOf(static_cast<jsValue>(0x7FFFFFFF12345678)), JSTYPE_UNDEFINED);
}

// A native call frees what it made: older values stay, and a freed handle never reads as a
// value made after it.
TEST(ScriptTest, FreeingSinceAMarkKeepsOlderValues) {
    const jsValue older = MakeString("older");
    const size_t before = StoredValueCount();
    const uint64_t mark = ValueMark();
    const jsValue argument = MakeString(std::string(1 << 20, 'x'));
    EXPECT_EQ(StoredValueCount(), before + 1);
    FreeValuesSince(mark);
    EXPECT_EQ(StoredValueCount(), before);
    const jsValue later = MakeString("later");
    EXPECT_STREQ(ToTempString(older), "older");
    EXPECT_EQ(TypeOf(argument), JSTYPE_UNDEFINED);
    EXPECT_STREQ(ToTempString(later), "later");
}

}  // namespace
}  // namespace oxla_wke
