// The day-lessons window's logic (see day_course_flow.h).
#include "day_course_flow.h"

#include "app/client_log.h"
#include "app/log_redaction.h"

namespace {

constexpr char kPlayButton[] = "btn_course_play";
constexpr char kDownButton[] = "btn_course_down";

}  // namespace

DayCourseFlow::DayCourseFlow(DayCourseHost& host, ClassRequestPoster& poster,
                             DayCourseAddresses addresses)
    : m_host(host), m_poster(poster), m_addresses(std::move(addresses)) {}

bool DayCourseFlow::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_owner.Check(where);
}

void DayCourseFlow::LoadDayCourse(int64_t dayMs) {
    if (!OnOwnerThread() || m_closed) return;
    m_poster.Post(BuildDayRequest(m_addresses.ucApi, dayMs), kResultLoadDataCourse, {});
    m_loading = true;
    m_host.EnableDayButton(false);
}

void DayCourseFlow::OnCourseButton(const std::string& button, const DayCourseTag* tag) {
    if (!OnOwnerThread() || m_closed || tag == nullptr) return;
    const bool play = button == kPlayButton;
    if (!play && button != kDownButton) return;
    const ClassRequest request = BuildClassCheckRequest(m_addresses.ucApi, tag->classId);
    LOG_VERBOSE << "url:[" << RedactForLog(request.url) << "] body:[" << RedactForLog(request.body)
                << "]";
    m_poster.Post(request, play ? kResultClassCheckPlay : kResultClassCheckDown,
                  [record = *tag](HttpResultMsg& message) { message.SetPayload(record); });
    m_host.HideWindow();
}

bool DayCourseFlow::HandleResult(HttpResultMsg& result) {
    if (!OnOwnerThread()) return false;
    const bool play = result.name == kResultClassCheckPlay;
    if (result.name != kResultLoadDataCourse && !play && result.name != kResultClassCheckDown) {
        return false;
    }
    if (m_closed) {
        LOG_WARNING << "reply " << result.name << " to a closed day-lessons window dropped";
        return true;
    }
    if (result.name == kResultLoadDataCourse) {
        OnLoadDataCourse(result.data);
    } else {
        OnClassCheck(result, play);
    }
    return true;
}

void DayCourseFlow::OnLoadDataCourse(const std::string& reply) {
    if (!m_loading) {
        LOG_ERROR << "isLoading is false.";
        return;
    }
    m_loading = false;
    const DayReply parsed = ParseDayReply(reply);
    m_host.ShowNoData(parsed.empty);
    if (!parsed.accepted) {
        return;
    }
    m_host.SetClientHeight(DayWindowHeight(parsed.count));
    const DayDownloadLookup lookup = [this](const std::string& uid) {
        return m_host.LookupDownload(uid);
    };
    for (size_t i = 0; i < parsed.courses.size(); ++i) {
        const bool last = parsed.lastIsShown && i + 1 == parsed.courses.size();
        m_host.AddCourseItem(BuildCourseItem(parsed.courses[i], last, lookup));
    }
}

void DayCourseFlow::OnClassCheck(HttpResultMsg& result, bool play) {
    const std::optional<DayCourseTag> tag = result.TakePayload<DayCourseTag>();
    if (!tag) {
        LOG_ERROR << "class check " << result.name << " without its lesson";
        m_host.CloseWindow();
        return;
    }
    const ClassCheckOutcome outcome = JudgeClassCheck(result.intValue, result.data);
    switch (outcome.verdict) {
        case ClassCheckVerdict::kTimedOut:
            LOG_ERROR << "请求超时，请检测网络环境 is param.nRetCode:[" << result.intValue
                      << "] param.msgContent:[" << RedactForLog(result.data) << "]";
            m_host.ShowMessageBox("访问服务器超时，请稍后再试");
            break;
        case ClassCheckVerdict::kNotJson:
            m_host.ShowMessageBox("访问服务器超时，请稍后再试");
            break;
        case ClassCheckVerdict::kRefused:
            m_host.ShowMessageBox(outcome.message);
            break;
        case ClassCheckVerdict::kNotActivated: {
            const std::string url = m_addresses.mine + "class/allCourse";
            LOG_INFO << "需要激活课程时 进入web课程列表 URL:[" << url << "]";
            m_host.ShowActivationNotice("课程未激活\n请阅读《课程开通须知》同意后课程将被激活",
                                        url, "前往官网");
            break;
        }
        case ClassCheckVerdict::kProceed: {
            const DayDownloadLookup lookup = [this](const std::string& uid) {
                return m_host.LookupDownload(uid);
            };
            LOG_INFO << "info->state:[" << tag->state << "]";
            m_host.Perform(play ? DecidePlay(*tag, m_addresses.live, lookup)
                                : DecideDown(*tag, lookup));
            break;
        }
    }
    // Every outcome ends the window: a hidden window left open would keep the day button
    // disabled for good.
    m_host.CloseWindow();
}

void DayCourseFlow::OnClose() {
    if (!OnOwnerThread() || m_closed) return;
    m_closed = true;
    m_loading = false;
    m_host.EnableDayButton(true);
}
