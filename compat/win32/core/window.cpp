// Windows in the process-wide registry (their classes: window_class.cpp). Every procedure call happens with no
// lock held; state changes are made under the registry's lock and announced afterwards.
#include "win32/window.h"

#include <algorithm>
#include <cstring>

#include "input_internal.h"
#include "window_registry.h"
#include "win32/window_observer.h"
#include "win32/window_placement.h"

using namespace win32::internal;

namespace {

// Width and Height are plain differences of the edges, so a rect whose right is left of its left
// gives a negative width.
int Width(const RECT& rect) {
    return rect.right - rect.left;
}
int Height(const RECT& rect) {
    return rect.bottom - rect.top;
}

// Copies at most max_count - 1 characters and always terminates the buffer, returning the count
// without the terminator. For example, "hello" with max_count 3 writes "he", then L'\0', and
// returns 2. A null buffer or a max_count of zero or less writes nothing and returns 0.
int CopyText(const std::wstring& text, LPWSTR out, int max_count) {
    if (out == nullptr || max_count <= 0)
        return 0;
    const size_t count = std::min(text.size(), static_cast<size_t>(max_count - 1));
    std::copy_n(text.data(), count, out);
    out[count] = L'\0';
    return static_cast<int>(count);
}

// Registry mutex held.
HWND TopLevelAncestor(Registry& registry, HWND hwnd) {
    // Climbs parent links only while the current window has WS_CHILD and a parent. It stops at the
    // first non-child, or at a parent handle that no longer resolves, returning the last window
    // found. It returns null only when hwnd itself is unknown.
    Window* window = FindWindowLocked(registry, hwnd);
    while (window != nullptr && (window->style & WS_CHILD) && window->parent != nullptr) {
        Window* parent = FindWindowLocked(registry, window->parent);
        if (parent == nullptr)
            break;
        window = parent;
    }
    return window != nullptr ? window->hwnd : nullptr;
}

// Tests only the WS_CHILD bit, not whether a parent is set; callers that follow parent links also
// check parent for null.
bool IsChild(const Window& window) {
    return (window.style & WS_CHILD) != 0;
}

// Turns the state bits into the wParam that WM_SIZE carries; minimize wins if both bits are set.
WPARAM SizeKind(DWORD style) {
    if (style & WS_MINIMIZE)
        return SIZE_MINIMIZED;
    if (style & WS_MAXIMIZE)
        return SIZE_MAXIMIZED;
    return SIZE_RESTORED;
}

// Each coordinate is cut to 16 bits, so x = -1 becomes 0xFFFF in the low word, which a receiver
// reading signed shorts sees as -1 again.
LPARAM PackPoint(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
}

// Removes a window that has had its last message: references to it are cleared and its queue
// forgets it (senders answered with 0, posted messages dropped, timers stopped).
void ForgetWindow(HWND hwnd) {
    // Keeps the removed Window alive past the locked block so its queue can still be reached for
    // the purge; the Window is destroyed only when this function returns.
    std::unique_ptr<Window> gone;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.windows.find(reinterpret_cast<uintptr_t>(hwnd));
        // A handle that is already gone needs no further work.
        if (it == registry.windows.end())
            return;
        gone = std::move(it->second);
        registry.windows.erase(it);
        // Clears every surviving parent and owner link to the removed handle, so no later lookup
        // follows it.
        for (auto& [id, window] : registry.windows) {
            if (window->parent == hwnd)
                window->parent = nullptr;
            if (window->owner == hwnd)
                window->owner = nullptr;
        }
        if (registry.foreground == hwnd)
            registry.foreground = nullptr;
    }
    // The purge runs after the registry lock is released, through the queue pointer the removed
    // Window still holds.
    PurgeWindowFromQueue(*gone->queue, hwnd);
}

