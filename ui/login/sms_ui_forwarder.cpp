// The sign-in pages' UI-thread forwarder (see sms_ui_forwarder.h).
#include "sms_ui_forwarder.h"

#include "win32/messages.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace {

constexpr UINT kRunForwarded = WM_APP + 0x2A1;

}  // namespace

bool UiThreadPost::Run(const std::function<void()>& work) const {
    if (m_window == nullptr || !IsWindow(m_window)) {
        return false;
    }
    if (GetWindowThreadProcessId(m_window, nullptr) == GetCurrentThreadId()) {
        work();
        return true;
    }
    // The procedure answers 1 once it has run the work; 0 means nobody ran it.
    return SendMessageW(m_window, kRunForwarded, 0, reinterpret_cast<LPARAM>(&work)) == 1;
}

PageUiForwarder::PageUiForwarder() {
    m_window = win32::CreateWindowWithProcedure(
        0, L"OxlaLoginPageForwarder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
        [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
            return Procedure(hwnd, message, wParam, lParam);
        });
}

PageUiForwarder::~PageUiForwarder() {
    if (!OnOwnerThread()) {
        return;
    }
    m_timers.clear();
    if (m_window != nullptr && IsWindow(m_window)) {
        // Timers and queued messages go with the window.
        DestroyWindow(m_window);
    }
    m_window = nullptr;
}

bool PageUiForwarder::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_owner.Check(where);
}

bool PageUiForwarder::SetTimer(UINT_PTR id, UINT periodMs, std::function<void()> tick) {
    if (!OnOwnerThread() || m_window == nullptr) {
        return false;
    }
    if (::SetTimer(m_window, id, periodMs, nullptr) == 0) {
        return false;
    }
    m_timers[id] = std::move(tick);
    return true;
}

void PageUiForwarder::KillTimer(UINT_PTR id) {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_timers.erase(id) != 0 && m_window != nullptr) {
        ::KillTimer(m_window, id);
    }
}

bool PageUiForwarder::HasTimer(UINT_PTR id) const {
    return OnOwnerThread() && m_timers.count(id) != 0;
}

LRESULT PageUiForwarder::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunForwarded) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 1;
    }
    if (message == WM_TIMER) {
        auto it = m_timers.find(static_cast<UINT_PTR>(wParam));
        if (it != m_timers.end()) {
            // The tick may kill or restart its own timer: it runs from a copy.
            std::function<void()> tick = it->second;
            tick();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
