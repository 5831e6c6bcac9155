// TrelixPlayer: the replay player. Opens the recording package named on the command line in its
// window's web player page; started without one it shows its start page and the Open button.
// One player runs per user: a later start hands its path to the running one and exits with 1.
//   TrelixPlayer [package]
// Settings from the environment:
//   TRELIXPLAYER_PAGEVIEW      headless run without a window: "record:<file>" (each page address
//                              appended to the file), "command:<program args>" (the address
//                              handed to a program) or "desktop" (the desktop's opener);
//   TRELIXPLAYER_HEADLESS      "1": without a display, run headless with the desktop's opener
//                              instead of ending with 1;
//   TRELIXPLAYER_PAGE_TEXT     a file that receives the window's page address and visible text
//                              each time they change (tests, benchmarks);
//   TRELIXPLAYER_ZIP_PASSWORD  the zip packages' password (the usual one when unset);
//   TRELIXPLAYER_TEMP_ROOT     the folder under which the temporary folder "qzncasttmp" is made
//                              (default: the largest local disk's root, the program folder or the
//                              system's temporary folder, whichever is writable).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "playerapp.h"
#include "playerloop.h"
#include "privatedir.h"
#include "recordmodule.h"
#include "singleinstance.h"
#include "tp/proxy/proxysupport.h"
#include "tp/core/threadmgr.h"

namespace {

// Written by the ending signals' handler, read by the waiter thread.
int g_signalPipe[2] = {-1, -1};

// The X server went away (the desktop session ended): Xlib ends the process once this returns,
// so the unpacked recording is removed here, on the main thread where the loss is found.
int OnDisplayLost(Display*) {
    std::fprintf(stderr, "TrelixPlayer: the display went away\n");
    CLocalRecorder::StopPreview();
    std::fflush(stderr);
    ::_exit(1);
}

void OnEndingSignal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

std::string ProgramDir() {
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : ".";
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Setting(const char* name, const char* fallback) {
    const char* value = ::getenv(name);
    return value != nullptr ? value : fallback;
}

// The command-line tail as the client hands it over: the arguments joined by blanks, with one
// pair of enclosing quotes removed (the client quotes paths that hold blanks). A relative path
// is made absolute here: the running player that may receive it works in another folder.
std::string CommandPath(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            tail += ' ';
        }
        tail += argv[i];
    }
    std::string path = player::StripEnclosingQuotes(tail);
    if (!path.empty() && path[0] != '/') {
        char cwd[PATH_MAX] = {};
        if (::getcwd(cwd, sizeof cwd) != nullptr) {
            path = std::string(cwd) + (cwd[1] != '\0' ? "/" : "") + path;
        }
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = CommandPath(argc, argv);
    const std::string runtime = player::PlayerRuntimeDir();
    if (runtime.empty()) {
        std::fprintf(stderr, "TrelixPlayer: no private runtime folder\n");
        return 2;
    }
    const std::string socketPath = runtime + "/instance.sock";
    // Each of these ends the player the same way: the preview stops and its files go. They are
    // blocked in every thread of ours (so no call of ours is interrupted) but the waiter's, and
    // caught by a handler rather than left to their default action: a thread of the web engine
    // or the desktop libraries may run with them unblocked, and the default action there would
    // end the process at once.
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "TrelixPlayer: no signal pipe\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    struct sigaction action {};
    action.sa_handler = &OnEndingSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, number);
        ::sigaction(number, &action, nullptr);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

    // The single-instance check comes first: a start that hands over initialises nothing else
    // (no log, which would archive the running player's file, no proxy, no frame).
    player::CPlayerLoop loop;
    player::CSingleInstance instance(socketPath);
    if (!instance.Listen([&loop](const std::string& handed) {
            loop.PostOpen(handed);
            return true;
        })) {
        const int rv = player::CSingleInstance::HandOver(socketPath, path);
        if (rv >= 0) {
            std::fprintf(stderr, "TrelixPlayer: handed over to the running player (%s)\n",
                         rv == 0 ? "taken" : "refused");
            return 1;
        }
        std::fprintf(stderr, "TrelixPlayer: cannot listen on %s\n", socketPath.c_str());
        return 2;
    }

    player::PlayerConfig config;
    config.programDir = ProgramDir();
    std::string pageView = Setting("TRELIXPLAYER_PAGEVIEW", "");
    if (pageView.empty() && !gtk_init_check(nullptr, nullptr)) {
        if (Setting("TRELIXPLAYER_HEADLESS", "") != "1") {
            std::fprintf(stderr,
                         "TrelixPlayer: cannot open a window: no display (DISPLAY is \"%s\"). "
                         "Start it on a desktop, or set TRELIXPLAYER_HEADLESS=1 to show the "
                         "recordings in the desktop's browser.\n",
                         Setting("DISPLAY", "").c_str());
            instance.Stop();
            return 1;
        }
        pageView = "desktop";
    }
    if (!pageView.empty()) {
        config.pageView = player::MakePageViewFromSetting(pageView);
    } else if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        XSetIOErrorHandler(&OnDisplayLost);  // replaces the toolkit's, which only exits
    }
    config.pageTextFile = Setting("TRELIXPLAYER_PAGE_TEXT", "");
    // Empty settings keep the defaults.
    SetRecordModePassword(0, Setting("TRELIXPLAYER_ZIP_PASSWORD", ""));
    const std::string tempRoot = Setting("TRELIXPLAYER_TEMP_ROOT", "");
    if (!tempRoot.empty()) {
        CLocalRecorder::SetTempRoots({tempRoot});
    }
    // The proxy the desktop uses, for the player's connections to the recording service.
    InstallProxySupport();
    player::CPlayerApp app(std::move(config), &loop);
    // Said once the ending signals are caught: from here on a signal ends the player through its
    // own end (the preview stops, its files go). Before main's first lines a signal's default
    // action ends it, with nothing unpacked yet.
    std::fprintf(stderr, "TrelixPlayer: running (%s), pid=%d\n",
                 pageView.empty() ? "window" : "headless", static_cast<int>(::getpid()));
    std::thread waiter([&loop, signals] {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (byte != 0) {
            loop.PostQuit();  // a signal; a zero byte is the player's own end
        }
    });
    const int rv = app.Run(path);
    instance.Stop();
    const char end = 0;
    (void)!::write(g_signalPipe[1], &end, 1);  // lets the waiter go when nobody signalled
    waiter.join();
    CThreadManager::Destroy();
    return rv;
}
