// The input-method calls the web view and the kit's edits make to place the candidate and
// composition windows, and to turn a window's input method off (a focused password field).
// The composition's place (the caret) and the switches go to the display's listeners, which
// move the input method's windows there and stop converting the window's keys. Any thread.
#pragma once

#include <functional>

#include "win32/types.h"

struct HIMC__;
using HIMC = HIMC__*;

inline constexpr DWORD CFS_DEFAULT = 0x0000;
inline constexpr DWORD CFS_RECT = 0x0001;
inline constexpr DWORD CFS_POINT = 0x0002;
inline constexpr DWORD CFS_FORCE_POSITION = 0x0020;
inline constexpr DWORD CFS_CANDIDATEPOS = 0x0040;
inline constexpr DWORD CFS_EXCLUDE = 0x0080;

struct CANDIDATEFORM {
    DWORD dwIndex = 0;
    DWORD dwStyle = 0;
    POINT ptCurrentPos{};
    RECT rcArea{};
};

struct COMPOSITIONFORM {
    DWORD dwStyle = 0;
    POINT ptCurrentPos{};
    RECT rcArea{};
};

// The context associated with a live window (its own unless another was associated), null for
// anything else and for a window associated with none.
HIMC ImmGetContext(HWND hwnd);
// Associates `context` with the window and returns the one it had (null when it had none). A
// null context turns the window's input method off: its keys reach it unconverted until a
// context is associated again (its own, as ImmGetContext gave it, or the one returned here).
// Null and no change for a window that is not live or a context that is no live window's.
HIMC ImmAssociateContext(HWND hwnd, HIMC context);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
// FALSE for a null context or form (or a candidate index above 3), TRUE otherwise.
BOOL ImmSetCandidateWindow(HIMC context, CANDIDATEFORM* form);
// The composition starts at form->ptCurrentPos (client coordinates, the caret's foot) for any
// style but CFS_DEFAULT; a place other than the window's last is told to the listener.
BOOL ImmSetCompositionWindow(HIMC context, COMPOSITIONFORM* form);

namespace win32 {

// Told of a window's new composition place, on the thread that set it, with no lock held.
using CompositionSpotListener = std::function<void(HWND hwnd, POINT client)>;
// Installs the listener (empty removes it); every window's next place is told to it.
void SetCompositionSpotListener(CompositionSpotListener listener);
// The window's last composition place; false when it has set none.
bool CompositionSpotOf(HWND hwnd, POINT* spot);

// Told that a window's input method was turned off (`allowed` false: a null context associated)
// or on again, on the thread that associated it, with no lock held.
using InputMethodListener = std::function<void(HWND hwnd, bool allowed)>;
// Installs the listener (empty removes it). A listener installed late asks InputMethodAllowed
// for the windows it takes up.
void SetInputMethodListener(InputMethodListener listener);
// False while a live window is associated with no context; true otherwise.
bool InputMethodAllowed(HWND hwnd);

// Keeps a window's input method off while held (a focused password field): Take associates no
// context with the window and keeps the one it had; Release, or the end of the holder, gives
// that back (a window something else turned off stays off). The thread that owns the holder.
class InputMethodOff {
public:
    InputMethodOff() = default;
    ~InputMethodOff() { Release(); }
    InputMethodOff(const InputMethodOff&) = delete;
    InputMethodOff& operator=(const InputMethodOff&) = delete;

    // No effect for a null window or while held.
    void Take(HWND hwnd);
    void Release();
    bool Held() const { return m_window != nullptr; }

private:
    HWND m_window = nullptr;
    HIMC m_previous = nullptr;
};

}  // namespace win32
