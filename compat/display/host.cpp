// The display host: the window observer feeding the display thread, the display thread's loop,
// and the mirroring of kit windows as X11 windows (creation, place, title, hints, presenting).
#include "display/host.h"

#include <poll.h>
#include <stb/stb_image_write.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "diag/diag.h"
#include "display/status_notifier.h"
#include "folder_chooser.h"
#include "internal.h"
#include "win32/cursor.h"
#include "win32/desktop.h"
#include "win32/folder_picker.h"
#include "win32/shell.h"
#include "win32/tray.h"
#include "win32/utf16.h"
#include "win32/window.h"

namespace display {

namespace internal {

void Shared::WakeLocked() {
    if (!open || wakeFd < 0)
        return;
    const uint64_t one = 1;
    // A full counter already wakes the thread: nothing is lost when this write fails.
    [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
}

void Shared::Stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    WakeLocked();
}

namespace {

class Observer : public win32::WindowObserver {
public:
    explicit Observer(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void OnWindowEvent(HWND hwnd, win32::WindowEvent event) override {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->events.emplace_back(hwnd, event);
        m_shared->WakeLocked();
    }

    void OnWindowPainted(HWND hwnd, const uint32_t* pixels, int width, int height) override {
        // Children paint into their top-level window's canvas; only top-level frames show.
        if (GetParent(hwnd) != nullptr && (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD))
            return;
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        Frame& frame = m_shared->frames[hwnd];
        frame.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
        frame.width = width;
        frame.height = height;
        frame.fresh = true;
        m_shared->WakeLocked();
    }

private:
    std::shared_ptr<Shared> m_shared;
};

bool IsTopLevel(HWND hwnd) {
    return IsWindow(hwnd) && !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD);
}

// Menus and drop-downs: borderless tool windows kept on top, owned by the window they open from
// (an ownerless one, the updater's, is the window manager's to keep above, its boxes over it).
bool IsPopup(HWND hwnd) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    return (style & WS_POPUP) && (ex & WS_EX_TOOLWINDOW) && (ex & WS_EX_TOPMOST) &&
           !(ex & WS_EX_NOACTIVATE) && GetWindow(hwnd, GW_OWNER) != nullptr;
}

// Tooltips: like a popup, but never activated and never holding the pointer (a grab would take
// the pointer from the control the tip describes, and the tip would close at once).
bool IsToolTip(HWND hwnd) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    return (style & WS_POPUP) && (ex & WS_EX_TOOLWINDOW) && (ex & WS_EX_NOACTIVATE);
}

// What the display tells a mirror: pointer, keys, focus, exposure, its place and state.
constexpr long kMirrorEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                               PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                               KeyPressMask | KeyReleaseMask | FocusChangeMask |
                               StructureNotifyMask | PropertyChangeMask;

// Creates the hidden X11 window for a shown kit window with its window manager hints: no
// decorations (the skin draws its caption), on top for topmost windows, no taskbar entry for
// tool windows, override-redirect for popups and tips, and transient for its owner.
void CreateMirror(DisplayState& state, HWND hwnd) {
    auto* x = static_cast<Display*>(state.xdisplay);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    const auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    Mirror mirror;
    mirror.popup = IsPopup(hwnd);
    const bool tip = !mirror.popup && IsToolTip(hwnd);
    mirror.skipTaskbar = (ex & WS_EX_TOOLWINDOW) != 0;
    mirror.place = POINT{rect.left, rect.top};
    const auto width = static_cast<unsigned>(std::max<int>(rect.right - rect.left, 1));
    const auto height = static_cast<unsigned>(std::max<int>(rect.bottom - rect.top, 1));
    XSetWindowAttributes attributes{};
    attributes.override_redirect = mirror.popup || tip ? True : False;
    attributes.event_mask = kMirrorEvents;
    attributes.background_pixmap = None;  // the first frame is the first thing it shows
    attributes.cursor = state.cursor;
    unsigned long mask = CWOverrideRedirect | CWEventMask | CWBackPixmap;
    if (state.cursor != None)
        mask |= CWCursor;
    // A visual other than the root's needs its own colormap and a border pixel of its own.
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    if (state.colormap != 0) {
        attributes.colormap = state.colormap;
        attributes.border_pixel = 0;
        mask |= CWColormap | CWBorderPixel;
        depth = state.depth;
        visual = static_cast<Visual*>(state.visual);
    }
    const Window xid = XCreateWindow(x, DefaultRootWindow(x), rect.left, rect.top, width, height,
                                     0, depth, InputOutput, visual, mask, &attributes);
    if (xid == None)
        return;
    mirror.xid = static_cast<uint32_t>(xid);
    SetDesktopHints(state, hwnd, mirror, tip);
    const std::string title = ShownTitle(hwnd);
    SetTitle(state, mirror, title);
    if (ex & WS_EX_TOPMOST)
        SetNetWmState(state, mirror, "_NET_WM_STATE_ABOVE", true);
    if (mirror.skipTaskbar)
        SetNetWmState(state, mirror, "_NET_WM_STATE_SKIP_TASKBAR", true);
    const int alpha = win32::LayeredAlphaOf(hwnd);
    if (alpha >= 0 && alpha < 255)
        SetOpacity(state, mirror, alpha);
    const HWND owner = GetWindow(hwnd, GW_OWNER);
    auto ownerMirror = state.mirrors.find(owner);
    if (ownerMirror != state.mirrors.end() && ownerMirror->second.xid != 0)
        XSetTransientForHint(x, xid, ownerMirror->second.xid);
    CreateInputContext(state, hwnd, mirror);
    state.mirrors[hwnd] = mirror;
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    state.shared->titles[hwnd] = title;
}

void DestroyMirror(DisplayState& state, HWND hwnd) {
    ReleaseGrab(state, hwnd);
    if (state.dragging == hwnd)
        state.dragging = nullptr;
    if (state.sizing == hwnd)
        state.sizing = nullptr;
    if (state.dragging == nullptr && state.sizing == nullptr)
        state.holding = false;  // the server lets go of the pointer with the window
    if (state.keyWindow == hwnd)
        state.keyWindow = nullptr;
    if (state.focusAsked == hwnd)
        state.focusAsked = nullptr;
    if (state.pressed == hwnd)
        state.pressed = nullptr;
    if (state.lastPress.hwnd == hwnd)
        state.lastPress.hwnd = nullptr;
    auto it = state.mirrors.find(hwnd);
    if (it == state.mirrors.end())
        return;
    DestroyInputContext(it->second);
    if (it->second.xid != 0) {
        XDestroyWindow(static_cast<Display*>(state.xdisplay), it->second.xid);
        XFlush(static_cast<Display*>(state.xdisplay));
    }
    state.mirrors.erase(it);
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    state.shared->xwindows.erase(hwnd);
    state.shared->frames.erase(hwnd);
    state.shared->shown.erase(hwnd);
}

// The window is gone: nothing of it stays in what the observer and the display thread share
// (its frames painted before it was shown too): they hold the live windows, however many went.
void ForgetWindow(DisplayState& state, HWND hwnd) {
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    state.shared->frames.erase(hwnd);
    state.shared->titles.erase(hwnd);
    state.shared->presented.erase(hwnd);
}

// Holds the pointer for a popup: a click anywhere else comes to us, and closes it.
void GrabFor(DisplayState& state, HWND hwnd, const Mirror& mirror) {
    if (state.xdisplay == nullptr || mirror.xid == 0)
        return;
    auto* xdisplay = static_cast<Display*>(state.xdisplay);
    const int result = XGrabPointer(xdisplay, mirror.xid, True,
                                    ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                    GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XFlush(xdisplay);
    if (result == GrabSuccess) {
        state.grabbing = hwnd;
        state.holding = false;  // the popup's grab took the place of a press's
    }
}

// Presents `frame`, which then holds the buffer of the frame shown before it.
void Present(DisplayState& state, HWND hwnd, Mirror& mirror, Frame& frame) {
    if (!mirror.shown) {
        auto* x = static_cast<Display*>(state.xdisplay);
        XMapRaised(x, mirror.xid);
        mirror.shown = true;
        if (mirror.popup)
            GrabFor(state, hwnd, mirror);
        else if (!IsToolTip(hwnd) && !WindowManagerRunning(state))
            XSetInputFocus(x, mirror.xid, RevertToParent, CurrentTime);  // nobody else gives it
        else if (!IsToolTip(hwnd))
            mirror.activateOnceManaged = GetForegroundWindow() == hwnd;
        ApplyWindowState(state, hwnd, mirror);  // minimised before its first frame
    }
    if (!PutFrame(state, mirror, frame))
        return;
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    state.shared->xwindows[hwnd] = mirror.xid;
    ++state.shared->presented[hwnd];
    std::swap(state.shared->shown[hwnd], frame);
}

// Puts the mirror where the kit window is, at its size. A place not asked before is remembered
// until the server reports it, so that only the window manager's own moves are followed.
void Place(DisplayState& state, HWND hwnd, Mirror& mirror) {
    auto* x = static_cast<Display*>(state.xdisplay);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    const auto width = static_cast<unsigned>(std::max<int>(rect.right - rect.left, 1));
    const auto height = static_cast<unsigned>(std::max<int>(rect.bottom - rect.top, 1));
    if (mirror.place.x == rect.left && mirror.place.y == rect.top) {
        XResizeWindow(x, mirror.xid, width, height);
        return;
    }
    constexpr size_t kPlacesRemembered = 64;
    mirror.place = POINT{rect.left, rect.top};
    mirror.placesAsked.push_back(mirror.place);
    if (mirror.placesAsked.size() > kPlacesRemembered)
        mirror.placesAsked.pop_front();
    XMoveResizeWindow(x, mirror.xid, rect.left, rect.top, width, height);
}

void ApplyEvent(DisplayState& state, HWND hwnd, win32::WindowEvent event) {
    using win32::WindowEvent;
    auto it = state.mirrors.find(hwnd);
    Mirror* mirror = it == state.mirrors.end() ? nullptr : &it->second;
    switch (event) {
        case WindowEvent::kShown:
            if (mirror == nullptr && IsTopLevel(hwnd) && IsWindowVisible(hwnd)) {
                CreateMirror(state, hwnd);
                // The first frame shows the window: ask for it now.
                PostMessageW(hwnd, WM_PAINT, 0, 0);
            }
            return;
        case WindowEvent::kHidden:
        case WindowEvent::kDestroyed:
            // A hidden window is shown again through a new mirror and a new first frame.
            DestroyMirror(state, hwnd);
            if (event == WindowEvent::kDestroyed)
                ForgetWindow(state, hwnd);
            return;
        default:
            break;
    }
    if (mirror == nullptr || mirror->xid == 0)
        return;
    switch (event) {
        case WindowEvent::kMoved:
        case WindowEvent::kResized:
            Place(state, hwnd, *mirror);
            if (event == WindowEvent::kResized)
                PostMessageW(hwnd, WM_PAINT, 0, 0);
            return;
        case WindowEvent::kTitle: {
            const std::string title = ShownTitle(hwnd);
            SetTitle(state, *mirror, title);
            std::lock_guard<std::mutex> lock(state.shared->mutex);
            state.shared->titles[hwnd] = title;
            return;
        }
        case WindowEvent::kStyle: {
            const auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
            const bool above = (ex & WS_EX_TOPMOST) || mirror->aboveWhileActive;
            SetNetWmState(state, *mirror, "_NET_WM_STATE_ABOVE", above);
            // A tool window has no entry in the desktop's window list.
            if (mirror->skipTaskbar != ((ex & WS_EX_TOOLWINDOW) != 0)) {
                mirror->skipTaskbar = !mirror->skipTaskbar;
                SetNetWmState(state, *mirror, "_NET_WM_STATE_SKIP_TASKBAR", mirror->skipTaskbar);
            }
            return;
        }
        case WindowEvent::kState:
            ApplyWindowState(state, hwnd, *mirror);
            return;
        case WindowEvent::kAlpha: {
            const int alpha = win32::LayeredAlphaOf(hwnd);
            if (alpha >= 0)
                SetOpacity(state, *mirror, alpha);
            return;
        }
        default:
            return;
    }
}

}  // namespace

void ApplyPending(DisplayState& state) {
    std::deque<std::pair<HWND, win32::WindowEvent>> events;
    int cursorId = -1;
    pid_t started = 0;
    int startedBoundMs = 0;
    {
        std::lock_guard<std::mutex> lock(state.shared->mutex);
        events.swap(state.shared->events);
        std::swap(cursorId, state.shared->cursorPending);
        std::swap(started, state.shared->startedPending);
        startedBoundMs = state.shared->startedBoundMs;
    }
    for (const auto& [hwnd, event] : events)
        ApplyEvent(state, hwnd, event);
    MarkForegroundChoice(state);  // the program's last choice, after what it did before it
    if (cursorId >= 0)
        ApplyCursor(state, cursorId);
    if (started != 0)
        BeginStartingPointer(state, started, startedBoundMs);
    ServeClipboard(state, false);
    ApplyInputMethodSpots(state);
    // Fresh frames are swapped out under the lock (the painter gets the mirror's spare buffer
    // to paint its next frame into) and presented outside it.
    std::vector<std::pair<HWND, Frame>> fresh;
    {
        std::lock_guard<std::mutex> lock(state.shared->mutex);
        for (auto& [hwnd, frame] : state.shared->frames) {
            auto mirror = state.mirrors.find(hwnd);
            if (!frame.fresh || mirror == state.mirrors.end())
                continue;
            frame.fresh = false;
            fresh.emplace_back(hwnd, std::move(mirror->second.spare));
            std::swap(fresh.back().second, frame);
        }
    }
    for (auto& [hwnd, frame] : fresh) {
        Mirror& mirror = state.mirrors[hwnd];  // only the display thread removes mirrors
        if (mirror.xid != 0)
            Present(state, hwnd, mirror, frame);
        mirror.spare = std::move(frame);
    }
}

void ReleaseGrab(DisplayState& state, HWND hwnd) {
    if (state.grabbing != hwnd || hwnd == nullptr)
        return;
    state.grabbing = nullptr;
    if (state.xdisplay != nullptr) {
        XUngrabPointer(static_cast<Display*>(state.xdisplay), CurrentTime);
        XFlush(static_cast<Display*>(state.xdisplay));
    }
}

}  // namespace internal

