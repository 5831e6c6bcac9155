// The notification area: a window keeping one icon as the client's tray window does (add, retry
// a failed add once, re-add with its last state when the shell restarts), clicks carrying the
// icon's id, and balloons.
#include "win32/tray.h"

#include <gtest/gtest.h>

#include <cstring>

#include "win32/input.h"
#include "win32/last_error.h"

namespace {

constexpr UINT kTrayNotify = WM_USER + 10;

// The client's way of keeping its icon: the last icon and tip are kept for a re-add.
struct TrayKeeper {
    HWND hwnd = nullptr;
    // RegisterWindowMessageW gives 0 when it fails, so the procedure also checks for non-zero to
    // keep message 0 from being taken as a shell restart.
    UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    HICON icon = nullptr;
    std::wstring tip;
    // Tells Modify whether to try NIM_MODIFY first; it is set before the add attempts, whatever
    // their outcome.
    bool added = false;
    // The GetLastError value of each failed NIM_ADD, in order.
    std::vector<DWORD> addErrors;
    std::vector<LPARAM> clicks;

    // Builds the icon's record from the kept icon and tip, with uID 1 and kTrayNotify as the
    // callback, so every call names the same icon.
    NOTIFYICONDATAW Data() const {
        NOTIFYICONDATAW data;
        data.hWnd = hwnd;
        data.uID = 1;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kTrayNotify;
        data.hIcon = icon;
        std::wcsncpy(data.szTip, tip.c_str(), 127);
        return data;
    }
    // The new icon and tip are kept before any shell call, so a later re-add uses them. Example:
    // the first call, with added false, sends ADD; the second sends MODIFY and returns on success.
    // A failed MODIFY falls through to ADD.
    void Modify(HICON newIcon, const std::wstring& newTip) {
        icon = newIcon;
        tip = newTip;
        NOTIFYICONDATAW data = Data();
        if (added && Shell_NotifyIconW(NIM_MODIFY, &data))
            return;
        added = true;
        // At most two adds: a failure records its error and is tried once more, so two failures
        // leave two errors.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (Shell_NotifyIconW(NIM_ADD, &data))
                return;
            addErrors.push_back(GetLastError());
        }
    }
    void Create() {
        hwnd = win32::CreateWindowWithProcedure(
            0, L"CTrayIconWnd", L"CTrayIconWindow", WS_POPUP | WS_CHILD, 0, 0, 0, 0, nullptr,
            [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                // Only callbacks for uID 1 are recorded, with lParam (the mouse message) kept;
                // other ids reach DefWindowProcW.
                if (message == kTrayNotify && wParam == 1) {
                    clicks.push_back(lParam);
                    return 1;
                }
                // After a shell restart the icon is gone, so clearing added makes Modify send ADD
                // with the last icon and tip.
                if (message == taskbarCreated && taskbarCreated != 0) {
                    added = false;
                    Modify(icon, tip);
                }
                return DefWindowProcW(window, message, wParam, lParam);
            });
    }
};

// A number cast to a handle lets tests compare icons without loading any.
HICON FakeIcon(uintptr_t id) {
    return reinterpret_cast<HICON>(id);
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::ClearTrayForTesting();
        keeper_.Create();
        ASSERT_NE(keeper_.hwnd, nullptr) << "a popup with WS_CHILD and no parent is a popup";
        ASSERT_EQ(FindWindowW(L"CTrayIconWnd", nullptr), keeper_.hwnd);
    }
    void TearDown() override { DestroyWindow(keeper_.hwnd); }
    // Dispatches queued messages so a posted tray click reaches the keeper's procedure.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    TrayKeeper keeper_;
};

// Trace: ADD of 104, MODIFY to 105, then the restart broadcast makes the keeper send ADD with 105
// and the second tip.
TEST_F(TrayTest, ShellRestartReAddsTheIconWithItsLastState) {
    keeper_.Modify(FakeIcon(104), L"first tip");
    keeper_.Modify(FakeIcon(105), L"奥啦直播课堂");
    win32::RestartShellForTesting();
    const auto icons = win32::TrayIconsForTesting();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].icon, FakeIcon(105));
    EXPECT_EQ(icons[0].tip, L"奥啦直播课堂");
    EXPECT_EQ(icons[0].callbackMessage, kTrayNotify);
    EXPECT_EQ(win32::TrayCallsForTesting(),
              (std::vector<std::string>{"ADD", "MODIFY", "ADD"}));
}

