// The main panel inside the client harness: the real window on the win32 layer's manual clock,
// the real IM SDK against the stand-in's endpoint, and the stand-in's services. The outside
// world the panel reaches (message boxes, sounds, ending processes, the quit) is recorded.
#include "main_chat_win.h"

#include <gtest/gtest.h>

#include <mutex>

#include "about_wnd.h"
#include "client_config.h"
#include "db_manager.h"
#include "im_endpoint.h"
#include "imsdk/nim_cpp.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/temp_dir.h"
#include "request_signing.h"
#include "service_domains.h"
#include "session_manager.h"
#include "skin_archive.h"
#include "standin_server.h"
#include "tray_icon.h"
#include "uikit/menu.h"
#include "uikit/testing/driver.h"
#include "user_manager.h"
#include "win32/desktop.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/tray.h"
#include "win32/utf16.h"
#include "win32/window.h"

namespace oxla_main {
namespace {

using namespace std::chrono_literals;
namespace drv = uikit::testing;

constexpr char kTicket[] = "panel-ticket-42";

// What the panel did to the outside world, in order.
class Recorder {
public:
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    bool Has(const std::string& event) const {
        const auto events = Events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }

private:
    mutable std::mutex m_mutex;  // guards m_events
    std::vector<std::string> m_events;
};

class RecordingWindows : public PanelWindows {
public:
    explicit RecordingWindows(Recorder* recorder) : m_recorder(recorder) {}
    void OpenClassWindow(int tab) override { m_recorder->Add("class " + std::to_string(tab)); }
    void PostCloseClassWindow() override { m_recorder->Add("close class"); }
    void OpenSettings() override { m_recorder->Add("settings"); }
    void ForgetSettings() override {}

private:
    Recorder* m_recorder;
};

class MainPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        options.fixtures_dir = OXLA_STANDIN_FIXTURES;
        harness_ = std::make_unique<oxla_testing::ClientHarness>(options);
        std::string error;
        ASSERT_TRUE(harness_->Start(
            [] {
                InitOxlaPLog();
                ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
            },
            &error))
            << error;
    }

    void TearDown() override {
        if (hwnd_ != nullptr)
            harness_->RunOnUiThread([&] {
                if (IsWindow(hwnd_))
                    DestroyWindow(hwnd_);
            });
        harness_->Stop();
        win32::ClearTrayForTesting();
        CTrayIconWnd::GetInstance()->ResetForTesting();
    }

    PanelActions RecordingActions() {
        PanelActions actions;
        actions.showMessageBox = [this](const std::wstring& text, HWND) {
            events_.Add("box " + win32::Utf16ToUtf8Lenient(text));
        };
        actions.playSound = [this](WORD wave) { events_.Add("sound " + std::to_string(wave)); };
        actions.killProcessByName = [this](const std::wstring& name) {
            events_.Add("kill " + win32::Utf16ToUtf8Lenient(name));
            return true;
        };
        actions.exitProcess = [this](UINT code) { events_.Add("exit " + std::to_string(code)); };
        actions.startNewInstance = [this] {
            events_.Add("start");
            return true;
        };
        actions.postQuit = [this] { events_.Add("quit"); };
        actions.openUrl = [this](const std::wstring& url, bool withSignOn) {
            events_.Add(std::string(withSignOn ? "open+sso " : "open ") +
                        win32::Utf16ToUtf8Lenient(url));
        };
        return actions;
    }

    UserInfo User(int autoLogin = 1) {
        UserInfo user;
        user.userId = "10001";
        user.ticket = kTicket;
        user.userName = "";
        user.autoLogin = autoLogin;
        return user;
    }

    void Open(const UserInfo& user, PanelActions actions) {
        harness_->RunOnUiThread([&] {
            CUserManager* users = CUserManager::GetInstance();
            users->SetDefaultImages(L"TecherHeaderIcon.png", L"Default_header_72x72.png",
                                    L"Default_team_header.png", L"Default_msg_img.png");
            users->SetAppDataAccount(oxla_standin::kDefaultImAccount);
            users->SetUserInfo(user);
            MainPanelContext context;
            context.windows = &windows_;
            context.actions = std::move(actions);
            CMainChatWin* panel = ShowMainChatWin(std::move(context));
            ASSERT_NE(panel, nullptr);
            panel_ = panel;
            hwnd_ = panel->GetHWND();
        });
    }

