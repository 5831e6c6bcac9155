// The input method server's waker on a private Xvfb, against a stand-in server: a window that
// owns a server's selection and is named on the root (XIM_SERVERS), as a server registers.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <string>

#include "input_method_wake.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using display::internal::InputMethodWaker;
using namespace std::chrono_literals;

// A registered server that reads its events only when the test asks.
class StandInServer {
public:
    explicit StandInServer(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {}
    ~StandInServer() {
        if (m_x != nullptr)
            XCloseDisplay(m_x);
    }

    // Owns "@server=stand-in" and names it on the root after a server that left its entry
    // behind (named, no owner), as a restarted desktop may show.
    bool Register() {
        if (m_x == nullptr)
            return false;
        m_window = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 1, 1, 0, 0, 0);
        const Atom gone = XInternAtom(m_x, "@server=gone", False);
        const Atom mine = XInternAtom(m_x, "@server=stand-in", False);
        XSetSelectionOwner(m_x, mine, m_window, CurrentTime);
        const Atom list[2] = {gone, mine};
        XChangeProperty(m_x, DefaultRootWindow(m_x), XInternAtom(m_x, "XIM_SERVERS", False),
                        XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(list),
                        2);
        XSync(m_x, False);
        return XGetSelectionOwner(m_x, mine) == m_window;
    }

    // Waits (bounded) for the next wake message to its window; the messages read are counted.
    bool WakeArrives(std::chrono::milliseconds bound = oxla_testing::kDefaultWaitBound) {
        const Atom wake = XInternAtom(m_x, "OXLA_INPUT_METHOD_WAKE", False);
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            while (XPending(m_x) > 0) {
                XEvent event{};
                XNextEvent(m_x, &event);
                if (event.type == ClientMessage && event.xclient.window == m_window &&
                    event.xclient.message_type == wake) {
                    ++m_wakes;
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                ADD_FAILURE() << "no wake within " << bound.count() << " ms";
                return false;
            }
            pollfd fd{ConnectionNumber(m_x), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
        }
    }
    int Wakes() const { return m_wakes; }

private:
    Display* m_x;
    Window m_window = 0;
    int m_wakes = 0;
};

TEST(InputMethodWakeXvfbTest, AServerIsWokenWhileATurnWaitsAndTheWatcherSleepsBetweenTurns) {
    oxla_testing::XvfbServer x;
    if (!oxla_testing::XvfbServer::Installed())
        GTEST_SKIP() << "Xvfb is not installed";
    std::string error;
    ASSERT_TRUE(x.Start(&error)) << error;
    StandInServer server(x.Display());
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
