// The input method server's waker on a private Xvfb, against a stand-in server: a window that
// owns a server's selection and is named on the root (XIM_SERVERS), as a server registers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "input_method_wake.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/xvfb.h"
#include "xim_standin_testing.h"

namespace {

using display::internal::InputMethodWaker;
using namespace std::chrono_literals;

TEST(InputMethodWakeXvfbTest, AServerIsWokenWhileATurnWaitsAndTheWatcherSleepsBetweenTurns) {
    oxla_testing::XvfbServer x;
    if (!oxla_testing::XvfbServer::Installed())
        GTEST_SKIP() << "Xvfb is not installed";
    std::string error;
    ASSERT_TRUE(x.Start(&error)) << error;
    display_testing::StandInInputMethodServer server(x.Display());
    ASSERT_TRUE(server.Register());

    InputMethodWaker waker(x.Display(), 20ms);
    // A turn that waits: the server is woken, again and again while it lasts.
    waker.Enter();
    ASSERT_TRUE(server.WakeArrives());
    ASSERT_TRUE(server.WakeArrives());
    waker.Leave();
    // Idle: the watcher sleeps (no wake-ups of its own) until the next turn, which it watches.
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return waker.Sleeping(); }, "the watcher asleep"));
    // Wakes the first turn sent after the server's last read are read now: the next one read is
    // the next turn's.
    const uint64_t beforeTurn = waker.WakesSent();
    while (static_cast<uint64_t>(server.Wakes()) < beforeTurn)
        ASSERT_TRUE(server.WakeArrives());
    waker.Enter();
    EXPECT_FALSE(waker.Sleeping());
    ASSERT_TRUE(server.WakeArrives());
    EXPECT_GT(waker.WakesSent(), beforeTurn);
    waker.Leave();
    EXPECT_GE(waker.WakesSent(), static_cast<uint64_t>(server.Wakes()));
}

}  // namespace
