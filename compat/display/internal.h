// Internal to compat/display: the state the window observer (any thread) shares with the display
// thread, and the display thread's own records of the X11 windows it keeps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/host.h"
#include "input_clock.h"
#include "win32/clipboard.h"
#include "win32/window_observer.h"

namespace display::internal {

class InputMethodWaker;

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
    bool open = false;  // the display thread's wake-up descriptor takes wake-ups
    int wakeFd = -1;    // eventfd the display thread polls beside the X connection
    bool stopping = false;
    std::deque<std::shared_ptr<ClipboardRequest>> clipboard;  // waiting for the display thread
    std::condition_variable clipboardServed;                  // a request became done
    int cursorPending = -1;  // the IDC_ id SetCursor last made current (0 hidden), -1 when applied
    pid_t startedPending = 0;  // a program just started whose window is awaited, 0 when none
    int startedBoundMs = 0;    // how long it may be awaited (0: the display's own bound)
    std::map<HWND, POINT> spotsPending;  // carets moved (the input method's spot), by window
    std::set<HWND> inputMethodsSwitched;  // windows whose input method was turned off or on

    // Wakes the display thread when it runs. mutex held by the caller.
    void WakeLocked();
    // Asks the display thread to stop (and wakes it). Takes the mutex.
    void Stop();
};

// One X11 window mirroring a kit window. Display thread only.
struct Mirror {
    uint32_t xid = 0;
    void* ic = nullptr;  // the input method's context for the window (XIC), null without one
    // The program turned the window's input method off (a focused password field) while a
    // server's is open: the context keeps no focus and the window's keys go past the server.
    bool inputMethodOff = false;
    // The place last asked of the X server, and the places asked whose ConfigureNotify has not
    // come back yet: any other place reported is the window manager's.
    POINT place{0, 0};
    std::deque<POINT> placesAsked;
    bool wmHidden = false;  // _NET_WM_STATE_HIDDEN or WM_STATE Iconic, as last read
    bool shown = false;
    bool popup = false;  // a menu or drop-down: override-redirect, pointer grabbed while shown
    bool skipTaskbar = false;  // a tool window: no entry in the desktop's window list
    bool iconic = false;  // minimised on the display (by the kit or by the window manager)
    bool aboveWhileActive = false;  // kept above the always-on-top windows while it has focus
    bool activateOnceManaged = false;  // shown in front: activated when the window manager has it
    // The buffer the painter gets back when its next frame is taken: frames rotate between the
    // painter's, the one shown and this one, so a frame is copied once (out of the kit's canvas).
    Frame spare;
};

