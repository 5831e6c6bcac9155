// File times and calendar fields both ways, the clock, and the local offset.
#include "win32/file_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "oxla_testing/scoped_environment.h"
#include "win32/system_calls.h"

namespace {

// Splits a 64-bit tick count into a FILETIME's two halves. Ticks below joins them back.
FILETIME FromTicks(ULONGLONG ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

ULONGLONG Ticks(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// 2023-11-14 22:13:20.123456789 UTC, a Tuesday.
int FixedClock(clockid_t, timespec* ts) {
    // Ignores the clock id and always returns the same fixed instant.
    ts->tv_sec = 1700000000;
    ts->tv_nsec = 123456789;
    return 0;
}

// Fields follow SYSTEMTIME's own order, with the weekday before the day, so each initializer reads
// year, month, weekday, day.
struct Fields {
    int year, month, dayOfWeek, day, hour, minute, second, millisecond;
};

// Widens the WORD fields to int so gtest prints them as numbers.
Fields FieldsOf(const SYSTEMTIME& t) {
    return {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
            t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

bool operator==(const Fields& a, const Fields& b) {
    return a.year == b.year && a.month == b.month && a.dayOfWeek == b.dayOfWeek && a.day == b.day &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
           a.millisecond == b.millisecond;
}

// gtest uses this to print Fields in failure messages.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << f.year << "-" << f.month << "-" << f.day << " (" << f.dayOfWeek << ") " << f.hour
              << ":" << f.minute << ":" << f.second << "." << f.millisecond;
}

}  // namespace

TEST(FileTimeTest, FileTimesBecomeCalendarFields) {
    // Weekdays count from Sunday = 0. For example, {1970, 1, 4, 1, …} is Thursday 1 January 1970.
    const struct {
        ULONGLONG ticks;
        Fields expected;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},                            // the epoch, a Monday
        {116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},        // a Thursday
        {133536836967890000ULL, {2024, 2, 4, 29, 12, 34, 56, 789}},  // a leap day
        {0x7FFFFFFFFFFFFFFFULL, {30828, 9, 4, 14, 2, 48, 5, 477}},   // the last valid one
    };
    for (const auto& c : cases) {
        const FILETIME ft = FromTicks(c.ticks);
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
        EXPECT_EQ(FieldsOf(st), c.expected) << c.ticks;
    }
    // One past the largest valid tick count.
    const FILETIME tooLate = FromTicks(0x8000000000000000ULL);
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FileTimeTest, CalendarFieldsBecomeFileTimesAndInvalidOnesAreRefused) {
    SYSTEMTIME leapDay;
    leapDay.wYear = 2024;
    leapDay.wMonth = 2;
    leapDay.wDay = 29;
    leapDay.wHour = 12;
    leapDay.wMinute = 34;
    leapDay.wSecond = 56;
    leapDay.wMilliseconds = 789;
    leapDay.wDayOfWeek = 6;  // wrong on purpose: ignored
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&leapDay, &ft));
    // The same tick count as the leap-day case above, so the two conversions agree in both
    // directions.
    EXPECT_EQ(Ticks(ft), 133536836967890000ULL);

    SYSTEMTIME y2000 = leapDay;
    y2000.wYear = 2000;  // divisible by 400: a leap year
    EXPECT_TRUE(SystemTimeToFileTime(&y2000, &ft));

    // Copies leapDay and applies one change, so each invalid entry differs from a valid date in
    // one field only.
    const auto with = [&leapDay](auto change) {
        SYSTEMTIME t = leapDay;
        change(t);
        return t;
    };
    // 1600 is below the lowest year accepted (1601), and 30828 is above the highest (30827), even
    // though the last valid FILETIME itself falls in 30828.
    const SYSTEMTIME invalid[] = {
        with([](SYSTEMTIME& t) { t.wYear = 2023; }),  // no 29 February
        with([](SYSTEMTIME& t) { t.wYear = 1900; }),  // divisible by 100 only
        with([](SYSTEMTIME& t) { t.wYear = 1600; }),
        with([](SYSTEMTIME& t) { t.wYear = 30828; }),
        with([](SYSTEMTIME& t) { t.wMonth = 13; }),
        with([](SYSTEMTIME& t) { t.wDay = 0; }),
        with([](SYSTEMTIME& t) { t.wHour = 24; }),
        with([](SYSTEMTIME& t) { t.wMinute = 60; }),
        with([](SYSTEMTIME& t) { t.wSecond = 60; }),
        with([](SYSTEMTIME& t) { t.wMilliseconds = 1000; }),
    };
    for (const SYSTEMTIME& t : invalid) {
        EXPECT_FALSE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(FileTimeTest, TheClockIsReadThroughTheSystemCallTable) {
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    calls.clockGetTime = &FixedClock;
    win32::ScopedSystemCallsForTesting fixed(calls);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // 11644473600 seconds separate 1601 from 1970. The 123456789 ns become 1234567 ticks, and the
    // last 89 ns are dropped.
    EXPECT_EQ(Ticks(now), (1700000000ULL + 11644473600ULL) * 10000000ULL + 1234567ULL);

    // The POSIX zone "CST-8" means UTC+8, so 22:13 on Tuesday the 14th becomes 06:13 on Wednesday
    // the 15th.
    const oxla_testing::ScopedTimeZone zone("CST-8");
    SYSTEMTIME utc;
    SYSTEMTIME local;
    GetSystemTime(&utc);
    GetLocalTime(&local);
    EXPECT_EQ(FieldsOf(utc), (Fields{2023, 11, 2, 14, 22, 13, 20, 123}));
    EXPECT_EQ(FieldsOf(local), (Fields{2023, 11, 3, 15, 6, 13, 20, 123}));
}

TEST(FileTimeTest, LocalTimeUsesTheOffsetInForceAtThatInstant) {
    // Daylight time runs from the second Sunday of March to the first Sunday of November, so July
    // is 4 hours behind UTC and January is 5.
    const oxla_testing::ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    const ULONGLONG hour = 36000000000ULL;
    const FILETIME summer = FromTicks(133326864000000000ULL);  // 2023-07-01 12:00 UTC
    const FILETIME winter = FromTicks(133182576000000000ULL);  // 2023-01-15 12:00 UTC
    FILETIME local;
    ASSERT_TRUE(FileTimeToLocalFileTime(&summer, &local));
    EXPECT_EQ(Ticks(local), Ticks(summer) - 4 * hour);
    ASSERT_TRUE(FileTimeToLocalFileTime(&winter, &local));
    EXPECT_EQ(Ticks(local), Ticks(winter) - 5 * hour);

    // Before the epoch there is nothing to shift back to.
    const FILETIME first = FromTicks(0);
    // Shifting tick 0 back by 5 hours would go below zero, so the call fails.
    EXPECT_FALSE(FileTimeToLocalFileTime(&first, &local));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
