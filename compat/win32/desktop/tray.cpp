// The notification-area model: icons by (window, id), balloons, the call log, injected add
// failures and the shell restart.
#include "win32/tray.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "win32/input.h"
#include "win32/last_error.h"

namespace {

std::mutex g_mutex;
// Guarded by g_mutex:
std::vector<win32::TrayIconState> g_icons;
std::vector<win32::TrayBalloon> g_balloons;
// The log holds "ADD", "MODIFY" and "DELETE", with ":fail" appended for refused calls.
std::vector<std::string> g_calls;
// Counts the injected add failures still to come; each one uses g_failError.
int g_failAdds = 0;
DWORD g_failError = 0;
std::function<void(const win32::TrayEvent&)> g_observer;

template <size_t N>
std::wstring FieldText(const WCHAR (&field)[N]) {
    // Reading stops at the first NUL or at N units, so a field without a terminator is taken
    // whole.
    size_t length = 0;
    while (length < N && field[length] != L'\0')
        ++length;
    return std::wstring(field, length);
}

// g_mutex held.
std::vector<win32::TrayIconState>::iterator FindIcon(HWND hwnd, UINT id) {
    return std::find_if(g_icons.begin(), g_icons.end(), [&](const win32::TrayIconState& icon) {
        return icon.hwnd == hwnd && icon.id == id;
    });
}

// g_mutex held. Returns whether the call carried a balloon.
bool Apply(win32::TrayIconState& icon, const NOTIFYICONDATAW& data) {
    // Only the fields flagged in uFlags change.
    if (data.uFlags & NIF_MESSAGE)
        icon.callbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON)
        icon.icon = data.hIcon;
    if (data.uFlags & NIF_TIP)
        icon.tip = FieldText(data.szTip);
    // A balloon needs NIF_INFO and non-empty text, and it takes the icon as it is after this
    // call's NIF_ICON update.
    if ((data.uFlags & NIF_INFO) && data.szInfo[0] != L'\0') {
        g_balloons.push_back(win32::TrayBalloon{icon.hwnd, icon.id, FieldText(data.szInfoTitle),
                                                FieldText(data.szInfo), data.dwInfoFlags,
                                                icon.icon});
        return true;
    }
    return false;
}

BOOL Fail(const std::string& call, DWORD error) {
    // The log entry and the last error are both set, so tests see the failure either way.
    g_calls.push_back(call + ":fail");
    SetLastError(error);
    return FALSE;
}

BOOL CALLBACK_SendTaskbarCreated(HWND hwnd, LPARAM message) {
    // The message travels through the LPARAM. Returning TRUE keeps EnumWindows going over every
    // top-level window.
    SendMessageW(hwnd, static_cast<UINT>(message), 0, 0);
    return TRUE;
}

}  // namespace

