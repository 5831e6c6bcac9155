// The homework refresh (see lesson_homework.h).
#include "lesson_homework.h"

#include <sstream>

#include "app/base_util.h"
#include "app/client_log.h"
#include "pages/common/json_fields.h"
#include "app/request_signing.h"

namespace mj = myclass_json;

namespace {

// The lesson as the two replies describe it now.
struct FreshLesson {
    int64_t skuId = 0;
    int courseStatus = 0;
    bool courseIsBuy = false;
    int aiStatus = 0;
    int64_t chapterId = 0;
    std::string chapterName, courseName, examPoints;
    int homeworkTime = 0;
    int playType = 0;
    int homeworkStatus = 0;
    std::string testPaperId, doTestPaperId;
};

const Json::Value* FindById(const Json::Value& list, const char* key, int64_t id) {
    if (!list.isArray()) return nullptr;
    for (const Json::Value& item : list) {
        if (item.isObject() && mj::Int64(item, key) == id) return &item;
    }
    return nullptr;
}

// The homework entry of the lesson; null when the reply has none.
const Json::Value* HomeworkEntry(const Json::Value& root, const HomeWorkParam& p) {
    if (mj::Int(root, "code") != 200) return nullptr;
    const Json::Value* chapter = FindById(mj::Member(root, "result"), "chapterId", p.chapterId);
    if (chapter == nullptr) return nullptr;
    return FindById(mj::Member(*chapter, "homeWorkList"), "courseId", p.courseId);
}

const Json::Value* CourseEntry(const Json::Value& root, const HomeWorkParam& p) {
    if (mj::Int(root, "code") != 200) return nullptr;
    const Json::Value& chapters = mj::Member(mj::Member(root, "result"), "chapters");
    const Json::Value* chapter = FindById(chapters, "chapterId", p.chapterId);
    if (chapter == nullptr) return nullptr;
    return FindById(mj::Member(*chapter, "courseList"), "courseId", p.courseId);
}

std::optional<FreshLesson> ReadLesson(const HomeWorkParam& p, const std::string& homeworkReply,
                                      const std::string& courseReply) {
    Json::Value courseRoot;
    if (!mj::ParseObject(courseReply, &courseRoot)) return std::nullopt;
    const Json::Value* course = CourseEntry(courseRoot, p);
    if (course == nullptr) return std::nullopt;
    FreshLesson l;
    l.skuId = mj::Int64(*course, "skuId");
    l.courseStatus = mj::Int(*course, "courseStatus");
    l.courseIsBuy = mj::Bool(*course, "courseIsBuy");
    l.aiStatus = mj::Int(*course, "aiStatus");
    l.chapterId = mj::Int64(*course, "chapterId");
    l.chapterName = mj::Text(*course, "chapterName");
    l.courseName = mj::Text(*course, "courseName");
    l.examPoints = mj::Text(*course, "examPoints");
    // Without a homework entry the row's values stand in for the fresh ones.
    l.homeworkTime = p.homeworkTime;
    l.playType = p.playType;
    l.homeworkStatus = p.homeworkStatus;
    l.testPaperId = p.testPaperId;
    l.doTestPaperId = p.doTestPaperId;
    Json::Value homeworkRoot;
    if (mj::ParseObject(homeworkReply, &homeworkRoot)) {
        if (const Json::Value* hw = HomeworkEntry(homeworkRoot, p)) {
            l.playType = mj::Int(*hw, "playType");
            l.homeworkStatus = mj::Int(*hw, "homeworkStatus");
            l.homeworkTime = mj::Int(*hw, "homeworkTime");
            l.testPaperId = mj::Text(*hw, "testPaperId");
            l.doTestPaperId = mj::Text(*hw, "doTestPaperId");
        }
    }
    if (l.playType < 1) l.playType = mj::Int(*course, "playType");
    LOG_INFO << "homeworkTime:[" << l.homeworkTime << "] playType:[" << l.playType
             << "] courseStatus:[" << l.courseStatus << "]";
    return l;
}

std::string Enc(const std::string& text) { return UrlEncodeForm(text); }

std::string WorkPart(const HomeWorkParam& p, const FreshLesson& l) {
    std::string part = "&workClass=" + IntToString(p.courseType);
    if (p.courseType == 0 && l.courseIsBuy && l.playType == 1) {
        if (l.courseStatus == 2) part += "&workLive=0";
        if (l.courseStatus == 3) part += "&workLive=1";
    }
    return part;
}

// The "epId" texts of the exam points (a JSON array text), joined with ",".
std::string ExamPointIds(const std::string& examPoints) {
    Json::Value points;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(examPoints);
    std::string joined;
    if (examPoints.empty() || !Json::parseFromStream(builder, in, &points, &errors) ||
        !points.isArray()) {
        return joined;
    }
    for (const Json::Value& point : points) {
        const std::string id = mj::Text(point, "epId");
        if (id.empty()) continue;
        joined += (joined.empty() ? "" : ",") + id;
    }
    return joined;
}

std::string PlainAddress(const HomeWorkParam& p, const FreshLesson& l, const std::string& tk) {
    const std::string sku = Int64ToString(l.skuId);
    const std::string tail = "&foreignId=" + Int64ToString(p.classId) + "&cs=" + Enc(p.cs) +
                             "&foreignName=" + Enc(l.courseName);
    if (l.homeworkStatus == 3) {
        return tk + "report/" + sku + "?userPaperId=" + Enc(l.doTestPaperId) +
               "&examid=" + Enc(l.testPaperId) + "&subId=" + Int64ToString(l.chapterId) +
               "&subName=" + Enc(l.chapterName) + "&type=1" + tail;
    }
    return tk + "practice/" + sku + "?subId=" + Int64ToString(l.chapterId) +
           "&subName=" + Enc(l.chapterName) + "&examId=" + Enc(l.testPaperId) + "&type=1" + tail +
           WorkPart(p, l);
}

std::string AiAddress(const HomeWorkParam& p, const FreshLesson& l, const std::string& tk) {
    const std::string points = Enc(ExamPointIds(l.examPoints));
    const std::string pointList = points.empty() ? "null" : points;
    const int64_t attendClass = p.attendType == 2 ? p.attendClassId : p.classId;
    const std::string attend = attendClass == 0 ? "null" : Int64ToString(attendClass);
    const int timetable = p.attendType == 2 ? p.attendIsStandardClass : p.isStandardClass;
    const std::string sku = Int64ToString(l.skuId);
    const std::string sub = "subId=" + Int64ToString(l.chapterId) + "&subName=" + Enc(l.chapterName);
    const std::string common = "&foreignId=" + Int64ToString(p.classId) + "&cs=" + Enc(p.cs);
    if (l.homeworkStatus == 3) {
        return tk + "report/" + sku + "?userPaperId=" + Enc(l.doTestPaperId) + "&examid=" +
               points + "&" + sub + "&type=18" + common + "&appType=997" +
               "&isAttend=" + IntToString(p.attendType) + "&aiStatus=1" +
               "&pointOfAl=" + pointList + "&classStudentId=" + Int64ToString(p.classStudentId) +
               "&foreignName=" + Enc(l.courseName) + "&attendClassId=" + attend + "&as=" + points +
               "&isTimetable=" + IntToString(timetable) + "&courseId=" +
               Int64ToString(p.courseId) + "&allTime=0";
    }
    return tk + "practice/" + sku + "?" + sub + "&examId=" + points + "&type=18" + common +
           "&isAttend=" + IntToString(p.attendType) + "&isTimetable=" + IntToString(timetable) +
           "&classStudentId=" + Int64ToString(p.classStudentId) +
           "&aiStatus=" + (l.aiStatus == 1 ? "1" : "2") + "&attendClassId=" + attend +
           "&pointOfAl=" + pointList + "&courseId=" + Int64ToString(p.courseId) +
           "&appType=997" + "&foreignName=" + Enc(l.courseName) + WorkPart(p, l);
}

}  // namespace

