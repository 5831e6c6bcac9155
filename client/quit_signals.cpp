// Termination signals become a quit message for the UI thread.
#include "quit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/signon_page.h"
#include "win32/messages.h"

namespace {

std::atomic<bool> g_displayLost{false};
std::atomic<bool> g_endingSaid{false};

// The one line that says why the client ends; later causes (the toolkit meeting the same lost
// server after the display thread did) are not said again.
void SayEnding(const char* cause) {
    if (g_endingSaid.exchange(true)) {
        return;
    }
    // Where the program's other status lines go.
    printf("OxlaForm: %s, ending\n", cause);
    fflush(stdout);
}

constexpr char kDisplayLost[] = "the X server went away";

}  // namespace

void QuitAfterLostDisplay() {
    g_displayLost.store(true);
    ::kill(getpid(), SIGHUP);
}

void QuitLoopOnTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const DWORD uiThread = GetCurrentThreadId();
    std::thread([signals, uiThread] {
        int received = 0;
        sigwait(&signals, &received);
        SayEnding(received == SIGHUP && g_displayLost.load() ? kDisplayLost : strsignal(received));
        // A modal box passes the quit on to the outer loop, which ends the run.
        PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    }).detach();
}

void EndAfterLostDisplay() {
    SayEnding(kDisplayLost);
    RemoveAllSignOnPages();  // _exit runs no exit handlers
    _exit(0);
}
