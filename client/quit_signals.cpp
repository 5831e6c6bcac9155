// Termination signals become a quit message for the UI thread.
#include "quit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <thread>

#include "signon_page.h"
#include "win32/messages.h"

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
        // Where the program's other status lines go.
        printf("OxlaForm: %s, ending\n", strsignal(received));
        fflush(stdout);
        // A modal box passes the quit on to the outer loop, which ends the run.
        PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    }).detach();
}

void EndAfterLostDisplay() {
    printf("OxlaForm: the X server went away, ending\n");
    fflush(stdout);
    RemoveAllSignOnPages();  // _exit runs no exit handlers
    _exit(0);
}
