// Internal to compat/display: the state the window observer (any thread) shares with the display
// thread, and the display thread's own records of the X11 windows it keeps.
#pragma once

#include <SDL2/SDL.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "display/host.h"
#include "win32/clipboard.h"
#include "win32/window_observer.h"

namespace display::internal {

// A finished paint waiting to be presented.
struct Frame {
    std::vector<uint32_t> pixels;  // premultiplied BGRA, top-down
    int width = 0;
    int height = 0;
    bool fresh = false;  // not presented yet
};

// A clipboard call waiting for the display thread, which alone may talk to the X selection.
struct ClipboardRequest {
    bool put = false;                  // put `text` there, or take the clipboard's text
    std::string text;                  // UTF-8
    bool done = false;                 // set by the display thread (or the stop) last
    bool ok = false;                   // put: the selection is ours
    std::optional<std::string> taken;  // take: the selection's text, UTF-8
};

// What the observer hands to the display thread, and what the display thread publishes back.
// Shared by the observer (which may outlive the host by a late call) and the display thread.
struct Shared {
    std::mutex mutex;
    // Guarded by mutex:
    std::deque<std::pair<HWND, win32::WindowEvent>> events;
    std::map<HWND, Frame> frames;
    std::map<HWND, uint32_t> xwindows;   // published by the display thread
    std::map<HWND, uint64_t> presented;  // frames presented per window
    std::map<HWND, std::string> titles;
    std::map<HWND, Frame> shown;  // the last frame presented per window
    bool open = false;        // the display thread's event queue takes wake-ups
    uint32_t wakeEvent = 0;   // SDL user event number that wakes the display thread
    bool stopping = false;
    std::deque<std::shared_ptr<ClipboardRequest>> clipboard;  // waiting for the display thread
    std::condition_variable clipboardServed;                  // a request became done
    int cursorPending = -1;  // the IDC_ id SetCursor last made current (0 hidden), -1 when applied
    pid_t startedPending = 0;  // a program just started whose window is awaited, 0 when none

