// Tooltips: the pointer resting on a control with a tooltip shows it in a window of its own
// after the delay, below and right of the pointer; a press, or the pointer moving to a control
// without one, puts it away; a control without a tooltip never opens one.
#include <gtest/gtest.h>

#include "uikit_test_support.h"
#include "uikit/testing/driver.h"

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

    TestWindow window_;
    CControlUI* button_ = nullptr;
};

TEST_F(UikitToolTipTest, RestingOnAControlShowsItsTooltipAfterTheDelay) {
    ASSERT_NO_FATAL_FAILURE(MoveTo(button_));
    EXPECT_EQ(ShownToolTip(), nullptr);  // not at once
    ASSERT_TRUE(drv::PumpUntil([] { return ShownToolTip() != nullptr; }, 2000))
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

TEST_F(UikitToolTipTest, APressOrAnotherControlPutsTheTooltipAway) {
    ASSERT_NO_FATAL_FAILURE(MoveTo(button_));
    ASSERT_TRUE(drv::PumpUntil([] { return ShownToolTip() != nullptr; }, 2000));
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
    ASSERT_TRUE(drv::PumpUntil([] { return ShownToolTip() != nullptr; }, 2000));
    CControlUI* plain = window_.Find(L"btn_users");
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(plain->GetToolTip().empty());
    ASSERT_NO_FATAL_FAILURE(MoveTo(plain));
    EXPECT_EQ(ShownToolTip(), nullptr);
    EXPECT_FALSE(drv::PumpUntil([] { return ShownToolTip() != nullptr; }, 1000));
}

}  // namespace
}  // namespace uikit_test
