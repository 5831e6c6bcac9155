// The player's starts of other programs: a detached start tells whether the program runs, a
// failed fork in the player or in its child included; a page-view program is gone before the
// next page's starts.
#include "childprocess.h"
#include "pageview.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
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

// A page-view program that keeps one instance (as a browser does with its profile: the second
// start beside a live first refuses) shows each page the player navigates to: the program of
// the page before has gone, after its own moment to end, when the next one starts. The next
// once started while the one before was still ending, refused, and its page was never shown.
TEST(CommandPageViewTest, TheNextPageStartsOnceTheProgramOfThePageBeforeHasGone) {
    oxla_testing::TempDir dir("player_pageview");
    const std::string log = dir.Path("pages.log");
    const std::string lock = dir.Path("instance.lock");
    const std::string program = dir.Path("one-instance");
    ASSERT_TRUE(oxla_testing::WriteFile(
        program,
        "#!/bin/sh\n"
        "if [ -e '" + lock + "' ] && kill -0 \"$(cat '" + lock + "')\" 2>/dev/null; then\n"
        "  echo \"refused $1\" >> '" + log + "'; exit 21\n"
        "fi\n"
        "echo $$ > '" + lock + "'\n"
        "trap \"sleep 0.3; rm -f '" + lock + "'; exit 0\" TERM\n"
        "echo \"shown $1\" >> '" + log + "'\n"
        "while :; do sleep 0.05; done\n"));
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir.Path("private"));
    std::unique_ptr<IPageView> view = MakeCommandPageView({program}, dir.Path("private"));
    const auto logged = [&](const std::string& page) {
        return oxla_testing::ReadFileOrEmpty(log).find(" " + page + "\n") != std::string::npos;
    };
    ASSERT_TRUE(view->Navigate("page-one"));
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return logged("page-one"); }, "the first page"));
    ASSERT_TRUE(view->Navigate("page-two"));
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return logged("page-two"); }, "the second page"));
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(log), "shown page-one\nshown page-two\n");
    view.reset();
    EXPECT_TRUE(WaitForEndingChildren(oxla_testing::kDefaultWaitBound));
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
