// The main panel's docking at the screen's top edge: the caption drag that snaps it to y 0,
// the slide out of view when the mouse leaves it and back when the mouse touches the 2-pixel
// strip left visible, and the thread mouse hook that sees the button release a caption drag's
// move loop swallows. UI thread only.
#include "app/client_log.h"
#include "main_chat_win.h"
#include "win32/input.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace oxla_main {

namespace {

// The hook's view of the panel: the hook runs on the UI thread, like everything that sets
// these.
HWND g_panelHwnd = nullptr;
HHOOK g_hook = nullptr;
bool g_captionDragPending = false;

constexpr WPARAM kScMaximize = 0xF030;
constexpr WPARAM kScMaximizeByCaption = 0xF032;

}  // namespace

void CMainChatWin::InstallMouseHook() {
    g_panelHwnd = m_hWnd;
    if (g_hook == nullptr) {
        g_hook = SetWindowsHookExW(WH_MOUSE, &CMainChatWin::MouseHookProc, nullptr,
                                   GetCurrentThreadId());
        if (g_hook == nullptr) {
            LOG_WARNING << "the panel's mouse hook could not be installed";
        }
    }
}

void CMainChatWin::RemoveMouseHook() {
    if (g_panelHwnd == m_hWnd) {
        g_panelHwnd = nullptr;
        if (g_hook != nullptr) {
            UnhookWindowsHookEx(g_hook);
            g_hook = nullptr;
        }
    }
}

LRESULT CMainChatWin::MouseHookProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == WM_LBUTTONUP && g_captionDragPending &&
        g_panelHwnd != nullptr) {
        g_captionDragPending = false;
        SendMessageW(g_panelHwnd, WM_LBUTTONUP, 0, 0);
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

RECT CMainChatWin::WindowRect() const {
    RECT rect{};
    GetWindowRect(m_hWnd, &rect);
    return rect;
}

void CMainChatWin::MoveTop(int top) {
    const RECT rect = WindowRect();
    SetWindowPos(m_hWnd, HWND_TOPMOST, rect.left, top, kPanelWidth, kPanelHeight, SWP_SHOWWINDOW);
}

// Returns true when the message is fully handled here (with *result its answer); false lets
// the window's usual handling run as well.
bool CMainChatWin::HandleDockMessage(UINT uMsg, WPARAM wParam, LPARAM, LRESULT* result) {
    *result = 0;
    switch (uMsg) {
        case WM_NCLBUTTONDOWN:
            m_dock.dragging = true;
            g_captionDragPending = true;
            return false;
        case WM_LBUTTONUP:
            if (m_dock.dragging) {
                OnCaptionReleased();
            }
            return false;
        case WM_MOUSELEAVE:
            if (m_dock.shown && m_dock.dockAllowed) {
                POINT cursor{};
                GetCursorPos(&cursor);
                const RECT rect = WindowRect();
                const bool inside = cursor.x >= rect.left && cursor.x < rect.right &&
                                    cursor.y >= rect.top && cursor.y < rect.bottom;
                if (ShouldSlideUp(m_dock, inside, rect.top)) {
                    StartSlideUp();
                }
            }
            return false;
        case WM_MOUSEMOVE:
            if (!m_dock.shown && !m_dock.slideDownArmed) {
                m_dock.slideDownArmed = true;
                StartSlideDown();
                return true;
            }
            return false;
        case WM_TIMER:
            if (wParam == kSlideUpTimer || wParam == kSlideDownTimer) {
                OnSlideTimer(wParam);
                return true;
            }
            return false;
        case WM_PANEL_SHOWN:
            m_dock.shown = true;
            m_dock.dockAllowed = true;
            m_dock.slideDownArmed = false;
            return true;
        case WM_PANEL_HIDDEN:
            m_dock.shown = false;
            return true;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_MOVE) {
                PostMessageW(m_hWnd, WM_NCLBUTTONUP, static_cast<WPARAM>(HTCAPTION), 0);
                return false;
            }
            return wParam == kScMaximize || wParam == kScMaximizeByCaption;
        default:
            return false;
    }
}

void CMainChatWin::OnCaptionReleased() {
    m_dock.dockAllowed = true;
    m_dock.dragging = false;
    const RECT rect = WindowRect();
    if (SnapsToTop(rect.top)) {
        SetWindowPos(m_hWnd, HWND_TOPMOST, rect.left, 0, rect.right - rect.left,
                     rect.bottom - rect.top, SWP_SHOWWINDOW);
    }
}

void CMainChatWin::StartSlideUp() {
    SetTimer(m_hWnd, kSlideUpTimer, kSlideIntervalMs, nullptr);
}

void CMainChatWin::StartSlideDown() {
    if (WindowRect().top < 0) {
        SetTimer(m_hWnd, kSlideDownTimer, kSlideIntervalMs, nullptr);
    }
}

void CMainChatWin::OnSlideTimer(UINT_PTR id) {
    const int top = WindowRect().top;
    const bool up = id == kSlideUpTimer;
    const SlideStep step = up ? NextSlideUp(top) : NextSlideDown(top);
    if (!step.finished) {
        MoveTop(step.top);
        return;
    }
    KillTimer(m_hWnd, id);
    MoveTop(step.top);
    SendMessageW(m_hWnd, up ? WM_PANEL_HIDDEN : WM_PANEL_SHOWN, 0, 0);
}

}  // namespace oxla_main
