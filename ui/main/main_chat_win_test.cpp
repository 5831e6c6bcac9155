// The main panel inside the client harness: the real window on the win32 layer's manual clock,
// the real IM SDK against the stand-in's endpoint, and the stand-in's services. The outside
// world the panel reaches (message boxes, sounds, ending processes, the quit) is recorded.
#include "main_chat_win.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ui/dialogs/about_wnd.h"
#include "app/client_config.h"
#include "app/db_manager.h"
#include "tools/standin/im/im_endpoint.h"
#include "imsdk/nim_cpp.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/temp_dir.h"
#include "app/request_signing.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "tools/standin/form_signature.h"
#include "app/http_request.h"
#include "skin/skin_archive.h"
#include "tools/standin/standin_server.h"
#include "ui/tray/tray_icon.h"
#include "uikit/menu.h"
#include "uikit/testing/driver.h"
#include "app/manager/user/user_manager.h"
#include "win32/desktop.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/recording_launcher.h"
#include "win32/module.h"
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
        // Before any thread: nothing the panel opens is really started.
        launcher_ = std::make_unique<win32::ScopedRecordingLauncher>();
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        options.fixtures_dir = OXLA_STANDIN_FIXTURES;
        win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
        harness_ = std::make_unique<oxla_testing::ClientHarness>(options);
        std::string error;
        ASSERT_TRUE(harness_->Start(
            [] {
                InitOxlaPLog();
                InstallUserTicketSource();
                ASSERT_TRUE(HttpToolsInit());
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
        launcher_.reset();
        win32::ClearTrayForTesting();
        CTrayIconWnd::GetInstance()->ResetForTesting();
    }

    PanelActions RecordingActions() {
        PanelActions actions;
        actions.showMessageBox = [this](const std::wstring& text, HWND) {
            events_.Add("box " + win32::Utf16ToUtf8Lenient(text));
        };
        actions.playSound = [this](WORD wave) { events_.Add("sound " + std::to_string(wave)); };
        actions.killProcessesByName = [this](const std::vector<std::wstring>& names) {
            for (const std::wstring& name : names) {
                events_.Add("kill " + win32::Utf16ToUtf8Lenient(name));
            }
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

    void SignInIm() {
        ASSERT_TRUE(nim::Client::Login(oxla_standin::kDefaultImAppKey,
                                       oxla_standin::kDefaultImAccount,
                                       oxla_standin::kDefaultImToken, [](const nim::LoginRes&) {}));
        ASSERT_TRUE(harness_->Im().WaitForSignedIn(oxla_standin::kDefaultImAccount, 30s));
    }
    void Push(const std::string& json) {
        harness_->Im().Push(oxla_standin::kDefaultImAccount, UrlEncodeForm(json));
    }
    std::vector<std::string> EventsStartingWith(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& event : events_.Events())
            if (event.rfind(prefix, 0) == 0)
                found.push_back(event);
        return found;
    }
    std::vector<oxla_standin::RecordedRequest> RequestsTo(const std::string& path) {
        return harness_->Standin().RequestsTo(path);
    }
    void WaitFor(const std::string& event) {
        ASSERT_TRUE(harness_->PumpUntil([&] { return events_.Has(event); }, 30s, event));
    }

    std::unique_ptr<win32::ScopedRecordingLauncher> launcher_;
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
    // Each click marks the panel a tool window again: it stays on top of the other windows.
    harness_->RunOnUiThread([&] {
        EXPECT_NE(GetWindowLongW(hwnd_, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_TOPMOST), 0);
    });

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

TEST_F(MainPanelTest, OnlyWebAddressesAreOpened) {
    PanelActions actions = RecordingActions();
    actions.openUrl = nullptr;  // the real opening through the shell
    Open(User(), actions);
    const std::string site = websiteDomain;
    harness_->RunOnUiThread([] { websiteDomain = "file:///usr/bin/"; });
    ChooseFromSettingsMenu(L"menu_feedback");
    EXPECT_TRUE((*launcher_)->Commands().empty()) << "a file: address starts nothing";
    harness_->RunOnUiThread([&] { websiteDomain = site; });
    ChooseFromSettingsMenu(L"menu_feedback");
    const auto commands = (*launcher_)->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].argv.back(), site + "complain");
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

TEST_F(MainPanelTest, QuittingFromAnotherThreadIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Open(User(), RecordingActions());
            std::thread([&] { panel_->QuitSystem(); }).join();
        },
        "QuitSystem");
}

