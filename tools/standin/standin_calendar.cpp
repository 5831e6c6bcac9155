// The study calendar's routes (see standin_calendar.h).
#include "standin_calendar.h"

#include <json/json.h>

#include "jsonsafe/parse.h"
#include "standin_route_replies.h"

namespace oxla_standin {

namespace {

// The body's object when it parses and its "clientType" is 1, else null.
bool ClientBody(const RecordedRequest& r, Json::Value* body) {
    return jsonsafe::Parse(r.body, body) && body->isObject() && (*body)["clientType"].isInt() &&
           (*body)["clientType"].asInt() == 1;
}

bool IsTime(const Json::Value& body, const char* key) {
    return body[key].isInt64() && body[key].asInt64() > 0;
}

}  // namespace

void InstallCalendarRoutes(StandinServer& server, const CalendarRouteOptions& options) {
    server.SetRoute("/uc-api/user/date/queryMonth", [options](const RecordedRequest& r) {
        Json::Value body;
        if (r.Cookie("d_t").empty()) return CodeReply(401);
        if (!ClientBody(r, &body) || !IsTime(body, "startTime") || !IsTime(body, "endTime") ||
            body["endTime"].asInt64() < body["startTime"].asInt64()) {
            return CodeReply(400);
        }
        return CodeReply(options.month_code, options.month_code == 200 ? options.month_days : "");
    });
    server.SetRoute("/uc-api/user/date/queryDay", [options](const RecordedRequest& r) {
        Json::Value body;
        if (r.Cookie("d_t").empty()) return CodeReply(401);
        if (!ClientBody(r, &body) || !IsTime(body, "todayTime")) return CodeReply(400);
        return CodeReply(options.day_code, options.day_code == 200 ? options.day_lessons : "");
    });
}

}  // namespace oxla_standin