ClassRequest BuildHomeworkCourseInfoRequest(const std::string& ucApi, const HomeWorkParam& param,
                                            const std::string& cs) {
    Json::Value body(Json::objectValue);
    if (param.attendType == 2) body["auditClassId"] = Json::Int64(param.attendClassId);
    body["chapterId"] = Json::Int64(param.chapterId);
    body["cs"] = cs;
    body["clientType"] = 1;
    ClassRequest request;
    request.url = ucApi + "user/classChapter/getNewChapterList";
    request.body = CompactJson(body);
    request.cs = cs;
    return request;
}

std::optional<std::string> ParseHomeworkToken(const std::string& reply) {
    Json::Value root;
    if (!mj::ParseObject(reply, &root) || mj::Int(root, "code") != 200) return std::nullopt;
    return mj::Text(mj::Member(root, "result"), "token");
}

ClassRequest BuildHomeworkInfoRequest(const std::string& ucApi, const std::string& token,
                                      const std::string& cs) {
    ClassRequest request;
    request.url = ucApi + "user/class/hw?token=" + UrlEncodeForm(token);
    request.cs = cs;
    return request;
}

HomeworkDecision DecideHomework(const HomeWorkParam& param, const std::string& homeworkReply,
                                const std::string& courseReply, const std::string& tk) {
    HomeworkDecision decision;
    const std::optional<FreshLesson> lesson = ReadLesson(param, homeworkReply, courseReply);
    if (!lesson) return decision;
    if (lesson->homeworkTime == 0 && lesson->playType == 1 && lesson->courseStatus != 3) {
        decision.kind = HomeworkDecision::Kind::kWait;
        return decision;
    }
    decision.kind = HomeworkDecision::Kind::kOpen;
    decision.url = lesson->aiStatus == 0 ? PlainAddress(param, *lesson, tk)
                                         : AiAddress(param, *lesson, tk);
    return decision;
}
