// The class window's messages: results, links, the live-lesson timer and the download queue's
// reports (see class_wnd.h).
#include <utility>

#include "app/base_util.h"
#include "class_wnd.h"
#include "class_wnd_logic.h"
#include "app/client_log.h"
#include "app/db_manager.h"
#include "pages/common/day_course_poster.h"  // TakeDownRequest
#include "pages/myclass/panels/data_list_window.h"
#include "download/down_messages.h"
#include "download/down_naming.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/opener_notice.h"
#include "app/page_open.h"
#include "app/manager/session_manager.h"
#include "uikit/edit.h"
#include "win32/messages.h"

namespace {

// A download message's uid, copied: the text belongs to the sender.
std::string UidOf(WPARAM wParam) {
    const auto* uid = reinterpret_cast<const std::string*>(wParam);
    return uid != nullptr ? *uid : std::string();
}

}  // namespace

LRESULT CMyClassWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    bHandled = true;
    switch (uMsg) {
        case WM_NOTIFY:
            OnLinkNotify(lParam);
            bHandled = false;
            return 0;
        case WM_DOWN_NO_SPACE:
            CMessageBoxWnd::Show(false, L"剩余空间不足!", L"确定", m_hWnd, 0);
            return 0;
        case WM_DOWN_REQUEST: {
            // The poster's heap copy is ours now, whether or not a classes page takes it.
            const std::unique_ptr<DownParameter> down = TakeDownRequest(wParam);
            if (m_pages.classes != nullptr && down != nullptr)
                m_pages.classes->CheckStaging(*down, 2);
            return 0;
        }
        case WM_HTTP_RESULT:
            OnHttpResult(wParam, lParam);
            return 0;
        case WM_DOWN_STARTED:
            if (m_pages.downs != nullptr && lParam != 0) {
                m_pages.downs->OnDownStartedHandle(
                    *reinterpret_cast<const DownloadRecord*>(lParam));
            }
            return 0;
        case WM_DOWN_PROGRESS:
            OnDownProgress(UidOf(wParam), static_cast<int>(lParam));
            return 0;
        case WM_DOWN_CHECKING:
            if (m_pages.downs != nullptr)
                m_pages.downs->OnDownCheckingHandle(static_cast<int>(lParam), UidOf(wParam));
            return 0;
        case WM_DOWN_END:
            OnDownEnd(UidOf(wParam), lParam);
            return 0;
        case kMsgDeferredDownEnds:
            RunDeferredDownEnds();
            return 0;
        default:
            break;
    }
    bHandled = false;
    return 0;
}

void CMyClassWnd::OnLinkNotify(LPARAM lParam) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header == nullptr || header->code != EN_LINK)
        return;
    const auto* link = reinterpret_cast<const ENLINK*>(lParam);
    if (link->msg != WM_LBUTTONUP)
        return;
    const POINT pt{GET_X_LPARAM(link->lParam), GET_Y_LPARAM(link->lParam)};
    auto* edit = dynamic_cast<uikit::CRichEditUI*>(m_PaintManager.FindControl(pt));
    if (edit == nullptr)
        return;
    CHARRANGE range = link->chrg;
    edit->SetSel(range);
    const std::wstring text = edit->GetSelText();
    if (text.empty())
        return;
    // A message's text is outside input: only web addresses are opened, never a program.
    if (!IsWebAddress(text)) {
        LOG_WARNING << "link that is not a web address not opened: ["
                    << RedactForLog(UTF16ToUTF8(text)) << "]";
        return;
    }
    // The desktop's opener may run and fail (no browser it can start): the person is told.
    OpenWebPageTellingFailure(m_hWnd, text, true);
}

void CMyClassWnd::OnHttpResult(WPARAM wParam, LPARAM lParam) {
    std::unique_ptr<HttpResultMsg> result = m_receiver->Take(lParam);
    if (!result)
        return;
    DispatchHttpResult(m_pages, *result, wParam);
    // The record and whatever payload the handler left in it are freed here.
}

void CMyClassWnd::OnDownProgress(const std::string& uid, int percent) {
    if (percent == -1 && !uid.empty()) {
        // A failed or paused transfer: the stored row is unfinished before the pages are told;
        // a record removed meanwhile stays removed.
        CDbManager* db = CDbManager::GetInstance();
        DownloadRecord row = db->GetDownloadRecord(uid);
        if (!row.uid.empty()) {
            row.fileStatus = 0;
            db->SaveDownloadRecord(row);
        }
    }
    if (m_pages.classes != nullptr)
        m_pages.classes->OnClassProgressControl(percent, uid);
    if (m_pages.downs != nullptr)
        m_pages.downs->OnDownProgressHandle(percent, uid);
}

// The queue may send WM_DOWN_END from inside its own handling of the task: a worker it deletes
// here would be gone when the send returns. So a finished recording's worker, and the queue's
// end of the uid after it, wait for the next turn of the loop; every other end is passed on in
// place. Either way the queue hears the uid of the message, so a row missing from the database
// cannot keep its place among the running downloads.
void CMyClassWnd::OnDownEnd(const std::string& uid, LPARAM endCode) {
    CDbManager* db = CDbManager::GetInstance();
    DownloadRecord row = uid.empty() ? DownloadRecord{} : db->GetDownloadRecord(uid);
    const RecordingOutcome outcome =
        CompleteRecordedLesson(row, endCode, oxla_download::DownloadTimeNow());
    if (outcome == RecordingOutcome::kCompleted || outcome == RecordingOutcome::kFailed) {
        db->SaveDownloadRecord(row);
    }
    if (outcome == RecordingOutcome::kFailed) {
        LOG_ERROR << "recorded lesson left unfinished: uid:[" << uid << "]";
    }
    // The pages are told once the stored row says what the end made of it: the downloads page
    // lists a finished row only when its record is finished.
    if (m_pages.classes != nullptr)
        m_pages.classes->OnDownComplateHnadle(endCode, uid);
    if (m_pages.downs != nullptr)
        m_pages.downs->OnDownEndHandle(uid);
    // An open data list shows 打开 on the row at once; with none open nothing is posted.
    CBigClassDataListShowUI::PostSetButtonStatus(uid, static_cast<int>(endCode));
    if (outcome == RecordingOutcome::kCompleted) {
        m_deferredEnds.push_back(uid);
        PostMessage(kMsgDeferredDownEnds);
        return;
    }
    DownQueue().OnDownTaskEnd(uid);
}

void CMyClassWnd::RunDeferredDownEnds() {
    std::vector<std::string> ends;
    ends.swap(m_deferredEnds);
    for (const std::string& uid : ends) {
        DownQueue().DeleteDownloadingTask(uid);
        DownQueue().OnDownTaskEnd(uid);
    }
}
