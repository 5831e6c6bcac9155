// Test-only: a program the test starts (posix_spawn) with its standard output and error read
// on a thread of the test, and the waits a desktop test needs around it: for a line it prints,
// for its own end, and for a condition asked at a pace that leaves the program its processor.
// Start, Kill and the waits on the test's thread; Output from any thread.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oxla_testing/bounded_wait.h"

extern char** environ;

namespace oxla_testing {

// A line of /bin/sh that writes the shell's own "SigBlk:" and "SigIgn:" lines of
// /proc/$$/status to `out` (a shell word, quoted as the caller needs), read by the shell itself.
// A program the shell forks to read them (grep) can see the shell between its fork and the moment
// it unblocks again: the shell blocks every signal around each fork, so such a probe reports a
// full mask now and then although the program was started with none.
inline std::string ShellSignalStateLine(const std::string& out) {
    return "while IFS= read -r line; do case $line in SigBlk:*|SigIgn:*) printf '%s\\n' \"$line\";; "
           "esac; done < /proc/$$/status > " + out + "\n";
}

// This process's environment with `set` ("NAME=value") over it and the names in `drop` left out.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                                const std::vector<std::string>& drop = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const auto named = [&](const std::string& s) { return s.substr(0, s.find('=')) == name; };
        if (std::none_of(set.begin(), set.end(), named) &&
            std::find(drop.begin(), drop.end(), name) == drop.end()) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

// posix_spawn attributes for a child that starts clean: no signal blocked and every signal at
// its default disposition, whatever the test's thread blocks or the test process ignores.
class ChildSpawnAttributes {
public:
    ChildSpawnAttributes() {
        posix_spawnattr_init(&m_attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        posix_spawnattr_setsigdefault(&m_attributes, &all);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~ChildSpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    ChildSpawnAttributes(const ChildSpawnAttributes&) = delete;
    ChildSpawnAttributes& operator=(const ChildSpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes{};
};

// The null-ended array of pointers into `strings` that argv and envp want.
inline std::vector<char*> NullEnded(std::vector<std::string>& strings) {
    std::vector<char*> raw;
    for (auto& s : strings)
        raw.push_back(s.data());
    raw.push_back(nullptr);
    return raw;
}

// Where a program started by SpawnWithFiles writes and runs: its standard error into `err`
// (truncated), its standard output appended to `out` when given, in the folder `cwd` when given.
struct SpawnFiles {
    std::string err;
    std::string out;
    std::string cwd;
};

// Starts `program` with `args` and exactly the environment `env` (no PATH search); the child's
// pid, or -1 with a test failure when it could not be started. The caller reaps it.
inline pid_t SpawnWithFiles(const std::string& program, const std::vector<std::string>& args,
                            std::vector<std::string> env, const SpawnFiles& files) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> rawArgv = NullEnded(argv), rawEnv = NullEnded(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!files.out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, files.out.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    if (!files.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, files.cwd.c_str());
    }
    pid_t pid = -1;
    const int started =
        posix_spawn(&pid, program.c_str(), &actions, ChildSpawnAttributes().Get(), rawArgv.data(),
                    rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(started, 0) << program;
    return started == 0 ? pid : -1;
}

class ChildProcess {
public:
    ChildProcess() = default;
    // Kill(SIGKILL).
    ~ChildProcess() { Kill(SIGKILL); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with `env` (this process's environment when empty); its output (standard
    // output, and standard error unless `keepError`) is collected. A child still running from
    // an earlier Start is killed first. False when it could not start.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               bool keepError = false) {
        Kill(SIGKILL);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_output.clear();
            m_closed = false;
        }
        int out[2];
        if (argv.empty() || pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (!keepError)
            posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::vector<std::string> a = argv, e = env;
        std::vector<char*> rawArgv = NullEnded(a), rawEnv = NullEnded(e);
        const ChildSpawnAttributes attributes;
        const int result = posix_spawn(&m_pid, a[0].c_str(), &actions, attributes.Get(),
                                       rawArgv.data(), env.empty() ? environ : rawEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (result != 0) {
            close(out[0]);
            m_pid = -1;
            return false;
        }
        m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        m_reader = std::thread([this, fd = out[0]] {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_output.append(buffer, static_cast<size_t>(n));
                m_changed.notify_all();
            }
            close(fd);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            m_changed.notify_all();
        });
        return true;
    }

    // Sends `signal` to a child that has not been reaped and reaps it. A child that a signal
    // other than SIGKILL has not ended within the default bound is a failure and is killed.
    void Kill(int signal) {
        if (m_pid > 0) {
            kill(m_pid, signal);
            pollfd ended{m_pidfd, POLLIN, 0};
            if (signal != SIGKILL && m_pidfd >= 0 &&
                poll(&ended, 1, static_cast<int>(kDefaultWaitBound.count())) != 1) {
                ADD_FAILURE() << "the program did not end on signal " << signal;
                kill(m_pid, SIGKILL);
            }
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        Release();
    }

    // What it printed so far.
    std::string Output() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_output;
    }
    // Its pid; -1 when none runs (or it was reaped).
    pid_t Pid() const { return m_pid; }

    // Waits for `text` in its output; woken by each output. False (with a failure naming what
    // was awaited) when the bound passes or its output closes without it.
    bool WaitPrinted(const std::string& text,
                     std::chrono::milliseconds bound = kDefaultWaitBound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto printed = [&] { return m_output.find(text) != std::string::npos; };
        if (!WaitOn(m_changed, lock, [&] { return printed() || m_closed; },
                    "\"" + text + "\" printed", bound))
            return false;
        if (printed())
            return true;
        ADD_FAILURE() << "the output closed without \"" << text << "\"";
        return false;
    }

    // Waits for the child's own end; its wait status, or -1 (with a failure) when it did not
    // end within the bound. Sleeps on the process's descriptor: asking waitpid in a loop takes
    // a core from a program that is shutting down.
    int WaitForExit(std::chrono::milliseconds bound = kDefaultWaitBound) {
        if (m_pid <= 0 || m_pidfd < 0) {
            ADD_FAILURE() << "no child to wait for";
            return -1;
        }
        pollfd ended{m_pidfd, POLLIN, 0};
        int status = 0;
        if (poll(&ended, 1, static_cast<int>(bound.count())) != 1 ||
            waitpid(m_pid, &status, 0) != m_pid) {
            ADD_FAILURE() << "timed out after " << bound.count()
                          << " ms waiting for the program's own exit";
            return -1;
        }
        m_pid = -1;
        Release();
        return status;
    }

    // True once `done` holds within `bound`. Asks again at each output of the child and
    // otherwise every 50 ms (a question may start a tool; asking without a pause takes a core
    // from the program waited for). A child that ends first ends the wait at once. Records a
    // failure naming `what`, with the child's output, when `done` never holds.
    bool Await(const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds bound = kDefaultWaitBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                ADD_FAILURE() << "timed out after " << bound.count() << " ms waiting for " << what
                              << "; the program printed:\n" << Tail();
                return false;
            }
            if (Ended()) {
                if (done())
                    return true;
                ADD_FAILURE() << "the program ended while waiting for " << what
                              << "; it printed:\n" << Tail();
                return false;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            const size_t seen = m_output.size();
            m_changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                         deadline - now, std::chrono::milliseconds(50)),
                               [&] { return m_output.size() != seen; });
        }
        return true;
    }

    // True when the child has ended (whether or not it was reaped).
    bool Ended() const {
        if (m_pid <= 0)
            return true;
        pollfd ended{m_pidfd, POLLIN, 0};
        return m_pidfd >= 0 && poll(&ended, 1, 0) == 1;
    }

private:
    // The last lines of its output, for a failure's text.
    std::string Tail() const {
        const std::string out = Output();
        return out.size() > 4000 ? "..." + out.substr(out.size() - 4000) : out;
    }
    void Release() {
        if (m_reader.joinable())
            m_reader.join();
        if (m_pidfd >= 0)
            close(m_pidfd);
        m_pidfd = -1;
    }

    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;  // guards m_output, m_closed
    std::condition_variable m_changed;
    std::string m_output;
    bool m_closed = false;
};

// Reaps a child this test forked itself; its wait status, or -1 (with a failure naming `what`)
// when it did not end within `bound`, in which case it is killed and reaped so nothing outlives
// the test. Sleeps on the process's descriptor rather than asking waitpid in a loop.
inline int ReapWithin(pid_t pid, const std::string& what,
                      std::chrono::milliseconds bound = kDefaultWaitBound) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{fd, POLLIN, 0};
    int ready = 0;
    if (fd >= 0) {
        while ((ready = poll(&ended, 1, static_cast<int>(bound.count()))) < 0 && errno == EINTR) {
        }
        close(fd);
    }
    int status = 0;
    if (ready <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "timed out after " << bound.count() << " ms waiting for " << what;
        return -1;
    }
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

}  // namespace oxla_testing
