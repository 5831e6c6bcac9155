// Activation and focus: the order of WM_ACTIVATE, WM_KILLFOCUS and WM_SETFOCUS, clicks that
// activate another window, and what destroying or disabling does to them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "compat/win32/core/testing/win32_core_test_support.h"
#include "win32/input.h"

namespace {

using win32_test::MakeWindow;

// Records the activation and focus messages of the windows it makes, as "name:event".
class Recorder {
public:
    HWND Make(const std::string& name, HWND owner = nullptr, DWORD style = WS_OVERLAPPED) {
        return win32::CreateWindowWithProcedure(
            0, L"FocusTest", L"", style, 0, 0, 100, 100, owner,
            [this, name](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message == WM_ACTIVATE)
                    log.push_back(name + (LOWORD(wParam) == WA_INACTIVE  ? ":inactive"
                                          : LOWORD(wParam) == WA_ACTIVE ? ":active"
                                                                        : ":clickactive"));
                if (message == WM_SETFOCUS)
                    log.push_back(name + ":setfocus");
                if (message == WM_KILLFOCUS)
                    log.push_back(name + ":killfocus");
                if (message == WM_LBUTTONDOWN)
                    log.push_back(name + ":click");
                return DefWindowProcW(hwnd, message, wParam, lParam);
            });
    }
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

TEST(FocusTest, FocusMoveSendsKillFocusThenSetFocus) {
    Recorder rec;
    HWND main = rec.Make("main");
    HWND child = win32::CreateWindowWithProcedure(
        0, L"FocusChild", L"", WS_CHILD, 0, 0, 10, 10, main,
        [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_SETFOCUS)
                rec.log.push_back("child:setfocus");
            if (message == WM_KILLFOCUS)
                rec.log.push_back("child:killfocus");
            return DefWindowProcW(hwnd, message, wParam, lParam);
        });
    EXPECT_EQ(SetFocus(child), main);  // activating main focused it on the way
    EXPECT_EQ(rec.Take(), (Log{"main:active", "main:setfocus", "main:killfocus",
                               "child:setfocus"}));
    EXPECT_EQ(GetActiveWindow(), main);
    EXPECT_EQ(SetFocus(main), child);
    EXPECT_EQ(rec.Take(), (Log{"child:killfocus", "main:setfocus"}));
    DestroyWindow(main);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST(FocusTest, ClickOutsideADropDownDeactivatesIt) {
    Recorder rec;
    HWND main = rec.Make("main");
    ShowWindow(main, SW_SHOWNORMAL);
    HWND drop = rec.Make("drop", main, WS_POPUP);
    ShowWindow(drop, SW_SHOWNORMAL);
    EXPECT_EQ(GetActiveWindow(), drop);
    rec.Take();

    ASSERT_TRUE(win32::InjectClick(main, POINT{5, 5}));
    win32_test::Pump();
    EXPECT_EQ(rec.Take(), (Log{"drop:inactive", "main:clickactive", "drop:killfocus",
                               "main:setfocus", "main:click"}));
    POINT cursor;
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, 5);
    DestroyWindow(main);
}

TEST(FocusTest, DestroyingTheActivePopupActivatesItsOwner) {
    Recorder rec;
    HWND main = rec.Make("main");
    HWND popup = rec.Make("popup", main, WS_POPUP);
    SetActiveWindow(main);
    SetActiveWindow(popup);
    rec.Take();
    DestroyWindow(popup);
    EXPECT_EQ(rec.Take(), (Log{"popup:inactive", "popup:killfocus", "main:active",
                               "main:setfocus"}));
    EXPECT_EQ(GetActiveWindow(), main);
    DestroyWindow(main);
}

TEST(FocusTest, DisabledOwnerOfAModalTakesNoClickAndNoFocus) {
    Recorder rec;
    HWND main = rec.Make("main");
    HWND modal = rec.Make("modal", main, WS_POPUP);
    ShowWindow(main, SW_SHOWNORMAL);
    ShowWindow(modal, SW_SHOWNORMAL);
    EnableWindow(main, FALSE);
    rec.Take();
    EXPECT_FALSE(win32::CanTakeInput(main));
    EXPECT_FALSE(win32::InjectClick(main, POINT{1, 1}));
    EXPECT_EQ(SetFocus(main), nullptr);
    EXPECT_EQ(SetActiveWindow(main), nullptr);
    win32_test::Pump();
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_EQ(GetActiveWindow(), modal);
    DestroyWindow(main);
}

// The box a disabled owner's click goes to: the window over it activated or brought to the front
// last, through a box over a box, and back to the box beneath when the top one goes; the owner
// itself once none is shown.
TEST(FocusTest, TheLastActivePopupOfAnOwnerIsItsNewestBoxStillShown) {
    Recorder rec;
    HWND main = rec.Make("main");
    HWND other = rec.Make("other");
    HWND box = rec.Make("box", main, WS_POPUP);
    HWND top = rec.Make("top", box, WS_POPUP);
    ShowWindow(main, SW_SHOWNORMAL);
    EXPECT_EQ(GetLastActivePopup(main), main) << "no box yet";
    ShowWindow(box, SW_SHOWNORMAL);
    EnableWindow(main, FALSE);
    EXPECT_EQ(GetLastActivePopup(main), box);
    ShowWindow(other, SW_SHOWNORMAL);  // another window in front meanwhile
    EXPECT_EQ(GetLastActivePopup(main), box);
    ShowWindow(top, SW_SHOWNORMAL);
    EXPECT_EQ(GetLastActivePopup(main), top) << "the box over the box";
    EXPECT_EQ(GetLastActivePopup(box), top);
    DestroyWindow(top);  // activates its owner, the box beneath
    EXPECT_EQ(GetLastActivePopup(main), box);
    // Brought to the front from another thread (the display's, for a click) counts too.
    HWND late = rec.Make("late", main, WS_POPUP);
    ShowWindow(late, SW_SHOWNOACTIVATE);
    EXPECT_EQ(GetLastActivePopup(main), box) << "shown, never in front";
    std::thread([late] { SetForegroundWindow(late); }).join();
    EXPECT_EQ(GetLastActivePopup(main), late);
    DestroyWindow(late);
    EXPECT_EQ(GetLastActivePopup(main), main) << "the box in front gone";
    SetForegroundWindow(box);  // as a box closes into the one beneath it
    EXPECT_EQ(GetLastActivePopup(main), box);
    ShowWindow(box, SW_HIDE);
    EXPECT_EQ(GetLastActivePopup(main), main) << "a hidden box";
    EXPECT_EQ(GetLastActivePopup(other), other);
    DestroyWindow(box);
    DestroyWindow(other);
    DestroyWindow(main);
}