    // Pushes a wake-up to the display thread when it runs. mutex held by the caller.
    void WakeLocked();
};

// One X11 window mirroring a kit window. Display thread only.
struct Mirror {
    SDL_Window* window = nullptr;
    uint32_t xid = 0;
    bool shown = false;
    bool popup = false;  // a menu or drop-down: override-redirect, pointer grabbed while shown
    bool skipTaskbar = false;  // a tool window: no entry in the desktop's window list
    bool iconic = false;  // minimised on the display (by the kit or by the window manager)
    bool aboveWhileActive = false;  // kept above the always-on-top windows while it has focus
};

// The display thread's state. Display thread only, except `shared`.
struct DisplayState {
    std::shared_ptr<Shared> shared;
    std::map<HWND, Mirror> mirrors;
    std::map<uint32_t, HWND> bySdlId;  // SDL window id -> kit window
    // A caption drag in progress: the window and the pointer's offset inside it.
    HWND dragging = nullptr;
    POINT dragOffset{0, 0};
    // A drag on a sizing border in progress: the window, the border (HTLEFT ... HTBOTTOMRIGHT),
    // its rectangle and the pointer when the drag began, and its smallest size.
    HWND sizing = nullptr;
    LRESULT sizingBorder = 0;
    RECT sizingStart{0, 0, 0, 0};
    POINT sizingPointer{0, 0};
    POINT sizingMinimum{0, 0};
    HWND grabbing = nullptr;  // the popup holding the pointer grab
    // The window a held button was pressed on: its moves and release go there.
    HWND pressed = nullptr;
    POINT pressedMoveAt{-1, -1};  // the screen point of the last move given to `pressed`
    WPARAM pressedKeys = 0;       // the MK_ flags its moves carry (the held button's among them)
    bool holding = false;  // the pointer is grabbed for `dragging` or `sizing`
    unsigned long pressTime = 0;  // the X server's time of the press that started the drag
    // The last left press, for telling a double click: its window (null after a double click),
    // the X server's time of it in ms and its place on the screen.
    struct {
        HWND hwnd = nullptr;
        unsigned long time = 0;
        POINT screen{0, 0};
    } lastPress;
    HWND keyWindow = nullptr;  // the last window clicked or focused: keys without a focus go there
    void* xdisplay = nullptr;  // the X connection SDL opened (Display*)
    std::map<int, SDL_Cursor*> cursors;  // system cursors made so far, by SDL_SystemCursor
    int cursorId = 32512;  // the IDC_ id the program made current last (IDC_ARROW at first)
    // A program started by the client whose first window is awaited (0: none), and until when.
    pid_t starting = 0;
    std::chrono::steady_clock::time_point startingUntil;
};

// ---- The window manager's side of a mirror (window_manager.cpp). Display thread.

// The title the desktop shows for a kit window: its text, or its owner's title where the text
// is empty or only the kit's class name (which goes to WM_CLASS instead).
std::string ShownTitle(HWND hwnd);
// WM_CLASS (the kit's class name as the instance, the program's name as the class) and no
// decorations (_MOTIF_WM_HINTS): the skin draws the caption.
void SetDesktopHints(DisplayState& state, HWND hwnd, const Mirror& mirror);
// True when a window manager runs on the screen (_NET_SUPPORTING_WM_CHECK names a live window).
bool WindowManagerRunning(DisplayState& state);
// Adds or removes one _NET_WM_STATE flag ("_NET_WM_STATE_SKIP_TASKBAR", ...): asked of the
// window manager while the window is mapped under one, else written on the window.
void SetNetWmState(DisplayState& state, const Mirror& mirror, const char* flag, bool on);
// Minimises or restores the mirror as the kit window is: through the window manager when one
// runs; without one the window is unmapped (WM_STATE Iconic) and mapped again.
void ApplyWindowState(DisplayState& state, HWND hwnd, Mirror& mirror);
// The window manager minimised or restored the mirror: the kit window follows.
void FollowWindowManagerState(DisplayState& state, HWND hwnd, bool minimized);
// The window manager put the window at (x, y) (screen): the kit's window takes that place, so
// that the pointer's clicks, tips and menus are placed from where the window is.
void FollowWindowManagerMove(DisplayState& state, HWND hwnd, int x, int y);
// Keeps a window that has focus above the always-on-top ones (the panel never covers the
// window being worked in); gives it back its own layer when it loses focus.
void KeepAboveWhileActive(DisplayState& state, HWND hwnd, bool active);

// Applies the queued window events and presents fresh frames. Display thread.
void ApplyPending(DisplayState& state);
// Turns one SDL event into window messages. Display thread.
void HandleInput(DisplayState& state, const SDL_Event& event);
// Ends the pointer grab of a popup that is closing (no-op for others). Display thread.
void ReleaseGrab(DisplayState& state, HWND hwnd);
// Shows the cursor SetCursor last made current on every mirror (the X server draws it on the
// window under the pointer). Display thread.
void ApplyCursor(DisplayState& state, int cursorId);
// Shows the starting pointer (the arrow with the watch, in place of every other one) until a
// window of the program `pid` is shown, the program ends, or a bound passes. Display thread.
void BeginStartingPointer(DisplayState& state, pid_t pid);
// Ends the starting pointer when one of those has happened. Display thread, at every turn of
// its loop, which turns at least every kStartingPollMs while the pointer shows.
void CheckStartingProgram(DisplayState& state);
inline constexpr int kStartingPollMs = 50;
// Frees the cursors made by ApplyCursor. Display thread.
void FreeCursors(DisplayState& state);
// Serves the waiting clipboard calls through the X CLIPBOARD selection (SDL); `failAll` ends
// them unserved (the display thread is stopping). Display thread.
void ServeClipboard(Shared& shared, bool failAll);
// The win32 clipboard's backend that hands each call to the display thread and waits for it.
win32::ClipboardBackend MakeClipboardBackend(std::weak_ptr<Shared> shared);

}  // namespace display::internal
