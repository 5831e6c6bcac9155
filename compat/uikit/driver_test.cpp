// The kit's test driver: finding controls, clicks, pumping with a manual clock, modal answers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <thread>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"
#include "win32/clock.h"
#include "win32/timer.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

TEST(UikitDriverTest, FindsWindowsAndControls) {
    TestWindow window;
    window.className = L"登录";
    ASSERT_NE(window.Create(nullptr, L"Sign In", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(drv::FindWindowByClass(L"登录"), window.GetHWND());
    EXPECT_EQ(drv::FindWindowByTitle(L"sign in"), window.GetHWND());
    EXPECT_EQ(drv::ManagerOf(window.GetHWND()), &window.Manager());
    EXPECT_EQ(drv::FindControl(window.GetHWND(), L"btn_login"), window.Find(L"btn_login"));
    EXPECT_EQ(drv::FindControl(window.GetHWND(), L"nothing"), nullptr);
    EXPECT_EQ(drv::ManagerOf(nullptr), nullptr);
}

TEST(UikitDriverTest, ClickRefusesHiddenAndCoveredControls) {
    TestWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    EXPECT_FALSE(drv::Click(window.Find(L"lab_tip_err_msg")));  // hidden
    EXPECT_FALSE(drv::Click(window.Find(L"page_phone")));       // a tab page not shown
    EXPECT_FALSE(drv::Click(nullptr));
    // A floating control over a button takes its clicks.
    auto* login = window.Find<CButtonUI>(L"btn_login");
    auto* cover = new CControlUI();
    cover->SetFloat(true);
    auto* parent = static_cast<CContainerUI*>(login->GetParent());
    ASSERT_TRUE(parent->Add(cover));
    window.Manager().UpdateLayout();
    const RECT& pos = login->GetPos();
    cover->SetFixedXY(SIZE{pos.left - parent->GetPos().left, pos.top - parent->GetPos().top});
    cover->SetFixedWidth(pos.right - pos.left);
    cover->SetFixedHeight(pos.bottom - pos.top);
    EXPECT_FALSE(drv::Click(login));
    cover->SetVisible(false);
    EXPECT_TRUE(drv::Click(login));
}

TEST(UikitDriverTest, PumpAdvancingClockUntilMovesTheManualClockForTimers) {
    win32::UseManualClockForTesting(5000);
    TestWindow window;
    int ticks = 0;
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
        if (msg == WM_TIMER && wParam == 7)
            ++ticks;
        return false;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    ASSERT_NE(SetTimer(window.GetHWND(), 7, 250, nullptr), 0u);
    EXPECT_TRUE(drv::PumpAdvancingClockUntil([&] { return ticks == 2; }, 1000));
    EXPECT_EQ(GetTickCount64(), 5500u);
    KillTimer(window.GetHWND(), 7);
    EXPECT_FALSE(drv::PumpAdvancingClockUntil([&] { return ticks == 3; }, 300, 100));
    EXPECT_EQ(GetTickCount64(), 5800u);
}

// The real-time pump serves what another thread posts, leaves the manual clock where it is, and
// a wait that passes its bound fails the test naming what it waited for.
TEST(UikitDriverTest, PumpUntilServesPostedMessagesWithinARealTimeBound) {
    win32::UseManualClockForTesting(5000);
    TestWindow window;
    int seen = 0;
    window.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT*) {
        seen += msg == WM_APP + 5 ? 1 : 0;
        return false;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    const HWND hwnd = window.GetHWND();
    std::thread([hwnd] { PostMessageW(hwnd, WM_APP + 5, 0, 0); }).join();
    EXPECT_TRUE(drv::PumpUntil([&] { return seen == 1; }, "the posted message"));
    EXPECT_EQ(GetTickCount64(), 5000u);
    EXPECT_NONFATAL_FAILURE(drv::PumpUntil([] { return false; }, "a message never posted",
                                           std::chrono::milliseconds(20)),
                            "waiting for a message never posted");
    win32::UseRealClockForTesting();
}

TEST(UikitDriverTest, ModalWindowsAreAnsweredFromAScriptInOrder) {
    TestWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    auto makeBox = [&] {
        auto* box = new TestWindow();
        box->className = L"CMessageBoxWnd";
        box->deleteOnFinal = true;
        box->onNotify = [box](TNotifyUI& msg) {
            if (msg.sType == kNotifyClick && msg.pSender->GetName() == L"btn_login")
                box->Close(1);
        };
        EXPECT_NE(box->CreatePopup(owner.GetHWND()), nullptr);
        return box;
    };
    std::vector<std::string> answered;
    drv::AnswerModal(L"SomethingElse", [&](HWND) { answered.push_back("other"); });
    drv::AnswerModal(L"CMessageBoxWnd", [&](HWND hwnd) {
        answered.push_back("confirm");
        EXPECT_TRUE(drv::Click(drv::FindControl(hwnd, L"btn_login")));
    });
    drv::AnswerModal(L"CMessageBoxWnd", [&](HWND hwnd) {
        answered.push_back("escape");
        drv::KeyDown(hwnd, VK_ESCAPE);
    });
    EXPECT_EQ(makeBox()->ShowModal(), 1u);
    EXPECT_EQ(makeBox()->ShowModal(), 0u);
    EXPECT_EQ(answered, (std::vector<std::string>{"confirm", "escape"}));
    drv::ClearModalAnswers();
}

size_t ThreadsOfThisProcess() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// Each modal run has a guard that closes a window nothing answers; the guard's thread belongs
// to the run and is gone when ShowModal returns, nested runs included, so no thread of the
// driver outlives the test that opened the window.
TEST(UikitDriverTest, AModalRunsGuardEndsWithTheRun) {
    TestWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    auto makeBox = [&](HWND parent) {
        auto* box = new TestWindow();
        box->className = L"CMessageBoxWnd";
        box->deleteOnFinal = true;
        EXPECT_NE(box->CreatePopup(parent), nullptr);
        return box;
    };
    const size_t before = ThreadsOfThisProcess();
    size_t during = 0;
    drv::AnswerModal(L"CMessageBoxWnd", [&](HWND outer) {
        drv::AnswerModal(L"CMessageBoxWnd", [&](HWND inner) {
            during = ThreadsOfThisProcess();
            drv::KeyDown(inner, VK_ESCAPE);
        });
        EXPECT_EQ(makeBox(outer)->ShowModal(), 0u);
        EXPECT_EQ(ThreadsOfThisProcess(), before + 1) << "the inner run's guard joined";
        drv::KeyDown(outer, VK_ESCAPE);
    });
    EXPECT_EQ(makeBox(owner.GetHWND())->ShowModal(), 0u);
    EXPECT_EQ(during, before + 2) << "one guard per open run";
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    drv::ClearModalAnswers();
}

TEST(UikitDriverTest, KeyDownHoldsItsModifiersWhileTheKeyIsHandled) {
    TestWindow window;
    std::vector<std::string> seen;
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
        if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
            seen.push_back(std::to_string(wParam) +
                           ((GetKeyState(VK_SHIFT) & 0x8000) ? "+shift" : "") +
                           ((GetKeyState(VK_CONTROL) & 0x8000) ? "+ctrl" : "") +
                           ((GetKeyState(VK_MENU) & 0x8000) ? "+alt" : ""));
        }
        return false;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    drv::KeyDown(window.GetHWND(), 'A', drv::kShift | drv::kControl);
    drv::KeyDown(window.GetHWND(), 'B');
    drv::KeyDown(window.GetHWND(), VK_TAB, drv::kAlt);
    EXPECT_EQ(seen, (std::vector<std::string>{"65+shift+ctrl", "66", "9+alt"}));
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
}

TEST(UikitDriverTest, MovingTheMouseMakesButtonsHot) {
    TestWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* login = window.Find<CButtonUI>(L"btn_login");
    POINT centre;
    ASSERT_TRUE(drv::ControlCenter(login, &centre));
    drv::MoveMouse(window.GetHWND(), centre);
    EXPECT_NE(login->GetButtonState() & UISTATE_HOT, 0u);
    drv::MoveMouse(window.GetHWND(), POINT{1, 1});
    EXPECT_EQ(login->GetButtonState() & UISTATE_HOT, 0u);
}

}  // namespace
}  // namespace uikit_test
