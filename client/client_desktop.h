// Where the program's windows appear: on the user's display when there is one (DISPLAY, or a
// Wayland display through XWayland), headless otherwise or with OXLA_HEADLESS=1. On a display
// it also watches the sign-in window's first presented frame: it prints how long start-up took
// and, when OXLA_SIGNIN_SCREENSHOT names a file, saves that frame there as a PNG. Made and
// ended on the UI thread; the watch runs on a thread of its own that only reads the host.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "display/host.h"
#include "win32/types.h"

class ClientDesktop {
public:
    explicit ClientDesktop(std::chrono::steady_clock::time_point started);
    // Joins the watch and closes the display (its windows go with it).
    ~ClientDesktop();
    ClientDesktop(const ClientDesktop&) = delete;
    ClientDesktop& operator=(const ClientDesktop&) = delete;

    // Begins opening the display when the environment names one; it opens while start-up goes
    // on. Headless, says so at once.
    void Start();
    // Takes the opened display (waits for it) and prints where the windows appear; before the
    // first window is shown. A display that cannot be opened leaves the program headless, with
    // the reason printed. Once; later calls do nothing.
    void AwaitDisplay();
    bool OnDisplay() const { return m_host != nullptr; }
    // Starts watching hwnd's first frame (once). UI thread.
    void WatchFirstFrame(HWND hwnd);

private:
    void Watch(HWND hwnd, std::string screenshotPath);

    std::chrono::steady_clock::time_point m_started;
    std::future<display::DisplayHostStart> m_opening;
    std::unique_ptr<display::DisplayHost> m_host;
    std::thread m_watch;
    std::atomic<bool> m_stopping{false};
};
