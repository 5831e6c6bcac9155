// The client's time values: from time_t, the system clock, and UTC and local fields.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <limits>

#include "base_util.h"
#include "oxla_testing/scoped_environment.h"
#include "win32/system_calls.h"

namespace {

// 2023-11-14 22:13:20.123456789 UTC, a Tuesday.
int FixedClock(clockid_t, timespec* ts) {
    ts->tv_sec = 1700000000;
    ts->tv_nsec = 123456789;
    return 0;
}

std::string Describe(const TimeStruct& t) {
    char text[80];
    // dayOfWeek is printed in parentheses so that one string checks every field. It counts from
    // Sunday = 0, so Tuesday prints as 2, the same as tm_wday.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d (%d) %02d:%02d:%02d.%03d", t.year, t.month,
                  t.day, t.dayOfWeek, t.hour, t.minute, t.second, t.millisecond);
    return text;
}

// The value TimeNowMicroseconds must give under FixedClock. It is the seconds times 10^6, plus the
// 1601-to-1970 offset, plus 123456, because the trailing 789 ns are below one microsecond.
constexpr int64_t kNow = 1700000000 * 1000000LL + 11644473600000000LL + 123456;

}  // namespace

TEST(TimeValueTest, TimeFromTimeTCountsMicrosecondsFrom1601) {
    EXPECT_EQ(TimeFromTimeT(1), 11644473601000000LL);
    EXPECT_EQ(TimeFromTimeT(0), 0);  // "no time" stays 0
    EXPECT_EQ(TimeFromTimeT(-1), 11644473599000000LL);
    // INT64_MAX overflows the multiplication and INT64_MIN overflows it too, so both give the "no
    // time" value 0.
    EXPECT_EQ(TimeFromTimeT(std::numeric_limits<int64_t>::max()), 0);
    EXPECT_EQ(TimeFromTimeT(std::numeric_limits<int64_t>::min()), 0);
}

TEST(TimeValueTest, NowComesFromTheSystemClock) {
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    calls.clockGetTime = &FixedClock;
    // FixedClock becomes the clock call for as long as `fixed` lives.
    win32::ScopedSystemCallsForTesting fixed(calls);
    EXPECT_EQ(TimeNowMicroseconds(), kNow);
}

TEST(TimeValueTest, FieldsInUtcAndInLocalTime) {
    const struct {
        const char* tz;
        int64_t time;
        bool local;
        const char* expected;
    } cases[] = {
        {"CST-8", kNow, false, "2023-11-14 (2) 22:13:20.123"},
        {"CST-8", kNow, true, "2023-11-15 (3) 06:13:20.123"},
        {"EST5EDT,M3.2.0,M11.1.0", kNow, true, "2023-11-14 (2) 17:13:20.123"},
        // 2023-07-01 12:00 UTC: daylight saving time, four hours behind.
        {"EST5EDT,M3.2.0,M11.1.0", TimeFromTimeT(1688212800), true, "2023-07-01 (6) 08:00:00.000"},
        {"UTC0", 0, false, "1601-01-01 (1) 00:00:00.000"},
        {"UTC0", TimeFromTimeT(951782400), true, "2000-02-29 (2) 00:00:00.000"},
        // Nothing to convert: all fields 0.
        {"UTC0", -1, false, "0000-00-00 (0) 00:00:00.000"},
        {"UTC0", std::numeric_limits<int64_t>::max(), false, "0000-00-00 (0) 00:00:00.000"},
        {"CST-8", 0, true, "1601-01-01 (1) 08:00:00.000"},
        {"EST5EDT,M3.2.0,M11.1.0", 0, true, "0000-00-00 (0) 00:00:00.000"},
    };
    // Each case sets its own TZ. CST-8 is eight hours ahead of UTC, so 22:13 on Tuesday the 14th
    // becomes 06:13 on Wednesday (3) the 15th. -1 and INT64_MAX fail the range check. EST5EDT at
    // time 0 would put local time five hours before 1601, so those fields stay zero.
    for (const auto& c : cases) {
        const oxla_testing::ScopedTimeZone zone(c.tz);
        EXPECT_EQ(Describe(TimeToTimeStruct(c.time, c.local)), c.expected)
            << c.tz << " " << c.time << " local=" << c.local;
    }
}

TEST(TimeValueTest, UtcFieldsAgreeWithTheCLibrary) {
    // The inputs include a negative time_t, from before 1970, and gmtime_r serves as the
    // reference. Milliseconds are not compared because every input is whole seconds.
    for (time_t seconds :
         {time_t{86399}, time_t{1234567890}, time_t{4102444799}, time_t{-2208988800}}) {
        tm expected{};
        ASSERT_NE(::gmtime_r(&seconds, &expected), nullptr);
        const TimeStruct t = TimeToTimeStruct(TimeFromTimeT(seconds), false);
        // tm counts years from 1900 and months from 0. TimeStruct holds the calendar year and
        // months from 1.
        EXPECT_EQ(t.year, expected.tm_year + 1900) << seconds;
        EXPECT_EQ(t.month, expected.tm_mon + 1) << seconds;
        EXPECT_EQ(t.day, expected.tm_mday) << seconds;
        EXPECT_EQ(t.dayOfWeek, expected.tm_wday) << seconds;
        EXPECT_EQ(t.hour, expected.tm_hour) << seconds;
        EXPECT_EQ(t.minute, expected.tm_min) << seconds;
        EXPECT_EQ(t.second, expected.tm_sec) << seconds;
    }
}
