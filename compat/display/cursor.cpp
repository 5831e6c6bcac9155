// The kit's cursors on the display: the standard cursor ids SetCursor records, shown as the X
// server's own cursors through SDL.
#include "internal.h"
#include "win32/cursor.h"

namespace display::internal {

namespace {

// The X cursor for a standard cursor id; the arrow for ids without one of their own.
SDL_SystemCursor SystemCursorOf(int id) {
    switch (id) {
        case IDC_IBEAM_ID:
            return SDL_SYSTEM_CURSOR_IBEAM;
        case IDC_WAIT_ID:
            return SDL_SYSTEM_CURSOR_WAIT;
        case IDC_APPSTARTING_ID:
            return SDL_SYSTEM_CURSOR_WAITARROW;
        case IDC_CROSS_ID:
            return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case IDC_SIZENWSE_ID:
            return SDL_SYSTEM_CURSOR_SIZENWSE;
        case IDC_SIZENESW_ID:
            return SDL_SYSTEM_CURSOR_SIZENESW;
        case IDC_SIZEWE_ID:
            return SDL_SYSTEM_CURSOR_SIZEWE;
        case IDC_SIZENS_ID:
            return SDL_SYSTEM_CURSOR_SIZENS;
        case IDC_SIZEALL_ID:
            return SDL_SYSTEM_CURSOR_SIZEALL;
        case IDC_NO_ID:
            return SDL_SYSTEM_CURSOR_NO;
        case IDC_HAND_ID:
            return SDL_SYSTEM_CURSOR_HAND;
        default:
            return SDL_SYSTEM_CURSOR_ARROW;
    }
}

}  // namespace

void ApplyCursor(DisplayState& state, int cursorId) {
    state.cursorId = cursorId;
    if (cursorId == 0) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    // A program the client started is on its way: the pointer says so wherever it is over the
    // client's windows (also over the link that started it).
    const SDL_SystemCursor kind =
        state.starting != 0 ? SDL_SYSTEM_CURSOR_WAITARROW : SystemCursorOf(cursorId);
    SDL_Cursor*& cursor = state.cursors[kind];
    if (cursor == nullptr)
        cursor = SDL_CreateSystemCursor(kind);
    if (cursor == nullptr)
        return;  // the server has no such cursor: the last one stays
    SDL_SetCursor(cursor);
    SDL_ShowCursor(SDL_ENABLE);
}

void FreeCursors(DisplayState& state) {
    for (auto& [kind, cursor] : state.cursors) {
        if (cursor != nullptr)
            SDL_FreeCursor(cursor);
    }
    state.cursors.clear();
}

}  // namespace display::internal
