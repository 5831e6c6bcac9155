// The homework refresh of a lesson row (see lesson_actions.h): the course list for a fresh
// token, the homework list of that token, then the wait notice or the question-bank page.
#include <utility>

#include "app/client_log.h"
#include "lesson_actions.h"
#include "lesson_homework.h"

void LessonActions::DoHomeWorkRefreshCourseInfo(const std::optional<HomeWorkParam>& param) {
    if (!OnOwnerThread()) return;
    if (!param) {
        LOG_ERROR << "没有家庭作业";
        return;
    }
    const LessonClassState current = m_currentClass ? m_currentClass() : LessonClassState{};
    if (!current.hasClass) {
        LOG_ERROR << "尚未选择班级，请先选择班级";
        return;
    }
    const ClassRequest request =
        BuildHomeworkCourseInfoRequest(m_addresses.ucApi, *param, current.cs);
    m_poster.Post(request, kResultHomeworkCourseInfo,
                  [copy = *param](HttpResultMsg& result) { result.SetPayload(copy); });
}

void LessonActions::DoHomeWorkRefreshHomeWorkInfo(const HomeWorkParam& param,
                                                  const std::string& token,
                                                  const std::string& courseReply) {
    const LessonClassState current = m_currentClass ? m_currentClass() : LessonClassState{};
    const ClassRequest request = BuildHomeworkInfoRequest(m_addresses.ucApi, token, current.cs);
    LOG_INFO << "url:[" << request.url << "] body:[" << request.body << "]";
    m_poster.Post(request, kResultHomeworkInfo,
                  [context = HomeworkInfoContext{param, token, courseReply}](
                      HttpResultMsg& result) { result.SetPayload(context); });
}

bool LessonActions::HandleHomeworkResult(HttpResultMsg& result) {
    if (result.name == kResultHomeworkCourseInfo) {
        std::optional<HomeWorkParam> param = result.TakePayload<HomeWorkParam>();
        if (!param) {
            LOG_WARNING << "homeWorkParam is NULL";
            return true;
        }
        OnHomeworkCourseInfo(result.data, std::move(*param));
        return true;
    }
    if (result.name == kResultHomeworkInfo) {
        std::optional<HomeworkInfoContext> context = result.TakePayload<HomeworkInfoContext>();
        if (!context) {
            LOG_WARNING << "homeWorkParam is NULL";
            return true;
        }
        OnHomeworkInfo(result.data, context->param, context->token, context->courseReply);
        return true;
    }
    return false;
}

void LessonActions::OnHomeworkCourseInfo(const std::string& reply, HomeWorkParam param) {
    const std::optional<std::string> token = ParseHomeworkToken(reply);
    if (!token) {
        m_host.ShowMessage(kHomeworkRequestFailed, "确定");
        return;
    }
    m_homeworkToken = *token;
    DoHomeWorkRefreshHomeWorkInfo(param, *token, reply);
}

void LessonActions::OnHomeworkInfo(const std::string& reply, const HomeWorkParam& param,
                                   const std::string& token, const std::string& courseReply) {
    const LessonClassState current = m_currentClass ? m_currentClass() : LessonClassState{};
    // A reply for a class the student has left, or of an older click, is dropped.
    if (param.attendType == 2 && current.hasAttendClass) {
        if (current.attendClassId != param.classId) {
            LOG_WARNING << "旁听班级 classId != m_curr_attend_class->classId   classId:["
                        << param.classId << "]";
            return;
        }
    } else if (current.hasClass && current.classId != param.classId) {
        LOG_WARNING << "classId != m_curr_class->classId   classId:[" << param.classId << "]";
        return;
    }
    if (m_homeworkToken.empty() || token != m_homeworkToken) {
        LOG_WARNING << "szToken != m_curr_fresh_homwwork_info_token  szToken:[" << token << "]";
        return;
    }
    const HomeworkDecision decision = DecideHomework(param, reply, courseReply, m_addresses.tk);
    switch (decision.kind) {
        case HomeworkDecision::Kind::kNoCourse:
            // The click asked for a page: a course list without the lesson is a failed answer,
            // told as the course list's own failure is.
            LOG_WARNING << "homework: no such course in the course list courseId:["
                        << param.courseId << "] chapterId:[" << param.chapterId << "]";
            m_host.ShowMessage(kHomeworkRequestFailed, "确定");
            break;
        case HomeworkDecision::Kind::kWait: m_host.ShowHomeworkWait(kHomeworkWaitText); break;
        case HomeworkDecision::Kind::kOpen:
            LOG_INFO << "homework url:[" << decision.url << "]";
            m_host.OpenWithTicket(decision.url);
            break;
    }
}
