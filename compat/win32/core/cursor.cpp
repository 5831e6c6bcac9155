// Standard cursors as stable handles, and the current one.
#include "win32/cursor.h"

#include <array>
#include <mutex>

#include "win32/last_error.h"

struct HICON__ {
    WORD id;
};

namespace {

std::array<HICON__, 14> g_cursors{{{IDC_ARROW_ID},
                                   {IDC_IBEAM_ID},
                                   {IDC_WAIT_ID},
                                   {IDC_CROSS_ID},
                                   {IDC_UPARROW_ID},
                                   {IDC_SIZENWSE_ID},
                                   {IDC_SIZENESW_ID},
                                   {IDC_SIZEWE_ID},
                                   {IDC_SIZENS_ID},
                                   {IDC_SIZEALL_ID},
                                   {IDC_NO_ID},
                                   {IDC_HAND_ID},
                                   {IDC_APPSTARTING_ID},
                                   {IDC_HELP_ID}}};

struct CursorState {
    std::mutex mutex;
    HCURSOR current = &g_cursors[0];
    std::vector<WORD> history;
    std::function<void(WORD)> observer;
};

CursorState& State() {
    static CursorState state;
    return state;
}

bool IsCursor(HCURSOR cursor) {
    return cursor >= g_cursors.data() && cursor < g_cursors.data() + g_cursors.size();
}

}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (instance == nullptr && IS_INTRESOURCE(name)) {
        const auto id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        for (HICON__& cursor : g_cursors) {
            if (cursor.id == id)
                return &cursor;
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    CursorState& state = State();
    std::function<void(WORD)> observer;
    HCURSOR previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        previous = state.current;
        if (cursor != nullptr && !IsCursor(cursor))
            return previous;
        state.current = cursor;
        state.history.push_back(win32::CursorIdOf(cursor));
        if (previous != cursor)
            observer = state.observer;
    }
    if (observer)
        observer(win32::CursorIdOf(cursor));
    return previous;
}

HCURSOR GetCursor() {
    CursorState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.current;
}

namespace win32 {

WORD CursorIdOf(HCURSOR cursor) {
    return IsCursor(cursor) ? cursor->id : 0;
}

void SetCursorObserver(std::function<void(WORD id)> observer) {
    CursorState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.observer = std::move(observer);
}

std::vector<WORD> CursorHistoryForTesting() {
    CursorState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.history;
}

void ResetCursorForTesting() {
    CursorState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.current = &g_cursors[0];
    state.history.clear();
}

}  // namespace win32
