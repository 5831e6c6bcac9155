// JSON members read without throwing: every type as text, number and flag, fallbacks, int64 range.
#include "jsonsafe/getters.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "jsonsafe/parse.h"

namespace {

Json::Value Parsed(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(jsonsafe::Parse(text, &value)) << text;
    return value;
}

struct GetterCase {
    const char* json;  // the value of member "v"
    const char* text;
    int number;
    bool flag;
};

// Each member type against each getter, with fallbacks "fb", -7 and true: none may throw.
TEST(JsonGetters, EveryTypeReadsAsTextNumberAndFlagWithoutThrowing) {
    const GetterCase cases[] = {
        {"\"abc\"", "abc", -7, true},
        {"\"42\"", "42", 42, true},
        {"\"-3\"", "-3", -3, true},
        {"\"1\"", "1", 1, true},
        {"\"0\"", "0", 0, false},
        {"\"false\"", "false", -7, false},
        {"\" 5\"", " 5", -7, true},
        {"\"\\t5\"", "\t5", -7, true},  // white space before the digits is no number
        {"\"+5\"", "+5", -7, true},
        {"\"99999999999\"", "99999999999", -7, true},
        {"12", "12", 12, true},
        {"0", "0", 0, false},
        {"4294967295", "4294967295", -7, true},
        {"-2147483648", "-2147483648", INT_MIN, true},
        {"2.0", "2.0", 2, true},
        {"1.5", "1.5", -7, true},
        {"1e300", "1.0000000000000001e+300", -7, true},  // the library's 17 digits
        {"true", "true", -7, true},
        {"false", "false", -7, false},
        {"null", "fb", -7, true},
        {"[1,2]", "fb", -7, true},
        {"{\"a\":1}", "fb", -7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json::Value root = Parsed(std::string("{\"v\":") + c.json + "}");
        EXPECT_EQ(jsonsafe::GetText(root, "v", "fb"), c.text);
        EXPECT_EQ(jsonsafe::GetInt(root, "v", -7), c.number);
        EXPECT_EQ(jsonsafe::GetBool(root, "v", true), c.flag);
    }
}

TEST(JsonGetters, MissingMemberOrNonObjectGivesFallback) {
    for (const char* text : {"{}", "[\"v\"]", "\"v\"", "3", "null"}) {
        SCOPED_TRACE(text);
        const Json::Value root = Parsed(text);
        EXPECT_EQ(jsonsafe::GetText(root, "v", "fb"), "fb");
        EXPECT_EQ(jsonsafe::GetInt(root, "v", 9), 9);
        EXPECT_FALSE(jsonsafe::GetBool(root, "v", false));
    }
}

TEST(JsonGetters, Int64TakesTheWholeRangeAndRefusesTheRest) {
    const struct {
        const char* json;
        int64_t number;
    } cases[] = {
        {"9007199254740993", 9007199254740993},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"18446744073709551615", -7},  // above the range
        {"\"1234567890123\"", 1234567890123},
        {"\"-5\"", -5},
        {"\"99999999999999999999\"", -7},
        {"\"\\t5\"", -7},
        {"\"+5\"", -7},
        {"\"5x\"", -7},
        {"4.0e15", 4000000000000000},
        {"9.3e18", -7},
        {"1.5", -7},
        {"true", -7},
        {"null", -7},
        {"[1]", -7},
        {"{}", -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json::Value root = Parsed(std::string("{\"v\":") + c.json + "}");
        EXPECT_EQ(jsonsafe::GetInt64(root, "v", -7), c.number);
    }
    EXPECT_EQ(jsonsafe::GetInt64(Parsed("[1]"), "v", 3), 3);
}

}  // namespace
