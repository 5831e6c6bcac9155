#include "tp/core/mainloopwindow.h"

#include "qvbase/logwrapper.h"
#include "tp/core/acereactorthread.h"
#include "tp/core/acereactorwin32message.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace {

constexpr wchar_t kClassName[] = L"Win32SocketCallbackEvent";

}  // namespace

CMainLoopWindow::CMainLoopWindow() = default;

CMainLoopWindow::~CMainLoopWindow() {
    Detach();
}

QvResult CMainLoopWindow::Attach(CThreadWrapper* mainThread) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_hwnd != nullptr) {
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    if (mainThread == nullptr || mainThread->GetType() != CThreadWrapper::kTypeMain) {
        return QV_ERROR_INVALID_ARG;
    }
    if (!tp::IsThreadEqual(mainThread->GetId(), tp::GetCurrentThreadId())) {
        return QV_ERROR_THREAD_NOT_MATCH;  // the window must live where the reactor runs
    }
    auto* thread = dynamic_cast<CReactorThread*>(mainThread);
    auto* reactor =
        thread != nullptr ? dynamic_cast<CACEReactorWin32Message*>(thread->GetEventLoop()) : nullptr;
    if (reactor == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &CMainLoopWindow::WindowProc;
    wc.lpszClassName = kClassName;
    // Registered once per process: a second registration is refused and the first one serves.
    RegisterClassExW(&wc);
    CThreadManager::SetWindowClassCleanup(&CMainLoopWindow::UnregisterWindowClass);
    HWND hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
    if (hwnd == nullptr) {
        QV_LOG(QV_LOG_ERROR, "CMainLoopWindow::Attach, CreateWindow() failed!" << this);
        return QV_ERROR_UNEXPECTED;
    }
    if (SetTimer(hwnd, kTickTimerId, kTickMs, nullptr) == 0) {
        QV_LOG(QV_LOG_ERROR, "CMainLoopWindow::Attach, SetTimer() failed!" << this);
        DestroyWindow(hwnd);
        return QV_ERROR_UNEXPECTED;
    }
    m_hwnd = hwnd;
    reactor->SetWakeHook(&CMainLoopWindow::Wake, hwnd);
    if (reactor->GetPendingNum() > 0) {
        Wake(hwnd);  // messages that arrived before the hook
    }
    return QV_OK;
}

void CMainLoopWindow::Detach() {
    if (m_hwnd == nullptr || !m_owner.Check()) {
        return;
    }
    // The reactor it attached to may be gone (shut down before): only a live one is told.
    if (CACEReactorWin32Message* reactor = CurrentMainReactor()) {
        reactor->RemoveWakeHook(m_hwnd);
    }
    KillTimer(m_hwnd, kTickTimerId);
    DestroyWindow(m_hwnd);  // its queued messages go with it; late wake-ups find no window
    m_hwnd = nullptr;
}

void CMainLoopWindow::Wake(void* context) {
    PostMessageW(static_cast<HWND>(context), kMsgNotify, 0, 0);
}

LRESULT CMainLoopWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const bool turn =
        message == kMsgNotify || (message == WM_TIMER && wParam == kTickTimerId);
    if (!turn) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // Looked up on every turn rather than kept: the window may outlive the reactor it was
    // attached to (a shut-down before Detach), and must then do nothing.
    if (CACEReactorWin32Message* reactor = CurrentMainReactor()) {
        reactor->RunPendingTurn();
    }
    return 0;
}

CACEReactorWin32Message* CMainLoopWindow::CurrentMainReactor() {
    CThreadManager* manager = CThreadManager::InstanceIfBuilt();
    auto* thread =
        dynamic_cast<CReactorThread*>(manager != nullptr ? manager->GetMainThread() : nullptr);
    return thread != nullptr ? dynamic_cast<CACEReactorWin32Message*>(thread->GetEventLoop())
                             : nullptr;
}

int CMainLoopWindow::UnregisterWindowClass() {
    WNDCLASSEXW wc;
    if (!GetClassInfoExW(nullptr, kClassName, &wc)) {
        return 0;
    }
    return UnregisterClassW(kClassName, nullptr) ? 1 : -1;
}
