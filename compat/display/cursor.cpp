// The kit's cursors on the display: the standard cursor ids SetCursor records, shown as the X
// server's own font cursors on every mirror.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <dlfcn.h>

#include "internal.h"
#include "win32/cursor.h"

namespace display::internal {

namespace {

constexpr int kHiddenShape = -1;
constexpr int kStartingShape = -2;  // the arrow with the watch

// The X font cursor for a standard cursor id; the arrow for ids without one of their own.
int FontShapeOf(int id) {
    switch (id) {
        case IDC_IBEAM_ID:
            return XC_xterm;
        case IDC_WAIT_ID:
            return XC_watch;
        case IDC_APPSTARTING_ID:
            return kStartingShape;
        case IDC_CROSS_ID:
            return XC_crosshair;
        case IDC_SIZENWSE_ID:
            return XC_bottom_right_corner;
        case IDC_SIZENESW_ID:
            return XC_bottom_left_corner;
        case IDC_SIZEWE_ID:
            return XC_sb_h_double_arrow;
        case IDC_SIZENS_ID:
            return XC_sb_v_double_arrow;
        case IDC_SIZEALL_ID:
            return XC_fleur;
        case IDC_NO_ID:
            return XC_X_cursor;
        case IDC_HAND_ID:
            return XC_hand2;
        default:
            return XC_left_ptr;
    }
}

// An empty 1x1 cursor: the pointer shows nothing.
Cursor MakeHiddenCursor(Display* x) {
    static const char kEmpty[1] = {0};
    const Pixmap pixmap = XCreateBitmapFromData(x, DefaultRootWindow(x), kEmpty, 1, 1);
    if (pixmap == None)
        return None;
    XColor black{};
    const Cursor cursor = XCreatePixmapCursor(x, pixmap, pixmap, &black, &black, 0, 0);
    XFreePixmap(x, pixmap);
    return cursor;
}

// The theme's arrow with the watch, when the cursor library is already in the process (a
// desktop's libraries brought it): loading it only for this would cost every start its time.
Cursor MakeStartingCursor(Display* x) {
    if (void* library = dlopen("libXcursor.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
        using LoadCursor = Cursor (*)(Display*, const char*);
        auto load = reinterpret_cast<LoadCursor>(dlsym(library, "XcursorLibraryLoadCursor"));
        const Cursor cursor = load != nullptr ? load(x, "left_ptr_watch") : None;
        dlclose(library);
        if (cursor != None)
            return cursor;
    }
    return XCreateFontCursor(x, XC_watch);
}

Cursor CursorOfShape(DisplayState& state, int shape) {
    auto* x = static_cast<Display*>(state.xdisplay);
    unsigned long& cursor = state.cursors[shape];
    if (cursor == None) {
        if (shape == kHiddenShape)
            cursor = MakeHiddenCursor(x);
        else if (shape == kStartingShape)
            cursor = MakeStartingCursor(x);
        else
            cursor = XCreateFontCursor(x, static_cast<unsigned>(shape));
    }
    return cursor;
}

}  // namespace

void ApplyCursor(DisplayState& state, int cursorId) {
    state.cursorId = cursorId;
    auto* x = static_cast<Display*>(state.xdisplay);
    if (x == nullptr)
        return;
    // A program the client started is on its way: the pointer says so wherever it is over the
    // client's windows (also over the link that started it).
    int shape = kHiddenShape;
    if (cursorId != 0)
        shape = state.starting != 0 ? kStartingShape : FontShapeOf(cursorId);
    const Cursor cursor = CursorOfShape(state, shape);
    if (cursor == None)
        return;  // the server has no such cursor: the last one stays
    state.cursor = cursor;
    for (const auto& [hwnd, mirror] : state.mirrors) {
        if (mirror.xid != 0)
            XDefineCursor(x, mirror.xid, cursor);
    }
    XFlush(x);
}

void FreeCursors(DisplayState& state) {
    auto* x = static_cast<Display*>(state.xdisplay);
    for (auto& [shape, cursor] : state.cursors) {
        if (cursor != None && x != nullptr)
            XFreeCursor(x, cursor);
    }
    state.cursors.clear();
    state.cursor = None;
}

}  // namespace display::internal