TEST_F(TrayTest, FailedAddIsRetriedOnceAndBothFailuresCarryTheError) {
    // One injected failure: the retry succeeds, leaving one error and one icon.
    win32::FailNextTrayAddsForTesting(1, 1460);
    keeper_.Modify(FakeIcon(104), L"tip");
    EXPECT_EQ(keeper_.addErrors, std::vector<DWORD>{1460});
    EXPECT_EQ(win32::TrayIconsForTesting().size(), 1u);

    win32::ClearTrayForTesting();
    // The tray was emptied, so added is reset to make the next Modify add rather than modify.
    keeper_.added = false;
    win32::FailNextTrayAddsForTesting(2, 1460);
    keeper_.addErrors.clear();
    keeper_.Modify(FakeIcon(104), L"tip");
    EXPECT_EQ(keeper_.addErrors, (std::vector<DWORD>{1460, 1460}));
    EXPECT_TRUE(win32::TrayIconsForTesting().empty());
    EXPECT_EQ(win32::TrayCallsForTesting(), (std::vector<std::string>{"ADD:fail", "ADD:fail"}));
}

TEST_F(TrayTest, ClicksCarryTheIdAndBalloonsAreRecorded) {
    keeper_.Modify(FakeIcon(104), L"tip");
    EXPECT_TRUE(win32::ClickTrayIconForTesting(keeper_.hwnd, 1, WM_LBUTTONDBLCLK));
    // No icon has id 2, so this click is refused and never reaches the window.
    EXPECT_FALSE(win32::ClickTrayIconForTesting(keeper_.hwnd, 2, WM_LBUTTONDBLCLK));
    Pump();
    EXPECT_EQ(keeper_.clicks, std::vector<LPARAM>{WM_LBUTTONDBLCLK});

    NOTIFYICONDATAW data = keeper_.Data();
    data.uFlags |= NIF_INFO;
    data.hIcon = FakeIcon(105);
    std::wcscpy(data.szInfo, L"您已断线");
    std::wcscpy(data.szInfoTitle, L"奥啦直播课堂");
    data.dwInfoFlags = NIIF_USER;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    data.uFlags &= ~NIF_INFO;
    // Without NIF_INFO this MODIFY changes no balloon, so exactly one balloon is recorded.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    const auto balloons = win32::TrayBalloonsForTesting();
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].text, L"您已断线");
    EXPECT_EQ(balloons[0].title, L"奥啦直播课堂");
    EXPECT_EQ(balloons[0].iconAfter, FakeIcon(105));
    EXPECT_EQ(win32::TrayIconsForTesting()[0].icon, FakeIcon(105));

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    // The icon is gone after the first delete, so a second delete and a modify both fail.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

// The desktop's own tray follows the model through the observer: it learns the icons already
// shown when it attaches, then each successful call in order, and no failed one.
TEST_F(TrayTest, ObserverLearnsShownIconsThenEachSuccessfulChange) {
    keeper_.Modify(FakeIcon(104), L"tip");
    std::vector<std::string> seen;
    win32::SetTrayObserver([&](const win32::TrayEvent& event) {
        // Indexed by the kind's numeric value, so the names follow the enum's order.
        static const char* const kNames[] = {"added", "changed", "removed", "balloon"};
        std::string line = kNames[static_cast<int>(event.kind)];
        line += ":" + std::to_string(reinterpret_cast<uintptr_t>(event.icon.icon));
        if (event.kind == win32::TrayEvent::Kind::kBalloon)
            line += ":" + std::string(event.balloon.text.size(), '*');
        seen.push_back(line);
        // The model can be read back from inside the observer (no lock is held).
        win32::TrayIconsForTesting();
    });
    NOTIFYICONDATAW data = keeper_.Data();
    data.uFlags |= NIF_INFO;
    data.hIcon = FakeIcon(105);
    std::wcscpy(data.szInfo, L"ab");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    // The failed add is not reported, so nothing is added to seen between changed and removed.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));  // already there: not reported
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    win32::SetTrayObserver(nullptr);
    // The observer was removed, so this add is not seen.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_EQ(seen, (std::vector<std::string>{"added:104", "changed:105", "balloon:105:**",
                                              "removed:105"}));
}

}  // namespace
