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
//   TRELIXPLAYER_PAGE_TEXT_POLL_MS  how often that page is read, in ms (tests; default 100);
//   TRELIXPLAYER_SCRIPT_HEAP_REPORT a file that receives a line "<replies> <script heap bytes>"
//                              after each reply of that page (tests);
//   TRELIXPLAYER_HEAP_REPORT   a file that receives a line "<hand-overs> <live heap bytes>" as each
//                              hand-over arrives (tests, benchmarks);
//   TRELIXPLAYER_ZIP_PASSWORD  the zip packages' password (the usual one when unset);
//   TRELIXPLAYER_TEMP_ROOT     the folder under which the temporary folder "qzncasttmp" is made
//                              (default: the largest local disk's root, the program folder or the
//                              system's temporary folder, whichever is writable);
//   TRELIXPLAYER_PORT_DRAW     the local server's start port in place of a random draw (tests):
//                              the server walks up from it past ports the web engine refuses.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/listenport.h"
#include "childprocess.h"
#include "playerapp.h"
#include "playerloop.h"
#include "PLATFORM/recorder/privatedir.h"
#include "PLATFORM/recorder/localrecorder.h"
#include "PLATFORM/recorder/previewrecord.h"
#include "PLATFORM/recorder/recordmodule.h"
#include "singleinstance.h"
#include "tp/proxy/proxysupport.h"
#include "tp/core/threadmgr.h"

