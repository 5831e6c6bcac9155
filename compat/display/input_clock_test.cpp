// The time a click's message carries (GetMessageTime) on the display thread's road from the X
// event, without a server: events as the server stamps them (or as another client sends them)
// handed to HandleInput for a window of the test's own, on the manual clock. The server's clock
// near 0, near 2^31 and near 2^32, each crossed while the row runs; input read at once or late.
#include <gtest/gtest.h>

// Before internal.h, which names Xlib's event union as the display's sources see it.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input_clock.h"
#include "internal.h"
#include "win32/clock.h"
#include "win32/messages.h"
#include "win32/window.h"

namespace {

using display::internal::DisplayState;
using display::internal::kInputReadLateMostMs;

constexpr unsigned long kXid = 0x400001;  // the window's mirror, never on a server
constexpr ULONGLONG kProgramStart = 5ull * 3600 * 1000;  // the program's clock: up 5 hours
constexpr uint64_t kWrap = 1ull << 32;

// A window of the test's thread mirrored in a display state of its own; the clicks the state
// is given land in it, and the test reads their messages as its loop would.
class InputClockTest : public ::testing::Test {
protected:
    explicit InputClockTest(ULONGLONG programStart = kProgramStart) : m_clock(programStart) {}
    void SetUp() override {
        m_hwnd = win32::CreateWindowWithProcedure(
            0, L"InputClockTest", L"", WS_POPUP, 0, 0, 400, 300, nullptr,
            [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
                return DefWindowProcW(hwnd, message, wParam, lParam);
            });
        ASSERT_NE(m_hwnd, nullptr);
        ForgetInput();
    }
    void TearDown() override {
        DestroyWindow(m_hwnd);
        win32::ClearThreadQueueForTesting();
    }

    // A display state that has seen no input yet.
    void ForgetInput() {
        m_state = std::make_unique<DisplayState>();
        m_state->mirrors[m_hwnd].xid = kXid;
    }
    // A left press and its release at (x, 50) of the window, with the server's time `time`;
    // `sent`: another client sent them (XSendEvent), with that time written by it.
    void Click(unsigned long time, bool sent, int x = 50) {
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent event{};
            event.xbutton.type = type;
            event.xbutton.send_event = sent ? True : False;
            event.xbutton.window = kXid;
            event.xbutton.button = Button1;
            event.xbutton.x = event.xbutton.x_root = x;
            event.xbutton.y = event.xbutton.y_root = 50;
            event.xbutton.time = time;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            display::internal::HandleInput(*m_state, event);
        }
    }
    // The press the window reads next (a double click's too): its message and the time it
    // carries; the release and the moves are read past. 0 for both when none is queued.
    std::pair<UINT, DWORD> ReadPress() {
        std::pair<UINT, DWORD> press{0, 0};
        MSG msg;
        if (PeekMessageW(&msg, m_hwnd, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, PM_REMOVE) &&
            msg.message != WM_LBUTTONUP)
            press = {msg.message, static_cast<DWORD>(GetMessageTime())};
        while (PeekMessageW(&msg, m_hwnd, 0, 0, PM_REMOVE)) {
        }
        return press;
    }

    win32::ScopedManualClockForTesting m_clock;
    std::unique_ptr<DisplayState> m_state;
    HWND m_hwnd = nullptr;
};

// What comes to the display in one step of a row.
enum class Given {
    kStamped,    // a click the server stamped with its time
    kUnstamped,  // a click whose time is 0 (CurrentTime)
    kSent,       // a click another client sent, with a time of its own writing (`lieMs` off)
    kClockSet,   // no input: the server's clock is set by `lieMs` (a restart, a jump)
};

struct Step {
    Given given;
    uint32_t afterMs;     // both clocks move on this far before it is given
    uint32_t readLateMs;  // and this far again before it is read
    int64_t lieMs = 0;
};

struct Column {
    const char* name;
    std::vector<Step> steps;
};

