// The input method server's waker on a private Xvfb, against a stand-in server: a window that
// owns a server's selection and is named on the root (XIM_SERVERS), as a server registers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <X11/Xlib.h>  // after gtest: its None

#include "input_method_wake.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/xvfb.h"
#include "xim_standin_testing.h"

namespace {

using display::internal::InputMethodWaker;
using namespace std::chrono_literals;

// A private Xvfb with a stand-in server registered on it.
class InputMethodWakeXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!oxla_testing::XvfbServer::Installed())
            GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        ASSERT_TRUE(x.Start(&error)) << error;
        server.emplace(x.Display());
        ASSERT_TRUE(server->Register());
    }

    oxla_testing::XvfbServer x;
    std::optional<display_testing::StandInInputMethodServer> server;
};

TEST_F(InputMethodWakeXvfbTest, AServerIsWokenWhileATurnWaitsAndTheWatcherSleepsBetweenTurns) {
    InputMethodWaker waker(x.Display(), 20ms);
    // A turn that waits: the server is woken, again and again while it lasts.
    waker.Enter();
    ASSERT_TRUE(server->WakeArrives());
    ASSERT_TRUE(server->WakeArrives());
    waker.Leave();
    // Idle: the watcher sleeps (no wake-ups of its own) until the next turn, which it watches.
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return waker.Sleeping(); }, "the watcher asleep"));
    // Wakes the first turn sent after the server's last read are read now: the next one read is
    // the next turn's.
    const uint64_t beforeTurn = waker.WakesSent();
    while (static_cast<uint64_t>(server->Wakes()) < beforeTurn)
        ASSERT_TRUE(server->WakeArrives());
    waker.Enter();
    EXPECT_FALSE(waker.Sleeping());
    ASSERT_TRUE(server->WakeArrives());
    EXPECT_GT(waker.WakesSent(), beforeTurn);
    waker.Leave();
    EXPECT_GE(waker.WakesSent(), static_cast<uint64_t>(server->Wakes()));
}

// A turn waiting on the server it is connected with: while the server is there it is only woken;
// once its window is gone, the waiting connection is sent the input method message that ends
// the read of the answer (a property name under which nothing is there).
TEST_F(InputMethodWakeXvfbTest, ATurnWaitingOnAServerThatWentAwayIsLetGo) {
    Display* waiting = XOpenDisplay(x.Display().c_str());
    ASSERT_NE(waiting, nullptr);
    const Window own =
        XCreateSimpleWindow(waiting, DefaultRootWindow(waiting), 0, 0, 1, 1, 0, 0, 0);
    XSync(waiting, False);

    InputMethodWaker waker(x.Display(), 20ms);
    waker.Serve("@server=stand-in", static_cast<uint32_t>(server->ServerWindow()),
                static_cast<uint32_t>(own));
    waker.Enter();
    ASSERT_TRUE(server->WakeArrives());
    ASSERT_TRUE(server->WakeArrives());
    EXPECT_EQ(waker.Releases(), 0u) << "a server still there is only woken";

    server->GoAway();
    XEvent event{};
    const Atom protocol = XInternAtom(waiting, "_XIM_PROTOCOL", False);
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return XCheckTypedWindowEvent(waiting, own, ClientMessage, &event) == True; },
        "the message that lets the turn go"));
    EXPECT_EQ(event.xclient.message_type, protocol);
    EXPECT_EQ(event.xclient.format, 32);
    EXPECT_EQ(event.xclient.data.l[0], 0);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(waiting, own, static_cast<Atom>(event.xclient.data.l[1]), 0, 1,
                                 False, AnyPropertyType, &type, &format, &count, &after, &data),
              Success);
    EXPECT_EQ(format, 0) << "no answer under the name it gives";
    if (data != nullptr)
        XFree(data);
    EXPECT_GE(waker.Releases(), 1u);
    waker.Leave();
    XCloseDisplay(waiting);
}

}  // namespace