// Shared by CreateWindowExW, which passes no procedure so the class's WNDPROC is used, and
// CreateWindowWithProcedure, where the class is optional. It registers the window under the lock,
// then sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE unlocked. After each step that can run a
// procedure, it checks whether the window was destroyed.
HWND CreateWindowImpl(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                      int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                      void* param, std::shared_ptr<const win32::WindowProcedure> procedure) {
    if (className == nullptr)
        return nullptr;
    // The window belongs to the calling thread's queue; its thread_id is what DestroyWindow
    // compares with the caller.
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    // CW_USEDEFAULT in x resets both x and y to 0, and in width resets both width and height to 0;
    // negative sizes are then clamped to 0.
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (width == CW_USEDEFAULT)
        width = height = 0;
    width = std::max(width, 0);
    height = std::max(height, 0);
    // A popup that also says WS_CHILD is a popup: a child needs both the bit alone and a parent.
    if ((style & (WS_CHILD | WS_POPUP)) == (WS_CHILD | WS_POPUP))
        style &= ~WS_CHILD;
    // HWND_MESSAGE makes a message-only window with no parent, which EnumWindows and FindWindowW
    // skip.
    const bool message_only = parent == HWND_MESSAGE;
    if (message_only)
        parent = nullptr;

    HWND hwnd = nullptr;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        // Classes are keyed by lowercased name, the same key RegisterClassExW stores.
        auto found = registry.classes.find(LowerCase(className));
        const WindowClass* window_class =
            found != registry.classes.end() ? &found->second : nullptr;
        // A window may be made without a registered class only when a procedure is supplied;
        // CreateWindowExW never supplies one, so it needs the class.
        if (window_class == nullptr && !procedure)
            return nullptr;
        // Fails when the named parent isn't registered, or when the style still has WS_CHILD
        // (after the popup rule above) but no parent was given.
        if (parent != nullptr && FindWindowLocked(registry, parent) == nullptr)
            return nullptr;
        if ((style & WS_CHILD) && parent == nullptr)
            return nullptr;

        auto window = std::make_unique<Window>();
        // A reuse handle is taken only when no live window holds it, and it is cleared either way,
        // so it affects at most one creation. Otherwise handles come from next_handle in steps of
        // 2: a value n is given out, and the next window gets n + 2.
        if (registry.reuse_handle != 0 && registry.windows.count(registry.reuse_handle) == 0) {
            hwnd = reinterpret_cast<HWND>(registry.reuse_handle);
        } else {
            hwnd = reinterpret_cast<HWND>(registry.next_handle);
            registry.next_handle += 2;
        }
        registry.reuse_handle = 0;
        window->hwnd = hwnd;
        window->thread_id = queue->thread_id;
        window->queue = queue;
        // Stores the class's registered spelling when the class exists, otherwise the caller's
        // string.
        window->class_name = window_class != nullptr ? window_class->name : className;
        window->title = windowName != nullptr ? windowName : L"";
        window->style = style & ~WS_VISIBLE;  // visible only once WM_SHOWWINDOW has been sent
        window->ex_style = exStyle;
        window->rect = RECT{x, y, x + width, y + height};
        // A child records its parent. A non-child given a parent gets that parent's top-level
        // ancestor as its owner instead, and its own parent stays null.
        if (style & WS_CHILD) {
            window->parent = parent;
        } else if (parent != nullptr) {
            window->owner = TopLevelAncestor(registry, parent);
        }
        window->message_only = message_only;
        window->menu = menu;
        window->instance = instance;
        if (window_class != nullptr) {
            // Allocates cbWndExtra zeroed bytes, or none for a negative count. GetWindowLongPtrW
            // and SetWindowLongPtrW address these bytes by offset.
            window->extra.assign(std::max(window_class->record.cbWndExtra, 0), 0);
        }
        // A supplied procedure leaves plain_proc null, so GWLP_WNDPROC reads 0. A class WNDPROC is
        // kept both raw and wrapped, and a null class procedure falls back to DefWindowProcW.
        if (procedure) {
            window->procedure = std::move(procedure);
        } else {
            WNDPROC plain = window_class->record.lpfnWndProc;
            if (plain == nullptr)
                plain = DefWindowProcW;
            window->plain_proc = plain;
            window->procedure = std::make_shared<const win32::WindowProcedure>(plain);
        }
        registry.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), std::move(window));
    }

    // Built after the lock is released, from the normalized position and size and the adjusted
    // style, with a null parent for message-only windows. It lives on this stack frame, so its
    // pointer is valid only during the creation messages.
    CREATESTRUCTW create;
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cy = height;
    create.cx = width;
    create.y = y;
    create.x = x;
    create.style = static_cast<LONG>(style);
    create.lpszName = windowName;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    const LPARAM create_param = reinterpret_cast<LPARAM>(&create);

    // A zero reply to WM_NCCREATE aborts creation. If the window still exists, it gets
    // WM_NCDESTROY and is removed without WM_DESTROY or any observer event.
    if (!CallWindowProcedure(hwnd, WM_NCCREATE, 0, create_param)) {
        if (IsWindow(hwnd)) {
            CallWindowProcedure(hwnd, WM_NCDESTROY, 0, 0);
            ForgetWindow(hwnd);
        }
        return nullptr;
    }
    // A procedure may destroy its own window during WM_NCCREATE or WM_CREATE; each IsWindow check
    // turns that into a null result.
    if (!IsWindow(hwnd))
        return nullptr;
    // Returning -1 from WM_CREATE runs the full DestroyWindow sequence, unlike a failed
    // WM_NCCREATE.
    if (CallWindowProcedure(hwnd, WM_CREATE, 0, create_param) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;
    // The first WM_SIZE always reports SIZE_RESTORED, whatever state bits the style holds; width
    // and height are cut to 16 bits.
    CallWindowProcedure(hwnd, WM_SIZE, SIZE_RESTORED,
                        MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
    CallWindowProcedure(hwnd, WM_MOVE, 0, PackPoint(x, y));
    // Observers hear of the window only after all creation messages have been delivered.
    win32::NotifyWindowEvent(hwnd, win32::WindowEvent::kCreated);
    // WS_VISIBLE was masked out of the stored style, so ShowWindow sees a change and sends
    // WM_SHOWWINDOW.
    if (style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

}  // namespace

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param) {
    return CreateWindowImpl(exStyle, className, windowName, style, x, y, width, height, parent,
                            menu, instance, param, nullptr);
}

// Only the creating thread may destroy a window. The order is: mark it destroying and hidden,
// destroy its owned windows, send WM_DESTROY, destroy its children, send WM_NCDESTROY, remove it,
// then notify observers.
BOOL DestroyWindow(HWND hwnd) {
    Registry& registry = GetRegistry();
    const DWORD self = GetCurrentThreadId();
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr || window->thread_id != self)
            return FALSE;
        // A repeated call while destruction is under way, such as one from inside WM_DESTROY,
        // returns TRUE at once. The flag also keeps the window out of EnumWindows, FindWindowW and
        // the owned and child scans.
        if (window->destroying)
            return TRUE;
        window->destroying = true;
        // Visibility is dropped directly, with no WM_SHOWWINDOW or kHidden event.
        window->style &= ~WS_VISIBLE;
        if (registry.foreground == hwnd)
            registry.foreground = nullptr;
        // Owned windows are gathered under the lock and destroyed after it is released, because
        // each DestroyWindow runs procedures. Owned windows on other threads are not destroyed
        // here; ForgetWindow clears their owner link.
        for (auto& [id, other] : registry.windows) {
            if (other->owner == hwnd && other->thread_id == self && !other->destroying) {
                owned.push_back(other->hwnd);
            }
        }
    }
    for (HWND window : owned)
        DestroyWindow(window);
    // The value from OnWindowDestroying is held until the window is gone and then passed to
    // OnWindowDestroyed.
    const DestroyActivation activation = OnWindowDestroying(hwnd);
    CallWindowProcedure(hwnd, WM_DESTROY, 0, 0);
    // Children are gathered only after WM_DESTROY, so the parent's WM_DESTROY comes before theirs,
    // and children created during it are included.
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (auto& [id, other] : registry.windows) {
            if (other->parent == hwnd && other->thread_id == self && !other->destroying) {
                children.push_back(other->hwnd);
            }
        }
    }
    for (HWND child : children)
        DestroyWindow(child);
    // WM_NCDESTROY comes after all children are destroyed; by the time kDestroyed fires, IsWindow
    // already reports the handle invalid.
    CallWindowProcedure(hwnd, WM_NCDESTROY, 0, 0);
    ForgetWindow(hwnd);
    win32::NotifyWindowEvent(hwnd, win32::WindowEvent::kDestroyed);
    OnWindowDestroyed(activation);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    // A null handle is answered without taking the lock.
    if (hwnd == nullptr)
        return FALSE;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return FindWindowLocked(registry, hwnd) != nullptr ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* pid) {
    // Returns 0 and leaves pid untouched for an unknown handle. Otherwise pid is the current
    // process, since every registered window lives in this process.
    DWORD thread_id = 0;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr)
            return 0;
        thread_id = window->thread_id;
    }
    if (pid != nullptr)
        *pid = GetCurrentProcessId();
    return thread_id;
}