class DisplayHost::Impl {
public:
    std::shared_ptr<internal::Shared> shared = std::make_shared<internal::Shared>();
    std::thread thread;
    std::atomic<bool> finished{false};  // the display thread has left Run, or is parked
    std::atomic<bool> parked{false};    // ... parked after a break (ParkAfterBreak)
    // The notification-area icon on the desktop's panel; null without a session bus.
    std::unique_ptr<StatusNotifierTray> tray;
    // The folder picker while the host runs.
    std::unique_ptr<internal::GtkFolderChooser> chooser;

    // The display thread: opens the display, reports whether it could, then serves the X
    // events and the observer's wake-ups until stopped.
    void Run(std::promise<std::string> opened) {
        RunDisplay(std::move(opened));
        finished.store(true, std::memory_order_release);
    }

private:
    void RunDisplay(std::promise<std::string> opened) {
        internal::DisplayState state;
        state.shared = shared;
        const std::string failure = internal::OpenConnection(state);
        if (!failure.empty()) {
            opened.set_value(failure);
            return;
        }
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            internal::CloseConnection(state);
            opened.set_value("cannot open the display: no wake-up descriptor");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->wakeFd = wake;
            shared->open = true;
        }
        internal::WindowManagerRunning(state);  // the kit learns whether one runs
        opened.set_value("");
        internal::ListenForInputMethodSpots(state);
        state.endAfterBreak = [this, &state, wake] { ParkAfterBreak(state, wake); };
        Loop(state, wake);
        state.endAfterBreak = nullptr;  // a break from here on: the host is ending anyway
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->open = false;
            shared->wakeFd = -1;
        }
        internal::ServeClipboard(state, true);  // no caller waits past the display
        internal::CloseConnection(state);
        close(wake);
    }

    // How long the loop may sleep: while the starting pointer shows it turns to look for the
    // program's window, and while a clipboard take waits it turns to end it at its bound.
    static int WaitBoundMs(const internal::DisplayState& state) {
        int bound = internal::ClipboardTakeWaitMs(state);
        if (state.starting != 0)
            bound = bound < 0 ? internal::kStartingPollMs
                              : std::min(bound, internal::kStartingPollMs);
        return bound;
    }

    bool Stopping() {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->stopping;
    }

    // Without a display: the program is told to end, and the thread waits for the host's stop
    // (the clipboard's callers are answered at once meanwhile).
    void WaitForStop(internal::DisplayState& state, int wake) {
        internal::ReportDisplayLost();
        for (;;) {
            internal::ServeClipboard(state, true);
            if (Stopping())
                return;
            pollfd fd{wake, POLLIN, 0};
            if (poll(&fd, 1, -1) > 0) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = read(wake, &count, sizeof count);
            }
        }
    }

    // The connection broke inside a wait of Xlib's own, endless once it is gone: the program is
    // told, the host's stop awaited, and the thread stays here (parked_threads.cpp).
    [[noreturn]] void ParkAfterBreak(internal::DisplayState& state, int wake) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the program's end is told elsewhere
        internal::InputMethodTurn(state, false);     // no server to wake any more
        WaitForStop(state, wake);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->open = false;
            shared->wakeFd = -1;
        }
        internal::ServeClipboard(state, true);
        close(wake);
        state.ximWaker.reset();  // its thread is joined: no input method to wake any more
        parked.store(true);
        finished.store(true, std::memory_order_release);
        internal::StayParkedUntilTheEnd();
    }

    void Loop(internal::DisplayState& state, int wake) {
        auto* x = static_cast<Display*>(state.xdisplay);
        for (;;) {
            internal::KeepBrokenConnectionHandler();
            internal::InputMethodTurn(state, true);
            for (;;) {
                state.readingEvents = true;
                const bool pending = XPending(x) > 0;
                XEvent event{};
                if (pending)
                    XNextEvent(x, &event);
                state.readingEvents = false;
                if (!pending)
                    break;
                internal::WatchWindowManager(state, event);
                // The input method takes what it needs first (the keys of a Compose sequence,
                // its own protocol's messages), but no key of a window it is off for.
                if (internal::FilteredByInputMethod(state, event))
                    continue;
                internal::HandleInput(state, event);
            }
            if (Stopping())
                return;
            if (state.lost) {
                WaitForStop(state, wake);
                return;
            }
            internal::ApplyPending(state);
            internal::OpenInputMethodOnceShown(state);
            internal::CheckStartingProgram(state);
            internal::ExpireClipboardTakes(state);
            XFlush(x);
            if (XQLength(x) > 0)
                continue;  // read while the pending work waited on the server
            internal::InputMethodTurn(state, false);
            pollfd fds[2] = {{ConnectionNumber(x), POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, WaitBoundMs(state)) > 0 && (fds[1].revents & POLLIN) != 0) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = read(wake, &count, sizeof count);
            }
        }
    }
};

