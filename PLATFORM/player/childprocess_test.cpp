// The player's starts of other programs: a detached start tells whether the program runs, a
// failed fork in the player or in its child included.
#include "childprocess.h"

#include <gtest/gtest.h>
#include <errno.h>

#include <filesystem>
#include <string>

#include "oxla_testing/bounded_wait.h"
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

}  // namespace
}  // namespace player