// Handles five messages and answers 0 to all others. WM_NCCREATE returns TRUE so creation
// proceeds, WM_CLOSE destroys the window, and the text messages read or write the stored title.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        // The title is replaced under the lock, and a null text empties it; the kTitle event fires
        // after the block closes and the lock is released.
        case WM_SETTEXT: {
            Registry& registry = GetRegistry();
            std::lock_guard<std::mutex> lock(registry.mutex);
            Window* window = FindWindowLocked(registry, hwnd);
            if (window == nullptr)
                return FALSE;
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            window->title = text != nullptr ? text : L"";
        }
            win32::NotifyWindowEvent(hwnd, win32::WindowEvent::kTitle);
            return TRUE;
        case WM_GETTEXT: {
            Registry& registry = GetRegistry();
            std::lock_guard<std::mutex> lock(registry.mutex);
            Window* window = FindWindowLocked(registry, hwnd);
            if (window == nullptr)
                return 0;
            // wParam is clamped to 0x7FFFFFFF before narrowing, so a huge buffer size can't turn
            // negative as an int.
            const int max_count = static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF));
            return CopyText(window->title, reinterpret_cast<LPWSTR>(lParam), max_count);
        }
        case WM_GETTEXTLENGTH:
            // GetWindowTextLengthW takes the lock itself, so it is called here with no lock held.
            return GetWindowTextLengthW(hwnd);
        default:
            return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null procedure yields 0 without any call.
    return proc != nullptr ? proc(hwnd, message, wParam, lParam) : 0;
}

