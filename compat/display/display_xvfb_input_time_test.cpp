// The time a click's message carries on a real X server (a private Xvfb), as the window reads it
// (GetMessageTime): a click another client sent (XSendEvent, time 0) is now; a click the display
// read late, while the window's thread kept the display thread in a hit test, carries the time
// it was given. The server's clock as the machine's, past 2^31 ms, and across its wrap at 2^32
// (a server of its own time namespace); the program's clock is the manual one, held still but
// where the test moves it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "display_xvfb_skin_testing.h"
#include "win32/clock.h"

namespace {

using namespace uikit;
using display_testing::DisplayXvfbTest;
using display_testing::OpenAt;
using display_testing::SkinWindow;
using uikit::testing::PumpUntil;

struct ServerClock {
    const char* name;
    uint64_t atStartMs;  // 0: the machine's monotonic clock
};

// How late the held click is read: well inside the display's bound, far beyond a click's run.
constexpr ULONGLONG kReadLateMs = 8000;

class InputTimeXvfbTest : public DisplayXvfbTest,
                          public ::testing::WithParamInterface<ServerClock> {
protected:
    // The program's clock moves only when the test moves it: "now" and "given at" are exact.
    InputTimeXvfbTest() : m_clock(GetTickCount64()) {}
    void SetUp() override {
        if (GetParam().atStartMs != 0) {
            if (!oxla_testing::XvfbServer::ClockCanBeSet())
                GTEST_SKIP() << "no time namespace can be made for the server's clock here";
            m_x.SetClockAtStart(GetParam().atStartMs);
        }
        DisplayXvfbTest::SetUp();
    }

    win32::ScopedManualClockForTesting m_clock;
};

// A press as the window read it: the time its message carries, and the tick it was read at.
struct Press {
    DWORD carried = 0;
    DWORD readAt = 0;
};

// Scenario: after one click another client sent (time 0), every real click was stamped days
// early where the server's clock read 2^31 ms or more, and the sent click itself the server's
// uptime early: an open asked by either took it for a click given before the last answer.
TEST_P(InputTimeXvfbTest, AClickCarriesWhenItWasGivenThoughSentOrReadLate) {
    SkinWindow window(L"<Window size=\"300,200\"><VerticalLayout bkcolor=\"#FFF0F0F0\">"
                      L"<Button name=\"target\" text=\"按钮\" width=\"200\" height=\"60\" "
                      L"bkcolor=\"#FF3080F0\"/></VerticalLayout></Window>",
                      UILIB_FILE);
    std::vector<Press> presses;
    // While armed, the hit test of the next press keeps the display thread: meanwhile the
    // person clicks again, and the program's clock moves on before the display reads that.
    bool hold = false;
    DWORD heldClickGivenAt = 0;
    std::chrono::steady_clock::time_point heldClickReturned;
    window.onMessage = [&](UINT message, WPARAM, LPARAM) {
        if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK)
            presses.push_back({static_cast<DWORD>(GetMessageTime()), GetTickCount()});
        if (message == WM_NCHITTEST && hold) {
            hold = false;
            heldClickGivenAt = GetTickCount();
            m_x.Click(230, 130);
            heldClickReturned = std::chrono::steady_clock::now();
            win32::AdvanceClockForTesting(kReadLateMs);
        }
        return false;
    };
    HWND hwnd = OpenAt(window, L"input time", RECT{100, 100, 400, 300});
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(Presented(hwnd));
    const auto pressed = [&](size_t count, const std::string& what) {
        return PumpUntil([&] { return presses.size() >= count; }, what);
    };

    m_x.Click(130, 130);
    ASSERT_TRUE(pressed(1, "the first click"));
    EXPECT_EQ(presses[0].carried, presses[0].readAt) << "a click read at once";

    // Sent to the window at the pointer.
    m_x.MoveTo(160, 130);
    const uint32_t xid = m_host->XWindowOf(hwnd);
    m_x.Run({"xdotool", "click", "--window", std::to_string(xid), "1"});
    ASSERT_TRUE(pressed(2, "the sent click"));
    EXPECT_EQ(presses[1].carried, GetTickCount()) << "the sent click is now";

    // The next real click is held in its hit test while the second is given and the program's
    // clock moves on: the first is read at once, the second kReadLateMs late. (The program's
    // clock moves only there: a move the server's clock never made would read as input read
    // late.)
    hold = true;
    const DWORD before = GetTickCount();
    const auto started = std::chrono::steady_clock::now();
    m_x.Click(190, 130);
    ASSERT_TRUE(pressed(4, "the held click and the one given meanwhile"));
    EXPECT_EQ(presses[2].carried, before);
    EXPECT_EQ(presses[3].readAt, heldClickGivenAt + kReadLateMs) << "read late";
    // Given between the held click and xdotool's return (on the program's clock held still
    // but for the advance), never when it was read.
    const auto runMs = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              heldClickReturned - started)
                                              .count());
    ASSERT_LT(runMs, kReadLateMs) << "the clicks took longer than the late read";
    EXPECT_GE(presses[3].carried, heldClickGivenAt);
    EXPECT_LE(presses[3].carried, heldClickGivenAt + runMs + 1);
}

INSTANTIATE_TEST_SUITE_P(
    ServerClocks, InputTimeXvfbTest,
    ::testing::Values(ServerClock{"TheMachines", 0},
                      ServerClock{"PastTwoToThe31", (uint64_t{1} << 31) + 60000},
                      ServerClock{"AcrossItsWrap", (uint64_t{1} << 32) - 4000}),
    [](const ::testing::TestParamInfo<ServerClock>& info) { return info.param.name; });

}  // namespace
