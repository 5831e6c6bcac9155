// The opener's failure told in the message box (see opener_notice.h).
#include "opener_notice.h"

#include <thread>

#include "client_log.h"
#include "message_box.h"
#include "page_open.h"
#include "win32/input.h"
#include "win32/messages.h"

namespace {

constexpr UINT kMsgTellOpenerFailure = WM_APP + 0x2B3;
constexpr UINT kMsgTellPageFailure = WM_APP + 0x2B4;  // wParam a LocalOpen, lParam the owner
constexpr int kWarningKind = 3;

// The warning box with `text` over `owner`; when that window has closed meanwhile, the box
// stands on its own.
void ShowWarning(HWND owner, const wchar_t* text) {
    const HWND over = owner != nullptr && IsWindow(owner) ? owner : nullptr;
    CMessageBoxWnd::Show(false, text, L"确定", over, kWarningKind);
}

void TellWebPageFailure(HWND owner, LocalOpen failure);

// The calling thread's message-only window that outcome functions post their failures to; made
// with the first outcome function of the thread, gone with the thread.
class NoticeWindow {
public:
    ~NoticeWindow() {
        if (m_window != nullptr && IsWindow(m_window)) {
            DestroyWindow(m_window);  // queued failures go with it
        }
    }
    HWND Get() {
        if (m_window == nullptr || !IsWindow(m_window)) {
            m_window = win32::CreateWindowWithProcedure(
                0, L"OxlaOpenerNotice", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                    if (message == kMsgTellOpenerFailure) {
                        TellOpenerFailure(reinterpret_cast<HWND>(lParam),
                                          static_cast<OpenerTarget>(wParam));
                        return 0;
                    }
                    if (message == kMsgTellPageFailure) {
                        TellWebPageFailure(reinterpret_cast<HWND>(lParam),
                                           static_cast<LocalOpen>(wParam));
                        return 0;
                    }
                    return DefWindowProcW(hwnd, message, wParam, lParam);
                });
        }
        return m_window;
    }

private:
    HWND m_window = nullptr;
};

thread_local NoticeWindow t_notice;

}  // namespace

const wchar_t* OpenerFailureText(OpenerTarget target) {
    switch (target) {
        case OpenerTarget::kWebPage:
            return kNoBrowserOpenerText;
        case OpenerTarget::kFolder:
            return kNoFolderOpenerText;
        case OpenerTarget::kDocument:
            break;
    }
    return kNoDocumentOpenerText;
}

void TellOpenerFailure(HWND owner, OpenerTarget target) {
    LOG_WARNING << "the desktop's opener could not open a "
                << (target == OpenerTarget::kWebPage  ? "web page"
                    : target == OpenerTarget::kFolder ? "folder"
                                                      : "document");
    ShowWarning(owner, OpenerFailureText(target));
}

void TellNoPlayer(HWND owner) {
    LOG_WARNING << "no replay player could be started";
    ShowWarning(owner, kNoPlayerText);
}

std::function<void(bool opened)> TellOpenerFailureLater(HWND owner, OpenerTarget target) {
    const HWND notice = t_notice.Get();
    if (notice == nullptr) {
        LOG_ERROR << "the opener's notice window could not be made: a failure will not be told";
    }
    return [notice, owner, target](bool opened) {
        if (opened || notice == nullptr) {
            return;
        }
        if (!PostMessageW(notice, kMsgTellOpenerFailure, static_cast<WPARAM>(target),
                          reinterpret_cast<LPARAM>(owner))) {
            LOG_WARNING << "the opener's failure could not be handed to its window's thread";
        }
    };
}

void OpenLocalPathTellingFailure(HWND owner, const std::wstring& path, OpenerTarget target) {
    switch (OpenLocalPathWithOutcome(path, TellOpenerFailureLater(owner, target))) {
        case LocalOpen::kStarted:
            break;
        case LocalOpen::kRefused:
            ShowWarning(owner, kDocumentOutsideFoldersText);
            break;
        case LocalOpen::kNoOpener:
        case LocalOpen::kNoPage:  // web pages only
            TellOpenerFailure(owner, target);
            break;
    }
}

namespace {

// What a page's failure (kNoOpener or kNoPage) shows in the message box over `owner` now. UI
// thread.
void TellWebPageFailure(HWND owner, LocalOpen failure) {
    if (failure == LocalOpen::kNoOpener) {
        TellOpenerFailure(owner, OpenerTarget::kWebPage);
    } else if (failure == LocalOpen::kNoPage) {
        ShowWarning(owner, kNoSignOnPageText);
    }
}

}  // namespace

void OpenWebPageTellingFailure(HWND owner, const std::wstring& url, bool withOutTicket) {
    TellWebPageFailure(owner, OpenWebPageWithOutcome(
                                  url, withOutTicket,
                                  TellOpenerFailureLater(owner, OpenerTarget::kWebPage)));
}

void TellSafeOpenUrlFailures() {
    const HWND notice = t_notice.Get();
    if (notice == nullptr) {
        LOG_ERROR << "the opener's notice window could not be made: pages that do not open are "
                     "only logged";
        return;
    }
    const std::thread::id uiThread = std::this_thread::get_id();
    SetPageOpenTeller([notice, uiThread]() -> PageFailureTell {
        const HWND owner = GetActiveWindow();  // the calling thread's: the window clicked
        return [notice, uiThread, owner](LocalOpen failure) {
            if (std::this_thread::get_id() == uiThread) {
                TellWebPageFailure(owner, failure);
            } else if (!PostMessageW(notice, kMsgTellPageFailure, static_cast<WPARAM>(failure),
                                     reinterpret_cast<LPARAM>(owner))) {
                LOG_WARNING << "a page's failure could not be handed to the UI thread";
            }
        };
    });
}
