// A click on something an opener answered, as the window's queue hands it over: refused only when
// it was given before the answer, whatever the distance in ticks and however late it is read; an
// open asked from a sent message or after a nested loop takes the time of the input being
// handled, or now; a box's own loop drops a click queued for its owner before the box showed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "message_box.h"
#include "opener_notice.h"
#include "skin/skin_archive.h"
#include "uikit/testing/driver.h"
#include "win32/clock.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/recording_launcher.h"
#include "win32/window.h"

namespace {

namespace kit = uikit::testing;

// Asks the window to open its page, as a message sent from another thread does.
constexpr UINT kOpenFromSend = WM_APP + 1;

std::atomic<int64_t> g_pendingNowMs{0};

// A window whose click (the button's release) opens one page through the pending opens, over
// the recording launcher: an opener that started is a recorded command, answered by the test.
class OpenerClickTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::UseManualClockForTesting(1000);
        ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
        g_pendingNowMs = 0;
        SetOpenerPendingClockForTesting([] {
            return std::chrono::steady_clock::time_point(
                std::chrono::milliseconds(g_pendingNowMs.load()));
        });
        m_window = win32::CreateWindowWithProcedure(
            0, L"OxlaTestOpenerClicks", L"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
            [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message == WM_LBUTTONUP) {
                    ++m_clicks;
                    if (m_nestedGiven) {
                        // The handler reads other input first (a nested loop).
                        win32::PostInputMessage(hwnd, WM_MOUSEMOVE, 0, 0, *m_nestedGiven);
                        kit::Pump();
                    }
                }
                if (message == WM_LBUTTONUP || message == kOpenFromSend)
                    OpenWebPageTellingFailure(hwnd, kPage, true);
                return DefWindowProcW(hwnd, message, wParam, lParam);
            });
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        kit::ClearModalAnswers();
        DestroyWindow(m_window);
        kit::Pump();
        SetOpenerPendingClockForTesting(nullptr);
        win32::UseRealClockForTesting();
    }

    // Both clocks the pending opens read (the ticks of input, the pending clock) move on.
    void Advance(uint64_t ms) {
        win32::AdvanceClockForTesting(ms);
        g_pendingNowMs += static_cast<int64_t>(ms);
    }
    // A click given now, or at `given` (read late, as the display hands it over).
    void Click() {
        PostMessageW(m_window, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        PostMessageW(m_window, WM_LBUTTONUP, 0, 0);
    }
    void ClickGivenAt(DWORD given) {
        win32::PostInputMessage(m_window, WM_LBUTTONDOWN, MK_LBUTTON, 0, given);
        win32::PostInputMessage(m_window, WM_LBUTTONUP, 0, 0, given);
    }
    size_t Openers() { return m_launcher->Commands().size(); }
    // The opener `index` opened: its end is posted now (no box: nothing to tell).
    void Opened(size_t index) { m_launcher->Commands().at(index).ended(0); }
    // A click now opens anew: one more opener, which opens.
    void ClickAndOpen(const std::string& what) {
        const size_t before = Openers();
        Click();
        kit::Pump();
        ASSERT_EQ(Openers(), before + 1) << what;
        Opened(before);
        kit::Pump();
    }

    static constexpr wchar_t kPage[] = L"https://example.test/answered";
    win32::ScopedRecordingLauncher m_launcher;
    HWND m_window = nullptr;
    int m_clicks = 0;
    std::optional<DWORD> m_nestedGiven;  // the time of the input a click's handler reads first
};