namespace internal {
namespace {
// The running host, for an end of the program that cannot wait for the host's owner.
std::atomic<DisplayHost::Impl*> g_running{nullptr};
}  // namespace

void StopDisplayThreadForEnd() {
    DisplayHost::Impl* impl = g_running.load();
    if (impl == nullptr)
        return;
    impl->shared->Stop();
    // Bounded: the display thread may be in a send to the thread that waits here.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!impl->finished.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace internal

std::unique_ptr<DisplayHost> DisplayHost::Start(const std::string& display, std::string* error) {
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    UseUtf8CharacterLocale();
    return Open(error);
}

std::future<DisplayHostStart> DisplayHost::StartInBackground(const std::string& display) {
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    UseUtf8CharacterLocale();
    return std::async(std::launch::async, [] {
        DisplayHostStart result;
        result.host = Open(&result.error);
        return result;
    });
}

std::unique_ptr<DisplayHost> DisplayHost::Open(std::string* error) {
    auto impl = std::make_unique<Impl>();
    std::promise<std::string> opened;
    std::future<std::string> result = opened.get_future();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw, p = std::move(opened)]() mutable { raw->Run(std::move(p)); });
    const std::string failure = result.get();
    if (!failure.empty()) {
        impl->thread.join();
        if (error != nullptr)
            *error = failure;
        return nullptr;
    }
    win32::SetWindowObserver(std::make_shared<internal::Observer>(impl->shared));
    std::weak_ptr<internal::Shared> weak = impl->shared;
    win32::SetCursorObserver([weak](WORD id) {
        if (auto shared = weak.lock()) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->cursorPending = id;
            shared->WakeLocked();
        }
    });
    // A program the client starts has the starting pointer until its window shows; the
    // desktop's opener until it ends or what it started shows a window, within its own bound.
    win32::SetProgramStartObserver([weak](pid_t pid, int boundMs) {
        if (auto shared = weak.lock()) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->startedPending = pid;
            shared->startedBoundMs = boundMs;
            shared->WakeLocked();
        }
    });
    {
        // The cursor the kit made current before the display opened shows from the start
        // (unless a newer one was reported already).
        std::lock_guard<std::mutex> lock(impl->shared->mutex);
        if (impl->shared->cursorPending < 0) {
            impl->shared->cursorPending = win32::CursorIdOf(GetCursor());
            impl->shared->WakeLocked();
        }
    }
    // Copy and paste reach the desktop's clipboard while the host runs.
    win32::SetClipboardBackend(internal::MakeClipboardBackend(impl->shared));
    // Folders are chosen in the desktop's own dialog, over the window that asks.
    impl->chooser = std::make_unique<internal::GtkFolderChooser>([weak](HWND hwnd) -> uint32_t {
        auto shared = weak.lock();
        if (!shared)
            return 0;
        std::lock_guard<std::mutex> lock(shared->mutex);
        auto it = shared->xwindows.find(hwnd);
        return it == shared->xwindows.end() ? 0 : it->second;
    });
    win32::SetDesktopFolderPicker(impl->chooser.get());
    internal::g_running.store(impl.get());
    // A desktop without a session bus (or one that cannot be reached) keeps the tray model
    // alone; until the desktop's panel takes the icon there is no tray to bring a window back from.
    win32::SetDesktopTrayAvailable(false);
    std::string trayError;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus != nullptr && *bus != '\0') {
        impl->tray = StatusNotifierTray::Start(bus, &trayError);
        if (impl->tray == nullptr)
            diag::Reportf("display", "no tray icon on the panel: %s", trayError.c_str());
    }
    return std::unique_ptr<DisplayHost>(new DisplayHost(std::move(impl)));
}