// Returns the previous visibility, not success. Messages and events go out only after the lock is
// released, using values captured under it.
BOOL ShowWindow(HWND hwnd, int cmdShow) {
    bool was_visible = false;
    bool visible = false;
    DWORD old_style = 0;
    DWORD new_style = 0;
    RECT rect;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr)
            return FALSE;
        old_style = window->style;
        was_visible = (old_style & WS_VISIBLE) != 0;
        DWORD style = old_style;
        // Restore-type commands clear both state bits, minimize commands clear maximize, and plain
        // show commands leave them. For example, SW_RESTORE on a visible maximized window sends no
        // WM_SHOWWINDOW, but sends WM_SIZE with SIZE_RESTORED.
        switch (cmdShow) {
            case SW_HIDE:
                style &= ~WS_VISIBLE;
                break;
            case SW_SHOWNORMAL:
            case SW_RESTORE:
            case SW_SHOWDEFAULT:
                style = (style | WS_VISIBLE) & ~(WS_MINIMIZE | WS_MAXIMIZE);
                break;
            case SW_SHOWMINIMIZED:
            case SW_MINIMIZE:
            case SW_SHOWMINNOACTIVE:
                style = (style | WS_VISIBLE | WS_MINIMIZE) & ~WS_MAXIMIZE;
                break;
            case SW_SHOWMAXIMIZED:
                style = (style | WS_VISIBLE | WS_MAXIMIZE) & ~WS_MINIMIZE;
                break;
            case SW_SHOW:
            case SW_SHOWNA:
            case SW_SHOWNOACTIVATE:
                style |= WS_VISIBLE;
                break;
            default:
                // An unrecognized command changes nothing, sends nothing and skips OnWindowShown.
                return was_visible ? TRUE : FALSE;
        }
        window->style = new_style = style;
        visible = (style & WS_VISIBLE) != 0;
        rect = window->rect;
    }
    if (visible != was_visible) {
        SendMessageW(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
        win32::NotifyWindowEvent(hwnd, visible ? win32::WindowEvent::kShown
                                               : win32::WindowEvent::kHidden);
    }
    const DWORD state_bits = WS_MINIMIZE | WS_MAXIMIZE;
    // WM_SIZE here reports the state change with the stored rect's size, which this call leaves
    // unchanged.
    if ((old_style & state_bits) != (new_style & state_bits)) {
        SendMessageW(hwnd, WM_SIZE, SizeKind(new_style),
                     MAKELPARAM(static_cast<WORD>(Width(rect)), static_cast<WORD>(Height(rect))));
        win32::NotifyWindowEvent(hwnd, win32::WindowEvent::kState);
    }
    // Runs for every recognized command, even when nothing changed.
    OnWindowShown(hwnd, cmdShow);
    return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr)
        return FALSE;
    // A window counts as visible only if it and each ancestor through WS_CHILD links have
    // WS_VISIBLE. The climb stops at a non-child or at an unresolved parent, and either counts as
    // visible.
    for (;;) {
        if (!(window->style & WS_VISIBLE))
            return FALSE;
        if (!IsChild(*window) || window->parent == nullptr)
            return TRUE;
        window = FindWindowLocked(registry, window->parent);
        if (window == nullptr)
            return TRUE;
    }
}

