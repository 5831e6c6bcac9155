// The opener's failure told in the message box (see opener_notice.h).
#include "opener_notice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "app/client_log.h"
#include "message_box.h"
#include "app/page_open.h"
#include "win32/clock.h"
#include "win32/input.h"
#include "win32/messages.h"

namespace {

constexpr UINT kMsgTellOpenerFailure = WM_APP + 0x2B3;
constexpr UINT kMsgTellPageFailure = WM_APP + 0x2B4;  // wParam a LocalOpen, lParam the owner
constexpr UINT kMsgOpenerEnded = WM_APP + 0x2B5;  // wParam a pending open's id, lParam an OpenerOutcome
constexpr int kWarningKind = 3;

std::atomic<std::chrono::steady_clock::time_point (*)()> g_pendingClock{
    &std::chrono::steady_clock::now};

// How long an answered open is remembered, to refuse a click given before its answer but read
// after it: input waits in the queues for a moment (a busy window thread, a display thread held
// by a send), never this long.
constexpr std::chrono::milliseconds kAnswerRemembered{std::chrono::seconds(30)};

// True when tick `earlier` is 1 ms to `within` before tick `later` (ticks wrap: see TickDistance;
// `within` is far below 2^31 ms, so no distance between the two can make a later tick look
// earlier).
bool TickWithinBefore(DWORD earlier, DWORD later, std::chrono::milliseconds within) {
    const int32_t distance = win32::TickDistance(earlier, later);
    return distance > 0 && distance <= within.count();
}

// The opens of this thread whose opener has not answered yet, by what was clicked: a second
// click on the same thing meanwhile starts nothing, however long the opener takes (the first
// one's answer is told, once). Every open is forgotten at its answer, which the opener gives
// within kOpenerFailureBoundMs; kOpenerPendingBound only frees a target whose answer was lost.
// A click given before the answer but read after it (the window's thread was busy starting the
// opener, and the answer came first) is still a click while it was pending: each answer is
// kept with its tick for kAnswerRemembered of the pending clock for that.
class PendingOpens {
public:
    // A new pending open of `key` over `owner`, asked at `askedAt` (the tick of the input that
    // asked); its id. 0 when the same is pending, or its answer came after `askedAt`.
    uint64_t Begin(HWND owner, const std::wstring& key, OpenerTarget target, DWORD askedAt,
                   OpenerFailureTell tell = {}) {
        const auto now = g_pendingClock.load()();
        ForgetOldAnswers(now);
        for (const auto& [id, open] : m_opens) {
            // An older one is kept until its end, which is still told.
            if (now - open.since < kOpenerPendingBound && open.owner == owner && open.key == key) {
                return 0;
            }
        }
        for (const Answered& answered : m_answered) {
            if (answered.owner == owner && answered.key == key &&
                TickWithinBefore(askedAt, answered.at, kAnswerRemembered)) {
                return 0;
            }
        }
        const uint64_t id = ++m_lastId;
        m_opens[id] = Open{owner, key, target, now, std::move(tell)};
        return id;
    }
    struct Open {
        HWND owner = nullptr;
        std::wstring key;
        OpenerTarget target = OpenerTarget::kDocument;
        std::chrono::steady_clock::time_point since;
        OpenerFailureTell tell;
    };
    // Forgets the open `id`, answered at tick `at`; what it was, when it was still pending.
    std::optional<Open> End(uint64_t id, DWORD at) {
        const auto it = m_opens.find(id);
        if (it == m_opens.end()) {
            return std::nullopt;
        }
        Open open = std::move(it->second);
        m_opens.erase(it);
        const auto now = g_pendingClock.load()();
        ForgetOldAnswers(now);
        m_answered.push_back(Answered{open.owner, open.key, at, now});
        return open;
    }

private:
    struct Answered {
        HWND owner = nullptr;
        std::wstring key;
        DWORD at = 0;  // the tick of the answer
        std::chrono::steady_clock::time_point kept;
    };
    void ForgetOldAnswers(std::chrono::steady_clock::time_point now) {
        while (!m_answered.empty() && now - m_answered.front().kept >= kAnswerRemembered) {
            m_answered.pop_front();
        }
    }
    std::map<uint64_t, Open> m_opens;
    std::deque<Answered> m_answered;  // oldest first
    uint64_t m_lastId = 0;
};

// The tick at which the open being asked now was asked: the time of the input being handled
// (a click read late keeps the time it was given), or now when the open is asked outside the
// handling of input (a message sent from another thread, a timer, the program's own message).
DWORD AskedAt() {
    return win32::TimeOfInputBeingHandled().value_or(GetTickCount());
}

thread_local PendingOpens t_pending;

// The warning box with `text` over `owner`; when that window has closed meanwhile, the box
// stands on its own.
void ShowWarning(HWND owner, const wchar_t* text) {
    const HWND over = owner != nullptr && IsWindow(owner) ? owner : nullptr;
    CMessageBoxWnd::Show(false, text, L"确定", over, kWarningKind);
}

void TellWebPageFailure(HWND owner, LocalOpen failure);
void TellOpenerFailure(HWND owner, OpenerTarget target, const OpenerFailureTell& tell);

// What the answer of the pending open `open` shows: nothing when it opened.
void TellOpenerEnd(const PendingOpens::Open& open, win32::OpenerOutcome outcome) {
    if (outcome == win32::OpenerOutcome::kFailed) {
        TellOpenerFailure(open.owner, open.target, open.tell);
    } else if (outcome == win32::OpenerOutcome::kNoAnswer) {
        LOG_WARNING << "the desktop's opener did not answer within " << kOpenerFailureBoundMs
                    << " ms";
        if (open.tell && open.owner != nullptr && IsWindow(open.owner)) {
            open.tell(kOpenerNoAnswerText);
        } else {
            ShowWarning(open.owner, kOpenerNoAnswerText);
        }
    }
}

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
                    if (message == kMsgOpenerEnded) {
                        // Answered when the opener's end was posted.
                        const auto open = t_pending.End(static_cast<uint64_t>(wParam),
                                                        static_cast<DWORD>(GetMessageTime()));
                        if (open) {
                            TellOpenerEnd(*open, static_cast<win32::OpenerOutcome>(lParam));
                        }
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
    TellOpenerFailure(owner, target, {});
}

namespace {

// TellOpenerFailure, through `tell` while the owner exists.
void TellOpenerFailure(HWND owner, OpenerTarget target, const OpenerFailureTell& tell) {
    LOG_WARNING << "the desktop's opener could not open a "
                << (target == OpenerTarget::kWebPage  ? "web page"
                    : target == OpenerTarget::kFolder ? "folder"
                                                      : "document");
    if (tell && owner != nullptr && IsWindow(owner)) {
        tell(OpenerFailureText(target));
    } else {
        ShowWarning(owner, OpenerFailureText(target));
    }
}

}  // namespace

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

namespace {

// An outcome function for the pending open `id`: its answer, whatever it is, goes back to this
// thread, which forgets the open and tells a failure or no answer.
std::function<void(win32::OpenerOutcome)> EndPendingLater(uint64_t id) {
    const HWND notice = t_notice.Get();
    if (notice == nullptr) {
        LOG_ERROR << "the opener's notice window could not be made: a failure will not be told";
    }
    return [notice, id](win32::OpenerOutcome outcome) {
        if (notice != nullptr && !PostMessageW(notice, kMsgOpenerEnded, static_cast<WPARAM>(id),
                                               static_cast<LPARAM>(outcome))) {
            LOG_WARNING << "the opener's end could not be handed to its window's thread";
        }
    };
}

}  // namespace

void OpenLocalPathTellingFailure(HWND owner, const std::wstring& path, OpenerTarget target,
                                 OpenerFailureTell tell) {
    const uint64_t id = t_pending.Begin(owner, path, target, AskedAt(), tell);
    if (id == 0) {
        LOG_INFO << "the same is being opened already: not asked again";
        return;
    }
    const LocalOpen started = OpenLocalPathWithOutcome(path, EndPendingLater(id));
    if (started != LocalOpen::kStarted) {
        t_pending.End(id, GetTickCount());
    }
    switch (started) {
        case LocalOpen::kStarted:
            break;
        case LocalOpen::kRefused:
            if (tell && owner != nullptr && IsWindow(owner)) {
                tell(kDocumentOutsideFoldersText);
            } else {
                ShowWarning(owner, kDocumentOutsideFoldersText);
            }
            break;
        case LocalOpen::kNoOpener:
        case LocalOpen::kNoPage:  // web pages only
            TellOpenerFailure(owner, target, tell);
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
    const uint64_t id = t_pending.Begin(owner, (withOutTicket ? L"page:" : L"signed page:") + url,
                                        OpenerTarget::kWebPage, AskedAt());
    if (id == 0) {
        LOG_INFO << "the same page is being opened already: not asked again";
        return;
    }
    const LocalOpen started = OpenWebPageWithOutcome(url, withOutTicket, EndPendingLater(id));
    if (started != LocalOpen::kStarted) {
        t_pending.End(id, GetTickCount());
    }
    TellWebPageFailure(owner, started);
}

void SetOpenerPendingClockForTesting(std::chrono::steady_clock::time_point (*clock)()) {
    g_pendingClock.store(clock != nullptr ? clock : &std::chrono::steady_clock::now);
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
