// The input-method calls the web view makes to place the candidate and composition windows.
// There is no input-method window to move here, so they only check their arguments and succeed.
// Any thread.
#pragma once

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
BOOL ImmSetCompositionWindow(HIMC context, COMPOSITIONFORM* form);
