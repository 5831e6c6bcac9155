// The calendar's month: day counts and weekdays, the grid's cells around the shown month, the
// month request's times and body, the local "today", and which cells a reply marks.
#include "calendar_grid.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pages/calendar/testing/calendar_test_support.h"

namespace {

using calendar_test::ScopedTimeZone;

TEST(CalendarGridTest, DaysInMonthAndDayOfWeek) {
    const struct {
        int year, month, days;
    } months[] = {{2000, 2, 29}, {1900, 2, 28}, {2024, 2, 29}, {2023, 2, 28}, {2019, 4, 30},
                  {2019, 6, 30}, {2019, 9, 30}, {2019, 11, 30}, {2019, 1, 31}, {2019, 12, 31}};
    for (const auto& m : months) {
        EXPECT_EQ(DaysInMonth(m.year, m.month), m.days) << m.year << "-" << m.month;
    }
    const struct {
        int year, month, day, weekday;  // 0 Sunday
    } days[] = {{2019, 3, 1, 5},  {2015, 2, 1, 0}, {2000, 1, 1, 6}, {2024, 2, 29, 4},
                {2020, 1, 1, 3},  {2019, 12, 31, 2}, {1900, 3, 1, 4}, {2023, 10, 15, 0}};
    for (const auto& d : days) {
        EXPECT_EQ(DayOfWeek(d.year, d.month, d.day), d.weekday)
            << d.year << "-" << d.month << "-" << d.day;
    }
}

struct GridCase {
    YearMonth shown;
    size_t cells;
    std::vector<int> leading;  // days of the previous month
    int currentDays;
    std::vector<int> trailing;  // days of the next month
};

TEST(CalendarGridTest, GridHoldsFiveOrSixFullWeeks) {
    const GridCase cases[] = {
        // Starts on a Friday with 31 days: 36 cells before the fill, six weeks.
        {{2019, 3}, 42, {24, 25, 26, 27, 28}, 31, {1, 2, 3, 4, 5, 6}},
        // Starts on a Sunday with 28 days: four weeks, filled to five.
        {{2015, 2}, 35, {}, 28, {1, 2, 3, 4, 5, 6, 7}},
        // Leap February starting on a Tuesday: 31 cells, filled to 35.
        {{2000, 2}, 35, {30, 31}, 29, {1, 2, 3, 4}},
        // Exactly 35 before the fill: nothing is added.
        {{2019, 11}, 35, {27, 28, 29, 30, 31}, 30, {}},
        // January: the leading days come from December of the year before.
        {{2020, 1}, 35, {29, 30, 31}, 31, {1}},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(MonthTitle(c.shown));
        const std::vector<DayCell> grid = BuildMonthGrid(c.shown, CalendarDate{1999, 1, 1});
        ASSERT_EQ(grid.size(), c.cells);
        const YearMonth previous = PreviousMonth(c.shown), next = NextMonth(c.shown);
        size_t i = 0;
        for (int day : c.leading) {
            EXPECT_FALSE(grid[i].currentMonth);
            EXPECT_EQ(grid[i].date, (CalendarDate{previous.year, previous.month, day}));
            EXPECT_EQ(grid[i++].Tag(), 0);
        }
        for (int day = 1; day <= c.currentDays; ++day, ++i) {
            EXPECT_TRUE(grid[i].currentMonth);
            EXPECT_EQ(grid[i].Tag(), day);
        }
        for (int day : c.trailing) {
            EXPECT_EQ(grid[i].date, (CalendarDate{next.year, next.month, day}));
            EXPECT_EQ(grid[i++].Tag(), 0);
        }
        EXPECT_EQ(i, grid.size());
    }
    const std::vector<DayCell> march = BuildMonthGrid({2019, 3}, CalendarDate{2019, 3, 9});
    EXPECT_EQ(march[0].UserData(), "2019-02-24");
    EXPECT_EQ(march[13].UserData(), "2019-03-09");
    EXPECT_TRUE(march[13].today);
    EXPECT_EQ(std::count_if(march.begin(), march.end(), [](const DayCell& c) { return c.today; }), 1);
}

TEST(CalendarGridTest, SteppingCrossesTheYear) {
    EXPECT_EQ(PreviousMonth({2020, 1}), (YearMonth{2019, 12}));
    EXPECT_EQ(NextMonth({2019, 12}), (YearMonth{2020, 1}));
    EXPECT_EQ(PreviousMonth({2019, 7}), (YearMonth{2019, 6}));
    EXPECT_EQ(NextMonth({2019, 7}), (YearMonth{2019, 8}));
    EXPECT_EQ(MonthTitle({2019, 12}), "2019年12月");
}

TEST(CalendarGridTest, MonthRequestRunsFromLocalMidnightOfTheFirstToThatOfTheLastDay) {
    ScopedTimeZone zone;
    const ClassRequest request = BuildMonthRequest("https://uc.example/", {2019, 3});
    EXPECT_EQ(request.url, "https://uc.example/user/date/queryMonth");
    // 2019-03-01 00:00 and 2019-03-31 00:00 at UTC+8.
    EXPECT_EQ(request.body,
              R"({"clientType":1,"endTime":1553961600000,"startTime":1551369600000})");
    EXPECT_EQ(request.timeoutMs, 30000);
    EXPECT_TRUE(request.cookie);
    EXPECT_FALSE(request.cs);
    const ClassRequest leap = BuildMonthRequest("U/", {2024, 2});
    EXPECT_EQ(leap.body, R"({"clientType":1,"endTime":1709136000000,"startTime":1706716800000})");
}

TEST(CalendarGridTest, TodayIsTheLocalDate) {
    ScopedTimeZone zone;
    // 2019-03-31 17:00 UTC is already the 1st of April at UTC+8.
    EXPECT_EQ(LocalDateOf(1554051600), (CalendarDate{2019, 4, 1}));
    EXPECT_EQ(LocalDateOf(1554051600 - 3600 * 2), (CalendarDate{2019, 3, 31}));
}

TEST(CalendarGridTest, MonthReplyIsReadWithoutTrustingItsTypes) {
    const struct {
        const char* reply;
        std::optional<std::vector<int>> days;
    } cases[] = {
        {"", std::nullopt},
        {"<html>busy</html>", std::nullopt},
        {"[1,2]", std::nullopt},
        {"\"text\"", std::nullopt},
        {R"({"code":500,"result":[{"day":3}]})", std::nullopt},
        {R"({"result":[{"day":3}]})", std::nullopt},
        {R"({"code":200,"result":[]})", std::nullopt},
        {R"({"code":200,"result":{"day":3}})", std::nullopt},
        {R"({"code":200,"result":"3"})", std::nullopt},
        {R"({"code":[200],"result":[{"day":3}]})", std::nullopt},
        {R"({"code":2e10,"result":[{"day":3}]})", std::nullopt},
        {R"({"code":200,"result":[{"day":3},{"day":"12"},{"day":17.0}]})",
         std::vector<int>{3, 12, 17}},
        {R"({"code":"200","result":[{"day":"x"},{"day":[1]},{"day":{}},{"day":null},7,null]})",
         std::vector<int>{0, 0, 0, 0, 0, 0}},
        {R"({"code":200,"result":[{"day":1e300},{"day":-4}]})", std::vector<int>{0, -4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseMonthReply(c.reply), c.days) << c.reply;
    }
    EXPECT_EQ(ParseMonthReply(std::string(100000, '[') + std::string(100000, ']')), std::nullopt);
}

TEST(CalendarGridTest, OnlyDaysOfTheShownMonthAreMarked) {
    ScopedTimeZone zone;
    // March 2019 shows 24-28 February before and 1-6 April after its own days.
    const std::vector<DayCell> grid = BuildMonthGrid({2019, 3}, CalendarDate{2019, 3, 3});
    const std::vector<DayMark> marks = MarkLessonDays(grid, {3, 28, 1, 0, 40, 3});
    ASSERT_EQ(marks.size(), 3u);
    // Cell 5 is the 1st, cell 7 the 3rd (today: the white marker), cell 32 the 28th; never the
    // leading 28 February (cell 4) nor the trailing 1st and 3rd of April (cells 36, 38).
    EXPECT_EQ(marks[0], (DayMark{5, false, 1551369600}));
    EXPECT_EQ(marks[1], (DayMark{7, true, 1551542400}));
    EXPECT_EQ(marks[2], (DayMark{32, false, 1553702400}));
}

}  // namespace