TEST_F(MainPanelTest, OnlyASignOutMessageForThisUsersTicketEndsTheClient) {
    Open(User(), RecordingActions());
    ASSERT_NO_FATAL_FAILURE(SignInIm());
    Push(R"({"res":"uppwd","msg":"x","logoutTicket":"someone-else"})");
    Push(R"({"res":"notice","msg":"x","logoutTicket":"panel-ticket-42"})");
    Push("not json");
    // The "msg" is itself percent-encoded inside the message.
    Push(R"({"res":"uppwd","msg":"%E5%AF%86%E7%A0%81%E5%B7%B2%E4%BF%AE%E6%94%B9","logoutTicket":"panel-ticket-42"})");
    ASSERT_NO_FATAL_FAILURE(WaitFor("exit 0"));
    // Messages arrive in order: the earlier ones changed nothing.
    EXPECT_EQ(EventsStartingWith("box "), std::vector<std::string>{"box 密码已修改"});
    const auto events = events_.Events();
    const std::vector<std::string> tail = {"sound 117", "box 密码已修改", "kill TrelixPlayer.exe",
                                           "kill ccrplayer.exe", "exit 0"};
    ASSERT_GE(events.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(events.end() - tail.size(), events.end()), tail);
    EXPECT_TRUE(win32::TrayIconsForTesting().empty());
    harness_->RunOnUiThread([&] { EXPECT_FALSE(IsWindowVisible(hwnd_)); });
    EXPECT_TRUE(RequestsTo("/sso/pc/pc-lo").empty()) << "a forced end signs nothing out";
}

TEST_F(MainPanelTest, ASignOutMessageEndsTheProcessWithCodeZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PanelActions actions = RecordingActions();
            actions.exitProcess = nullptr;  // the real end
            actions.killProcessesByName = [](const std::vector<std::wstring>& names) {
                for (const std::wstring& name : names) {
                    fprintf(stderr, "kill %s\n", win32::Utf16ToUtf8Lenient(name).c_str());
                }
                return true;
            };
            Open(User(), actions);
            SignInIm();
            Push(R"({"res":"logout","msg":"bye","logoutTicket":"panel-ticket-42"})");
            harness_->PumpUntil([] { return false; }, 30s, "the end of the process");
        },
        ::testing::ExitedWithCode(0), "kill TrelixPlayer.exe\nkill ccrplayer.exe");
}

TEST_F(MainPanelTest, AKickOutBySignInElsewhereEndsTheClient) {
    Open(User(), RecordingActions());
    ASSERT_NO_FATAL_FAILURE(SignInIm());
    harness_->Im().Kick(oxla_standin::kDefaultImAccount, 1);
    ASSERT_NO_FATAL_FAILURE(WaitFor("exit 0"));
    EXPECT_EQ(EventsStartingWith("box "),
              std::vector<std::string>{"box 您得账号在异地登录,被迫下线!"});
    EXPECT_TRUE(events_.Has("kill TrelixPlayer.exe"));
}

TEST_F(MainPanelTest, ALostConnectionShowsTheOfflineBalloonAndItsReturnTheNormalOne) {
    Open(User(), RecordingActions());
    ASSERT_NO_FATAL_FAILURE(SignInIm());
    harness_->Im().Drop(oxla_standin::kDefaultImAccount);
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return win32::TrayBalloonsForTesting().size() == 1; }, 30s, "the offline balloon"));
    auto balloons = win32::TrayBalloonsForTesting();
    EXPECT_EQ(balloons[0].text, L"您已断线");
    EXPECT_EQ(win32::IconResourceId(balloons[0].iconAfter), 105);
    EXPECT_TRUE(events_.Has("sound 117"));
    // The SDK signs in again after its back-off (manual clock): code 200 with the relogin flag.
    ASSERT_TRUE(harness_->PumpUntil(
        [&] {
            harness_->AdvanceClocks(1000);
            return win32::TrayBalloonsForTesting().size() == 2;
        },
        30s, "the balloon of the restored connection"));
    balloons = win32::TrayBalloonsForTesting();
    EXPECT_EQ(balloons[1].text, L"恢复通讯");
    EXPECT_EQ(win32::IconResourceId(balloons[1].iconAfter), 104);
}

TEST_F(MainPanelTest, QuitWithAutoSignInSignsOutOfImOnlyThenQuits) {
    Open(User(1), RecordingActions());
    ASSERT_NO_FATAL_FAILURE(SignInIm());
    ChooseFromSettingsMenu(L"menu_quit");
    ASSERT_NO_FATAL_FAILURE(WaitFor("quit"));
    EXPECT_TRUE(RequestsTo("/sso/pc/pc-lo").empty());
    EXPECT_EQ(harness_->Im().Logouts(), 1u);
    EXPECT_TRUE(events_.Has("close class"));
    EXPECT_TRUE(events_.Has("kill TrelixPlayer.exe"));
    EXPECT_TRUE(events_.Has("kill ccrplayer.exe"));
    EXPECT_TRUE(win32::TrayIconsForTesting().empty());
    harness_->RunOnUiThread([&] { EXPECT_FALSE(IsWindowVisible(hwnd_)); });
}