BOOL IsIconic(HWND hwnd) {
    // Goes through GetWindowLongPtrW, so an unknown handle reads as style 0 and gives FALSE.
    return (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_MINIMIZE) != 0 ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
    return (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_MAXIMIZE) != 0 ? TRUE : FALSE;
}

// Returns the previous disabled state. OnWindowDisabled runs on every disable request, even for a
// window that was already disabled.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool was_disabled = false;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr)
            return FALSE;
        was_disabled = (window->style & WS_DISABLED) != 0;
        if (enable) {
            window->style &= ~WS_DISABLED;
        } else {
            window->style |= WS_DISABLED;
        }
    }
    if (!enable)
        OnWindowDisabled(hwnd);
    // A change happened exactly when the old disabled flag equals the request. For example, a
    // disabled window asked to enable sends WM_ENABLE; comparing with FALSE lets any nonzero BOOL
    // count as enabling.
    if (was_disabled == (enable != FALSE))
        SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    // Needed because GetWindowLongPtrW returns 0 for an unknown handle, which would otherwise read
    // as enabled.
    if (!IsWindow(hwnd))
        return FALSE;
    return (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (rect == nullptr)
        return FALSE;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr)
        return FALSE;
    // Child rects are stored relative to their parent, so each ancestor's top-left is added while
    // climbing. For example, a child at (5,5)-(15,15) in a top-level window at (100,200) gives
    // (105,205)-(115,215).
    RECT screen = window->rect;
    while (IsChild(*window) && window->parent != nullptr) {
        window = FindWindowLocked(registry, window->parent);
        if (window == nullptr)
            break;
        screen.left += window->rect.left;
        screen.right += window->rect.left;
        screen.top += window->rect.top;
        screen.bottom += window->rect.top;
    }
    *rect = screen;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (rect == nullptr)
        return FALSE;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr)
        return FALSE;
    *rect = RECT{0, 0, Width(window->rect), Height(window->rect)};
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL /*repaint*/) {
    // The repaint flag is ignored; neither z-order nor activation is touched.
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    // Size limits are applied to the requested size before the registry lock is taken here.
    if (!(flags & SWP_NOSIZE) && IsWindow(hwnd))
        win32::internal::ApplyTrackSizeLimits(hwnd, &cx, &cy);
    RECT rect;
    bool moved = false;
    bool sized = false;
    bool topmost_changed = false;
    DWORD style = 0;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr)
            return FALSE;
        // A move keeps the old size, and a resize keeps the new top-left; negative sizes become 0.
        // For example, (10,10)-(110,60) with x=20, y=30, cx=-5, cy=40 and no flags becomes
        // (20,30)-(20,70), so both moved and sized are set.
        const RECT old = window->rect;
        rect = old;
        if (!(flags & SWP_NOMOVE))
            rect = RECT{x, y, x + Width(old), y + Height(old)};
        if (!(flags & SWP_NOSIZE)) {
            rect.right = rect.left + std::max(cx, 0);
            rect.bottom = rect.top + std::max(cy, 0);
        }
        window->rect = rect;
        moved = rect.left != old.left || rect.top != old.top;
        sized = Width(rect) != Width(old) || Height(rect) != Height(old);
        const DWORD old_ex_style = window->ex_style;
        // Only HWND_TOPMOST and HWND_NOTOPMOST have an effect: they toggle WS_EX_TOPMOST, and
        // other insertAfter values are ignored.
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST)
                window->ex_style |= WS_EX_TOPMOST;
            if (insertAfter == HWND_NOTOPMOST)
                window->ex_style &= ~WS_EX_TOPMOST;
        }
        topmost_changed = window->ex_style != old_ex_style;
        style = window->style;
    }
    // Messages and events are sent unlocked in a fixed order: move, size, topmost change, then
    // show or hide. SWP_SHOWWINDOW wins if both show and hide flags are set.
    if (moved) {
        SendMessageW(hwnd, WM_MOVE, 0, PackPoint(rect.left, rect.top));
        win32::NotifyWindowEvent(hwnd, win32::WindowEvent::kMoved);
    }
    if (sized) {
        SendMessageW(hwnd, WM_SIZE, SizeKind(style),
                     MAKELPARAM(static_cast<WORD>(Width(rect)), static_cast<WORD>(Height(rect))));
        win32::NotifyWindowEvent(hwnd, win32::WindowEvent::kResized);
    }
    if (topmost_changed)
        win32::NotifyWindowEvent(hwnd, win32::WindowEvent::kStyle);
    if (flags & SWP_SHOWWINDOW) {
        ShowWindow(hwnd, SW_SHOWNA);
    } else if (flags & SWP_HIDEWINDOW) {
        ShowWindow(hwnd, SW_HIDE);
    }
    return TRUE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!IsWindow(hwnd))
        return FALSE;
    // Goes through WM_SETTEXT so the window's procedure sees the change. The title changes only if
    // that procedure reaches DefWindowProcW, and the result is whatever it returns.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    // Even for an unknown handle, the buffer gets an empty string when there is room.
    if (window == nullptr) {
        CopyText(L"", text, maxCount);
        return 0;
    }
    return CopyText(window->title, text, maxCount);
}

