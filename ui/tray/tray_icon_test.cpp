// The tray icon against the win32 layer's shell model: add, change, balloons, the re-add after
// a shell restart, the failed add, clicks reaching the delegate, and the menu's placement.
#include "tray_icon.h"

#include <gtest/gtest.h>

#include "skin/skin_archive.h"
#include "uikit/testing/driver.h"
#include "win32/desktop.h"
#include "win32/messages.h"
#include "win32/module.h"
#include "win32/resource.h"

namespace {

namespace kit = uikit::testing;

class RecordingDelegate : public TrayIconDelegate {
public:
    void OnTrayLButtonUp() override { calls.push_back("LButtonUp"); }
    void OnTrayLButtonDblClk() override { calls.push_back("LButtonDblClk"); }
    void OnTrayRButtonUp() override { calls.push_back("RButtonUp"); }
    void OnTrayRButtonDblClk() override { calls.push_back("RButtonDblClk"); }
    std::vector<std::string> calls;
};

HICON Icon(WORD id) {
    return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
}

class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::ClearTrayForTesting();
        tray_->ResetForTesting();
        ASSERT_TRUE(tray_->Init(&delegate_));
        ASSERT_NE(Icon(kTrayIconNormal), nullptr) << "the client's icons are embedded";
    }
    void TearDown() override {
        kit::ClearModalAnswers();
        tray_->ResetForTesting();
    }
    win32::TrayIconState Shown() {
        const auto icons = win32::TrayIconsForTesting();
        EXPECT_EQ(icons.size(), 1u);
        return icons.empty() ? win32::TrayIconState{} : icons[0];
    }

    CTrayIconWnd* tray_ = CTrayIconWnd::GetInstance();
    RecordingDelegate delegate_;
};

TEST_F(TrayIconTest, BalloonsSwapTheIconAndAShellRestartAddsTheKeptOneBack) {
    tray_->ModifyTrayIcon(Icon(kTrayIconNormal), L"奥啦直播课堂");
    EXPECT_EQ(win32::IconResourceId(Shown().icon), kTrayIconNormal);
    EXPECT_EQ(Shown().tip, L"奥啦直播课堂");
    EXPECT_EQ(Shown().callbackMessage, WM_TRAY_NOTIFY);

    EXPECT_TRUE(tray_->ShowBalloon(L"您已断线", true));
    auto balloons = win32::TrayBalloonsForTesting();
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].text, L"您已断线");
    EXPECT_EQ(balloons[0].title, L"奥啦直播课堂");
    EXPECT_EQ(win32::IconResourceId(Shown().icon), kTrayIconOffline) << "offline stays shown";

    // The shell restarts while offline: the icon comes back as last set, not the offline one.
    win32::RestartShellForTesting();
    EXPECT_EQ(win32::IconResourceId(Shown().icon), kTrayIconNormal);
    EXPECT_EQ(Shown().tip, L"奥啦直播课堂");

    EXPECT_TRUE(tray_->ShowBalloon(L"恢复通讯", false));
    balloons = win32::TrayBalloonsForTesting();
    ASSERT_EQ(balloons.size(), 2u);
    EXPECT_EQ(balloons[1].text, L"恢复通讯");
    EXPECT_EQ(win32::IconResourceId(Shown().icon), kTrayIconNormal);

    tray_->DeleteTrayIcon();
    EXPECT_TRUE(win32::TrayIconsForTesting().empty());
    const auto calls = win32::TrayCallsForTesting();
    EXPECT_EQ(calls.front(), "ADD");
    EXPECT_EQ(calls.back(), "DELETE");
}

TEST_F(TrayIconTest, AFailedAddIsRetriedOnceThenReportedInAMessageBox) {
    win32::FailNextTrayAddsForTesting(1);
    tray_->ModifyTrayIcon(Icon(kTrayIconNormal), L"tip");
    EXPECT_EQ(win32::TrayCallsForTesting(), (std::vector<std::string>{"ADD:fail", "ADD"}));
    EXPECT_EQ(win32::TrayIconsForTesting().size(), 1u);

    ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    tray_->DeleteTrayIcon();
    tray_->ResetForTesting();
    ASSERT_TRUE(tray_->Init(&delegate_));
    win32::ClearTrayForTesting();
    win32::FailNextTrayAddsForTesting(2);
    std::wstring shown;
    kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        shown = kit::FindControl(box, L"msg_content")->GetText();
        kit::Click(kit::FindControl(box, L"msg_btn_yes"));
    });
    tray_->ModifyTrayIcon(Icon(kTrayIconNormal), L"tip");
    EXPECT_EQ(shown, L"Shell_NotifyIconW 失败, Error:[1460]");
    EXPECT_TRUE(win32::TrayIconsForTesting().empty());
    // The next change adds nothing new: the icon counts as added once it was tried.
    tray_->ModifyTrayIcon(Icon(kTrayIconNormal), L"tip");
    EXPECT_EQ(win32::TrayCallsForTesting().back(), "MODIFY:fail");
}

TEST_F(TrayIconTest, ClicksOnTheIconReachTheDelegateOnlyForItsId) {
    tray_->ModifyTrayIcon(Icon(kTrayIconNormal), L"tip");
    HWND hwnd = tray_->GetHWND();
    for (const UINT mouse : {WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONUP, WM_RBUTTONDBLCLK,
                             static_cast<UINT>(8), WM_MOUSEMOVE}) {
        ASSERT_TRUE(win32::ClickTrayIconForTesting(hwnd, 1, mouse));
    }
    PostMessageW(hwnd, WM_TRAY_NOTIFY, 2, WM_RBUTTONUP);  // another icon's id
    kit::Pump();
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"LButtonUp", "LButtonDblClk", "RButtonUp",
                                                         "RButtonDblClk", "RButtonDblClk"}));
}

TEST(TrayMenuPositionTest, OpensAboveTheCursorAndStaysInsideTheWorkArea) {
    const RECT work{0, 0, 1920, 1040};
    const SIZE menu{120, 124};
    struct Case {
        POINT cursor;
        POINT expected;
    };
    const Case cases[] = {
        {{800, 1030}, {800, 1030 - 124}},
        {{1900, 1030}, {1920 - 120, 1030 - 124}},  // near the right edge: shifted left
        {{10, 50}, {10, 0}},                       // near the top: kept inside
    };
    for (const Case& c : cases) {
        const POINT at = TrayMenuPosition(c.cursor, menu, work);
        EXPECT_EQ(at.x, c.expected.x) << c.cursor.x;
        EXPECT_EQ(at.y, c.expected.y) << c.cursor.y;
    }
}

}  // namespace
