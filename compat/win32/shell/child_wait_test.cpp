// Bounded child waits: the statuses they tell, the kill at the bound, the processes they must
// leave alone, and waits that signals interrupt or that have no pidfd to sleep on.
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "win32/clean_spawn.h"
#include "win32/shell.h"

extern char** environ;

namespace {

// Starts `/bin/sh -c script` as a child of this process; 0 when it could not start.
pid_t StartShell(const std::string& script, int stdoutFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    }
    win32::CleanSpawnAttributes attributes;
    char arg0[] = "sh";
    char arg1[] = "-c";
    std::string body = script;
    char* argv[] = {arg0, arg1, body.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, attributes.Get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

bool Reaped(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

bool Alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

TEST(ChildWait, EndedChildrenTellTheirStatusAndAreReaped) {
    struct Row {
        const char* script;
        bool exited;
        int code;  // exit code, or the signal that ended it
    };
    for (const Row& row : {Row{"exit 0", true, 0}, Row{"exit 3", true, 3},
                           Row{"kill -TERM $$", false, SIGTERM}}) {
        SCOPED_TRACE(row.script);
        const pid_t pid = StartShell(row.script);
        ASSERT_GT(pid, 0);
        const int status = win32::EndChildWithin(pid, 60000);
        ASSERT_NE(status, win32::kStillRunning);
        if (row.exited) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), row.code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), row.code);
        }
        EXPECT_TRUE(Reaped(pid));
    }
}

TEST(ChildWait, AwaitLeavesTheChildUnreapedAndEndKillsItAtTheBound) {
    const pid_t pid = StartShell("exec sleep 1000");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(win32::AwaitChildWithin(pid, 50), win32::kStillRunning);
    EXPECT_TRUE(Alive(pid));
    EXPECT_FALSE(Reaped(pid));
    EXPECT_EQ(win32::EndChildWithin(pid, 0), win32::kStillRunning);
    EXPECT_TRUE(Reaped(pid));
}

// A process that is not this one's child (here a grandchild left to the system, as an id that was
// reaped and then given to someone else would be) is neither waited for nor killed.
TEST(ChildWait, AProcessThatIsNotOurChildIsLeftAlone) {
    int subreaper = 0;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
    if (subreaper != 0) {
        GTEST_SKIP() << "orphans come back to this process";
    }
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t parent = StartShell("sleep 1000 </dev/null >/dev/null 2>&1 & echo $!", fds[1]);
    ::close(fds[1]);
    ASSERT_GT(parent, 0);
    char buffer[32] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    ASSERT_EQ(win32::EndChildWithin(parent, 60000), 0);
    ASSERT_GT(n, 0);
    const pid_t stranger = static_cast<pid_t>(std::stoi(buffer));
    ASSERT_TRUE(Alive(stranger));

    EXPECT_EQ(win32::AwaitChildWithin(stranger, 1000), win32::kStillRunning);
    EXPECT_EQ(win32::EndChildWithin(stranger, 0), win32::kStillRunning);
    EXPECT_TRUE(Alive(stranger)) << "a process not ours was killed";
    ::kill(stranger, SIGKILL);
}

std::atomic<int> s_alarms{0};

void CountAlarm(int) {
    s_alarms.fetch_add(1);
}

// Signals without SA_RESTART arrive all through the wait: it neither ends early nor mistakes an
// interrupted sleep for the bound.
TEST(ChildWait, InterruptedWaitsStillTellTheStatus) {
    struct sigaction action {};
    action.sa_handler = &CountAlarm;
    sigemptyset(&action.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &saved), 0);
    const itimerval every2ms{{0, 2000}, {0, 2000}};
    s_alarms = 0;
    const pid_t pid = StartShell("sleep 0.3; exit 7");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every2ms, nullptr), 0);
    const int status = win32::EndChildWithin(pid, 60000);
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &saved, nullptr);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_GT(s_alarms.load(), 0);
    EXPECT_TRUE(Reaped(pid));
}

// Refuses pidfd_open on the calling thread (and what it starts), as a kernel without it does.
bool RefusePidfdOnThisThread() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           ::syscall(SYS_pidfd_open, ::getpid(), 0) < 0 && errno == ENOSYS;
}

TEST(ChildWait, WithoutPidfdTheWaitLooksAgainUntilTheEndOrTheBound) {
    const pid_t ending = StartShell("sleep 0.1; exit 5");
    const pid_t hanging = StartShell("exec sleep 1000");
    ASSERT_GT(ending, 0);
    ASSERT_GT(hanging, 0);
    bool refused = false;
    int endingStatus = 0;
    int hangingStatus = 0;
    std::thread([&] {
        refused = RefusePidfdOnThisThread();
        if (refused) {
            endingStatus = win32::EndChildWithin(ending, 60000);
            hangingStatus = win32::EndChildWithin(hanging, 100);
        }
    }).join();
    if (!refused) {
        win32::EndChildWithin(ending, 0);
        win32::EndChildWithin(hanging, 0);
        GTEST_SKIP() << "pidfd_open could not be refused here";
    }
    ASSERT_TRUE(WIFEXITED(endingStatus)) << endingStatus;
    EXPECT_EQ(WEXITSTATUS(endingStatus), 5);
    EXPECT_EQ(hangingStatus, win32::kStillRunning);
    EXPECT_TRUE(Reaped(ending));
    EXPECT_TRUE(Reaped(hanging));
}

}  // namespace
