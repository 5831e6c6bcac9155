// Stand-in routes of the my-classes page's user-API requests: the class list, a class's short
// information, chapter list and homework states, the server check, the class delay, the
// sale-fission delay and the interview list. A chapter-list body that names an
// "auditClassId" asks for that audit class's chapters (code 500 for a class not listed). Replies are scripted by the options; the routes
// keep the state the client's chain depends on: every chapter list hands out a new token and
// the homework route answers only for the latest one. Requests without the "d_t" cookie, and
// class requests without the "cs" header (or whose body names another cs), get code 401.
// The routes share one state object under its own mutex; any server thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "standin_server.h"

namespace oxla_standin {

struct ClassroomRouteOptions {
    // "result" of the class list (a JSON text), with "timeStamp" beside it.
    std::string classes =
        R"([{"classStudentId":3001,"classId":501,"classNo":"A01","classTypeTitle":"Standin Math",)"
        R"("classTypeId":41,"isShow":0,"courseType":0,"classOpenNoticeStatus":1,"skuId":77},)"
        R"({"classStudentId":3002,"classId":502,"classNo":"B02","classTypeTitle":"Standin Art",)"
        R"("classTypeId":42,"isShow":0,"courseType":0,"classOpenNoticeStatus":1}])";
    int list_code = 200;
    // "result" of the short information.
    std::string short_info =
        R"({"userShare":1,"uuid":"standin-schedule-uuid","webStudyQrImgs":"","downloadInterval":7})";
    // "chapters" of the chapter list ("token" is added by the route).
    std::string chapters =
        R"([{"chapterId":11,"chapterName":"Chapter 1","courseList":[)"
        R"({"courseId":101,"courseName":"Lesson 1","courseIsBuy":true,"courseStatus":3,"playType":1,)"
        R"("hasReplayCourseVideo":true,"type":1,"courseVideoId":"vid-101","hasPdf":true,)"
        R"("pdfUrl":"/doc/101.pdf","aiStatus":1,"classId":501},)"
        R"({"courseId":102,"courseName":"Lesson 2","courseIsBuy":true,"courseStatus":1,"playType":1,)"
        R"("classId":501}]}])";
    int chapter_code = 200;
    // "chapters" of each audit class, by its classId; the second chapter has no lessons.
    std::map<int64_t, std::string> audit_chapters = {
        {601, R"([{"chapterId":61,"chapterName":"Audit Chapter 1","courseList":[)"
              R"({"courseId":6101,"courseName":"Audit Lesson 1","courseIsBuy":true,)"
              R"("courseStatus":3,"playType":1,"hasReplayCourseVideo":true,"aiStatus":1,)"
              R"("classId":601}]},{"chapterId":62,"chapterName":"Audit Chapter 2",)"
              R"("courseList":[]}])"}};
    // "result" of the homework states (an array of {"homeWorkList":[...]}).
    std::string homework =
        R"([{"homeWorkList":[{"courseId":101,"homeworkStatus":2,"testPaperId":"tp-101",)"
        R"("examPointIds":[5,6]}]}])";
    std::string server_check = R"({"auditStatus":1})";
    std::string delay = R"({"noticeStatus":false,"showEntrance":false})";
    std::string sale_fission = "null";
    int interview_code = 200;
    std::string interviews = R"({"classInterviewAppointVo":[]})";
    // The lessons' "skuId"s whose question-bank pages the homework button reaches.
    std::vector<int64_t> question_bank_skus = {0, 77};
};

// Installs the routes under the user API's prefix "/uc-api/" of `server`, and the question bank's
// (InstallQuestionBankRoutes) for options.question_bank_skus.
void InstallClassroomRoutes(StandinServer& server, const ClassroomRouteOptions& options = {});

// The road of the homework button's page: the sign-on service's page-opening address
// ("/sso/uc/pc-op-web", signed) answers 302 to its "rl" when that is an address of this server
// (400 otherwise), and the question bank answers "/tk/practice/<sku>" and "/tk/report/<sku>" of
// each of `skus` with a small HTML page titled "题库" that names the query's "foreignName".
void InstallQuestionBankRoutes(StandinServer& server, const std::vector<int64_t>& skus);

}  // namespace oxla_standin
