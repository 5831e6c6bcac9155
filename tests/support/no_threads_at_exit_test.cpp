// The check that ends every test program (no_threads_at_exit.cpp): this program starts itself
// again with one test that leaves a thread of its own running, or joins it, and reads how the
// run ended.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "oxla_testing/child_process.h"

namespace {

constexpr const char* kChildVariable = "OXLA_TEST_NO_THREADS_CHILD";

// Run only in the child started below: a thread that never ends (it waits for a pipe no one
// writes to) or one that is joined at once.
TEST(NoThreadsAtExitChild, LeavesOrJoinsAThread) {
    const char* mode = std::getenv(kChildVariable);
    if (mode == nullptr) {
        GTEST_SKIP() << "run by NoThreadsAtExitTest in a program of its own";
    }
    if (std::string(mode) == "leave") {
        static int never[2];
        ASSERT_EQ(::pipe(never), 0);
        std::thread([] {
            char byte = 0;
            [[maybe_unused]] const ssize_t n = ::read(never[0], &byte, 1);
        }).detach();
    } else {
        std::thread([] {}).join();
    }
}

TEST(NoThreadsAtExitTest, AThreadLeftRunningIsNamedAndFailsTheRunWhenAskedAJoinedOneIsNot) {
    struct Case {
        const char* mode;
        bool failMode;  // OXLA_TEST_THREADS_AT_EXIT=fail
        bool fails;
        bool named;
    };
    for (const Case& c : {Case{"leave", true, true, true}, Case{"leave", false, false, true},
                          Case{"join", true, false, false}}) {
        SCOPED_TRACE(std::string(c.mode) + (c.failMode ? ", failing" : ", naming"));
        oxla_testing::ChildProcess child;
        std::vector<std::string> env = {std::string(kChildVariable) + "=" + c.mode,
                                        "OXLA_TEST_THREAD_LEAVE_BOUND_MS=500"};
        if (c.failMode) {
            env.push_back("OXLA_TEST_THREADS_AT_EXIT=fail");
        }
        ASSERT_TRUE(child.Start(
            {"/proc/self/exe", "--gtest_filter=NoThreadsAtExitChild.LeavesOrJoinsAThread"},
            oxla_testing::EnvironmentWith(env, {"OXLA_TEST_THREADS_AT_EXIT"})));
        const int status = child.WaitForExit();
        ASSERT_TRUE(WIFEXITED(status)) << child.Output();
        const std::string output = child.Output();
        const bool named = output.find("thread(s) of the program still run after the last test") !=
                           std::string::npos;
        EXPECT_EQ(WEXITSTATUS(status) != 0, c.fails) << output;
        EXPECT_EQ(named, c.named) << output;
        if (c.named) {
            EXPECT_NE(output.find("pipe_read"), std::string::npos) << output;
        }
    }
}

}  // namespace
