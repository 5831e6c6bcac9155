#include "win32/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// A write call that plays a script: each step either takes up to `take` bytes or fails with
// `error`; past the script it takes everything.
struct Step {
    ssize_t take;  // bytes taken; -1 fails with `error`
    int error;
};
std::vector<Step> g_script;
size_t g_next = 0;
std::string g_taken;

ssize_t ScriptedWrite(int, const void* data, size_t size) {
    Step step{static_cast<ssize_t>(size), 0};
    if (g_next < g_script.size()) {
        step = g_script[g_next++];
    }
    if (step.take < 0) {
        errno = step.error;
        return -1;
    }
    const size_t taken = std::min(size, static_cast<size_t>(step.take));
    g_taken.append(static_cast<const char*>(data), taken);
    return static_cast<ssize_t>(taken);
}

class WriteAllTest : public ::testing::Test {
protected:
    void TearDown() override {
        g_script.clear();
        g_next = 0;
        g_taken.clear();
    }
};

TEST_F(WriteAllTest, GoesOnAfterShortWritesAndEintrAndStopsAtAnError) {
    const std::string data = "0123456789";
    struct Case {
        const char* name;
        std::vector<Step> script;
        int result;
        std::string taken;
    } cases[] = {
        {"all at once", {}, 0, data},
        {"short writes", {{3, 0}, {1, 0}, {4, 0}}, 0, data},
        {"EINTR before and between", {{-1, EINTR}, {5, 0}, {-1, EINTR}}, 0, data},
        {"no space after a part", {{4, 0}, {-1, ENOSPC}}, ENOSPC, "0123"},
        {"refused at once", {{-1, EBADF}}, EBADF, ""},
        // A call that takes nothing and reports nothing would spin for ever: it fails.
        {"nothing taken", {{2, 0}, {0, 0}}, EIO, "01"},
    };
    for (const Case& c : cases) {
        g_script = c.script;
        g_next = 0;
        g_taken.clear();
        EXPECT_EQ(win32::WriteAll(7, data, &ScriptedWrite), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(errno, c.result) << c.name;  // also left where callers log it
        }
        EXPECT_EQ(g_taken, c.taken) << c.name;
    }
    EXPECT_EQ(win32::WriteAll(7, std::string_view(), &ScriptedWrite), 0) << "nothing to write";
}

TEST_F(WriteAllTest, WritesAFileThatReadsBack) {
    const int fd = ::memfd_create("write_all_test", MFD_CLOEXEC);  // a file without a name
    ASSERT_GE(fd, 0);
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7);
    }
    ASSERT_EQ(win32::WriteAll(fd, data), 0);
    std::string back(data.size(), '\0');
    ASSERT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, data);
    EXPECT_EQ(win32::WriteAll(-1, data), EBADF);
    ::close(fd);
}

// A socket whose peer has gone: MSG_NOSIGNAL makes it EPIPE instead of a SIGPIPE, which would
// end this program.
TEST_F(WriteAllTest, SendToAGonePeerIsEpipeWithNoSignal) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(win32::SendAll(pair[0], "ping", MSG_NOSIGNAL), 0);
    char got[4] = {};
    ASSERT_EQ(::recv(pair[1], got, sizeof got, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    ::close(pair[1]);
    EXPECT_EQ(win32::SendAll(pair[0], "pong", MSG_NOSIGNAL), EPIPE);
    ::close(pair[0]);
}

}  // namespace
