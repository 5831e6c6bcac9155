// Input-method placement calls: argument checks only.
#include "win32/imm.h"

#include "win32/window.h"

struct HIMC__ {};

namespace {

HIMC__ g_context;

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
    return IsWindow(hwnd) ? &g_context : nullptr;
}

BOOL ImmReleaseContext(HWND hwnd, HIMC context) {
    (void)hwnd;
    return context == &g_context ? TRUE : FALSE;
}

BOOL ImmSetCandidateWindow(HIMC context, CANDIDATEFORM* form) {
    return context == &g_context && form != nullptr && form->dwIndex <= 3 ? TRUE : FALSE;
}

BOOL ImmSetCompositionWindow(HIMC context, COMPOSITIONFORM* form) {
    return context == &g_context && form != nullptr ? TRUE : FALSE;
}