// Scenario: 2^31 ms (24.9 days) after an answer, a click on the same thing started nothing until
// eight other things were answered: the answers were kept for good and compared by a signed
// 32-bit difference. (an answer, then a click `later`) -> a new opener each; the ticks wrap at
// 2^32 ms, so the fourth row's click reads as a second before the answer.
TEST_F(OpenerClickTest, AClickAnyTimeAfterTheAnswerOpensAnew) {
    ASSERT_NO_FATAL_FAILURE(ClickAndOpen("the first click"));
    const struct {
        const char* what;
        uint64_t laterMs;
    } rows[] = {
        {"1 s", 1000},
        {"2^31 ms + 5 s", (uint64_t{1} << 31) + 5000},
        {"2^32 ms + 5 s", (uint64_t{1} << 32) + 5000},
        {"2^32 ms - 1 s", (uint64_t{1} << 32) - 1000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Advance(row.laterMs);
        const size_t before = Openers();
        Click();
        kit::Pump();
        EXPECT_EQ(Openers(), before + 1) << "a click " << row.what << " after the answer";
        if (Openers() > before) {
            Opened(before);
            kit::Pump();
        }
    }
    // A time the display gave that is far off (a server's clock, a sent event): a second after
    // the answer, a click whose time reads days before it or 2^31 ms + 5 s after it opens too.
    const struct {
        const char* what;
        DWORD offMs;  // added to the answer's tick
    } lies[] = {
        {"19.7 days before", static_cast<DWORD>(-(int64_t{1700000000}))},
        {"2^31 ms + 5 s after", (DWORD{1} << 31) + 5000},
    };
    for (const auto& lie : lies) {
        SCOPED_TRACE(lie.what);
        const DWORD answeredAt = GetTickCount();
        Advance(1000);
        const size_t before = Openers();
        ClickGivenAt(answeredAt + lie.offMs);
        kit::Pump();
        EXPECT_EQ(Openers(), before + 1) << "a click stamped " << lie.what << " the answer";
        if (Openers() > before) {
            Opened(before);  // answered now
            kit::Pump();
        }
    }
}

// A click read after the answer is judged by when it was given: (given before the answer) ->
// nothing; (given after the answer was posted, read only after the answer was handled) -> opens,
// the answer's time being when the opener's end was posted, not when it was handled.
TEST_F(OpenerClickTest, AClickReadAfterTheAnswerIsJudgedByWhenItWasGiven) {
    Click();
    kit::Pump();
    ASSERT_EQ(Openers(), 1u);
    const DWORD givenBefore = GetTickCount();
    Advance(1);
    Opened(0);
    ClickGivenAt(givenBefore);  // queued behind the answer
    kit::Pump();
    EXPECT_EQ(m_clicks, 2);
    EXPECT_EQ(Openers(), 1u) << "a click given while it was pending opened";

    Advance(1000);
    Click();
    kit::Pump();
    ASSERT_EQ(Openers(), 2u);
    Opened(1);  // posted at T
    Advance(1000);
    Click();  // given at T + 1 s, behind the answer
    Advance(1000);
    kit::Pump();  // both read at T + 2 s
    EXPECT_EQ(Openers(), 3u) << "a click given after the answer was posted";
}

// The time of an open is the time of the input being handled: (a click given before the answer
// whose handler reads newer input first) -> nothing; (a click given after the answer whose
// handler reads older input first) -> opens; (an open asked by a message sent from another
// thread, the last input read being older than the answer) -> opens: it is asked now.
TEST_F(OpenerClickTest, AnOpenTakesTheTimeOfTheInputBeingHandledOrNow) {
    // Each row: an open answered, a tick before its answer in *beforeAnswer; then a second on.
    const auto answerAnOpen = [&](DWORD* beforeAnswer) {
        const size_t before = Openers();
        Click();
        kit::Pump();
        ASSERT_EQ(Openers(), before + 1);
        *beforeAnswer = GetTickCount();
        Advance(1);
        Opened(before);
        kit::Pump();
        Advance(1000);
    };
    // Whatever a row started is answered before the next.
    const auto answerAll = [&](size_t from) {
        for (size_t i = from; i < Openers(); ++i)
            Opened(i);
        kit::Pump();
    };
    DWORD beforeAnswer = 0;

    ASSERT_NO_FATAL_FAILURE(answerAnOpen(&beforeAnswer));
    size_t before = Openers();
    m_nestedGiven = GetTickCount();
    ClickGivenAt(beforeAnswer);
    kit::Pump();
    EXPECT_EQ(Openers(), before) << "a click given before the answer opened after a nested loop";
    answerAll(before);

    ASSERT_NO_FATAL_FAILURE(answerAnOpen(&beforeAnswer));
    before = Openers();
    m_nestedGiven = beforeAnswer;
    Click();
    kit::Pump();
    EXPECT_EQ(Openers(), before + 1) << "a click given after the answer, older input read first";
    answerAll(before);
    m_nestedGiven.reset();

    ASSERT_NO_FATAL_FAILURE(answerAnOpen(&beforeAnswer));
    before = Openers();
    win32::PostInputMessage(m_window, WM_MOUSEMOVE, 0, 0, beforeAnswer);  // read last
    kit::Pump();
    ASSERT_EQ(static_cast<DWORD>(GetMessageTime()), beforeAnswer);
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        SendMessageW(m_window, kOpenFromSend, 0, 0);
        sent = true;
    });
    const bool served = kit::PumpUntil([&] { return sent.load(); }, "the send served");
    sender.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(Openers(), before + 1)
        << "an open asked by a sent message took an older input's time";
    answerAll(before);
}

// Scenario: the second of two quick clicks reached the queue behind the first opener's failure;
// the box telling it disabled the window, but its own loop (GetMessageW, the road every box
// takes) handed the queued click to the window anyway: a second opener and a second box. Input
// queued for the owner before its box showed never reaches it while the box is up.
TEST_F(OpenerClickTest, ABoxsOwnLoopDropsAClickQueuedForItsOwnerBeforeItShowed) {
    int boxes = 0;
    for (int i = 0; i < 2; ++i) {
        kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            ++boxes;
            // Answered from the box's own loop, behind the queued click.
            PostMessageW(box, WM_CLOSE, 0, 0);
        });
    }
    Click();
    kit::Pump();
    ASSERT_EQ(Openers(), 1u);
    m_launcher->Commands().at(0).ended(3 << 8);  // xdg-open without a browser (exit status 3)
    Click();                                     // queued behind the failure
    // The failure is read first: the box shows over the window and runs its loop, which takes
    // the queued click.
    kit::Pump();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(m_clicks, 1) << "the box's loop handed its disabled owner a click";
    EXPECT_EQ(Openers(), 1u);
}

}  // namespace