DisplayHost::DisplayHost(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

DisplayHost::~DisplayHost() {
    internal::g_running.store(nullptr);
    m_impl->tray.reset();
    win32::SetDesktopTrayAvailable(true);  // the model alone again
    win32::SetDesktopFolderPicker(nullptr);
    win32::SetClipboardBackend({});  // back to the in-process clipboard
    win32::SetProgramStartObserver(nullptr);
    win32::SetCursorObserver(nullptr);
    win32::SetWindowObserver(nullptr);
    m_impl->shared->Stop();
    // The display thread may be inside a send to this thread's windows (a hit test, a caption
    // drag's move): sent messages are served until it is out, so that joining cannot deadlock.
    MSG msg;
    while (!m_impl->finished.load(std::memory_order_acquire)) {
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::yield();
    }
    if (m_impl->parked.load())
        internal::KeepParkedThread(std::move(m_impl->thread));
    else
        m_impl->thread.join();
    win32::SetDesktopWindowManagerPresent(true);  // the model alone again
}

uint32_t DisplayHost::XWindowOf(HWND hwnd) const {
    std::lock_guard<std::mutex> lock(m_impl->shared->mutex);
    auto it = m_impl->shared->xwindows.find(hwnd);
    return it == m_impl->shared->xwindows.end() ? 0 : it->second;
}

uint64_t DisplayHost::FramesPresented(HWND hwnd) const {
    std::lock_guard<std::mutex> lock(m_impl->shared->mutex);
    auto it = m_impl->shared->presented.find(hwnd);
    return it == m_impl->shared->presented.end() ? 0 : it->second;
}

std::string DisplayHost::TitleOf(HWND hwnd) const {
    std::lock_guard<std::mutex> lock(m_impl->shared->mutex);
    auto it = m_impl->shared->titles.find(hwnd);
    return it == m_impl->shared->titles.end() ? std::string() : it->second;
}

size_t DisplayHost::WindowsKnownForTesting() const {
    std::lock_guard<std::mutex> lock(m_impl->shared->mutex);
    std::set<HWND> known;
    const auto add = [&known](const auto& byWindow) {
        for (const auto& entry : byWindow)
            known.insert(entry.first);
    };
    const internal::Shared& shared = *m_impl->shared;
    add(shared.titles);
    add(shared.presented);
    add(shared.frames);
    add(shared.shown);
    add(shared.xwindows);
    return known.size();
}

bool DisplayHost::SaveScreenshotPng(HWND hwnd, const std::string& path) const {
    internal::Frame frame;
    {
        std::lock_guard<std::mutex> lock(m_impl->shared->mutex);
        auto it = m_impl->shared->shown.find(hwnd);
        if (it == m_impl->shared->shown.end())
            return false;
        frame = it->second;
    }
    // Premultiplied BGRA to the RGB an opaque window shows.
    std::vector<unsigned char> rgb(static_cast<size_t>(frame.width) * frame.height * 3);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        rgb[i * 3] = static_cast<unsigned char>(frame.pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<unsigned char>(frame.pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<unsigned char>(frame.pixels[i]);
    }
    return stbi_write_png(path.c_str(), frame.width, frame.height, 3, rgb.data(),
                          frame.width * 3) != 0;
}

}  // namespace display
