// Enumeration and search of top-level windows and the 32-bit window-value accessors.
#include <vector>

#include "win32/last_error.h"
#include "win32/window.h"
#include "window_registry.h"

using namespace win32::internal;

namespace {

constexpr DWORD kErrorInvalidIndex = 1413;

// Values a 32-bit field may carry: pointers and handles never travel in one.
bool Is32BitIndex(int index) {
    // Non-negative extra-byte offsets and three named fields pass; every other negative index,
    // GWLP_USERDATA included, is refused.
    return index == GWL_STYLE || index == GWL_EXSTYLE || index == GWLP_ID || index >= 0;
}

}  // namespace

// Top-level windows are gathered under the lock and visited unlocked in registry order. Windows
// destroyed during the walk are skipped, and a FALSE from the callback stops it. The result is
// TRUE whenever proc is non-null.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    if (proc == nullptr)
        return FALSE;
    std::vector<HWND> windows;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (auto& [id, window] : registry.windows) {
            if (!(window->style & WS_CHILD) && !window->message_only && !window->destroying)
                windows.push_back(window->hwnd);
        }
    }
    for (HWND hwnd : windows) {
        if (IsWindow(hwnd) && !proc(hwnd, lParam))
            break;
    }
    return TRUE;
}

LONG GetWindowLongW(HWND hwnd, int index) {
    // A refused index sets the last error and returns 0; an allowed value is truncated to LONG.
    if (!Is32BitIndex(index)) {
        SetLastError(kErrorInvalidIndex);
        return 0;
    }
    return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    if (!Is32BitIndex(index)) {
        SetLastError(kErrorInvalidIndex);
        return 0;
    }
    // Style values pass through DWORD so a high bit such as WS_POPUP's is zero-extended; offsets
    // and IDs are sign-extended.
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        const auto bits = static_cast<LONG_PTR>(static_cast<DWORD>(value));
        return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, bits));
    }
    return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    // Both strings are matched ignoring case. A null argument matches anything, an empty one
    // matches only an empty name, and the first match in registry order wins.
    const std::wstring class_key = className != nullptr ? LowerCase(className) : L"";
    const std::wstring title_key = windowName != nullptr ? LowerCase(windowName) : L"";
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto& [id, window] : registry.windows) {
        if ((window->style & WS_CHILD) != 0 || window->message_only || window->destroying)
            continue;
        if (className != nullptr && LowerCase(window->class_name) != class_key)
            continue;
        if (windowName != nullptr && LowerCase(window->title) != title_key)
            continue;
        return window->hwnd;
    }
    return nullptr;
}
