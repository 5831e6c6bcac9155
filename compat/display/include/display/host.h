// The desktop host: where the kit's windows appear. Headless, they live only as canvases in
// memory (tests, machines without a display); on a display, a DisplayHost mirrors every visible
// top-level window as an X11 window (through Xlib), presents each finished paint there and turns
// the display's mouse, wheel, keyboard and input-method text into the window messages the kit
// already takes. ChooseHost* run on any thread; a DisplayHost is started and stopped by one
// thread (the program's UI thread) and runs its own display thread in between.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "win32/types.h"

namespace display {

enum class HostKind { kHeadless, kDisplay };

// kDisplay when an X display is named (DISPLAY) or a Wayland one is (WAYLAND_DISPLAY, served
// through XWayland), unless `headless` is "1" (OXLA_HEADLESS, for tests and scripts). Null
// arguments count as unset.
HostKind ChooseHost(const char* display, const char* wayland, const char* headless);
// The same from the process's environment.
HostKind ChooseHostFromEnvironment();

// Makes the process's character locale (LC_CTYPE alone: numbers keep the C locale's point) a
// UTF-8 one, which the X input method opens in and reads at each of its calls: the
// environment's when it names an installed UTF-8 locale, else C.UTF-8 (also put in the
// environment's LC_CTYPE, for the programs this one starts). Keeps a UTF-8 one the process has
// already. Only while no other thread runs (the program's start, before the display host):
// every thread's character conversions read the locale this changes, and changing it under them
// is a data race. Idempotent.
void UseUtf8CharacterLocale();

class DisplayHost;

// What opening a display in the background gives: the host, or null and the reason.
struct DisplayHostStart {
    std::unique_ptr<DisplayHost> host;
    std::string error;
};

class DisplayHost {
public:
    // Opens the display named by DISPLAY (or `display` when not empty), starts the display
    // thread and installs the window observer (UseUtf8CharacterLocale first: a program whose
    // other threads already run calls that at its start); with a session bus (DBUS_SESSION_BUS_ADDRESS)
    // the notification-area icon also shows on the desktop's panel (status_notifier.h). Null,
    // with the reason in *error, when the display cannot be opened. One host per process.
    static std::unique_ptr<DisplayHost> Start(const std::string& display, std::string* error);
    // The same, with the display opened on a thread of its own while the caller goes on (the
    // process's environment and character locale are set here, on the calling thread, as by
    // Start). Windows
    // shown before the result is taken are not mirrored: take it before the first one. The
    // host is stopped by the thread that will own it, as one from Start.
    static std::future<DisplayHostStart> StartInBackground(const std::string& display);
    // Removes the observer, closes every X11 window and stops the display thread.
    ~DisplayHost();
    DisplayHost(const DisplayHost&) = delete;
    DisplayHost& operator=(const DisplayHost&) = delete;

    // The X11 window mirroring hwnd, 0 while it has none (hidden, child, not yet presented).
    // Any thread.
    uint32_t XWindowOf(HWND hwnd) const;
    // Frames presented for hwnd so far. Any thread.
    uint64_t FramesPresented(HWND hwnd) const;
    // The window's title as the display was last told it (UTF-8). Any thread.
    std::string TitleOf(HWND hwnd) const;
    // How many windows the host keeps any record of (titles, frame counts, frames): the live
    // ones at most. Any thread.
    size_t WindowsKnownForTesting() const;
    // Writes the last frame presented for hwnd (what its X11 window shows) as a PNG file; false
    // when nothing was presented yet or the file cannot be written. Any thread.
    bool SaveScreenshotPng(HWND hwnd, const std::string& path) const;

    // What ends the program when the X server went away under a toolkit's connection (the
    // folder dialog's or the web view's GTK, on the UI thread), which cannot go on from there:
    // called on that thread after the display thread has stopped, and must not return (it
    // ends the process; without one the process ends with status 1). Any thread.
    static void SetEndAfterToolkitBreak(void (*end)());

    // How long the starting pointer waits for a started program's window (5 s); tests that
    // run slowly lengthen it, or shorten it to see it pass. Any thread.
    static void SetStartingPointerBoundForTesting(std::chrono::milliseconds bound);
    // What the display thread does when the X server goes away (the desktop session ended):
    // raises SIGHUP, which a program ends on as on a hung-up terminal. A program that tells the
    // cause installs its own (which ends the program in its own way); null restores the
    // default. Any thread.
    static void SetDisplayLostAction(void (*action)());
    // The same, for tests that record it instead.
    static void SetDisplayLostActionForTesting(void (*action)());

    // The clock by which the X error log tells a few errors a minute; null restores the
    // steady clock (and forgets the minute counted so far). Any thread.
    static void SetErrorLogClockForTesting(std::chrono::steady_clock::time_point (*now)());

    // The clock by which a paste gives up on the clipboard's owner (a second without a word,
    // 2.5 s in all); null restores the steady clock. Tests hold it still so that only the
    // owner's doings end a paste. Any thread.
    static void SetClipboardClockForTesting(std::chrono::steady_clock::time_point (*now)());

    // Runs `step` on the display thread each time it has watched the window manager's check
    // window (the one the root's _NET_SUPPORTING_WM_CHECK names) and is about to read that
    // window's own property, with the window's id: a test acts as another client there. Null
    // removes it. Any thread.
    static void SetWindowManagerCheckStepForTesting(void (*step)(unsigned long checkWindow));

    // Runs `step` on the display thread each time the server reports that one of the host's
    // X11 windows took the focus, before the host follows it, with the window's id: a test holds
    // the report back there while the program goes on. Null removes it. Any thread.
    static void SetFocusStepForTesting(void (*step)(unsigned long window));

    class Impl;

private:
    explicit DisplayHost(std::unique_ptr<Impl> impl);
    // Opens the display named by the environment (the locale already set).
    static std::unique_ptr<DisplayHost> Open(std::string* error);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace display
