// Parsing outside JSON without exceptions: nesting limits, numbers without digits, trailing text.
#include "jsonsafe/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace jsonsafe {
namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonSafeParseTest, NestingAtTheLimitParsesAndBeyondIsRefusedWithoutThrowing) {
    struct Row {
        std::string text;
        bool ok;
    };
    const Row rows[] = {
        {Nested(kMaxDepth - 1), true},
        {Nested(kMaxDepth + 1), false},
        {Nested(100000), false},                              // far past the library's own limit
        {std::string(100000, '{'), false},                    // unterminated objects
        {"{\"a\":" + Nested(kMaxDepth + 5) + "}", false},
        {R"({"code":200,"result":[1,2]})", true},
        {"", false},
        {"{\"a\":1", false},
    };
    for (const Row& row : rows) {
        Json::Value value;
        std::string error;
        EXPECT_EQ(Parse(row.text, &value, &error), row.ok) << row.text.substr(0, 40);
        if (!row.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(JsonSafeParseTest, NumbersWithoutDigitsAreRefused) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {
        {"-", false},
        {"[-]", false},
        {"{\"a\":-}", false},
        {"[1,-,2]", false},
        {"- 1", false},
        {"-x", false},
        {"[-1, -0.5, -2e3]", true},
        {R"({"a-b":"-","c":"\"-"})", true},  // inside strings, escaped quotes included
        {"// a - comment\n[1] /* - */", true},
    };
    for (const Row& row : rows) {
        Json::Value value;
        std::string error;
        EXPECT_EQ(Parse(row.text, &value, &error), row.ok) << row.text;
        EXPECT_EQ(error.empty(), row.ok) << row.text;
    }
}

TEST(JsonSafeParseTest, TrailingTextIsRefusedOnlyWhenAsked) {
    Json::Value value;
    EXPECT_TRUE(Parse("{} x", &value));
    Options strict;
    strict.failIfExtra = true;
    EXPECT_FALSE(Parse("{} x", &value, nullptr, strict));
}

}  // namespace
}  // namespace jsonsafe
