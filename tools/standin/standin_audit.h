// Stand-in routes of the audit windows' user-API requests: the audit lists
// (user/classChapter/auditList: history, running and ended audit classes) and the ended audit
// classes (user/classChapter/auditListEnd). Replies are scripted by the options. A request
// without the "d_t" cookie gets code 401; one without the "cs" header, or that is no POST of
// an empty body, gets code 400. Any server thread.
#pragma once

#include <cstdint>
#include <string>

#include "standin_server.h"

namespace oxla_standin {

struct AuditRouteOptions {
    int code = 200;
    int64_t time_stamp = 1552104000000;  // 2019-03-09 04:00 UTC
    // The lists of "result", JSON arrays. History: one lesson that ended before the time stamp
    // and one still to come; running: two rows of one class; ended: one.
    std::string audit_record =
        R"([{"classNo":"AC-101","classId":101,"classTypeId":11,"chapterOrder":3,"classOrder":12,)"
        R"("teachName":"Teacher Wang","teacherSmallImg":"//avatar//wang.png",)"
        R"("completeStartTime":1551787200000,"completeEndTime":1551794400000},)"
        R"({"classNo":"AC-102","classId":102,"classTypeId":12,"chapterOrder":10,"classOrder":1,)"
        R"("teachName":"Teacher Li","teacherSmallImg":"",)"
        R"("completeStartTime":1552392000000,"completeEndTime":1552399200000}])";
    std::string classes_start =
        R"([{"classNo":"AC-201","classId":201,"chapterOrder":1,"classOrder":2,)"
        R"("teachName":"Teacher Zhao","teacherSmallImg":"avatar/zhao.png",)"
        R"("completeStartTime":1552392000000,"completeEndTime":1552399200000},)"
        R"({"classNo":"AC-201","classId":201,"chapterOrder":1,"classOrder":3,)"
        R"("teachName":"Teacher Zhao","teacherSmallImg":"avatar/zhao.png",)"
        R"("completeStartTime":0,"completeEndTime":0}])";
    std::string classes_over =
        R"([{"classNo":"AC-301","classId":301,"chapterOrder":9,"classOrder":9,)"
        R"("teachName":"Teacher Sun","teacherSmallImg":"","completeStartTime":1500000000000,)"
        R"("completeEndTime":1500007200000}])";
    // "classesOver" of the ended audit classes request.
    std::string ended_classes = classes_over;
};

// Installs the routes under the user API's prefix "/uc-api/" of `server`.
void InstallAuditRoutes(StandinServer& server, const AuditRouteOptions& options = {});

}  // namespace oxla_standin