int GetWindowTextLengthW(HWND hwnd) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    // Counts wchar_t units without the terminator, read directly rather than through
    // WM_GETTEXTLENGTH.
    return window != nullptr ? static_cast<int>(window->title.size()) : 0;
}

int GetClassNameW(HWND hwnd, LPWSTR className, int maxCount) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr) {
        CopyText(L"", className, maxCount);
        return 0;
    }
    return CopyText(window->class_name, className, maxCount);
}

HWND GetParent(HWND hwnd) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr)
        return nullptr;
    // A child reports its parent and a popup its owner; an owned overlapped window reports null,
    // though GetWindow(GW_OWNER) still returns its owner.
    if (IsChild(*window))
        return window->parent;
    if (window->style & WS_POPUP)
        return window->owner;
    return nullptr;
}

HWND SetParent(HWND hwnd, HWND newParent) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr)
        return nullptr;
    if (newParent != nullptr) {
        // No cycles: the new parent may not be the window or one of its descendants.
        for (HWND up = newParent; up != nullptr;) {
            if (up == hwnd)
                return nullptr;
            Window* ancestor = FindWindowLocked(registry, up);
            if (ancestor == nullptr)
                return nullptr;
            // Only WS_CHILD windows have their parent followed, so the climb ends at the first
            // non-child; an ancestor that isn't registered also fails the call.
            up = IsChild(*ancestor) ? ancestor->parent : nullptr;
        }
    }
    // The old parent is reported only for a child, so a null result can also mean the window had
    // no parent. No messages or events are sent for the change.
    const HWND old = IsChild(*window) ? window->parent : nullptr;
    window->parent = newParent;
    // Reparenting drops any owner. A non-null parent makes the window a child and no longer a
    // popup, while a null parent only clears WS_CHILD.
    window->owner = nullptr;
    if (newParent != nullptr) {
        window->style = (window->style | WS_CHILD) & ~WS_POPUP;
    } else {
        window->style &= ~WS_CHILD;
    }
    return old;
}

