// The real launcher: posix_spawn with an explicit argument vector, and a reaper thread per
// child so that no child stays a zombie.
//
// Why a thread per child rather than SIGCHLD or waitpid(-1): the layer must not take SIGCHLD
// from the program, nor reap children that other code (libraries, tests) starts and waits
// for itself. A thread blocked in waitpid(pid) touches only its own child; a player runs for
// hours, so the thread costs a stack and nothing else.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "pathsearch/program_path.h"
#include "win32/clean_spawn.h"
#include "win32/shell.h"

extern char** environ;

namespace win32 {
namespace {

class ChildReaper {
public:
    // Takes over waiting for pid, telling `ended` how it fared within boundMs (see
    // LaunchCommand). Any thread.
    void Adopt(pid_t pid, std::function<void(int)> ended, int boundMs) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_live;
        }
        try {
            std::thread([this, pid, ended = std::move(ended), boundMs] {
                if (ended) {
                    ended(AwaitChildWithin(pid, boundMs));
                }
                Reap(pid);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the child is reaped by a later Adopt or test wait instead.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_unwatched.push_back(pid);
        }
        ReapUnwatchedWithoutWaiting();
    }

    void WaitForAll() {
        std::vector<pid_t> unwatched;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            unwatched.swap(m_unwatched);
        }
        for (pid_t pid : unwatched) {
            Reap(pid);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_allReaped.wait(lock, [this] { return m_live == 0; });
    }

private:
    void Reap(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_live;
        m_allReaped.notify_all();
    }

    void ReapUnwatchedWithoutWaiting() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_unwatched.begin(); it != m_unwatched.end();) {
            int status = 0;
            if (::waitpid(*it, &status, WNOHANG) != 0) {  // reaped, or not ours any more
                it = m_unwatched.erase(it);
                --m_live;
            } else {
                ++it;
            }
        }
        m_allReaped.notify_all();
    }

    std::mutex m_mutex;              // guards m_live and m_unwatched
    size_t m_live = 0;               // children started and not yet reaped
    std::vector<pid_t> m_unwatched;  // children whose reaper thread could not be started
    std::condition_variable m_allReaped;
};

// Never destroyed: detached reaper threads may still use it while the process exits.
ChildReaper& Reaper() {
    static ChildReaper* reaper = new ChildReaper;
    return *reaper;
}

// The caller's environment with `overrides` ("NAME=value") in place of the entries of the same
// names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view name = nameOf(*entry);
        const bool replaced =
            std::any_of(overrides.begin(), overrides.end(),
                        [&](const std::string& o) { return nameOf(o) == name; });
        if (!replaced) {
            out.emplace_back(*entry);
        }
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

class SpawnLauncher final : public Launcher {
public:
    int Launch(const LaunchCommand& command, pid_t* started) override {
        if (started != nullptr) {
            *started = 0;
        }
        std::string program = command.program;
        if (command.searchPath && program.find('/') == std::string::npos) {
            program = pathsearch::FindProgramInPath(program);
            if (program.empty()) {
                return ENOENT;
            }
        }
        if (program.empty() || command.argv.empty()) {
            return EINVAL;
        }
        std::vector<char*> argv;
        argv.reserve(command.argv.size() + 1);
        for (const std::string& arg : command.argv) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        int err = posix_spawn_file_actions_init(&actions);
        if (err != 0) {
            return err;
        }
        if (!command.folder.empty()) {
            err = posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());
        }
        // As on Windows, the new program inherits no handle of ours but the standard streams.
        if (err == 0) {
            err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        }
        // Nor our signal mask or ignored signals (a program that ignores SIGPIPE would pass
        // that on to a player that relies on it).
        const CleanSpawnAttributes attributes;
        if (err == 0 && attributes.Get() == nullptr) {
            err = ENOMEM;
        }
        const std::vector<std::string> environment = ChildEnvironment(command.environment);
        std::vector<char*> envp;
        envp.reserve(environment.size() + 1);
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (err == 0) {
            err = posix_spawn(&pid, program.c_str(), &actions, attributes.Get(), argv.data(),
                              envp.data());
        }
        posix_spawn_file_actions_destroy(&actions);
        if (err == 0) {
            Reaper().Adopt(pid, command.ended, command.endBoundMs);
            if (started != nullptr) {
                *started = pid;
            }
        }
        return err;
    }
};

}  // namespace

Launcher& PosixSpawnLauncher() {
    static SpawnLauncher* launcher = new SpawnLauncher;
    return *launcher;
}

void WaitForLaunchedChildrenForTesting() {
    Reaper().WaitForAll();
}

}  // namespace win32
