// The fading toast.
#include "succeed_remind.h"

#include "win32/desktop.h"
#include "win32/module.h"
#include "win32/timer.h"

namespace {

// The toast being shown, or null. UI thread.
CSucceedRemindUI* g_toast = nullptr;

using SetLayeredFn = BOOL (*)(HWND, DWORD, BYTE, DWORD);

// Looked up at each use, as the function may be missing on older systems: then the toast
// closes after the same ticks without fading.
void SetOpacity(HWND hwnd, int alpha) {
    HMODULE user32 = LoadLibraryW(L"User32.DLL");
    if (user32 == nullptr) {
        return;
    }
    auto set = reinterpret_cast<SetLayeredFn>(GetProcAddress(user32, "SetLayeredWindowAttributes"));
    if (set != nullptr) {
        set(hwnd, 0, static_cast<BYTE>(alpha), LWA_ALPHA);
    }
    FreeLibrary(user32);
}

}  // namespace

void CSucceedRemindUI::InitWindow() {
    const LONG_PTR exStyle = GetWindowLongPtrW(GetHWND(), GWL_EXSTYLE);
    SetWindowLongPtrW(GetHWND(), GWL_EXSTYLE, exStyle ^ WS_EX_LAYERED);
    m_label = Find(L"succeed_remind_lab_msg");
}

void CSucceedRemindUI::Start(HWND parent, UINT stepMs, const std::wstring& text, int x, int y) {
    KillTimer(GetHWND(), kRemindFadeTimer);
    SIZE toast{80, 30};
    if (m_label != nullptr) {
        m_label->SetText(text);
        const SIZE estimated = m_label->EstimateSize(SIZE{1024, 30});
        toast.cx = estimated.cx + 20;
    }
    ResizeClient(toast.cx, toast.cy);
    RECT parentRect{};
    GetWindowRect(parent, &parentRect);  // frameless: the client area is the window
    const SIZE parentClient{parentRect.right - parentRect.left, parentRect.bottom - parentRect.top};
    const POINT at =
        ToastPosition(POINT{parentRect.left + x, parentRect.top + y}, parentClient, toast);
    SetWindowPos(GetHWND(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_fade.Restart();
    HWND self = GetHWND();
    SetTimer(self, kRemindFadeTimer, stepMs, nullptr);
}

LRESULT CSucceedRemindUI::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                              bool& bHandled) {
    if (uMsg == WM_TIMER && wParam == kRemindFadeTimer) {
        bHandled = true;
        PostMessageW(GetHWND(), WM_REMIND_FADE, 0, 0);
        return 0;
    }
    if (uMsg == WM_REMIND_FADE) {
        bHandled = true;
        const ToastFade::Tick tick = m_fade.Next();
        if (tick.close) {
            KillTimer(GetHWND(), kRemindFadeTimer);
            Close(8);
        } else {
            SetOpacity(GetHWND(), tick.alpha);
        }
        return 0;
    }
    return SkinWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

int ShowSucceedRemind(HWND parent, UINT stepMs, const std::wstring& text, int x, int y) {
    win32::RegisterDesktopExports();
    if (g_toast != nullptr) {
        g_toast->Start(parent, stepMs, text, x, y);
        return 0;
    }
    auto toast = std::make_unique<CSucceedRemindUI>();
    if (toast->Create(parent, L"", WS_POPUP, WS_EX_TOOLWINDOW) == nullptr) {
        return 0;
    }
    g_toast = toast.get();
    toast->Start(parent, stepMs, text, x, y);
    toast->ShowModal();
    g_toast = nullptr;
    return 0;
}