TEST_F(MainPanelTest, QuitWithoutAutoSignInSignsOutAtTheSignOnServiceFirst) {
    Open(User(0), RecordingActions());
    ASSERT_NO_FATAL_FAILURE(SignInIm());
    harness_->RunOnUiThread([&] { CDbManager::GetInstance()->SetWinHide(false); });
    Click(L"btn_close");
    ASSERT_NO_FATAL_FAILURE(WaitFor("quit"));
    const auto signOut = RequestsTo("/sso/pc/pc-lo");
    ASSERT_EQ(signOut.size(), 1u);
    EXPECT_EQ(signOut[0].method, "POST");
    EXPECT_EQ(signOut[0].signature, oxla_standin::SignatureVerdict::kValid);
    EXPECT_EQ(signOut[0].Cookie("d_t"), "");
    const std::string body = oxla_standin::FormDecode(signOut[0].body);
    EXPECT_NE(body.find("ticket=panel-ticket-42"), std::string::npos) << body;
    EXPECT_NE(body.find("source=pc"), std::string::npos) << body;
    EXPECT_EQ(harness_->Im().Logouts(), 1u);
}

TEST_F(MainPanelTest, QuitGoesOnWhenTheSignOnServiceIsUnreachable) {
    Open(User(0), RecordingActions());
    harness_->RunOnUiThread([] { ssoDomain = "http://127.0.0.1:1/"; });
    ChooseFromSettingsMenu(L"menu_quit");
    ASSERT_NO_FATAL_FAILURE(WaitFor("quit"));
}

TEST_F(MainPanelTest, QuitEndsWithinTheBoundWhenTheImSignOutNeverAnswers) {
    // Regression: the quit waited for the IM sign-out's answer for ever.
    PanelActions actions = RecordingActions();
    actions.imLogout = [this](std::function<void(int)>) {
        events_.Add("im logout");
        return true;  // taken, and never answered
    };
    Open(User(1), actions);
    ChooseFromSettingsMenu(L"menu_quit");
    ASSERT_NO_FATAL_FAILURE(WaitFor("im logout"));
    harness_->AdvanceClocks(kLogoutGuardMs - 1);
    harness_->RunOnUiThread([&] { drv::Pump(); });
    EXPECT_FALSE(events_.Has("quit"));
    harness_->AdvanceClocks(1);
    ASSERT_NO_FATAL_FAILURE(WaitFor("quit"));
    EXPECT_EQ(EventsStartingWith("quit").size(), 1u);
}

TEST_F(MainPanelTest, TheMemberBadgeIsFetchedFromThePictureHostWithFoldedSlashes) {
    oxla_standin::ScriptedReply level;
    level.body = R"({"code":200,"result":{"levelIcon":"//img///a.png"}})";
    harness_->Standin().SetReply("/uc-api/user/getUserMemberLevel", level);
    oxla_standin::ScriptedReply picture;
    picture.content_type = "image/png";
    picture.body = oxla_testing::ReadFileOrEmpty(OXLA_TEST_PNG);
    ASSERT_FALSE(picture.body.empty());
    harness_->Standin().SetReply("/tupian/img/a.png", picture);
    Open(User(), RecordingActions());
    ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"lab_level_icon")->IsVisible(); }, 30s,
                                    "the member badge"));
    const auto asked = RequestsTo("/uc-api/user/getUserMemberLevel");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Cookie("d_t"), kTicket);
    EXPECT_EQ(RequestsTo("/tupian/img/a.png").size(), 1u);
    // The file lands in the picture folder under the MD5 of the folded address.
    harness_->RunOnUiThread([&] {
        const std::string image = win32::Utf16ToUtf8Lenient(Control(L"lab_level_icon")->GetBkImage());
        const std::string name = "/res/" + GetStringMd5(tupianDomain + "/img/a.png");
        ASSERT_GE(image.size(), name.size());
        EXPECT_EQ(image.substr(image.size() - name.size()), name) << image;
        EXPECT_EQ(oxla_testing::ReadFileOrEmpty(image), oxla_testing::ReadFileOrEmpty(OXLA_TEST_PNG));
    });
}

}  // namespace
}  // namespace oxla_main
