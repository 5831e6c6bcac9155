// The calendar's month (see calendar_grid.h).
#include "calendar_grid.h"

#include <algorithm>
#include <cstdio>

#include "calendar_json.h"
#include "app/http_request.h"  // CompactJson
#include "app/manager/user/user_manager.h"  // ParseDateTime

namespace {

constexpr char kDateTimeFormat[] = "%04d-%02d-%02d %02d:%02d:%02d";

std::string Format(const char* format, int a, int b, int c = 0) {
    char text[48] = {};
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Local midnight of the date, in seconds since 1970.
int64_t LocalMidnight(int year, int month, int day) {
    return ParseDateTime(Format("%04d-%02d-%02d 00:00:00", year, month, day), kDateTimeFormat);
}

}  // namespace

int DaysInMonth(int year, int month) {
    switch (month) {
        case 4: case 6: case 9: case 11:
            return 30;
        case 2: {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            return leap ? 29 : 28;
        }
        default:
            return 31;
    }
}

int DayOfWeek(int year, int month, int day) {
    if (month == 1 || month == 2) {
        month += 12;
        --year;
    }
    // 0 Monday ... 6 Sunday, turned into 0 Sunday ... 6 Saturday.
    const int w = (day + 2 * month + 3 * (month + 1) / 5 + year + year / 4 - year / 100 +
                   year / 400) % 7;
    return w == 6 ? 0 : w + 1;
}

YearMonth PreviousMonth(YearMonth shown) {
    return shown.month == 1 ? YearMonth{shown.year - 1, 12} : YearMonth{shown.year, shown.month - 1};
}

YearMonth NextMonth(YearMonth shown) {
    return shown.month == 12 ? YearMonth{shown.year + 1, 1} : YearMonth{shown.year, shown.month + 1};
}

CalendarDate LocalDateOf(std::time_t seconds) {
    struct tm local = {};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string DateText(const CalendarDate& date) {
    return Format("%d-%02d-%02d", date.year, date.month, date.day);
}

std::string MonthTitle(YearMonth shown) {
    return Format("%d年%02d月", shown.year, shown.month);
}

std::vector<DayCell> BuildMonthGrid(YearMonth shown, const CalendarDate& today) {
    std::vector<DayCell> cells;
    const int first = DayOfWeek(shown.year, shown.month, 1);
    const int count = DaysInMonth(shown.year, shown.month);
    if (first > 0) {
        const YearMonth previous = PreviousMonth(shown);
        const int last = DaysInMonth(previous.year, previous.month);
        for (int day = last - first + 1; day <= last; ++day) {
            cells.push_back({{previous.year, previous.month, day}, false, false});
        }
    }
    for (int day = 1; day <= count; ++day) {
        const CalendarDate date{shown.year, shown.month, day};
        cells.push_back({date, true, date == today});
    }
    const size_t filled = cells.size();
    const size_t target = filled <= 35 ? 35 : 42;
    const YearMonth next = NextMonth(shown);
    for (int day = 1; cells.size() < target; ++day) {
        cells.push_back({{next.year, next.month, day}, false, false});
    }
    return cells;
}

MonthRange MonthRequestRange(YearMonth shown) {
    MonthRange range;
    range.startMs = LocalMidnight(shown.year, shown.month, 1) * 1000;
    range.endMs =
        LocalMidnight(shown.year, shown.month, DaysInMonth(shown.year, shown.month)) * 1000;
    return range;
}

ClassRequest BuildMonthRequest(const std::string& ucApi, YearMonth shown) {
    const MonthRange range = MonthRequestRange(shown);
    Json::Value body(Json::objectValue);
    body["clientType"] = 1;
    body["endTime"] = Json::Int64(range.endMs);
    body["startTime"] = Json::Int64(range.startMs);
    ClassRequest request;
    request.url = ucApi + "user/date/queryMonth";
    request.body = CompactJson(body);
    return request;
}

std::optional<std::vector<int>> ParseMonthReply(const std::string& reply) {
    Json::Value root;
    if (!calendar_json::ParseObject(reply, &root)) {
        return std::nullopt;
    }
    const Json::Value* result = calendar_json::AcceptedResultArray(root);
    if (result == nullptr) {
        return std::nullopt;
    }
    std::vector<int> days;
    for (const Json::Value& element : *result) {
        days.push_back(calendar_json::Int(element, "day"));
    }
    return days;
}

std::vector<DayMark> MarkLessonDays(const std::vector<DayCell>& cells,
                                    const std::vector<int>& days) {
    std::vector<DayMark> marks;
    for (size_t i = 0; i < cells.size(); ++i) {
        const DayCell& cell = cells[i];
        if (!cell.currentMonth || std::find(days.begin(), days.end(), cell.Tag()) == days.end()) {
            continue;
        }
        marks.push_back({i, cell.today,
                         LocalMidnight(cell.date.year, cell.date.month, cell.date.day)});
    }
    return marks;
}
