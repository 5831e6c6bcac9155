// The lesson actions' reach into the client (see lesson_action_host.h): download records and
// queue, statistics, players, browser, dialogs and the lesson rows' controls.
#include <chrono>
#include <filesystem>

#include "app/base_util.h"
#include "app/client_log.h"
#include "app/db_manager.h"
#include "app/manager/user/download_folder.h"
#include "download/down_manager.h"
#include "app/http_request.h"
#include "ui/dialogs/message_box.h"
#include "myclass_window.h"
#include "ui/dialogs/opener_notice.h"
#include "app/page_open.h"
#include "app/player_launch.h"
#include "app/manager/session_manager.h"
#include "app/stats_requests.h"
#include "ui/dialogs/succeed_remind.h"
#include "uikit/controls.h"
#include "app/manager/user/user_manager.h"
#include "pages/common/wide_text.h"
#include "win32/timer.h"

namespace {

using page_text::W;

constexpr int kToastX = 90;  // client point of the download toasts
constexpr int kToastY = 35;
constexpr UINT kToastStepMs = 30;

}  // namespace

std::string CMyClassUI::UserId() const { return CUserManager::GetInstance()->GetUserInfo().userId; }

DownloadRecord CMyClassUI::GetDownloadRecord(const std::string& uid) const {
    return CDbManager::GetInstance()->GetDownloadRecord(uid);
}

bool CMyClassUI::FileExists(const std::string& path) const {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

std::string CMyClassUI::DownloadFolder() const {
    return m_deps.downloadFolder ? m_deps.downloadFolder()
                                 : InstalledDownloadFolderSource().current();
}

int64_t CMyClassUI::NowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void CMyClassUI::ShowInstalmentNotice(const std::string& content, const std::string& payUrl,
                                      const std::string& button) {
    CMessageClassStatusShow::Show(m_hWnd, W(content), W(payUrl), W(button));
}

void CMyClassUI::ShowClassDataList(const DownParameter& param) {
    if (!m_deps.showClassDataList) {
        LOG_WARNING << "class data list window not available uid:[" << param.uid << "]";
        return;
    }
    m_deps.showClassDataList(m_hWnd, param);
}

void CMyClassUI::ShowMessage(const std::string& text, const std::string& button) {
    CMessageBoxWnd::Show(false, W(text), W(button), m_hWnd, 4);
}

void CMyClassUI::ShowToast(const std::string& text) {
    ShowSucceedRemind(m_hWnd, kToastStepMs, W(text), kToastX, kToastY);
}

// The desktop's opener tells its end later: a document it has no program for, or a page no
// browser opened, is told in the class window as the downloads page tells it.
void CMyClassUI::OpenFile(const std::string& path) {
    OpenLocalPathTellingFailure(m_hWnd, W(path));
}
// A player that cannot be started is told, as the downloads page tells it.
void CMyClassUI::PlayGr(const std::string& path) {
    if (!::PlayGrFile(W(path))) TellNoPlayer(m_hWnd);
}
void CMyClassUI::PlayCcr(const std::string& path) {
    if (!::PlayCcrFile(W(path))) TellNoPlayer(m_hWnd);
}

void CMyClassUI::OpenWithTicket(const std::string& url) {
    OpenWebPageTellingFailure(m_hWnd, W(url), false);
}

void CMyClassUI::PostSignedStatistics(const std::string& body, const std::string& url) {
    TjPostSigned(body, url);
}

void CMyClassUI::TrackDownload(bool courseware, const std::string& classId,
                               const std::string& name, const std::string& courseId) {
    if (courseware) {
        ::TrackPptDownload(classId, name, courseId);
    } else {
        ::TrackVideoDownload(classId, name, courseId);
    }
}

void CMyClassUI::AddDownTask(const LessonDownloadTask& task) {
    const int64_t scheduleId = task.currentScheduleId;
    const int standard = task.isStandardClass;
    CDownManager::AddDownTask(W(task.fileName), W(task.uid), W(task.fileUrl),
                              W(task.scheduleSerialNum), W(task.lectureSerialNum), &scheduleId,
                              &standard, 0, task.videoProvider, task.liveDownId);
}

void CMyClassUI::PostCoursewareReport(const CoursewareReport& report) {
    HttpRequest http(report.url, report.body, [](bool, int, const std::string& reply) {
        LOG_INFO << "reply:[" << reply << "]";
    });
    http.AddHeader("Content-Type", "application/json");
    http.AddHeader("charset", "utf-8");
    http.SetMethodAsPost();
    http.SetTimeout(20000);
    http.Post();
}

bool CMyClassUI::FinishRowDownload(const std::string& uid, const RowDownloadEnd& end) {
    return m_rows->FinishDownload(uid, end);
}

void CMyClassUI::ShowHomeworkWait(const std::string& text) {
    if (!m_deps.showHomeworkWait) {
        LOG_WARNING << "homework window not available: " << text;
        return;
    }
    m_deps.showHomeworkWait(m_hWnd, text);
}
