// The player's starts of other programs: a detached start tells whether the program runs, a
// failed fork in the player or in its child included.
#include "childprocess.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "oxla_testing/child_process.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"

namespace player {
namespace {

pid_t FailingFork() {
    errno = EAGAIN;
    return -1;
}

class ForkCallsScope {
public:
    explicit ForkCallsScope(const ForkCalls& calls) : m_previous(SetForkCallsForTesting(calls)) {}
    ~ForkCallsScope() { SetForkCallsForTesting(m_previous); }

private:
    ForkCalls m_previous;
};

TEST(SpawnDetachedTest, ReportsWhetherTheProgramWasStarted) {
    oxla_testing::TempDir dir("player_spawn");
    const std::string mark = dir.Path("started");
    struct Row {
        const char* what;
        ForkCalls calls;
        std::vector<std::string> argv;
        bool started;
    };
    const Row rows[] = {
        {"a program that runs", DefaultForkCalls(), {"touch", mark}, true},
        {"no such program", DefaultForkCalls(), {"no-such-program-oxla"}, false},
        {"the player cannot fork", {&FailingFork, DefaultForkCalls().innerFork}, {"true"}, false},
        {"its child cannot fork", {DefaultForkCalls().fork, &FailingFork}, {"true"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ForkCallsScope scope(row.calls);
        EXPECT_EQ(SpawnDetached(row.argv), row.started);
    }
    // The program that was said to run did run.
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return std::filesystem::exists(mark); },
                                        "the detached program's file"));
}

// The programs the player starts (a page-view program, the desktop's opener) hold the
// standard streams only, whatever the player holds without close-on-exec (the web engine's
// descriptors, one it was started with). Each writes the descriptors it was started with.
TEST(SpawnTest, ProgramsHoldOnlyTheStandardStreams) {
    oxla_testing::TempDir dir("player_spawn");
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("OXLA_ARGV_OUT", dir.Path("argv.txt")));
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open, 3);
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "clean");
        const std::string descriptors = dir.Path(detached ? "detached.txt" : "clean.txt");
        ASSERT_TRUE(env.Set("OXLA_FDS_OUT", descriptors));
        if (detached) {
            ASSERT_TRUE(SpawnDetached({OXLA_ARGV_WRITER}));
        } else {
            const pid_t child = SpawnClean({OXLA_ARGV_WRITER});
            ASSERT_GT(child, 0);
            ASSERT_NE(oxla_testing::ReapWithin(child, "the descriptor writer"), -1);
        }
        std::string started;
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] { return std::getline(std::ifstream(descriptors), started) && !started.empty(); },
            "the program's descriptor list"));
        EXPECT_EQ(started, "0 1 2");
    }
    ::close(open);
}

}  // namespace
}  // namespace player
