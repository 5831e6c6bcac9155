// The program's choice of desktop host and the watch on its first sign-in frame.
#include "client_desktop.h"

#include <stdio.h>

#include <cstdlib>

#include "display/compose_cache.h"
#include "display/host.h"
#include "quit_signals.h"

using Clock = std::chrono::steady_clock;

ClientDesktop::ClientDesktop(Clock::time_point started) : m_started(started) {}

ClientDesktop::~ClientDesktop() {
    AwaitDisplay();  // a display still opening is closed here, by the thread that owns it
    m_stopping = true;
    if (m_watch.joinable()) {
        m_watch.join();
    }
    m_host.reset();
}

void ClientDesktop::Start() {
    if (display::ChooseHostFromEnvironment() == display::HostKind::kDisplay) {
        // Set before the display thread starts: every start after the first maps the parsed
        // Compose table instead of parsing it (most of the input method's start).
        display::UseComposeCache("OxlaForm");
        display::DisplayHost::SetEndAfterToolkitBreak(&EndAfterLostDisplay);
        display::DisplayHost::SetDisplayLostAction(&QuitAfterLostDisplay);
        m_opening = display::DisplayHost::StartInBackground("");
        return;
    }
    printf("OxlaForm: headless (no display, or OXLA_HEADLESS=1); its windows have no "
           "screen. The log is in the program folder's Log/. Ctrl-C ends the client.\n");
    fflush(stdout);
}

void ClientDesktop::AwaitDisplay() {
    if (!m_opening.valid()) {
        return;
    }
    display::DisplayHostStart opened = m_opening.get();
    m_host = std::move(opened.host);
    if (m_host != nullptr) {
        printf("OxlaForm: windows appear on the display. The log is in the program folder's "
               "Log/. Ctrl-C ends the client.\n");
    } else {
        printf("OxlaForm: %s; going on headless\n", opened.error.c_str());
    }
    fflush(stdout);
}

void ClientDesktop::WatchFirstFrame(HWND hwnd) {
    if (m_host == nullptr || m_watch.joinable()) {
        return;
    }
    const char* path = std::getenv("OXLA_SIGNIN_SCREENSHOT");
    m_watch = std::thread(&ClientDesktop::Watch, this, hwnd, std::string(path ? path : ""));
}

// Polls the host's frame count: the display thread presents the frame, and the host offers no
// notification of it. Gives up after 30 s or when the program ends.
void ClientDesktop::Watch(HWND hwnd, std::string screenshotPath) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (!m_stopping && m_host->FramesPresented(hwnd) == 0) {
        if (Clock::now() > deadline) {
            printf("OxlaForm: the sign-in window presented no frame within 30 s\n");
            fflush(stdout);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_stopping) {
        return;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_started).count();
    printf("OxlaForm: first sign-in frame presented %lld ms after start\n",
           static_cast<long long>(ms));
    if (!screenshotPath.empty()) {
        if (m_host->SaveScreenshotPng(hwnd, screenshotPath)) {
            printf("OxlaForm: sign-in window screenshot saved to %s\n", screenshotPath.c_str());
        } else {
            printf("OxlaForm: the screenshot could not be written to %s\n",
                   screenshotPath.c_str());
        }
    }
    fflush(stdout);
}
