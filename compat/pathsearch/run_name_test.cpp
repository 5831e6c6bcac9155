// The run a name carries: a run is alive while its process runs, dead once killed, whether its
// parent has collected it or not (a zombie), and a pid used again is not the same run. A process
// started by this very program (fork, as the crash restart starts its successor) finds its
// parent's run; any other process does not.
#include "pathsearch/run_name.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>

#include "oxla_testing/bounded_wait.h"

namespace {

// Forks a child that writes ParentRunTagOfSameProgram() and its own run, then waits to be
// killed; the two lines and the child's pid.
struct Child {
    pid_t pid = -1;
    std::string parentTag;
    std::string ownTag;
};

Child StartChild() {
    Child child;
    int toParent[2];
    if (::pipe(toParent) != 0) {
        ADD_FAILURE() << "pipe";
        return child;
    }
    child.pid = ::fork();
    if (child.pid == 0) {
        const std::string said =
            pathsearch::ParentRunTagOfSameProgram() + "\n" + pathsearch::OwnRunTag() + "\n";
        if (::write(toParent[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) {
            ::_exit(3);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(toParent[1]);
    std::string text;
    char buffer[512];
    while (std::count(text.begin(), text.end(), '\n') < 2) {
        pollfd readable{toParent[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(oxla_testing::kLocalWaitBound.count())) != 1) {
            ADD_FAILURE() << "the child said nothing";
            break;
        }
        const ssize_t got = ::read(toParent[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(toParent[0]);
    const size_t line = text.find('\n');
    child.parentTag = text.substr(0, line);
    child.ownTag = line == std::string::npos ? "" : text.substr(line + 1, text.find('\n', line + 1) - line - 1);
    return child;
}

bool AliveByTag(const std::string& tag) {
    pid_t pid = 0;
    std::string start;
    EXPECT_TRUE(pathsearch::ParseRunTag(tag + "-rest", &pid, &start)) << tag;
    return pathsearch::RunIsAlive(pid, start);
}

TEST(RunNameTest, ARunIsAliveUntilKilledReapedOrNot) {
    const std::string own = pathsearch::OwnRunTag();
    ASSERT_TRUE(std::regex_match(own, std::regex(std::to_string(::getpid()) + "-[0-9]+"))) << own;
    EXPECT_TRUE(AliveByTag(own));
    EXPECT_FALSE(AliveByTag(std::to_string(::getpid()) + "-1")) << "the pid used again";

    Child reaped = StartChild();
    Child zombie = StartChild();
    ASSERT_TRUE(AliveByTag(reaped.ownTag));
    ASSERT_TRUE(AliveByTag(zombie.ownTag));
    ASSERT_EQ(::kill(reaped.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(reaped.pid, &status, 0), reaped.pid);
    ASSERT_EQ(::kill(zombie.pid, SIGKILL), 0);
    siginfo_t ended{};  // ended, and left unreaped
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie.pid), &ended, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(AliveByTag(reaped.ownTag));
    EXPECT_FALSE(AliveByTag(zombie.ownTag)) << "a zombie has ended";
    ASSERT_EQ(::waitpid(zombie.pid, &status, 0), zombie.pid);

    // The child of this program finds this run as its parent's; this test's own parent runs
    // another program (the test runner, a shell).
    EXPECT_EQ(reaped.parentTag, own);
    EXPECT_EQ(pathsearch::ParentRunTagOfSameProgram(), "");

    pid_t pid = 0;
    std::string start;
    for (const char* unnamed : {"", "12-", "12-34", "x-34-", "12-x-", "-34-", "12--",
                                "1234567890-34-"}) {
        EXPECT_FALSE(pathsearch::ParseRunTag(unnamed, &pid, &start)) << unnamed;
    }
    ASSERT_TRUE(pathsearch::ParseRunTag("12-34-c0ffee.html", &pid, &start));
    EXPECT_EQ(pid, 12);
    EXPECT_EQ(start, "34");
}

}  // namespace
