#include "script.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace oxla_wke {
namespace {

jsValue Unused(jsExecState) {
    return MakeUndefined();
}

// Calls answer with the sum of their numeric arguments, and record what they were given.
struct Calls {
    std::vector<std::vector<jsValue>> seen;
    NativeCall call = [this](jsNativeFunction, const std::vector<jsValue>& args) {
        seen.push_back(args);
        double sum = 0;
        for (jsValue arg : args)
            sum += ToNumber(arg);
        return MakeNumber(sum);
    };
};

TEST(ScriptTest, EvaluatesLiterals) {
    Calls calls;
    std::string error;
    EXPECT_EQ(ToNumber(Evaluate(" 42 ;", calls.call, &error)), 42);
    EXPECT_EQ(ToNumber(Evaluate("-1.5e2", calls.call, &error)), -150);
    EXPECT_STREQ(ToTempString(Evaluate("'a\\'b\\u4e2d'", calls.call, &error)), "a'b\xE4\xB8\xAD");
    EXPECT_STREQ(ToTempStringW(Evaluate("\"x\\ny\"", calls.call, &error)), L"x\ny");
    EXPECT_EQ(TypeOf(Evaluate("true", calls.call, &error)), JSTYPE_BOOLEAN);
    EXPECT_EQ(TypeOf(Evaluate("null", calls.call, &error)), JSTYPE_NULL);
    EXPECT_EQ(TypeOf(Evaluate("undefined", calls.call, &error)), JSTYPE_UNDEFINED);
    EXPECT_TRUE(error.empty()) << error;
}

TEST(ScriptTest, CallsBoundFunctionsWithEvaluatedArguments) {
    BindFunction("add", &Unused, 2);
    Calls calls;
    std::string error;
    const jsValue result = Evaluate("add(1, add(2, '3'), true)", calls.call, &error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(ToNumber(result), 7);
    ASSERT_EQ(calls.seen.size(), 2u);  // the inner call first
    EXPECT_EQ(calls.seen[0].size(), 2u);
    EXPECT_EQ(calls.seen[1].size(), 3u);
    EXPECT_EQ(ToNumber(Evaluate("add()", calls.call, &error)), 0);

    BindFunction("add", nullptr, 0);
    EXPECT_EQ(FindFunction("add"), nullptr);
}

TEST(ScriptTest, RejectsWhatIsNotOneLiteralOrCall) {
    BindFunction("f", &Unused, 0);
    std::string nested;  // deeper than the evaluator goes
    for (int i = 0; i < 40; ++i)
        nested += "f(";
    nested += "1" + std::string(40, ')');
    const std::string cases[] = {"",  "f(",    "f(1 2)", "unbound()", "1 2",  "0x10", "'open",
                                 "x", "f(1,)", "@",      "nan",       "1; 2", nested};
    for (const std::string& script : cases) {
        Calls calls;
        std::string error;
        const jsValue result = Evaluate(script, calls.call, &error);
        EXPECT_FALSE(error.empty()) << script;
        EXPECT_EQ(TypeOf(result), JSTYPE_UNDEFINED) << script;
        if (script == "unbound()") {
            EXPECT_TRUE(calls.seen.empty());
        }
    }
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

}  // namespace
}  // namespace oxla_wke