    RECT Rect() {
        RECT rect{};
        harness_->RunOnUiThread([&] { GetWindowRect(hwnd_, &rect); });
        return rect;
    }
    void MoveTo(int top) {
        harness_->RunOnUiThread([&] {
            RECT rect{};
            GetWindowRect(hwnd_, &rect);
            SetWindowPos(hwnd_, nullptr, rect.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        });
    }
    // A caption drag as the system runs it: the press reaches the panel, the release only the
    // thread's mouse hook (the move loop swallows it).
    void DragCaptionTo(int top) {
        harness_->RunOnUiThread([&] {
            SendMessageW(hwnd_, WM_NCLBUTTONDOWN, static_cast<WPARAM>(HTCAPTION), 0);
        });
        MoveTo(top);
        harness_->RunOnUiThread([&] {
            PostMessageW(hwnd_, WM_LBUTTONUP, 0, 0);
            drv::Pump();
        });
    }
    void LeaveWithCursorOutside() {
        harness_->RunOnUiThread([&] {
            SetCursorPos(10, 1000);
            PostMessageW(hwnd_, WM_MOUSELEAVE, 0, 0);
            drv::Pump();
        });
    }
    // Moves the clock by one slide interval and waits for the panel's next top.
    void ExpectSlideTo(int top) {
        harness_->AdvanceClocks(kSlideIntervalMs);
        ASSERT_TRUE(harness_->PumpUntil([&] { return Rect().top == top; }, 30s,
                                        "the panel at y " + std::to_string(top)));
    }
    uikit::CControlUI* Control(const wchar_t* name) {
        uikit::CControlUI* control = nullptr;
        harness_->RunOnUiThread([&] { control = drv::FindControl(hwnd_, name); });
        return control;
    }
    void Click(const wchar_t* name) {
        harness_->RunOnUiThread([&] { ASSERT_TRUE(drv::Click(Control(name))); });
    }
    void ChooseFromSettingsMenu(const wchar_t* item) {
        Click(L"btn_set");
        harness_->RunOnUiThread([&] {
            EXPECT_TRUE(drv::ChooseMenuItem(item)) << win32::Utf16ToUtf8Lenient(item);
            drv::Pump();
        });
    }

    std::unique_ptr<oxla_testing::ClientHarness> harness_;
    Recorder events_;
    RecordingWindows windows_{&events_};
    CMainChatWin* panel_ = nullptr;  // UI thread
    HWND hwnd_ = nullptr;
};

TEST_F(MainPanelTest, OpensTopmostAtTheRightWithDefaultTexts) {
    Open(User(), RecordingActions());
    const RECT rect = Rect();
    EXPECT_EQ(rect.left, GetSystemMetrics(SM_CXSCREEN) - kPanelWidth - 50);
    EXPECT_EQ(rect.top, 50);
    EXPECT_EQ(rect.right - rect.left, kPanelWidth);
    EXPECT_EQ(rect.bottom - rect.top, kPanelHeight);
    harness_->RunOnUiThread([&] {
        EXPECT_EQ(Control(L"lab_login_name")->GetText(), L"奥啦学员");
        EXPECT_EQ(Control(L"btn_signation")->GetText(), L"在奥啦，重塑你的职业未来");
        EXPECT_EQ(Control(L"lab_login_desc")->GetText(), L"在奥啦，重塑你的职业未来");
        EXPECT_NE(GetWindowLongW(hwnd_, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_TOOLWINDOW), 0);
    });
    const auto icons = win32::TrayIconsForTesting();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(win32::IconResourceId(icons[0].icon), 104);
    EXPECT_TRUE(events_.Has("sound 118"));
}

TEST_F(MainPanelTest, ACaptionDragReleasedAboveTheTopDocksAndTheDockedPanelSlides) {
    Open(User(), RecordingActions());
    // Released at y 10: it stays there and never slides.
    DragCaptionTo(10);
    EXPECT_EQ(Rect().top, 10);
    LeaveWithCursorOutside();
    harness_->AdvanceClocks(10 * kSlideIntervalMs);
    harness_->RunOnUiThread([&] { drv::Pump(); });
    EXPECT_EQ(Rect().top, 10);

    // Released at y -30: it snaps to y 0.
    DragCaptionTo(-30);
    ASSERT_TRUE(harness_->PumpUntil([&] { return Rect().top == 0; }, 30s, "the snap to y 0"));

    // The mouse leaves: six moves of 100 pixels every 50 ms, then the 2-pixel strip.
    LeaveWithCursorOutside();
    for (int top : {-100, -200, -300, -400, -500, -600, kHiddenTop})
        ASSERT_NO_FATAL_FAILURE(ExpectSlideTo(top));
    harness_->RunOnUiThread([&] { EXPECT_FALSE(panel_->DockStateForTesting().shown); });

    // Touching the strip slides it back and reports it shown.
    harness_->RunOnUiThread([&] {
        PostMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(5, 699));
        drv::Pump();
    });
    for (int top : {-598, -498, -398, -298, -198, -98, 0})
        ASSERT_NO_FATAL_FAILURE(ExpectSlideTo(top));
    harness_->RunOnUiThread([&] {
        EXPECT_TRUE(panel_->DockStateForTesting().shown);
        EXPECT_TRUE(panel_->DockStateForTesting().dockAllowed);
        EXPECT_FALSE(panel_->DockStateForTesting().slideDownArmed);
    });

