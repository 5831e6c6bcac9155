// The input-method calls the web view and the kit's edits make to place the candidate and
// composition windows. The composition's place (the caret) goes to the display's listener,
// which moves the input method's windows there. Any thread.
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

// A context for a live window, null for anything else.
HIMC ImmGetContext(HWND hwnd);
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

}  // namespace win32