// The server's clock near 0 | near 2^31 | near 2^32, crossed in each row × the columns below
// -> a stamped click read at most kInputReadLateMostMs late carries the tick it was given at;
// one read later, a click of time 0 and a sent one carry the tick they are read at (now).
TEST_F(InputClockTest, AClickCarriesTheTickItWasGivenAtWhateverTheServersClockReads) {
    const uint32_t late = static_cast<uint32_t>(kInputReadLateMostMs);
    const Column columns[] = {
        {"stamped clicks only, one read later than the bound",
         {{Given::kStamped, 0, 0}, {Given::kStamped, 700, 0}, {Given::kStamped, 600, 3000},
          {Given::kStamped, 900, 0}, {Given::kStamped, 400, late}, {Given::kStamped, 300, 0},
          {Given::kStamped, 500, late + 15000}, {Given::kStamped, 800, 0}}},
        {"a click of time 0 first",
         {{Given::kUnstamped, 0, 0}, {Given::kStamped, 500, 0}, {Given::kStamped, 600, 2000},
          {Given::kUnstamped, 300, 0}, {Given::kStamped, 900, 0}, {Given::kStamped, 700, 4000}}},
        {"a click of time 0 after stamped ones",
         {{Given::kStamped, 0, 0}, {Given::kStamped, 500, 0}, {Given::kUnstamped, 600, 0},
          {Given::kStamped, 700, 1500}, {Given::kStamped, 800, 0}, {Given::kUnstamped, 900, 0}}},
        {"sent clicks with times of their own",
         {{Given::kStamped, 0, 0}, {Given::kSent, 500, 0, -3600000},
          {Given::kStamped, 600, 2500}, {Given::kSent, 300, 0, int64_t{1} << 31},
          {Given::kStamped, 400, 0}, {Given::kSent, 200, 0, 5000}, {Given::kStamped, 300, 700}}},
        {"the server's clock set back an hour, then forward a day",
         {{Given::kStamped, 0, 0}, {Given::kStamped, 500, 1000}, {Given::kClockSet, 0, 0, -3600000},
          {Given::kStamped, 600, 0}, {Given::kStamped, 300, 1000},
          {Given::kClockSet, 0, 0, 86400000}, {Given::kStamped, 400, 0},
          {Given::kStamped, 400, 2000}}},
    };
    const uint64_t serverStarts[] = {5000, (kWrap >> 1) - 1500, kWrap - 1500};
    for (const uint64_t start : serverStarts) {
        for (const Column& column : columns) {
            SCOPED_TRACE(std::string(column.name) + ", the server's clock from " +
                         std::to_string(start));
            ForgetInput();
            uint64_t server = start;
            for (size_t i = 0; i < column.steps.size(); ++i) {
                const Step& step = column.steps[i];
                SCOPED_TRACE("step " + std::to_string(i));
                win32::AdvanceClockForTesting(step.afterMs);
                server += step.afterMs;
                if (step.given == Given::kClockSet) {
                    server += static_cast<uint64_t>(step.lieMs);
                    continue;
                }
                const DWORD givenAt = GetTickCount();
                const auto stamp = static_cast<unsigned long>(server % kWrap);
                win32::AdvanceClockForTesting(step.readLateMs);
                server += step.readLateMs;
                const DWORD readAt = GetTickCount();
                switch (step.given) {
                    case Given::kStamped: Click(stamp, false); break;
                    case Given::kUnstamped: Click(0, false); break;
                    default: Click((server + step.lieMs) % kWrap, true); break;
                }
                const DWORD expected =
                    step.given == Given::kStamped && step.readLateMs <= late ? givenAt : readAt;
                EXPECT_EQ(ReadPress().second, expected) << "given at " << givenAt << ", read at "
                                                        << readAt;
            }
        }
    }
}

// Double clicks by the ticks their presses were given at: across the wrap of the server's
// clock and the program's, and from another client whose clicks carry no time.
class DoubleClickAtTheWrapTest : public InputClockTest {
protected:
    DoubleClickAtTheWrapTest() : InputClockTest(kWrap - 200) {}
};

TEST_F(DoubleClickAtTheWrapTest, TwoPressesSoonAfterEachOtherAreADoubleClickAcrossEitherWrap) {
    struct Case {
        const char* name;
        bool sent;
        uint32_t apartMs;
        UINT second;  // the second press's message
    };
    const Case cases[] = {
        {"stamped, 300 ms apart across both wraps", false, 300, WM_LBUTTONDBLCLK},
        {"stamped, 600 ms apart across both wraps", false, 600, WM_LBUTTONDOWN},
        {"sent with time 0, 200 ms apart", true, 200, WM_LBUTTONDBLCLK},
        {"sent with time 0, 700 ms apart", true, 700, WM_LBUTTONDOWN},
    };
    uint64_t server = kWrap - 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the program's clock 200 ms before its wrap.
        const ULONGLONG toWrap = kWrap - 200 - (GetTickCount64() % kWrap);
        win32::AdvanceClockForTesting(toWrap);
        server = kWrap - 150;
        Click(c.sent ? 0 : static_cast<unsigned long>(server % kWrap), c.sent, 50);
        EXPECT_EQ(ReadPress().first, WM_LBUTTONDOWN);
        win32::AdvanceClockForTesting(c.apartMs);
        server += c.apartMs;
        Click(c.sent ? 0 : static_cast<unsigned long>(server % kWrap), c.sent, 52);
        EXPECT_EQ(ReadPress().first, c.second);
        // Far enough from the next case's first press.
        win32::AdvanceClockForTesting(5000);
    }
}

}  // namespace
