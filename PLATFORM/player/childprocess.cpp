#include "childprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "pathsearch/program_path.h"

extern char** environ;

namespace player {

namespace {

// How the child of a detached start ends when it could not fork the program.
constexpr int kInnerForkFailed = 126;

// Never destroyed: a reaping thread may still use it while the process exits.
struct Ending {
    std::mutex lock;  // guards count
    size_t count = 0;
    std::condition_variable none;
};

Ending& EndingChildren() {
    static Ending* ending = new Ending;
    return *ending;
}

// In the forked child: every signal to its default action and none blocked (through the kernel
// directly: the C library refuses its internal signals), no descriptor but the standard
// streams and `report`, which closes on exec. Never returns.
[[noreturn]] void ResetSignalsAndExec(const char* program, char* const* argv, int report) {
    struct KernelAction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        uint64_t mask;
    } byDefault{SIG_DFL, 0, nullptr, 0};
    for (int number = 1; number <= 64; ++number) {
        if (number != SIGKILL && number != SIGSTOP) {
            ::syscall(SYS_rt_sigaction, number, &byDefault, nullptr, sizeof(uint64_t));
        }
    }
    const uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    if (report > 3) {
        ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report) - 1, 0);
    }
    ::syscall(SYS_close_range, static_cast<unsigned>(report) + 1, ~0u, 0);
    ::execve(program, argv, environ);
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// The wait status of `pid` once it has ended; -1 when it could not be waited for.
int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

pid_t RealInnerFork() { return ::_Fork(); }

ForkCalls g_forkCalls = {&::fork, &RealInnerFork};

// True when `pid` ended within `grace`. The child is not reaped yet, so its pid still names it.
bool EndsWithin(pid_t pid, std::chrono::milliseconds grace) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&ended, 1, static_cast<int>(grace.count()))) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return ready > 0;
    }
    // Without pidfds: ask in steps of 10 ms (a reaping thread, or a page view waiting for the
    // program it replaces).
    const auto deadline = std::chrono::steady_clock::now() + grace;
    do {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void EndAndReapNow(pid_t pid, std::chrono::milliseconds grace) {
    ::kill(pid, SIGTERM);
    if (!EndsWithin(pid, grace)) {
        ::kill(pid, SIGKILL);
    }
    Reap(pid);
}

void EndAndReap(pid_t pid, std::chrono::milliseconds grace) {
    EndAndReapNow(pid, grace);
    Ending& ending = EndingChildren();
    std::lock_guard<std::mutex> hold(ending.lock);
    --ending.count;
    ending.none.notify_all();
}

// Starts `argv` in a clean child (see ResetSignalsAndExec). With `detached`, the program runs in
// a grandchild: the child forks it and ends at once, so the program belongs to init, which reaps
// it, and nothing here ever waits for it. The pid of the program (of the child when detached,
// already reaped), or -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& argv, bool detached) {
    if (argv.empty()) {
        return -1;
    }
    // Resolved before the fork: the child may only make system calls.
    const std::string program = pathsearch::FindProgramInPath(argv[0]);
    if (program.empty()) {
        return -1;
    }
    std::vector<char*> raw;
    for (const std::string& arg : argv) {
        raw.push_back(const_cast<char*>(arg.c_str()));
    }
    raw.push_back(nullptr);
    // The program reports a failed exec through this pipe; it closes unread on success.
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    // Not posix_spawn: it leaves the C library's internal signals ignored in the child (it
    // ignores them while the child runs in the parent's memory), and ignored signals survive exec.
    const ForkCalls calls = g_forkCalls;
    const pid_t child = calls.fork();
    if (child == 0) {
        if (detached) {
            // _Fork: the only fork that may be called in the child of a threaded process.
            const pid_t grandchild = calls.innerFork();
            if (grandchild != 0) {
                ::_exit(grandchild < 0 ? kInnerForkFailed : 0);
            }
        }
        ResetSignalsAndExec(program.c_str(), raw.data(), report[1]);
    }
    ::close(report[1]);
    bool started = child > 0;
    if (detached && child > 0) {
        // The child ends as soon as it has forked the program; it says so by ending with 0.
        const int status = Reap(child);
        started = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (!started) {
        return -1;
    }
    if (got > 0) {
        if (!detached) {
            Reap(child);  // exec failed; the child has ended
        }
        return -1;
    }
    return child;
}

}  // namespace

ForkCalls SetForkCallsForTesting(const ForkCalls& calls) {
    const ForkCalls previous = g_forkCalls;
    g_forkCalls = calls;
    return previous;
}

const ForkCalls& DefaultForkCalls() {
    static const ForkCalls calls = {&::fork, &RealInnerFork};
    return calls;
}

pid_t SpawnClean(const std::vector<std::string>& argv) { return Spawn(argv, false); }

bool SpawnDetached(const std::vector<std::string>& argv) { return Spawn(argv, true) > 0; }

void EndInBackground(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0) {
        return;
    }
    Ending& ending = EndingChildren();
    {
        std::lock_guard<std::mutex> hold(ending.lock);
        ++ending.count;
    }
    try {
        std::thread(EndAndReap, pid, grace).detach();
    } catch (const std::system_error&) {
        ::kill(pid, SIGKILL);  // no thread to be had: ended at once
        Reap(pid);
        std::lock_guard<std::mutex> hold(ending.lock);
        --ending.count;
    }
}

void EndAndWait(pid_t pid, std::chrono::milliseconds grace) {
    if (pid > 0) {
        EndAndReapNow(pid, grace);
    }
}

bool WaitForEndingChildren(std::chrono::milliseconds bound) {
    Ending& ending = EndingChildren();
    std::unique_lock<std::mutex> hold(ending.lock);
    return ending.none.wait_for(hold, bound, [&] { return ending.count == 0; });
}

}  // namespace player
