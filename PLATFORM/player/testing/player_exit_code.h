#pragma once
// How a player the test started ended.

#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace player_test {

// ExitCode's answer when the process could not be waited for (not a child, or waited already).
constexpr int kNotWaited = -1000;

// Waits for the child `pid` and gives its exit code; minus the signal's number when a signal
// ended it (-9: SIGKILL, which comes only from outside, such as a client ending every player of
// the user as it exits); kNotWaited when it could not be waited for.
inline int ExitCode(pid_t pid) {
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) {
        return kNotWaited;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// ExitCodeWithin's answer when the process was still running at the bound (it is left so).
constexpr int kStillRunning = -1001;

// ExitCode, for a child that must end within `bound`.
inline int ExitCodeWithin(pid_t pid, std::chrono::milliseconds bound) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return kNotWaited;
    }
    pollfd ended{fd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&ended, 1, static_cast<int>(bound.count()))) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return ready > 0 ? ExitCode(pid) : kStillRunning;
}

}  // namespace player_test
