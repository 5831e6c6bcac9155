// Activation and focus of each thread's windows, the process's foreground window, and the click
// injection that moves them. The state sits in the registry (guarded by its mutex); every message
// is sent with no lock held.
#include <vector>

#include "input_internal.h"
#include "win32/input.h"
#include "win32/window_observer.h"
#include "window_registry.h"

using namespace win32::internal;

namespace {

// Registry mutex held.
Window* TopLevelLocked(Registry& registry, HWND hwnd) {
    Window* window = FindWindowLocked(registry, hwnd);
    while (window != nullptr && (window->style & WS_CHILD) && window->parent != nullptr) {
        Window* parent = FindWindowLocked(registry, window->parent);
        if (parent == nullptr)
            break;
        window = parent;
    }
    return window;
}

// Registry mutex held. True when `inner` is `outer` or one of its descendants.
bool IsWithinLocked(Registry& registry, HWND inner, HWND outer) {
    for (Window* window = FindWindowLocked(registry, inner); window != nullptr;) {
        if (window->hwnd == outer)
            return true;
        if (!(window->style & WS_CHILD) || window->parent == nullptr)
            return false;
        window = FindWindowLocked(registry, window->parent);
    }
    return false;
}


// Registry mutex held. The thread's entry when it still names a live window.
HWND LiveEntry(Registry& registry, std::unordered_map<DWORD, HWND>& map, DWORD thread) {
    auto found = map.find(thread);
    if (found == map.end())
        return nullptr;
    if (FindWindowLocked(registry, found->second) == nullptr) {
        map.erase(found);
        return nullptr;
    }
    return found->second;
}

// Registry mutex held. `hwnd` was activated or brought to the front: the last popup of each of
// its owners (bounded: an owner chain is never longer than a few boxes).
void NoteActivePopupLocked(Registry& registry, HWND hwnd) {
    Window* window = FindWindowLocked(registry, hwnd);
    for (int depth = 0; window != nullptr && window->owner != nullptr && depth < 16; ++depth) {
        window = FindWindowLocked(registry, window->owner);
        if (window != nullptr)
            window->last_active_popup = hwnd;
    }
}

HWND MoveFocus(HWND hwnd);

HWND Activate(HWND hwnd, WORD how) {
    const DWORD self = GetCurrentThreadId();
    Registry& registry = GetRegistry();
    HWND old = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        old = LiveEntry(registry, registry.active, self);
        if (hwnd != nullptr) {
            Window* top = TopLevelLocked(registry, hwnd);
            if (top == nullptr || top->thread_id != self || top->destroying ||
                !EnabledLocked(registry, top->hwnd)) {
                return nullptr;
            }
            hwnd = top->hwnd;
        }
        if (old == hwnd)
            return old;
    }
    if (old != nullptr)
        SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
    bool focus_outside = false;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (hwnd != nullptr && FindWindowLocked(registry, hwnd) == nullptr)
            hwnd = nullptr;
        if (hwnd != nullptr) {
            registry.active[self] = hwnd;
            NoteActivePopupLocked(registry, hwnd);
        } else {
            registry.active.erase(self);
        }
        const HWND focus = LiveEntry(registry, registry.focus, self);
        focus_outside = focus == nullptr || hwnd == nullptr ||
                        !IsWithinLocked(registry, focus, hwnd);
        if (hwnd == nullptr && focus != nullptr && old != nullptr &&
            !IsWithinLocked(registry, focus, old)) {
            focus_outside = false;  // a focus elsewhere is not this deactivation's business
        }
    }
    if (hwnd != nullptr) {
        SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
        // The window's handler may have put the focus on one of its children already.
        if (focus_outside && GetActiveWindow() == hwnd) {
            std::lock_guard<std::mutex> lock(registry.mutex);
            const HWND focus = LiveEntry(registry, registry.focus, self);
            focus_outside = focus == nullptr || !IsWithinLocked(registry, focus, hwnd);
        }
        if (focus_outside && GetActiveWindow() == hwnd)
            MoveFocus(hwnd);
    } else if (focus_outside) {
        MoveFocus(nullptr);
    }
    return old;
}

// Sends WM_KILLFOCUS to the old focus, then records and announces the new one.
HWND MoveFocus(HWND hwnd) {
    const DWORD self = GetCurrentThreadId();
    Registry& registry = GetRegistry();
    HWND old = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        old = LiveEntry(registry, registry.focus, self);
        if (old == hwnd)
            return old;
        if (hwnd == nullptr)
            registry.focus.erase(self);
    }
    if (old != nullptr)
        SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd == nullptr)
        return old;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (FindWindowLocked(registry, hwnd) == nullptr)
            return old;
        registry.focus[self] = hwnd;
    }
    SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

LPARAM PackPoint(POINT pt) {
    return MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y));
}

bool ScreenPoint(HWND hwnd, POINT client, POINT* screen) {
    RECT rect;
    if (!GetWindowRect(hwnd, &rect))
        return false;
    *screen = POINT{rect.left + client.x, rect.top + client.y};
    return true;
}

}  // namespace

HWND SetFocus(HWND hwnd) {
    if (hwnd == nullptr)
        return MoveFocus(nullptr);
    HWND top = nullptr;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr || window->thread_id != GetCurrentThreadId() ||
            window->destroying || !EnabledLocked(registry, hwnd)) {
            return nullptr;
        }
        top = TopLevelLocked(registry, hwnd)->hwnd;
    }
    if (GetActiveWindow() != top)
        Activate(top, WA_ACTIVE);
    return MoveFocus(hwnd);
}

HWND GetFocus() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return LiveEntry(registry, registry.focus, GetCurrentThreadId());
}