HWND GetWindow(HWND hwnd, UINT relation) {
    // Only GW_OWNER is answered; every other relation gives null.
    if (relation != GW_OWNER)
        return nullptr;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    return window != nullptr ? window->owner : nullptr;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr)
        return 0;
    // Named fields use negative indices. GWLP_WNDPROC reads 0 while a non-plain procedure is
    // installed, and GWLP_ID reads the menu field.
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(window->plain_proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(window->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>(IsChild(*window) ? window->parent : window->owner);
        case GWLP_ID:
            return reinterpret_cast<LONG_PTR>(window->menu);
        case GWL_STYLE:
            return static_cast<LONG_PTR>(window->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(window->ex_style);
        case GWLP_USERDATA:
            return window->user_data;
        default:
            break;
    }
    // Non-negative indices are byte offsets into the extra bytes. With 16 extra bytes and an
    // 8-byte LONG_PTR, offset 8 reads bytes 8 to 15, while offset 9 fails because 17 > 16. memcpy
    // allows any offset, aligned or not.
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > window->extra.size())
        return 0;
    LONG_PTR value = 0;
    std::memcpy(&value, window->extra.data() + index, sizeof(value));
    return value;
}

namespace {
LONG_PTR SetWindowLongPtrLocked(HWND hwnd, int index, LONG_PTR value);
}  // namespace

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    // The write happens entirely inside SetWindowLongPtrLocked's own lock. Events follow for these
    // three indices even when the write was refused or the value was unchanged.
    const LONG_PTR old = SetWindowLongPtrLocked(hwnd, index, value);
    if (index == GWL_STYLE || index == GWL_EXSTYLE || index == GWLP_HWNDPARENT) {
        win32::NotifyWindowEvent(hwnd, index == GWLP_HWNDPARENT ? win32::WindowEvent::kOwner
                                                                : win32::WindowEvent::kStyle);
    }
    return old;
}

