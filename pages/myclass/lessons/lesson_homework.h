// The homework button of a lesson row as plain functions: the two refresh requests (the
// chapter's course list, then the homework list of its token), and from both replies the
// decision to wait or the address of the question-bank page. No state; any thread.
#pragma once

#include <optional>
#include <string>

#include "pages/common/lesson_rows.h"  // HomeWorkParam
#include "pages/common/class_requests.h"

inline constexpr char kResultHomeworkCourseInfo[] = "DoHomeWorkRefreshCourseInfo";
inline constexpr char kResultHomeworkInfo[] = "DoHomeWorkRefreshHomeWorkInfo";
inline constexpr char kHomeworkWaitText[] = "课程结束后才能做作业";
inline constexpr char kHomeworkRequestFailed[] = "请求服务器数据失败，请稍后再试";

// The payload of the homework-list result: the request's copy and what it was asked with.
struct HomeworkInfoContext {
    HomeWorkParam param;
    std::string token;
    std::string courseReply;
};

// POST ucApi + "user/classChapter/getNewChapterList": {"auditClassId" (audit lessons only),
// "chapterId", "clientType":1, "cs"}, "cs" header and cookie, 30 s.
ClassRequest BuildHomeworkCourseInfoRequest(const std::string& ucApi, const HomeWorkParam& param,
                                            const std::string& cs);
// The course list's "result"."token"; nullopt unless the reply is an object with code 200.
std::optional<std::string> ParseHomeworkToken(const std::string& reply);
// POST ucApi + "user/class/hw?token=" + the form-encoded token, empty body, "cs" and cookie.
ClassRequest BuildHomeworkInfoRequest(const std::string& ucApi, const std::string& token,
                                      const std::string& cs);

struct HomeworkDecision {
    enum class Kind { kNoCourse, kWait, kOpen };
    Kind kind = Kind::kNoCourse;
    std::string url;  // kOpen
};
// From the homework-list reply and the course-list reply: no course, wait for the lesson's
// end, or the page to open under `tk` (the question bank's base address). Service texts
// placed in the address are form-encoded.
HomeworkDecision DecideHomework(const HomeWorkParam& param, const std::string& homeworkReply,
                                const std::string& courseReply, const std::string& tk);
