// Tooltips: the pointer resting on a control with a tooltip shows it in a window of its own
// after the delay, below and right of the pointer; a press, or the pointer moving to a control
// without one, puts it away; a control without a tooltip never opens one.
#include <gtest/gtest.h>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"
#include "win32/clock.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

HWND ShownToolTip() {
    HWND tip = drv::FindWindowByClass(L"OxlaToolTip");
    return tip != nullptr && IsWindowVisible(tip) ? tip : nullptr;
}

std::wstring TitleOf(HWND hwnd) {
    wchar_t title[128] = {};
    GetWindowTextW(hwnd, title, 128);
    return title;
}

class UikitToolTipTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(window_.CreatePopup(), nullptr);
        window_.ShowWindow(true, true);
        drv::Pump();
        button_ = window_.Find(L"btn_login");
        ASSERT_NE(button_, nullptr);
        button_->SetToolTip(L"登录到奥啦");
    }
    void MoveTo(CControlUI* control) {
        POINT pt{};
        ASSERT_TRUE(drv::ControlCenter(control, &pt));
        drv::MoveMouse(window_.GetHWND(), pt);
    }

    // The tooltip's delay passes on the manual clock, which PumpUntil moves while idle.
    win32::ScopedManualClockForTesting clock_{1000};
    TestWindow window_;
    CControlUI* button_ = nullptr;
};

TEST_F(UikitToolTipTest, RestingOnAControlShowsItsTooltipAfterTheDelay) {
    ASSERT_NO_FATAL_FAILURE(MoveTo(button_));
    EXPECT_EQ(ShownToolTip(), nullptr);  // not at once
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([] { return ShownToolTip() != nullptr; }, 2000))
        << "the tooltip window shown within 2 s of clock time";
    HWND tip = ShownToolTip();
    EXPECT_EQ(TitleOf(tip), L"登录到奥啦");
    RECT tipRect{}, buttonRect = button_->GetPos(), windowRect{};
    ASSERT_TRUE(GetWindowRect(tip, &tipRect));
    ASSERT_TRUE(GetWindowRect(window_.GetHWND(), &windowRect));
    const LONG pointerX = windowRect.left + (buttonRect.left + buttonRect.right) / 2;
    const LONG pointerY = windowRect.top + (buttonRect.top + buttonRect.bottom) / 2;
    EXPECT_GT(tipRect.left, pointerX);  // never under the pointer
    EXPECT_GT(tipRect.top, pointerY);
    EXPECT_GT(tipRect.right - tipRect.left, 40);  // sized to its words
}

// Regression: a long tip near the window's right edge ran past it, cut off where the window
// ends; it opens to the left now, inside the window.
TEST_F(UikitToolTipTest, ALongTipStaysInsideItsWindow) {
    RECT windowRect{};
    ASSERT_TRUE(GetWindowRect(window_.GetHWND(), &windowRect));
    std::wstring text = L"下载失败：";
    while (text.size() < 18) text += L"网络错误";
    button_->SetToolTip(text);
    ASSERT_NO_FATAL_FAILURE(MoveTo(button_));
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([] { return ShownToolTip() != nullptr; }, 2000));
    RECT tipRect{};
    ASSERT_TRUE(GetWindowRect(ShownToolTip(), &tipRect));
    const RECT buttonRect = button_->GetPos();
    ASSERT_GT(windowRect.left + (buttonRect.left + buttonRect.right) / 2 +
                  (tipRect.right - tipRect.left),
              windowRect.right)
        << "the tip would have run past the window's edge";
    EXPECT_LE(tipRect.right, windowRect.right);
    EXPECT_GE(tipRect.left, windowRect.left);
    EXPECT_LE(tipRect.bottom, windowRect.bottom);
}

