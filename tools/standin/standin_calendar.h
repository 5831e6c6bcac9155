// Stand-in routes of the study calendar's user-API requests: the month's lesson days
// (user/date/queryMonth) and the lessons of one day (user/date/queryDay). Replies are scripted by
// the options. Requests without the "d_t" cookie get code 401; a body without its times (or with
// a month that ends before it starts) gets code 400. Any server thread.
#pragma once

#include <string>

#include "standin_server.h"

namespace oxla_standin {

struct CalendarRouteOptions {
    // "result" of the month request.
    std::string month_days = R"([{"day":3},{"day":15}])";
    int month_code = 200;
    // "result" of the day request: a live lesson, a replay that can be downloaded and a lesson
    // hidden by its note.
    std::string day_lessons =
        R"([{"agreementCode":200,"classId":501,"classTypeName":"Standin Math","courseId":101,)"
        R"("courseName":"Live Lesson","startTime":"19:00","endTime":"20:30","state":2,"type":1,)"
        R"("videoId":"","extra":""},)"
        R"({"agreementCode":200,"classId":501,"classTypeName":"Standin Math","courseId":102,)"
        R"("courseName":"Replay Lesson","startTime":"09:00","endTime":"10:30","state":3,"type":2,)"
        R"("videoId":"vid-102","extra":"{\"note\":{\"id\":0}}"},)"
        R"({"agreementCode":200,"classId":501,"courseId":103,"courseName":"Note","state":3,)"
        R"("extra":"{\"note\":{\"id\":9}}"}])";
    int day_code = 200;
};

// Installs the routes under the user API's prefix "/uc-api/" of `server`.
void InstallCalendarRoutes(StandinServer& server, const CalendarRouteOptions& options = {});

}  // namespace oxla_standin
