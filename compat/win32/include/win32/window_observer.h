// The window observer: one process-wide listener told of every change to a window that a screen
// would show (creation, visibility, place, size, title, styles, owner, opacity, destruction, the
// choice of the window in front) and of each finished paint with the window's pixels. A display
// host installs it to mirror windows on a real screen; without one nothing is called. Any thread
// may install or remove it; the calls run on the thread that made the change, after the change
// and with no lock held.
#pragma once

#include <cstdint>
#include <memory>

#include "win32/types.h"

namespace win32 {

enum class WindowEvent {
    kCreated,
    kShown,
    kHidden,
    kMoved,
    kResized,
    kTitle,
    kStyle,  // GWL_STYLE or GWL_EXSTYLE (topmost, tool window, layered) changed
    kOwner,
    kAlpha,  // a layered window's opacity
    kState,  // minimised, maximised or restored (WS_MINIMIZE, WS_MAXIMIZE)
    kDestroyed,
    kForeground,  // brought to the front (SetForegroundWindow)
};

class WindowObserver {
public:
    virtual ~WindowObserver() = default;
    virtual void OnWindowEvent(HWND hwnd, WindowEvent event) = 0;
    // A paint of the whole window ended: premultiplied BGRA pixels, rows top-down, width * 4
    // bytes apart. The pixels are the caller's and valid during the call only.
    virtual void OnWindowPainted(HWND hwnd, const uint32_t* pixels, int width, int height) = 0;
};

// Installs the observer (null removes it) and returns the one it replaces. A call already under
// way on another thread may still reach the old observer: the shared pointer keeps it alive.
std::shared_ptr<WindowObserver> SetWindowObserver(std::shared_ptr<WindowObserver> observer);
bool HasWindowObserver();

// For the layers that change windows or paint them. No-ops without an observer.
void NotifyWindowEvent(HWND hwnd, WindowEvent event);
void NotifyWindowPainted(HWND hwnd, const uint32_t* pixels, int width, int height);

}  // namespace win32
