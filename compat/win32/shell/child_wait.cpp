// Bounded waits for a child process: a pidfd in poll where the kernel has them.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "win32/shell.h"

namespace win32 {

namespace {

// waitpid's status word for what waitid told of an ended child.
int StatusOf(const siginfo_t& info) {
    return info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : (info.si_status & 0x7f);
}

}  // namespace

int AwaitChildWithin(pid_t pid, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int result = kStillRunning;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            break;  // not ours to wait for: nothing to tell but that it ran
        }
        if (info.si_pid == pid) {
            result = StatusOf(info);
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (pidfd >= 0) {
            pollfd ready{pidfd, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return result;
}

int EndChildWithin(pid_t pid, int boundMs) {
    int status = AwaitChildWithin(pid, boundMs);
    siginfo_t info{};
    if (status == kStillRunning &&
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        if (info.si_pid == pid) {
            status = StatusOf(info);  // it ended just as the bound passed
        } else {
            ::kill(pid, SIGKILL);  // still our unreaped child: the id cannot have been reused
        }
    }
    int reaped = 0;
    while (::waitpid(pid, &reaped, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace win32
