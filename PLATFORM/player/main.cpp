// TrelixPlayer: opens the recording package named on the command line in the web player page.
// One player runs per user: a later start hands its path to the running one and exits with 1.
//   TrelixPlayer [package]
// Settings from the environment: TRELIXPLAYER_PAGEVIEW ("record:<file>", "command:<program
// args>", default: the desktop's opener), TRELIXPLAYER_ZIP_PASSWORD (the zip packages'
// password; the usual one when unset) and TRELIXPLAYER_TEMP_ROOT (the folder under which the
// temporary folder "qzncasttmp" is made; default: the largest local disk's root, the program
// folder or the system's temporary folder, whichever is writable).
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "languagebundle.h"
#include "playerapp.h"
#include "privatedir.h"
#include "recordmodule.h"
#include "singleinstance.h"
#include "tp/proxy/proxysupport.h"
#include "tp/threadmgr.h"

namespace {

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
// pair of enclosing quotes removed (the client quotes paths that hold blanks).
std::string CommandTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        tail += (i > 1 ? " " : "") + std::string(argv[i]);
    }
    return player::StripEnclosingQuotes(tail);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = CommandTail(argc, argv);
    const std::string runtime = player::PlayerRuntimeDir();
    if (runtime.empty()) {
        std::fprintf(stderr, "TrelixPlayer: no private runtime folder\n");
        return 2;
    }
    const std::string socketPath = runtime + "/instance.sock";
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

    player::PlayerConfig config;
    config.programDir = ProgramDir();
    // Empty settings keep the defaults.
    SetRecordModePassword(0, Setting("TRELIXPLAYER_ZIP_PASSWORD", ""));
    const std::string tempRoot = Setting("TRELIXPLAYER_TEMP_ROOT", "");
    if (!tempRoot.empty()) {
        CLocalRecorder::SetTempRoots({tempRoot});
    }
    config.pageView = player::MakePageViewFromSetting(Setting("TRELIXPLAYER_PAGEVIEW", ""));
    // The proxy the desktop uses, for the player's connections to the recording service.
    InstallProxySupport();
    player::CPlayerApp app(std::move(config));

    player::CSingleInstance instance(socketPath);
    if (!instance.Listen([&app](const std::string& handed) {
            app.PostOpen(handed);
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
    player::CLanguageBundle bundle;
    bundle.Load(ProgramDir(), player::ReadLanguageCode(ProgramDir()));
    std::fprintf(stderr, "TrelixPlayer: %s (%s), running, pid=%d\n",
                 bundle.String(player::kStringTitle).c_str(), bundle.Name().c_str(),
                 static_cast<int>(::getpid()));
    std::thread waiter([&app, signals] {
        int received = 0;
        sigwait(&signals, &received);
        app.PostQuit();
    });
    const int rv = app.Run(path);
    instance.Stop();
    ::pthread_kill(waiter.native_handle(), SIGTERM);  // lets the waiter go when nobody signalled
    waiter.join();
    CThreadManager::Destroy();
    return rv;
}