HWND SetActiveWindow(HWND hwnd) {
    return Activate(hwnd, WA_ACTIVE);
}

HWND GetActiveWindow() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return LiveEntry(registry, registry.active, GetCurrentThreadId());
}

HWND GetLastActivePopup(HWND hwnd) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr || window->last_active_popup == nullptr)
        return hwnd;
    Window* popup = FindWindowLocked(registry, window->last_active_popup);
    if (popup == nullptr || popup->destroying || !(popup->style & WS_VISIBLE))
        return hwnd;
    // Still owned by hwnd: an owner changed since (SetWindowLongPtrW) no longer counts.
    Window* owned = popup;
    for (int depth = 0; owned != nullptr && owned->owner != nullptr && depth < 16; ++depth) {
        if (owned->owner == hwnd)
            return popup->hwnd;
        owned = FindWindowLocked(registry, owned->owner);
    }
    return hwnd;
}

BOOL SetForegroundWindow(HWND hwnd) {
    return win32::ChooseForegroundWindow(hwnd) != 0 ? TRUE : FALSE;
}

HWND GetForegroundWindow() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.foreground;
}

namespace win32 {

uint64_t ForegroundChoices() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.foreground_choices;
}

uint64_t ChooseForegroundWindow(HWND hwnd, uint64_t unlessChosenAfter) {
    uint64_t choices = 0;
    bool own = false;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr ||
            (unlessChosenAfter != kAnyChoices && registry.foreground_choices != unlessChosenAfter))
            return 0;
        registry.foreground = hwnd;
        choices = ++registry.foreground_choices;
        NoteActivePopupLocked(registry, hwnd);
        own = window->thread_id == GetCurrentThreadId();
    }
    // The display host orders the choice among the focus changes its server reports.
    NotifyWindowEvent(hwnd, WindowEvent::kForeground);
    // The foreground window is the active one of its thread.
    if (own && GetActiveWindow() != hwnd && CanTakeInput(hwnd))
        SetActiveWindow(hwnd);
    return choices;
}

bool CanTakeInput(HWND hwnd) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    return window != nullptr && !window->destroying && EnabledLocked(registry, hwnd);
}

bool InjectMouseMove(HWND hwnd, POINT client) {
    POINT screen;
    if (!CanTakeInput(hwnd) || !ScreenPoint(hwnd, client, &screen))
        return false;
    SetCursorPos(screen.x, screen.y);
    return PostMessageW(hwnd, WM_MOUSEMOVE, 0, PackPoint(client)) != 0;
}

bool InjectClick(HWND hwnd, POINT client) {
    POINT screen;
    if (!CanTakeInput(hwnd) || !ScreenPoint(hwnd, client, &screen))
        return false;
    SetCursorPos(screen.x, screen.y);
    HWND top = nullptr;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = TopLevelLocked(registry, hwnd);
        top = window != nullptr ? window->hwnd : nullptr;
    }
    if (top != nullptr && GetActiveWindow() != top)
        Activate(top, WA_CLICKACTIVE);
    if (!CanTakeInput(hwnd))
        return false;
    const LPARAM where = PackPoint(client);
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, where);
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, where);
    return true;
}

namespace internal {

bool EnabledLocked(Registry& registry, HWND hwnd) {
    for (Window* window = FindWindowLocked(registry, hwnd); window != nullptr;) {
        if (window->style & WS_DISABLED)
            return false;
        if (!(window->style & WS_CHILD) || window->parent == nullptr)
            return true;
        window = FindWindowLocked(registry, window->parent);
    }
    return false;
}

DestroyActivation OnWindowDestroying(HWND hwnd) {
    DestroyActivation state;
    const DWORD self = GetCurrentThreadId();
    Registry& registry = GetRegistry();
    bool focus_inside = false;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr)
            return state;
        state.was_active = LiveEntry(registry, registry.active, self) == hwnd;
        state.owner = window->owner;
        const HWND focus = LiveEntry(registry, registry.focus, self);
        focus_inside = focus != nullptr && IsWithinLocked(registry, focus, hwnd);
        if (state.was_active)
            registry.active.erase(self);
    }
    if (state.was_active)
        SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    if (focus_inside)
        MoveFocus(nullptr);
    return state;
}

void OnWindowDestroyed(const DestroyActivation& state) {
    if (state.was_active && state.owner != nullptr && win32::CanTakeInput(state.owner))
        Activate(state.owner, WA_ACTIVE);
}

void OnWindowDisabled(HWND hwnd) {
    const DWORD self = GetCurrentThreadId();
    bool focus_inside = false;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr || window->thread_id != self)
            return;
        const HWND focus = LiveEntry(registry, registry.focus, self);
        focus_inside = focus != nullptr && IsWithinLocked(registry, focus, hwnd);
    }
    if (focus_inside)
        MoveFocus(nullptr);
}

void OnWindowShown(HWND hwnd, int cmdShow) {
    bool eligible = false;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        eligible = window != nullptr && !(window->style & WS_CHILD) && !window->message_only &&
                   window->thread_id == GetCurrentThreadId();
    }
    if (!eligible)
        return;
    switch (cmdShow) {
        case SW_SHOWNORMAL:
        case SW_SHOW:
        case SW_SHOWMAXIMIZED:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            if (win32::CanTakeInput(hwnd))
                Activate(hwnd, WA_ACTIVE);
            break;
        case SW_HIDE:
            if (GetActiveWindow() == hwnd) {
                const HWND owner = GetWindow(hwnd, GW_OWNER);
                Activate(owner != nullptr && win32::CanTakeInput(owner) ? owner : nullptr,
                         WA_ACTIVE);
            }
            break;
        default:
            break;
    }
}

}  // namespace internal

}  // namespace win32
