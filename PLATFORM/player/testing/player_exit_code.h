#pragma once
// How a player the test started ended.

#include <errno.h>
#include <sys/types.h>
#include <sys/wait.h>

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

}  // namespace player_test