namespace {

// Written by the ending signals' handler, read by the waiter thread.
int g_signalPipe[2] = {-1, -1};
// The running player's hand-over socket; main thread only.
player::CSingleInstance* g_instance = nullptr;

// How long the player's end waits for the programs it started to go.
constexpr std::chrono::milliseconds kChildrenBound(1500);

// The X server went away (the desktop session ended): Xlib ends the process once this returns,
// so the player's end is done here, on the main thread where the loss is found: the preview
// stops (the unpacked recording goes), the record module ends (its save folder goes, and the
// temporary folder when it made it) and the hand-over socket is removed.
int OnDisplayLost(Display*) {
    std::fprintf(stderr, "TrelixPlayer: the display went away\n");
    UnInitRecordModule();
    if (g_instance != nullptr) {
        g_instance->Stop();
    }
    std::fflush(stderr);
    ::_exit(1);
}

// What the ending signals' handler hands the waiter thread: the signal and who sent it. A zero
// signal is the player's own end. One write of it is atomic (far below PIPE_BUF).
struct EndingSignal {
    int number = 0;
    pid_t sender = 0;
};

void OnEndingSignal(int number, siginfo_t* info, void*) {
    const int saved = errno;
    const EndingSignal signal{number, info != nullptr ? info->si_pid : 0};
    (void)!::write(g_signalPipe[1], &signal, sizeof signal);
    errno = saved;
}

// The line that says why the player ends on a signal: which one, and the sender's pid and program
// name when the kernel names a sender (another program's quit ends every player of the user).
void SayEndingSignal(const EndingSignal& signal) {
    std::string sender = "an unnamed sender";
    if (signal.sender > 0) {
        sender = "pid " + std::to_string(signal.sender);
        char name[64] = {};
        const std::string comm = "/proc/" + std::to_string(signal.sender) + "/comm";
        if (FILE* file = std::fopen(comm.c_str(), "re")) {
            if (std::fgets(name, sizeof name, file) != nullptr) {
                name[std::strcspn(name, "\n")] = '\0';
                sender += std::string(" (") + name + ")";
            }
            std::fclose(file);
        }
    }
    const char* abbreviation = sigabbrev_np(signal.number);
    std::fprintf(stderr, "TrelixPlayer: ending on signal %d (SIG%s) from %s\n", signal.number,
                 abbreviation != nullptr ? abbreviation : "?", sender.c_str());
}

// When an ending signal reached the waiter (steady clock, ns; 0: none did): the end's length is
// said with its last line, as the client's quit kills a player whose end outlasts its grace.
std::atomic<int64_t> g_signalledAtNs{0};

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Set once main is about to return: an exit() from anywhere before that (a library giving up on
// the display, say) is said at exit, so that no end of the player goes without a word.
bool g_mainReturns = false;

void SayAnEndOutsideMain() {
    if (!g_mainReturns) {
        std::fprintf(stderr, "TrelixPlayer: ending through exit() before its own end\n");
        std::fflush(stderr);
    }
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

// GTK's start on an X display probes the display's GL to choose its visuals, which loads the GL
// driver (with Mesa, the whole of LLVM): about a quarter of a second of processor time before the
// first window, for a window that draws with cairo alone. Where the machine has no GPU render
// node, that GL is the software rasteriser and buys the web engine nothing, so the probe is
// skipped there, unless the person set GTK's GL setting themselves or the desktop is Wayland
// (where GTK does not probe at its start); with a GPU the probe stays and the engine keeps its GL.
// Without it the engine draws the player's pages without GL (it says so once on the error
// output). The setting goes again once GTK has read it, so the programs the player and its
// libraries start (the engine's helpers, a browser) do not inherit it; the only other thread by
// then, the hand-over listener, reads no environment.
bool HasGpuRenderNode() {
    DIR* folder = ::opendir("/dev/dri");
    if (folder == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

bool InitToolkit() {
    const bool skipGlProbe = ::getenv("GDK_GL") == nullptr &&
                             ::getenv("WAYLAND_DISPLAY") == nullptr && !HasGpuRenderNode();
    if (skipGlProbe) {
        ::setenv("GDK_GL", "disable", 1);
    }
    const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
    if (skipGlProbe) {
        ::unsetenv("GDK_GL");
    }
    return ok;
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
    // Before any library reads them: the toolkit's settings store would otherwise say ten times
    // that it cannot make its folder under a missing home.
    player::UsePrivateFoldersWithoutAHome();
    const std::string path = CommandPath(argc, argv);
    const std::string runtime = player::PlayerRuntimeDir();
    if (runtime.empty()) {
        std::fprintf(stderr, "TrelixPlayer: no private runtime folder\n");
        return 2;
    }
    const std::string socketPath = runtime + "/instance.sock";
    // Each of these ends the player the same way: the preview stops and its files go. They are
    // caught by a handler that only tells the waiter thread, and restarts the call it
    // interrupted. They are not blocked: a blocked mask passes to every thread and, across
    // exec, to every program the player or its libraries start (the web engine's helpers, the
    // desktop's opener, a browser), which would then ignore every request to end. The kernel
    // hands a signal sent to the process to the main thread first.
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "TrelixPlayer: no signal pipe\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_sigaction = &OnEndingSignal;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        ::sigaction(number, &action, nullptr);
    }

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

    g_instance = &instance;
    player::PlayerConfig config;
    config.programDir = ProgramDir();
    std::string pageView = Setting("TRELIXPLAYER_PAGEVIEW", "");
    if (pageView.empty() && !InitToolkit()) {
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
        config.pageView = player::MakePageViewFromSetting(pageView, runtime);
    } else if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        XSetIOErrorHandler(&OnDisplayLost);  // replaces the toolkit's, which only exits
    }
    config.pageText.file = Setting("TRELIXPLAYER_PAGE_TEXT", "");
    if (const int pollMs = std::atoi(Setting("TRELIXPLAYER_PAGE_TEXT_POLL_MS", "0").c_str());
        pollMs > 0 && pollMs <= 60000) {
        config.pageText.pollMs = static_cast<unsigned>(pollMs);
    }
    config.pageText.scriptHeapFile = Setting("TRELIXPLAYER_SCRIPT_HEAP_REPORT", "");
    config.heapReportFile = Setting("TRELIXPLAYER_HEAP_REPORT", "");
    // Empty settings keep the defaults.
    SetRecordModePassword(0, Setting("TRELIXPLAYER_ZIP_PASSWORD", ""));
    if (const int draw = std::atoi(Setting("TRELIXPLAYER_PORT_DRAW", "0").c_str());
        draw > 0 && draw < 65535) {
        SetWebPortDrawForTesting(static_cast<uint16_t>(draw));
    }
    const std::string tempRoot = Setting("TRELIXPLAYER_TEMP_ROOT", "");
    if (!tempRoot.empty()) {
        CLocalRecorder::SetTempRoots({tempRoot});
    }
    // A run that was killed could not remove its unpacked recording: it goes now, unless
    // another player of this user (another session) works in the same folder.
    CPreviewRecord::RemoveLeftOversOfEarlierRuns();
    // The proxy the desktop uses, for the player's connections to the recording service.
    InstallProxySupport();
    player::CPlayerApp app(std::move(config), &loop);
    // Said once the ending signals are caught: from here on a signal ends the player through its
    // own end (the preview stops, its files go). Before main's first lines a signal's default
    // action ends it, with nothing unpacked yet.
    std::fprintf(stderr, "TrelixPlayer: running (%s), pid=%d\n",
                 pageView.empty() ? "window" : "headless", static_cast<int>(::getpid()));
    std::atexit(&SayAnEndOutsideMain);
    std::thread waiter([&loop] {
        EndingSignal signal;
        while (::read(g_signalPipe[0], &signal, sizeof signal) < 0 && errno == EINTR) {
        }
        if (signal.number != 0) {  // a signal; none is the player's own end
            g_signalledAtNs.store(SteadyNowNs());
            SayEndingSignal(signal);
            loop.PostQuit();
        }
    });
    const int rv = app.Run(path);
    instance.Stop();
    g_instance = nullptr;
    // A page-view program was asked to end with the page view; it is killed when it lingers.
    if (!player::WaitForEndingChildren(kChildrenBound)) {
        std::fprintf(stderr, "TrelixPlayer: a program it started has not ended yet\n");
    }
    const EndingSignal end;
    (void)!::write(g_signalPipe[1], &end, sizeof end);  // lets the waiter go when nobody signalled
    waiter.join();
    CThreadManager::Destroy();
    if (const int64_t signalled = g_signalledAtNs.load(); signalled != 0) {
        std::fprintf(stderr, "TrelixPlayer: ended, exit status %d, %lld ms after the signal\n", rv,
                     static_cast<long long>((SteadyNowNs() - signalled) / 1000000));
    } else {
        std::fprintf(stderr, "TrelixPlayer: ended, exit status %d\n", rv);
    }
    g_mainReturns = true;
    return rv;
}