// The display thread's state. Display thread only, except `shared`.
struct DisplayState {
    std::shared_ptr<Shared> shared;
    std::map<HWND, Mirror> mirrors;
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
    // the tick it was given at (InputClock) and its place on the screen.
    struct {
        HWND hwnd = nullptr;
        DWORD tick = 0;
        POINT screen{0, 0};
    } lastPress;
    HWND keyWindow = nullptr;  // the last window clicked or focused: keys without a focus go there
    HWND focusAsked = nullptr;  // clicked, its focus asked of the server and not reported yet
    // The choices of the window in front (win32::ForegroundChoices) accounted for, and the serial
    // of the request that marks the latest among the display's requests: a focus the server
    // reports for an older request never takes the front from it (MarkForegroundChoice).
    uint64_t choicesSeen = 0;
    unsigned long choiceSerial = 0;
    void* xdisplay = nullptr;  // the display thread's X connection (Display*)
    // What the mirrors are made and drawn with, chosen as the connection opens: the visual
    // (Visual*) and its depth, its colormap where it is not the screen's default (else 0), and
    // the graphics context for that depth (GC).
    void* visual = nullptr;
    int depth = 0;
    unsigned long colormap = 0;
    void* gc = nullptr;
    void* xim = nullptr;       // the X input method (XIM), null without one
    bool ximServer = false;    // `xim` is an input method server's (else Xlib's own compose)
    bool ximAwaited = false;   // a server's start is watched for (instantiate callback)
    bool ximGone = false;      // the server went away: Xlib's own taken at the next turn
    void* ximFontSet = nullptr;  // the font set of over-the-spot contexts (XFontSet)
    bool ximOpened = false;      // the input method was opened (after the first frame)
    // While a server is named: wakes one that keeps a turn of the loop waiting on it.
    std::shared_ptr<InputMethodWaker> ximWaker;
    // The caret told per window (client coordinates), and the context last placed there.
    std::map<HWND, std::pair<POINT, void*>> spots;
    bool lost = false;         // the X server went away: the connection is unusable
    // The loop is reading the connection's events: a break met there returns to the loop.
    bool readingEvents = false;
    // What a break met anywhere else runs (inside a wait of Xlib's own, such as an input
    // method's answer, which would go on forever on the broken connection): never returns.
    std::function<void()> endAfterBreak;
    uint32_t wmCheckWindow = 0;  // the window the root's _NET_SUPPORTING_WM_CHECK named last
    bool wmRunning = false;      // a window manager ran when last looked at (WindowManagerRunning)
    std::map<std::string, unsigned long> atoms;  // interned so far, by name
    std::map<int, unsigned long> cursors;  // X cursors made so far, by font shape (-1: hidden)
    unsigned long cursor = 0;  // the X cursor every mirror shows (0: the server's default)
    // The CLIPBOARD selection: the hidden window that owns it and takes the answers of other
    // owners, the text we serve while we own it, and the takes waiting for an owner's answer.
    // Every take has a property of its own (cycled through a few names) and the X server time
    // it asked at: an answer naming another property or time is a late one, never pasted.
    uint32_t selectionWindow = 0;
    std::optional<std::string> clipboardText;
    unsigned long ownedSince = 0;  // the X server time our ownership of CLIPBOARD began
    // A take ends with its answer, at its bounds (a second without a word from the owner, a
    // little less than its callers wait in all), or when a new paste or a new owner comes;
    // its property is then deleted once and nothing the owner writes there later is answered.
    std::vector<std::shared_ptr<ClipboardRequest>> takes;
    std::chrono::steady_clock::time_point takesUntil;  // the nearer of the two bounds
    std::chrono::steady_clock::time_point takeWholeUntil;  // the whole take's bound
    bool takeAsString = false;  // the owner refused UTF8_STRING: asked again for STRING
    unsigned long takeOwner = 0;     // the owner (X window) the waiting takes asked
    unsigned long takeProperty = 0;  // where the owner is to answer the waiting takes
    bool takePropertyHeld = false;   // the owner may have written there since we last deleted
    unsigned long takeTime = 0;      // the X server time the owner was asked at
    unsigned takeSerial = 0;         // picks the next take's property
    // The ended takes' properties (a bit by name) that the owner's next write there deletes.
    unsigned takeLateDeletions = 0;
    bool takeInParts = false;        // the answer comes in parts (INCR) into takeProperty
    std::string takeParts;           // the parts so far, up to the paste's bound
    // The X server time of the last key or button event the server stamped (0 after a sent one),
    // and whether a clipboard call has been given it already (a call without a fresh one asks
    // the server for the time).
    unsigned long inputTime = 0;
    bool inputTimeUsed = true;
    // When each input was given, in the program's ticks, from the X server's time of it.
    InputClock inputClock;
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
// Also _NET_WM_PID, WM_DELETE_WINDOW, the window type (a popup menu, a tooltip `tip`, a
// normal window), the input hint and the place the program chose.
void SetDesktopHints(DisplayState& state, HWND hwnd, const Mirror& mirror, bool tip);
// The title as _NET_WM_NAME (UTF-8) and WM_NAME.
void SetTitle(DisplayState& state, const Mirror& mirror, const std::string& title);
// The window's opacity for a compositor (_NET_WM_WINDOW_OPACITY), 0-255; 255 removes it.
void SetOpacity(DisplayState& state, const Mirror& mirror, int alpha);
// True when a window manager runs on the screen (_NET_SUPPORTING_WM_CHECK names a window that
// names itself, as EWMH says); the kit is told (win32::DesktopWindowManagerPresent).
bool WindowManagerRunning(DisplayState& state);
// The program showed `mirror`, its window in front, under a window manager, which now manages it
// (its WM_STATE came); while no window has the keyboard (the server's focus is nobody's, or the
// window manager's own) the window manager is asked to activate it (_NET_ACTIVE_WINDOW from an
// application), as a desktop gives a program's first window the keys. Some window managers give
// no focus to a new always-on-top tool window of their own accord, and the keys typed then went
// nowhere. A focus someone holds, ours or another program's, is left to the window manager.
void ActivateWhileNobodyHasTheKeys(DisplayState& state, const Mirror& mirror);
// Asks again when the root's check property or the check window changed (a window manager
// started or ended). Display thread, for every event.
void WatchWindowManager(DisplayState& state, const union _XEvent& event);
// Adds or removes one _NET_WM_STATE flag ("_NET_WM_STATE_SKIP_TASKBAR", ...): asked of the
// window manager while the window is mapped under one, else written on the window.
void SetNetWmState(DisplayState& state, const Mirror& mirror, const char* flag, bool on);
// Minimises or restores the mirror as the kit window is: through the window manager when one
// runs; without one the window is unmapped (WM_STATE Iconic) and mapped again.
void ApplyWindowState(DisplayState& state, HWND hwnd, Mirror& mirror);
// The window manager minimised or restored the mirror: the kit window follows.
void FollowWindowManagerState(DisplayState& state, HWND hwnd, bool minimized);
// The window's _NET_WM_STATE or WM_STATE changed: a minimise or restore by the window manager
// (or the desktop's window list) is followed.
void FollowStateProperties(DisplayState& state, HWND hwnd, Mirror& mirror);
// The window manager put the window at (x, y) (screen): the kit's window takes that place, so
// that the pointer's clicks, tips and menus are placed from where the window is.
void FollowWindowManagerMove(DisplayState& state, HWND hwnd, int x, int y);
// Keeps a window that has focus above the always-on-top ones (the panel never covers the
// window being worked in); gives it back its own layer when it loses focus.
void KeepAboveWhileActive(DisplayState& state, HWND hwnd, bool active);
// A mirror took the focus: where the mirrors have a colormap of their own (a screen whose
// default visual is not true colour, such as an 8-bit indexed one) and no window manager runs
// to install it (ICCCM 4.1.8), it is installed, else the window shows in wrong colours.
void InstallColormapWithFocus(DisplayState& state);

// Applies the queued window events and presents fresh frames. Display thread.
void ApplyPending(DisplayState& state);
// ---- The X connection (xconnection.cpp). Display thread.

// Opens the display named by DISPLAY with the clipboard's window; the reason when it cannot.
std::string OpenConnection(DisplayState& state);
// Keeps the carets the kit's edits tell, and the windows whose input method the program turns
// off or on, for the input method's contexts. Before the loop.
void ListenForInputMethodSpots(DisplayState& state);
// Opens the X input method (its Compose table parsed or mapped from the cache) once a window
// has shown its first frame: nothing can be typed before, and the first window shows without
// waiting for it. An input method server started later, or restarted, is taken up in its place
// (every window's context made again); one that goes away leaves Xlib's own until it comes
// back. At every turn of the loop.
void OpenInputMethodOnceShown(DisplayState& state);
// Frees the contexts' font set and the input method, and stops watching for a server.
void CloseInputMethod(DisplayState& state);
// Places each window's preedit (over-the-spot: the candidate window) at the caret its focused
// edit last told, turns windows' server contexts off or on as the program said, and opens
// Xlib's own input method after a server went away. Display thread, at every turn of its loop.
void ApplyInputMethodSpots(DisplayState& state);
// A turn of the display thread's loop begins (`inside`) or ends, the thread then waiting on its
// descriptors: a server that keeps a turn waiting longer than a moment is woken.
void InputMethodTurn(DisplayState& state, bool inside);
// Frees the mirrors, cursors, input method and windows, and closes the connection.
void CloseConnection(DisplayState& state);
// The X server went away: the program is told to end (once). Display thread.
void ReportDisplayLost();
// Stops the display thread, within a bound (2 s), for an end of the program that cannot wait
// for the host's owner (the UI thread met the break in a toolkit). Any thread but the display
// thread.
void StopDisplayThreadForEnd();
// Puts the host's handler of a broken connection back where a toolkit started later (the web
// view's, the folder dialog's) replaced it with one that ends the process at once, from
// whichever thread met the break. Display thread, at every turn of its loop.
void KeepBrokenConnectionHandler();

// ---- Display threads parked after a break (parked_threads.cpp).

// The parked display thread: waits for the program's end (when the program ends its threads),
// then ends the thread where it stands, inside Xlib's break handler (its frames are unwound; the
// broken connection is not touched again). Display thread.
[[noreturn]] void StayParkedUntilTheEnd();
// Keeps the std::thread of a parked display thread whose host is destroyed, for the program's
// end to join. Any thread.
void KeepParkedThread(std::thread thread);
// A toolkit started in the program (the folder dialog's GTK) opened `xdisplay` (Display*): a
// break of it tells the program to end instead of Xlib's ending it on the toolkit's thread,
// and the program's handlers of X errors and breaks are in place again. Right after the
// toolkit's start, on its thread.
void AdoptToolkitConnection(void* xdisplay);
// The errors of the display thread's requests from Begin to End are the expected kind
// (windows of other programs going meanwhile): not told. End waits for their answers. The
// process's error handler is never swapped for it. Display thread.
void BeginExpectedErrors(DisplayState& state);
void EndExpectedErrors(DisplayState& state);
// Reports the screen's size and the window manager's work area to the kit.
void UpdateScreenMetrics(DisplayState& state);
// Hands an event to the input method first (the keys of a Compose sequence or a composition,
// its protocol's messages); true when it took the event. The keys of a window whose server
// context is off never reach the server. Display thread, for every event.
bool FilteredByInputMethod(DisplayState& state, union _XEvent& event);
// The text a key press types (UTF-8): through the window's input method context, or from the
// key alone without one or with its server context off. Empty for keys that type nothing.
std::string TypedText(const Mirror* mirror, const union _XEvent& event);
// The atom of `name`, interned once per connection. Display thread.
unsigned long AtomOf(DisplayState& state, const char* name);
// Turns one X event into window messages. Display thread.
void HandleInput(DisplayState& state, const union _XEvent& event);
// Marks a choice of the window in front made since the last look (the program's
// SetForegroundWindow) with a request of the display's own: the focus changes the server reports
// for older requests (a click's, a window manager's answer to it) never take the front from it.
// Display thread, at every turn of its loop.
void MarkForegroundChoice(DisplayState& state);
// The kit window of a mirror's X11 window, null for any other window.
HWND WindowOfXid(const DisplayState& state, unsigned long xid);
// Makes the input method's context for a new mirror (of `hwnd`, whose input method may be off),
// frees it with the mirror, and moves its focus with the window's (never to a context that is
// off). Display thread.
void CreateInputContext(DisplayState& state, HWND hwnd, Mirror& mirror);
void DestroyInputContext(Mirror& mirror);
void FocusInputContext(Mirror& mirror, bool focused);
// Ends the pointer grab of a popup that is closing (no-op for others). Display thread.
void ReleaseGrab(DisplayState& state, HWND hwnd);
// Shows the cursor SetCursor last made current on every mirror (the X server draws it on the
// window under the pointer). Display thread.
void ApplyCursor(DisplayState& state, int cursorId);
// Shows the starting pointer (the arrow with the watch, in place of every other one) until a
// window of the program `pid` or of a process it started is shown, the program ends, or
// `boundMs` passes (0: the display's own bound for a program's first window). Display thread.
void BeginStartingPointer(DisplayState& state, pid_t pid, int boundMs);
// Ends the starting pointer when one of those has happened. Display thread, at every turn of
// its loop, which turns at least every kStartingPollMs while the pointer shows.
void CheckStartingProgram(DisplayState& state);
inline constexpr int kStartingPollMs = 50;
// Sends `frame`'s pixels to the mirror's X11 window (converted where the visual's layout is not
// the canvas's); false when there is no window, visual or image to send. Display thread.
bool PutFrame(DisplayState& state, const Mirror& mirror, const Frame& frame);
// Frees the cursors made by ApplyCursor. Display thread.
void FreeCursors(DisplayState& state);
// Serves the waiting clipboard calls through the X CLIPBOARD selection; `failAll` ends them
// unserved (the display thread is stopping). Display thread.
void ServeClipboard(DisplayState& state, bool failAll);
// The selection events: another program asking for our text (SelectionRequest), taking the
// selection from us (SelectionClear), answering our take (SelectionNotify), or writing on the
// clipboard's window (PropertyNotify: the parts of an answer in parts). Display thread.
void HandleSelectionEvent(DisplayState& state, const union _XEvent& event);
// Ends the takes whose owner has not answered in time. Display thread.
void ExpireClipboardTakes(DisplayState& state);
// How long the loop may sleep before a take's bound passes; -1 when no take waits.
int ClipboardTakeWaitMs(const DisplayState& state);
// The win32 clipboard's backend that hands each call to the display thread and waits for it.
win32::ClipboardBackend MakeClipboardBackend(std::weak_ptr<Shared> shared);

}  // namespace display::internal
