// Input-method calls: the composition's place a window asks for is kept and handed to the
// display's listener, which places the input method's windows there; a window associated with
// no context (a focused password field's) has its input method turned off, which the display's
// other listener hears.
#include "win32/imm.h"

#include <map>
#include <memory>
#include <mutex>

#include "win32/window.h"

namespace {

std::mutex g_mutex;
// Guarded by g_mutex: the listener, and the last composition point told per window.
std::shared_ptr<const win32::CompositionSpotListener> g_listener;
std::map<HWND, POINT> g_spots;
// Guarded by g_mutex: the listener of input methods turned off and on, and the windows
// associated with a context other than their own (null: the input method is off).
std::shared_ptr<const win32::InputMethodListener> g_methodListener;
std::map<HWND, HIMC> g_associated;

// A window's context is the window itself: a handle the caller passes back and never reads.
HWND WindowOf(HIMC context) {
    const auto hwnd = reinterpret_cast<HWND>(context);
    return context != nullptr && IsWindow(hwnd) ? hwnd : nullptr;
}

// The window's own context, or the one associated with it. g_mutex held.
HIMC ContextOfLocked(HWND hwnd) {
    auto it = g_associated.find(hwnd);
    return it != g_associated.end() ? it->second : reinterpret_cast<HIMC>(hwnd);
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
    if (!IsWindow(hwnd))
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    return ContextOfLocked(hwnd);
}

HIMC ImmAssociateContext(HWND hwnd, HIMC context) {
    if (!IsWindow(hwnd) || (context != nullptr && WindowOf(context) == nullptr))
        return nullptr;
    HIMC previous = nullptr;
    std::shared_ptr<const win32::InputMethodListener> listener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::erase_if(g_associated, [](const auto& entry) { return !IsWindow(entry.first); });
        previous = ContextOfLocked(hwnd);
        if (context == reinterpret_cast<HIMC>(hwnd))
            g_associated.erase(hwnd);
        else
            g_associated[hwnd] = context;
        if ((previous == nullptr) != (context == nullptr))
            listener = g_methodListener;
    }
    if (listener != nullptr && *listener)
        (*listener)(hwnd, context != nullptr);
    return previous;
}

BOOL ImmReleaseContext(HWND hwnd, HIMC context) {
    return context != nullptr && reinterpret_cast<HWND>(context) == hwnd ? TRUE : FALSE;
}

BOOL ImmSetCandidateWindow(HIMC context, CANDIDATEFORM* form) {
    return WindowOf(context) != nullptr && form != nullptr && form->dwIndex <= 3 ? TRUE : FALSE;
}

BOOL ImmSetCompositionWindow(HIMC context, COMPOSITIONFORM* form) {
    const HWND hwnd = WindowOf(context);
    if (hwnd == nullptr || form == nullptr)
        return FALSE;
    if (form->dwStyle == CFS_DEFAULT)
        return TRUE;
    std::shared_ptr<const win32::CompositionSpotListener> listener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto [it, fresh] = g_spots.try_emplace(hwnd, form->ptCurrentPos);
        if (!fresh && it->second.x == form->ptCurrentPos.x &&
            it->second.y == form->ptCurrentPos.y)
            return TRUE;
        it->second = form->ptCurrentPos;
        listener = g_listener;
    }
    if (listener != nullptr && *listener)
        (*listener)(hwnd, form->ptCurrentPos);
    return TRUE;
}

namespace win32 {

void SetCompositionSpotListener(CompositionSpotListener listener) {
    auto shared = listener ? std::make_shared<const CompositionSpotListener>(std::move(listener))
                           : nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_listener = std::move(shared);
    g_spots.clear();  // a new listener hears every window's next place
}

void SetInputMethodListener(InputMethodListener listener) {
    auto shared = listener ? std::make_shared<const InputMethodListener>(std::move(listener))
                           : nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_methodListener = std::move(shared);
}

bool InputMethodAllowed(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_associated.find(hwnd);
    return it == g_associated.end() || it->second != nullptr || !IsWindow(hwnd);
}

void InputMethodOff::Take(HWND hwnd) {
    if (hwnd == nullptr || Held())
        return;
    m_previous = ImmAssociateContext(hwnd, nullptr);
    m_window = hwnd;
}

void InputMethodOff::Release() {
    if (!Held())
        return;
    if (IsWindow(m_window))
        ImmAssociateContext(m_window, m_previous);
    m_window = nullptr;
    m_previous = nullptr;
}

bool CompositionSpotOf(HWND hwnd, POINT* spot) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_spots.find(hwnd);
    if (it == g_spots.end() || !IsWindow(hwnd))
        return false;
    *spot = it->second;
    return true;
}

}  // namespace win32