namespace {
// Returns the previous value, or 0 for an unknown handle, a refused write or an out-of-range
// offset.
LONG_PTR SetWindowLongPtrLocked(HWND hwnd, int index, LONG_PTR value) {
    // Declared before the lock: a replaced procedure is released after the lock is dropped.
    std::shared_ptr<const win32::WindowProcedure> replaced;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr)
        return 0;
    LONG_PTR old = 0;
    switch (index) {
        case GWLP_WNDPROC: {
            // A null procedure is refused. The old value returned is the previous plain_proc,
            // which is 0 if a non-plain procedure was installed.
            if (value == 0)
                return 0;
            old = reinterpret_cast<LONG_PTR>(window->plain_proc);
            auto plain = reinterpret_cast<WNDPROC>(value);
            replaced = std::move(window->procedure);
            window->plain_proc = plain;
            window->procedure = std::make_shared<const win32::WindowProcedure>(plain);
            return old;
        }
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(window->instance);
            window->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT: {
            // A child's parent can't be changed here; the call returns the current parent and
            // changes nothing.
            if (IsChild(*window))
                return reinterpret_cast<LONG_PTR>(window->parent);
            old = reinterpret_cast<LONG_PTR>(window->owner);
            auto owner = reinterpret_cast<HWND>(value);
            // The new owner must exist and is stored as its top-level ancestor. If that ancestor
            // is this window itself, for example when the owner is one of its own children, the
            // owner is cleared.
            if (owner != nullptr && FindWindowLocked(registry, owner) == nullptr)
                return 0;
            window->owner = owner != nullptr ? TopLevelAncestor(registry, owner) : nullptr;
            if (window->owner == hwnd)
                window->owner = nullptr;
            return old;
        }
        case GWLP_ID:
            old = reinterpret_cast<LONG_PTR>(window->menu);
            window->menu = reinterpret_cast<HMENU>(value);
            return old;
        case GWL_STYLE:
            // The style is written as given: WS_CHILD and WS_POPUP aren't reconciled, and no
            // messages are sent.
            old = static_cast<LONG_PTR>(window->style);
            window->style = static_cast<DWORD>(value);
            return old;
        case GWL_EXSTYLE:
            // The topmost bit belongs to SetWindowPos (HWND_TOPMOST / HWND_NOTOPMOST): a style
            // written here keeps the window's layer. Callers write a whole style, often without
            // that bit (the main panel marks itself a tool window on every click); taking it
            // would drop an always-on-top window below the others.
            old = static_cast<LONG_PTR>(window->ex_style);
            window->ex_style = (static_cast<DWORD>(value) & ~static_cast<DWORD>(WS_EX_TOPMOST)) |
                               (window->ex_style & WS_EX_TOPMOST);
            return old;
        case GWLP_USERDATA:
            old = window->user_data;
            window->user_data = value;
            return old;
        default:
            break;
    }
    // Uses the same bounds rule as the getter, reading the old bytes before overwriting them.
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > window->extra.size())
        return 0;
    std::memcpy(&old, window->extra.data() + index, sizeof(old));
    std::memcpy(window->extra.data() + index, &value, sizeof(value));
    return old;
}

}  // namespace

namespace win32 {

HWND CreateWindowWithProcedure(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                               int x, int y, int width, int height, HWND parent,
                               WindowProcedure procedure, void* param) {
    // An empty procedure is refused. Menu and instance are always null, and the class may be
    // unregistered.
    if (!procedure)
        return nullptr;
    return CreateWindowImpl(exStyle, className, windowName, style, x, y, width, height, parent,
                            nullptr, nullptr, param,
                            std::make_shared<const WindowProcedure>(std::move(procedure)));
}

WindowProcedure SetWindowProcedure(HWND hwnd, WindowProcedure procedure) {
    // Swaps procedures under the lock and clears plain_proc, so GWLP_WNDPROC then reads 0. The
    // returned copy of the previous procedure may wrap a plain WNDPROC. Empty input or an unknown
    // handle returns an empty procedure.
    if (!procedure)
        return {};
    auto installed = std::make_shared<const WindowProcedure>(std::move(procedure));
    std::shared_ptr<const WindowProcedure> replaced;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr)
            return {};
        replaced = std::move(window->procedure);
        window->procedure = std::move(installed);
        window->plain_proc = nullptr;
    }
    return replaced ? *replaced : WindowProcedure{};
}

void ReuseWindowHandleForTesting(HWND hwnd) {
    // The next window creation uses this handle if no live window holds it, and that creation
    // clears the setting either way.
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.reuse_handle = reinterpret_cast<uintptr_t>(hwnd);
}

}  // namespace win32
