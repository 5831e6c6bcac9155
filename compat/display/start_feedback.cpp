// The starting pointer: while a program the client started has not shown a window yet, the
// pointer over the client's windows shows that something is happening (the arrow with the watch),
// as a desktop does for a program it starts. It ends when a viewable top-level window of that
// process or of one it started appears (_NET_WM_PID: the desktop's opener starts the viewer as
// its child), when the process has ended (a second start that handed its work to a running
// one, an opener that has opened or failed), or after a bound.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <errno.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "internal.h"

namespace display::internal {

// Up to which a program's first window is waited for; a desktop gives up after this too.
std::atomic<int64_t> g_startingBoundMs{5000};

namespace {

// The items of a 32-bit list property of `window` (window ids, cardinals); empty without it.
std::vector<unsigned long> LongsOf(Display* x, Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(x, window, property, 0, 4096, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && actual == type && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr)
        XFree(data);
    return values;
}

// Whether process `process` is `pid` or started by it (its parent, or a parent's parent...).
bool ProcessOrDescendant(pid_t process, pid_t pid) {
    for (int depth = 0; depth < 4 && process > 1; ++depth) {  // itself and three generations under it
        if (process == pid)
            return true;
        // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
        std::ifstream in("/proc/" + std::to_string(process) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        char state = 0;
        long parent = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2)
            return false;
        process = static_cast<pid_t>(parent);
    }
    return false;
}

// Whether a viewable top-level window of process `pid` or of a process it started is on the
// screen: among the window manager's clients, or the root's children where no window manager
// keeps that list.
bool WindowOfProcessShown(Display* x, pid_t pid) {
    const Window root = DefaultRootWindow(x);
    std::vector<unsigned long> windows =
        LongsOf(x, root, XInternAtom(x, "_NET_CLIENT_LIST", False), XA_WINDOW);
    if (windows.empty()) {
        Window rootOut = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, root, &rootOut, &parent, &children, &count) != 0 && children != nullptr) {
            windows.assign(children, children + count);
            XFree(children);
        }
    }
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    for (const unsigned long window : windows) {
        const std::vector<unsigned long> owner = LongsOf(x, window, pidAtom, XA_CARDINAL);
        XWindowAttributes attributes;
        if (owner.size() == 1 && ProcessOrDescendant(static_cast<pid_t>(owner[0]), pid) &&
            XGetWindowAttributes(x, window, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            return true;
        }
    }
    return false;
}

bool ProcessGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void BeginStartingPointer(DisplayState& state, pid_t pid, int boundMs) {
    state.starting = pid;
    const std::chrono::milliseconds bound(
        boundMs > 0 ? boundMs : g_startingBoundMs.load(std::memory_order_relaxed));
    state.startingUntil = std::chrono::steady_clock::now() + bound;
    ApplyCursor(state, state.cursorId);
}

void CheckStartingProgram(DisplayState& state) {
    if (state.starting == 0)
        return;
    bool over = std::chrono::steady_clock::now() >= state.startingUntil ||
                ProcessGone(state.starting);
    if (!over && state.xdisplay != nullptr) {
        auto* x = static_cast<Display*>(state.xdisplay);
        // The window may go while it is read: its errors are the expected kind, marked as
        // such for the program's one handler (a toolkit's thread swaps the process's handler
        // for its own traps: swapping it here too would let one side put back the other's).
        BeginExpectedErrors(state);
        over = WindowOfProcessShown(x, state.starting);
        EndExpectedErrors(state);
    }
    if (!over)
        return;
    state.starting = 0;
    ApplyCursor(state, state.cursorId);
}

}  // namespace display::internal

namespace display {

void DisplayHost::SetStartingPointerBoundForTesting(std::chrono::milliseconds bound) {
    internal::g_startingBoundMs.store(bound.count(), std::memory_order_relaxed);
}

}  // namespace display