TEST(FocusTest, PostedMessagesCarryTheCursor) {
    HWND main = MakeWindow(nullptr);
    SetCursorPos(30, 40);
    PostMessageW(main, WM_APP, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, main, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.pt.x, 30);
    EXPECT_EQ(msg.pt.y, 40);
    DestroyWindow(main);
}

// A thread mouse hook sees each mouse message as it leaves the queue, with the cursor's screen
// position; a non-zero answer drops the message (the main panel's hook watches clicks this way).
std::vector<POINT> g_mousePoints;
LRESULT DropButtonDowns(int code, WPARAM wParam, LPARAM lParam) {
    const auto* data = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lParam);
    if (code == HC_ACTION && wParam == WM_LBUTTONDOWN) {
        g_mousePoints.push_back(data->pt);
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(FocusTest, MouseHookSeesClicksWithTheCursorAndCanDropThem) {
    Recorder rec;
    HWND main = rec.Make("main");
    MoveWindow(main, 100, 50, 200, 200, FALSE);
    HHOOK hook = SetWindowsHookExW(WH_MOUSE, DropButtonDowns, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    g_mousePoints.clear();
    ASSERT_TRUE(win32::InjectClick(main, POINT{5, 7}));
    win32_test::Pump();
    ASSERT_EQ(g_mousePoints.size(), 1u);
    EXPECT_EQ(g_mousePoints[0].x, 105);
    EXPECT_EQ(g_mousePoints[0].y, 57);
    for (const std::string& entry : rec.Take())
        EXPECT_NE(entry, "main:click") << "the hook dropped the press";
    UnhookWindowsHookEx(hook);
    DestroyWindow(main);
}

// A report that is older than the latest choice of the window in front (the display's, of a
// focus asked before the program brought a box forward) is refused; any other takes the front.
TEST(FocusTest, AForegroundChoiceMadeSinceTheCallerLookedWinsOverItsLateOne) {
    Recorder rec;
    HWND clicked = rec.Make("clicked");
    HWND box = rec.Make("box", clicked);
    const uint64_t seen = win32::ChooseForegroundWindow(clicked);
    ASSERT_NE(seen, 0u);
    EXPECT_EQ(win32::ForegroundChoices(), seen);
    EXPECT_TRUE(SetForegroundWindow(box));
    EXPECT_EQ(win32::ForegroundChoices(), seen + 1);

    EXPECT_EQ(win32::ChooseForegroundWindow(clicked, seen), 0u);
    EXPECT_EQ(GetForegroundWindow(), box);
    EXPECT_EQ(win32::ChooseForegroundWindow(clicked, seen + 1), seen + 2);
    EXPECT_EQ(GetForegroundWindow(), clicked);
    DestroyWindow(box);
    EXPECT_EQ(win32::ChooseForegroundWindow(box), 0u) << "a dead window";
    DestroyWindow(clicked);
}

TEST(WindowLongTest, ThirtyTwoBitValuesCarryStylesButNeverPointers) {
    HWND main = MakeWindow(nullptr);
    SetWindowLongPtrW(main, GWLP_USERDATA, 0x123456789);
    EXPECT_EQ(GetWindowLongW(main, GWLP_USERDATA), 0) << "a pointer-sized value is refused";
    EXPECT_EQ(SetWindowLongW(main, GWLP_WNDPROC, 1), 0);
    EXPECT_EQ(GetWindowLongPtrW(main, GWLP_USERDATA), 0x123456789);
    SetWindowLongW(main, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOOLWINDOW));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(main, GWL_EXSTYLE)), WS_EX_TOOLWINDOW);
    SetWindowLongW(main, GWL_STYLE, static_cast<LONG>(WS_POPUP));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), WS_POPUP)
        << "the top bit stays a style bit, not a sign";
    DestroyWindow(main);
}

// A window made topmost, whose whole extended style is then written without the topmost bit
// (a tool window style, as the main panel writes on each click): it stays topmost. Writing the
// bit into the style of a plain window does not make it topmost either.
TEST(WindowLongTest, TheTopmostBitFollowsSetWindowPosNotAStyleWrite) {
    HWND main = MakeWindow(nullptr);
    ASSERT_TRUE(SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE));
    SetWindowLongW(main, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOOLWINDOW));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(main, GWL_EXSTYLE)),
              static_cast<DWORD>(WS_EX_TOOLWINDOW | WS_EX_TOPMOST));

    ASSERT_TRUE(SetWindowPos(main, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE));
    SetWindowLongW(main, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(main, GWL_EXSTYLE)),
              static_cast<DWORD>(WS_EX_TOOLWINDOW));
    DestroyWindow(main);
}

}  // namespace
