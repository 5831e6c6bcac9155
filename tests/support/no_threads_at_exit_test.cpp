// The check that ends every test program (no_threads_at_exit.cpp): this program starts itself
// again with one test that leaves a thread of its own running (made by std::thread or a plain
// pthread_create), joins it, or leaves a library's (GLib's) running, and reads how the run ended.
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "oxla_testing/child_process.h"

namespace {

constexpr const char* kChildVariable = "OXLA_TEST_NO_THREADS_CHILD";

int g_never[2];  // a pipe no one writes to: a thread reading it never ends

void* ReadForEver(void*) {
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(g_never[0], &byte, 1);
    return nullptr;
}

// Run only in the child started below: a thread that never ends, made by our code or by a
// library, or one that is joined at once.
TEST(NoThreadsAtExitChild, LeavesOrJoinsAThread) {
    const char* mode = std::getenv(kChildVariable);
    if (mode == nullptr) {
        GTEST_SKIP() << "run by NoThreadsAtExitTest in a program of its own";
    }
    ASSERT_EQ(::pipe(g_never), 0);
    const std::string how = mode;
    if (how == "leave") {
        std::thread([] { ReadForEver(nullptr); }).detach();
    } else if (how == "leave-pthread") {
        pthread_t thread;
        ASSERT_EQ(::pthread_create(&thread, nullptr, &ReadForEver, nullptr), 0);
        ::pthread_detach(thread);
    } else if (how == "leave-library") {
        // GLib's own thread start: the thread's routine is the library's, as are its worker
        // and D-Bus threads.
        g_thread_unref(g_thread_new("library", &ReadForEver, nullptr));
    } else {
        std::thread([] {}).join();
    }
}

TEST(NoThreadsAtExitTest, AThreadOfOursLeftRunningFailsTheRunOrIsNamedAJoinedOrLibraryOneIsNot) {
    struct Case {
        const char* mode;
        bool failMode;  // the default; else OXLA_TEST_THREADS_AT_EXIT=name
        bool fails;
        bool named;
    };
    for (const Case& c :
         {Case{"leave", true, true, true}, Case{"leave-pthread", true, true, true},
          Case{"leave", false, false, true}, Case{"join", true, false, false},
          Case{"leave-library", true, false, false}}) {
        SCOPED_TRACE(std::string(c.mode) + (c.failMode ? ", failing" : ", naming"));
        oxla_testing::ChildProcess child;
        std::vector<std::string> env = {std::string(kChildVariable) + "=" + c.mode,
                                        "OXLA_TEST_THREAD_LEAVE_BOUND_MS=500"};
        if (!c.failMode) {
            env.push_back("OXLA_TEST_THREADS_AT_EXIT=name");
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
            // Where it was made: the test program itself.
            EXPECT_NE(output.find("made by "), std::string::npos) << output;
        }
    }
}

}  // namespace