    // After the settings menu was opened the docked panel stays when the mouse leaves.
    ChooseFromSettingsMenu(L"menu_sysset");
    EXPECT_TRUE(events_.Has("settings"));
    LeaveWithCursorOutside();
    harness_->AdvanceClocks(10 * kSlideIntervalMs);
    harness_->RunOnUiThread([&] { drv::Pump(); });
    EXPECT_EQ(Rect().top, 0);
}

TEST_F(MainPanelTest, ButtonsAndMenuCommands) {
    Open(User(), RecordingActions());
    CMainChatWin::SetCurrentSku(77);
    Click(L"main_btn_class");
    Click(L"main_btn_down");
    Click(L"main_btn_answer");
    Click(L"main_btn_questions");
    ChooseFromSettingsMenu(L"menu_help");
    ChooseFromSettingsMenu(L"menu_feedback");
    ChooseFromSettingsMenu(L"menu_publicity_of_qualification_certificate");
    const auto events = events_.Events();
    const std::vector<std::string> expected = {
        "class 1",
        "class 3",
        "open+sso " + bangDomain + "duiba/sku/77",
        "open+sso " + tkDomain,
        "open " + HelpPageUrl(),
        "open " + websiteDomain + "complain",
        "open " + websiteDomain + "certificates",
    };
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(events.end() - expected.size(), events.end()), expected);

    ChooseFromSettingsMenu(L"menu_aboutus");
    harness_->RunOnUiThread([&] {
        ASSERT_NE(panel_->AboutWindowForTesting(), nullptr);
        EXPECT_TRUE(IsWindowVisible(panel_->AboutWindowForTesting()->GetHWND()));
        // Closing it tells the panel, which then forgets it.
        SendMessageW(panel_->AboutWindowForTesting()->GetHWND(), WM_CLOSE, 0, 0);
        drv::Pump();
        EXPECT_EQ(panel_->AboutWindowForTesting(), nullptr);
    });

    // 切换账号: the next start is a re-login, the icon goes, the quit is posted and a new
    // instance starts.
    ChooseFromSettingsMenu(L"menu_change");
    EXPECT_TRUE(events_.Has("quit"));
    EXPECT_TRUE(events_.Has("start"));
    EXPECT_TRUE(win32::TrayIconsForTesting().empty());
    harness_->RunOnUiThread([&] { EXPECT_TRUE(CSessionManager::GetInstance()->IsRelogin()); });
}

TEST_F(MainPanelTest, TheTrayMenuOpensAboveTheCursorInsideTheDesktopWithTheSoundItem) {
    Open(User(), RecordingActions());
    const RECT work = win32::WorkArea();
    harness_->RunOnUiThread([&] {
        CDbManager::GetInstance()->SetSoundStart(false);
        SetCursorPos(work.right - 5, work.bottom - 5);
        panel_->OnTrayRButtonUp();
        uikit::CMenuWnd* menu = uikit::CMenuWnd::GetOpenMenu();
        ASSERT_NE(menu, nullptr);
        RECT rect{};
        GetWindowRect(menu->GetHWND(), &rect);
        EXPECT_LE(rect.right, work.right);
        EXPECT_GE(rect.left, work.left);
        EXPECT_LE(rect.bottom, work.bottom - 5) << "the menu opens above the cursor";
        EXPECT_EQ(menu->GetPaintManager().FindControl(L"menu_try_unmusic")->GetText(), L"打开声音");
        ASSERT_TRUE(drv::ChooseMenuItem(L"menu_try_unmusic"));
        drv::Pump();
        EXPECT_TRUE(CDbManager::GetInstance()->GetSoundStart());
    });
}

TEST_F(MainPanelTest, CloseHidesWithWinHideAndTheTrayDoubleClickShowsAgain) {
    Open(User(), RecordingActions());
    harness_->RunOnUiThread([&] { CDbManager::GetInstance()->SetWinHide(true); });
    Click(L"btn_close");
    harness_->RunOnUiThread([&] {
        EXPECT_FALSE(IsWindowVisible(hwnd_));
        panel_->OnTrayLButtonDblClk();
        EXPECT_TRUE(IsWindowVisible(hwnd_));
    });
    EXPECT_FALSE(events_.Has("quit"));
}

}  // namespace
}  // namespace oxla_main
