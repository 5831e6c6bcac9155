// The study calendar's month: day counts and weekdays, the grid of five or six full weeks with
// the neighbouring months' days around the shown one, the month request (user/date/queryMonth)
// and the days its reply marks. Plain functions over plain records; any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "pages/common/class_requests.h"  // ClassRequest

// Result name of the month request; the class window hands its reply back to the page.
inline constexpr char kResultInitCurrDate[] = "InitCurrDate";

struct YearMonth {
    int year = 1970;
    int month = 1;  // 1 to 12
    bool operator==(const YearMonth&) const = default;
};

struct CalendarDate {
    int year = 1970;
    int month = 1;
    int day = 1;
    bool operator==(const CalendarDate&) const = default;
};

// 28 to 31; February has 29 days in years divisible by 4 and not by 100, or by 400.
int DaysInMonth(int year, int month);
// 0 Sunday, 1 Monday, ... 6 Saturday.
int DayOfWeek(int year, int month, int day);
// The month before and after (across the year's end).
YearMonth PreviousMonth(YearMonth shown);
YearMonth NextMonth(YearMonth shown);

// The local calendar date of `seconds` since 1970 (the machine's time zone).
CalendarDate LocalDateOf(std::time_t seconds);
// "%d-%02d-%02d": the cells' user data, and how a cell is matched with today.
std::string DateText(const CalendarDate& date);
// "%d年%02d月": the month title.
std::string MonthTitle(YearMonth shown);

// One cell of the grid. Cells of the shown month carry the day (1-31) as their tag; cells of
// the neighbouring months tag 0 and no button.
struct DayCell {
    CalendarDate date;
    bool currentMonth = false;
    bool today = false;  // the shown month's cell of today's date
    std::string UserData() const { return DateText(date); }
    int Tag() const { return currentMonth ? date.day : 0; }
};

// The grid of `shown`: the previous month's last days up to the first weekday (Sunday first),
// the month's days, then the next month's first days up to 35 cells, or 42 when the month
// spills into a sixth week.
std::vector<DayCell> BuildMonthGrid(YearMonth shown, const CalendarDate& today);

// The request's times in milliseconds since 1970: local midnight at the start of the month's
// first day and local midnight at the start of its last day (not the day's end: the service
// counts the last day in from its midnight).
struct MonthRange {
    int64_t startMs = 0;
    int64_t endMs = 0;
};
MonthRange MonthRequestRange(YearMonth shown);
// POST ucApi + "user/date/queryMonth", body {"clientType":1,"endTime":..,"startTime":..}.
ClassRequest BuildMonthRequest(const std::string& ucApi, YearMonth shown);

// The days listed by a month reply: those of a reply whose "code" is 200 and whose "result" is
// a non-empty array (each element's "day", read as an integer); nullopt for anything else.
std::optional<std::vector<int>> ParseMonthReply(const std::string& reply);

// A cell the reply marks: its index in the grid, whether its marker is the white one (today's
// cell) and its button's tag: the day's local midnight in seconds since 1970.
struct DayMark {
    size_t cell = 0;
    bool whiteMarker = false;
    int64_t buttonTag = 0;
    bool operator==(const DayMark&) const = default;
};
// Only cells of the shown month match a listed day; days that match no cell are ignored.
std::vector<DayMark> MarkLessonDays(const std::vector<DayCell>& cells,
                                    const std::vector<int>& days);