TEST_F(UikitToolTipTest, APressOrAnotherControlPutsTheTooltipAway) {
    ASSERT_NO_FATAL_FAILURE(MoveTo(button_));
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([] { return ShownToolTip() != nullptr; }, 2000));
    // A press on the control hides it.
    PostMessageW(window_.GetHWND(), WM_LBUTTONDOWN, 0, 0);
    drv::Pump();
    EXPECT_EQ(ShownToolTip(), nullptr);

    // Back on the control after leaving it: the tip comes back; a control without a tooltip
    // (the account edit's frame button) takes it away and opens none.
    PostMessageW(window_.GetHWND(), WM_LBUTTONUP, 0, 0);
    PostMessageW(window_.GetHWND(), WM_MOUSELEAVE, 0, 0);
    drv::Pump();
    ASSERT_NO_FATAL_FAILURE(MoveTo(button_));
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([] { return ShownToolTip() != nullptr; }, 2000));
    CControlUI* plain = window_.Find(L"btn_users");
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(plain->GetToolTip().empty());
    ASSERT_NO_FATAL_FAILURE(MoveTo(plain));
    EXPECT_EQ(ShownToolTip(), nullptr);
    EXPECT_FALSE(drv::PumpAdvancingClockUntil([] { return ShownToolTip() != nullptr; }, 1000));
}

// A click that opens a menu: the tip goes with the press and stays away while the menu is open
// (it would stand over the menu's first items), whatever the pointer does on the control; a
// press or a key dismisses it the same way until the pointer has been on another control.
TEST_F(UikitToolTipTest, AClickThatOpensAMenuPutsTheTooltipAwayUntilThePointerMovesOn) {
    window_.onNotify = [this](TNotifyUI& msg) {
        if (msg.sType == kNotifyClick && msg.pSender == button_) {
            RECT at{};
            GetWindowRect(window_.GetHWND(), &at);
            CMenuWnd::CreateMenu(nullptr, L"menu.xml", POINT{at.left + 20, at.top + 20},
                                 &window_.Manager());
        }
    };
    ASSERT_NO_FATAL_FAILURE(MoveTo(button_));
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([] { return ShownToolTip() != nullptr; }, 2000));
    ASSERT_TRUE(drv::Click(button_));
    ASSERT_NE(CMenuWnd::GetOpenMenu(), nullptr);
    EXPECT_EQ(ShownToolTip(), nullptr);
    POINT pt{};
    ASSERT_TRUE(drv::ControlCenter(button_, &pt));
    // The menu holds the pointer: the display tells the owner the pointer left, then sends it
    // the moves over it.
    PostMessageW(window_.GetHWND(), WM_MOUSELEAVE, 0, 0);
    drv::Pump();
    for (int dx : {1, 2, 3}) {
        drv::MoveMouse(window_.GetHWND(), POINT{pt.x + dx, pt.y});
        EXPECT_FALSE(drv::PumpAdvancingClockUntil([] { return ShownToolTip() != nullptr; }, 1000))
            << "the tip came back over the menu after a move of " << dx;
    }
    CMenuWnd::GetOpenMenu()->Close(0);
    drv::Pump();
    ASSERT_EQ(CMenuWnd::GetOpenMenu(), nullptr);
    window_.onNotify = nullptr;

    // A press with no menu does the same, and a key while the pointer rests.
    CControlUI* other = window_.Find(L"btn_users");
    ASSERT_NE(other, nullptr);
    other->SetToolTip(L"已登录的帐号");
    for (const bool byKey : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(MoveTo(other));
        ASSERT_NO_FATAL_FAILURE(MoveTo(button_));
        ASSERT_TRUE(drv::PumpAdvancingClockUntil([] { return ShownToolTip() != nullptr; }, 2000));
        if (byKey) {
            drv::KeyDown(window_.GetHWND(), VK_SHIFT);
        } else {
            PostMessageW(window_.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
            PostMessageW(window_.GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
            drv::Pump();
        }
        EXPECT_EQ(ShownToolTip(), nullptr);
        drv::MoveMouse(window_.GetHWND(), POINT{pt.x + 1, pt.y});
        EXPECT_FALSE(drv::PumpAdvancingClockUntil([] { return ShownToolTip() != nullptr; }, 1000))
            << (byKey ? "after a key" : "after a press");
    }
    // On another control and back: the tip shows again.
    ASSERT_NO_FATAL_FAILURE(MoveTo(other));
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([] { return TitleOf(ShownToolTip()) == L"已登录的帐号"; }, 2000));
    ASSERT_NO_FATAL_FAILURE(MoveTo(button_));
    EXPECT_TRUE(drv::PumpAdvancingClockUntil([] { return TitleOf(ShownToolTip()) == L"登录到奥啦"; }, 2000));
}

}  // namespace
}  // namespace uikit_test