namespace {

// The model's part of Shell_NotifyIconW: applies the call and lists what the observer is told.
// g_mutex held.
BOOL ApplyLocked(DWORD dwMessage, const NOTIFYICONDATAW& data, bool alive,
                 std::vector<win32::TrayEvent>* events) {
    using Kind = win32::TrayEvent::Kind;
    auto found = FindIcon(data.hWnd, data.uID);
    switch (dwMessage) {
        case NIM_ADD: {
            // Injected failures are used up before any other check, even for an add that would
            // succeed.
            if (g_failAdds > 0) {
                --g_failAdds;
                return Fail("ADD", g_failError);
            }
            // A dead owner window or an existing (window, id) pair is refused with
            // ERROR_GEN_FAILURE.
            if (!alive || found != g_icons.end())
                return Fail("ADD", ERROR_GEN_FAILURE);
            win32::TrayIconState icon;
            icon.hwnd = data.hWnd;
            icon.id = data.uID;
            const bool balloon = Apply(icon, data);
            g_icons.push_back(icon);
            g_calls.push_back("ADD");
            events->push_back({Kind::kAdded, icon, {}});
            if (balloon)
                events->push_back({Kind::kBalloon, icon, g_balloons.back()});
            return TRUE;
        }
        case NIM_MODIFY: {
            if (found == g_icons.end())
                return Fail("MODIFY", ERROR_GEN_FAILURE);
            const bool balloon = Apply(*found, data);
            g_calls.push_back("MODIFY");
            events->push_back({Kind::kChanged, *found, {}});
            if (balloon)
                events->push_back({Kind::kBalloon, *found, g_balloons.back()});
            return TRUE;
        }
        case NIM_DELETE:
            if (found == g_icons.end())
                return Fail("DELETE", ERROR_GEN_FAILURE);
            // The icon is copied into the event before erase, so the observer sees its final
            // state.
            events->push_back({Kind::kRemoved, *found, {}});
            g_icons.erase(found);
            g_calls.push_back("DELETE");
            return TRUE;
        default:
            // Other messages fail without a log entry or a last error.
            return FALSE;
    }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD dwMessage, NOTIFYICONDATAW* lpData) {
    if (lpData == nullptr)
        return FALSE;
    // The window check runs before the lock is taken, so no window code is called while g_mutex is
    // held.
    const bool alive = IsWindow(lpData->hWnd) != FALSE;
    std::vector<win32::TrayEvent> events;
    std::function<void(const win32::TrayEvent&)> observer;
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        result = ApplyLocked(dwMessage, *lpData, alive, &events);
        // The observer is copied under the lock so SetTrayObserver can replace it concurrently.
        observer = g_observer;
    }
    // Outside the lock: the observer may read the model back.
    if (observer) {
        for (const auto& event : events)
            observer(event);
    }
    return result;
}

namespace win32 {

std::vector<TrayIconState> TrayIconsForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_icons;
}

std::vector<TrayBalloon> TrayBalloonsForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_balloons;
}

std::vector<std::string> TrayCallsForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

void FailNextTrayAddsForTesting(int count, DWORD error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failAdds = count;
    g_failError = error;
}

void RestartShellForTesting() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Only the icons go; balloons and the call log are kept.
        g_icons.clear();
    }
    const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    // Each top-level window is sent TaskbarCreated synchronously, so a program can re-add its
    // icons before this returns.
    EnumWindows(CALLBACK_SendTaskbarCreated, static_cast<LPARAM>(message));
}

bool ClickTrayIconForTesting(HWND hwnd, UINT id, UINT mouseMessage) {
    UINT callback = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto found = FindIcon(hwnd, id);
        if (found == g_icons.end())
            return false;
        callback = found->callbackMessage;
    }
    // wParam carries the icon id and lParam the mouse message. An unknown icon returns false
    // without posting.
    return PostMessageW(hwnd, callback, id, static_cast<LPARAM>(mouseMessage)) != 0;
}

namespace {
// These flags are independent of g_mutex and the tray model, and both start true.
std::atomic<bool> g_desktopTrayAvailable{true};
}  // namespace

void SetDesktopTrayAvailable(bool available) {
    g_desktopTrayAvailable.store(available);
}

bool DesktopTrayAvailable() {
    return g_desktopTrayAvailable.load();
}

namespace {
std::atomic<bool> g_desktopWindowManager{true};
}  // namespace

void SetDesktopWindowManagerPresent(bool present) {
    g_desktopWindowManager.store(present);
}

bool DesktopWindowManagerPresent() {
    return g_desktopWindowManager.load();
}

void SetTrayObserver(std::function<void(const TrayEvent&)> observer) {
    std::vector<TrayIconState> shown;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // An empty function stops all notifications.
        g_observer = observer;
        shown = g_icons;
    }
    // A new observer learns the icons already shown, as if they were added now.
    if (observer) {
        // The replay runs outside the lock so the observer can read the model back.
        for (const auto& icon : shown)
            observer(TrayEvent{TrayEvent::Kind::kAdded, icon, {}});
    }
}

void ClearTrayForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_icons.clear();
    g_balloons.clear();
    g_calls.clear();
    // g_failError and the observer are left as they are.
    g_failAdds = 0;
}

}  // namespace win32
