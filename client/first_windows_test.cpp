// The client from its start to the hand-over, as a person would use it: RunClient runs the
// whole start-up inside the client harness up to the real sign-in window; the account is typed,
// the password goes in as key events through the low-level hook, 登录 is clicked, and the run
// is pumped until the hand-over. What the services received is checked on their side, what the
// client kept in its files, and that the main panel with its tray icon took over.
#include "first_windows.h"

#include <gtest/gtest.h>

#include <thread>

#include "ui/controls/avatar_cache.h"
#include "app/client_config.h"
#include "client_hooks.h"
#include "app/client_log.h"
#include "client_panel_windows.h"
#include "app/client_start.h"
#include "download/down_manager.h"
#include "app/manager/user/download_folder.h"
#include "tools/standin/form_signature.h"
#include "app/http_request.h"
#include "tools/standin/im/im_endpoint.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/temp_dir.h"
#include "ui/controls/safe_edit.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/signin_password_routes.h"
#include "ui/tray/tray_icon.h"
#include "uikit/testing/driver.h"
#include "app/manager/user/user_manager.h"
#include "win32/desktop.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/module.h"
#include "win32/profile.h"
#include "win32/resource.h"
#include "win32/tray.h"
#include "win32/utf16.h"

namespace {

using namespace std::chrono_literals;
namespace drv = uikit::testing;

constexpr char kAccount[] = "13800000001";
constexpr char kPassword[] = "Pa#ss9Word";
constexpr char kTicket[] = "standin-ticket-10001";

class FirstWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        options.fixtures_dir = OXLA_STANDIN_FIXTURES;
        harness_ = std::make_unique<oxla_testing::ClientHarness>(options);
    }
    void TearDown() override {
        if (runner_.joinable()) {
            PostThreadMessageW(harness_->UiThreadId(), WM_QUIT, 0, 0);  // as Ctrl-C does
            runner_.join();
        }
        harness_->Stop();
        // The tray window is one per process and belonged to this harness's UI thread, which
        // is gone: the next test's client makes its own.
        CTrayIconWnd::GetInstance()->ResetForTesting();
    }

    // The harness's UI thread runs the client: RunClient's own message loop serves the test's
    // calls until the run is told to quit. `adjust` changes the program's options first.
    void RunTheClient(std::function<void(ClientStartOptions&)> adjust = {}) {
        std::string error;
        ASSERT_TRUE(harness_->Start(
            [&] {
                const std::wstring ini =
                    win32::Utf8ToUtf16Lenient(harness_->ProgramFolder() + "OxlaLogConf.ini");
                WritePrivateProfileStringW(L"global", L"default_loglevel", L"6", ini.c_str());
                WritePrivateProfileStringW(L"download", L"scheme", L"http", ini.c_str());
                std::vector<oxla_standin::SignInAccount> accounts =
                    oxla_standin::DefaultSignInAccounts();
                accounts[0].password = kPassword;
                oxla_standin::InstallPasswordSignInRoutes(harness_->Standin(), accounts);
                windows_ = std::make_unique<FirstWindows>();
                panelWindows_ = std::make_unique<ClientPanelWindows>();
                windows_->panelWindows = panelWindows_.get();
                windows_->onHandedOver = [this](const oxla_signin::HandOverInfo&) {
                    ++handOvers_;
                };
            },
            &error))
            << error;
        runner_ = std::thread([this, adjust] {
            harness_->RunOnUiThread([this, adjust] {
                ClientStartOptions options;
                options.windows = windows_.get();
                options.installCrashFilter = false;
                // The program's own hooks, the font left as it is for the other tests.
                options.hooks = ProgramStartHooks();
                options.hooks.applyDefaultFont = [] {};
                // The download queue belongs to one thread: this test's UI thread, not an
                // earlier test's.
                options.hooks.handDownloadFolder =
                    [hand = options.hooks.handDownloadFolder](const DownloadFolderSource& source) {
                        ASSERT_TRUE(CDownManager::MoveToThisThreadForTesting());
                        hand(source);
                    };
                options.onStep = [this](const std::string& step) { steps_.push_back(step); };
                if (adjust) {
                    adjust(options);
                }
                result_ = RunClient(L"", options);
                windows_.reset();
                panelWindows_.reset();
            });
        });
        window_ = harness_->WaitForWindow(L"登录", 30s);
        ASSERT_NE(window_, nullptr);
    }

    uikit::CControlUI* Control(const wchar_t* name) {
        uikit::CControlUI* control = nullptr;
        harness_->RunOnUiThread([&] { control = drv::FindControl(window_, name); });
        return control;
    }

    void SignIn() {
        ASSERT_NO_FATAL_FAILURE(TypeAccount());
        ASSERT_NO_FATAL_FAILURE(TypePassword());
        harness_->RunOnUiThread([&] { ASSERT_TRUE(drv::PostClick(Control(L"btn_login"))); });
        ASSERT_TRUE(harness_->PumpUntil([&] { return handOvers_ == 1; }, 30s, "the hand-over"));
    }

    void TypeAccount() {
        harness_->RunOnUiThread([&] { ASSERT_TRUE(drv::PostClick(Control(L"edit_user"))); });
        ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_user")->IsFocused(); }, 30s,
                                        "edit_user focused"));
        harness_->RunOnUiThread([&] {
            for (char c : std::string(kAccount))
                PostMessageW(window_, WM_CHAR, static_cast<WPARAM>(c), 0);
        });
        ASSERT_TRUE(harness_->PumpUntil(
            [&] { return Control(L"edit_user")->GetText() == win32::Utf8ToUtf16Lenient(kAccount); },
            30s, "the account typed"));
    }

    // Each character as the keyboard sends it: Shift held for capitals and "#".
    void TypePassword() {
        auto* edit = dynamic_cast<oxla_ui::COxlaSafeEditUI*>(Control(L"edit_pwd"));
        ASSERT_NE(edit, nullptr);
        harness_->RunOnUiThread([&] { ASSERT_TRUE(drv::PostClick(edit)); });
        ASSERT_TRUE(harness_->PumpUntil([&] { return edit->IsHookedForTesting(); }, 30s,
                                        "the password field's hooks"));
        harness_->RunOnUiThread([&] {
            for (char c : std::string(kPassword)) {
                int vk = c;
                const bool shift = (c >= 'A' && c <= 'Z') || c == '#';
                if (c >= 'a' && c <= 'z')
                    vk = c - 'a' + 'A';
                else if (c == '#')
                    vk = '3';
                if (shift)
                    win32::InjectKey(VK_SHIFT, true);
                win32::InjectKey(vk, true);
                win32::InjectKey(vk, false);
                if (shift)
                    win32::InjectKey(VK_SHIFT, false);
            }
        });
        ASSERT_TRUE(harness_->PumpUntil(
            [&] { return edit->GetInputTextW() == win32::Utf8ToUtf16Lenient(kPassword); }, 30s,
            "the password in the field's buffer"));
    }

    std::unique_ptr<oxla_testing::ClientHarness> harness_;
    std::unique_ptr<FirstWindows> windows_;  // UI thread
    std::unique_ptr<ClientPanelWindows> panelWindows_;  // UI thread
    std::thread runner_;
    HWND window_ = nullptr;
    int handOvers_ = 0;  // UI thread
    std::vector<std::string> steps_;  // UI thread
    int result_ = -1;
};

TEST_F(FirstWindowsTest, StartUpSignInAndHandOverToTheMainPanel) {
    ASSERT_NO_FATAL_FAILURE(RunTheClient());
    ASSERT_NO_FATAL_FAILURE(TypeAccount());
    ASSERT_NO_FATAL_FAILURE(TypePassword());
    harness_->RunOnUiThread([&] { ASSERT_TRUE(drv::PostClick(Control(L"btn_login"))); });
    ASSERT_TRUE(harness_->PumpUntil([&] { return handOvers_ == 1; }, 30s, "the hand-over"));

    // The start-up ran every step with the program's hooks, the download library's environment
    // among them with the "[download]" scheme of the configuration file.
    const std::vector<std::string> startUp = {
        "hand-off",
        "log",
        "program folder",
        "curl",
        "download environment",
        "download folder",
        "com",
        "rich edit",
        "crash filter",
        "im",
        "http tools",
        "emoticons",
        "fonts",
        "ui instance",
        "clear update box",
        "version check",
        "window",
        "message loop",
    };
    harness_->RunOnUiThread([&] { EXPECT_EQ(steps_, startUp); });
    EXPECT_NE(
        oxla_testing::ReadFileOrEmpty(win32::Utf16ToUtf8Lenient(GetClientLogSettings().fileName))
            .find("download environment: scheme:[http]"),
        std::string::npos);

    // The sign-on form is signed over the exact password, as the service checks it.
    const auto signOn = harness_->Standin().RequestsTo("/sso/pc/pc-lg");
    ASSERT_EQ(signOn.size(), 1u);
    EXPECT_EQ(signOn[0].signature, oxla_standin::SignatureVerdict::kValid);
    EXPECT_NE(oxla_standin::FormDecode(signOn[0].body).find(std::string("p=") + kPassword),
              std::string::npos);

    // The IM login carried the sign-on's key and account; the endpoint answers 200 only for
    // the account's token.
    const auto logins = harness_->Im().Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].app_key, oxla_standin::kDefaultImAppKey);
    EXPECT_EQ(logins[0].account, oxla_standin::kDefaultImAccount);
    EXPECT_EQ(logins[0].code, 200);

    // "oxla.ini" keeps the account enciphered, and it deciphers to the account.
    const std::string ini = oxla_testing::ReadFileOrEmpty(harness_->ProgramFolder() + "oxla.ini");
    EXPECT_FALSE(ini.empty());
    EXPECT_EQ(ini.find(kAccount), std::string::npos);
    std::vector<RememberedUser> users;
    harness_->RunOnUiThread([&] { users = CSessionManager::GetInstance()->GetRememberedUsers(); });
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].userName, win32::Utf8ToUtf16Lenient(kAccount));

    // The main panel is shown with its tray icon (104); the sign-in window is hidden.
    const HWND panel = harness_->WaitForWindow(L"奥啦直播课堂", 30s);
    ASSERT_NE(panel, nullptr);
    harness_->RunOnUiThread([&] { EXPECT_TRUE(IsWindowVisible(panel)); });
    const auto icons = win32::TrayIconsForTesting();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(win32::IconResourceId(icons[0].icon), 104);
    harness_->RunOnUiThread([&] { EXPECT_FALSE(IsWindowVisible(window_)); });

    // The avatar lands in the account's picture folder under the MD5 of its address.
    const std::string cached = oxla_ui::AvatarCachePath(oxla_standin::kDefaultImAccount,
                                                        tupianDomain + "/avatar/10001.png");
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return CUserManager::GetInstance()->GetHeaderImagePath("10001") == cached; }, 30s,
        "the avatar in the picture folder"));
    EXPECT_NE(cached.find("/res/"), std::string::npos) << cached;
    EXPECT_FALSE(oxla_testing::ReadFileOrEmpty(cached).empty());

    // The run goes on after the hand-over until it is told to quit; then it shuts down.
    PostThreadMessageW(harness_->UiThreadId(), WM_QUIT, 0, 0);
    runner_.join();
    EXPECT_EQ(result_, 0);
    EXPECT_TRUE(win32::TrayIconsForTesting().empty()) << "the icon goes with the client";

    // No password, sign-on ticket, IM token or SMS code in the log file.
    const std::string log = oxla_testing::ReadFileOrEmpty(
        win32::Utf16ToUtf8Lenient(GetClientLogSettings().fileName));
    ASSERT_FALSE(log.empty()) << "the file log runs at verbose level";
    for (const char* secret : {kPassword, kTicket, oxla_standin::kDefaultImToken})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " reached the log";
}

// The download folder is handed in at the start: a program that gives its own source sees a
// download land in that folder and the settings window show it, whatever the stores say.
TEST_F(FirstWindowsTest, TheFolderSourceGivenAtTheStartIsTheOneDownloadsAndSettingsUse) {
    oxla_testing::TempDir handed("oxla_handed_folder");
    const std::string folder = handed.Path() + "/";
    int asked = 0;  // UI thread
    ASSERT_NO_FATAL_FAILURE(RunTheClient([&](ClientStartOptions& options) {
        options.downloadFolder.current = [folder, &asked] {
            ++asked;
            return folder;
        };
    }));
    ASSERT_NO_FATAL_FAILURE(SignIn());
    harness_->RunOnUiThread([&] { EXPECT_GE(asked, 1) << "the main panel made sure of it"; });

    const std::string content(64 * 1024, 'h');
    harness_->Standin().AddFile("/files/handed.bin", content);
    harness_->RunOnUiThread([&] {
        const int64_t scheduleId = 7;
        const int standard = 1;
        CDownManager::AddDownTask(
            L"handed.bin", L"uid-handed",
            win32::Utf8ToUtf16Lenient(harness_->Standin().Url("/files/handed.bin")), L"s1", L"l1",
            &scheduleId, &standard, 0, 1, "");
    });
    ASSERT_TRUE(harness_->PumpUntil(
        [&] {
            return oxla_testing::ReadFileOrEmpty(folder + "handed.bin") == content &&
                   CDownManager::WorkerCountForTesting() == 0;
        },
        30s, "the download in the handed-in folder"));

    harness_->RunOnUiThread([&] { panelWindows_->OpenSettings(); });
    const HWND settings = harness_->WaitForWindow(L"CSystemSetWnd", 30s);
    ASSERT_NE(settings, nullptr);
    harness_->RunOnUiThread([&] {
        uikit::CControlUI* field = drv::FindControl(settings, L"txt_down_path");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(win32::Utf16ToUtf8Lenient(field->GetText()), folder);
        PostMessageW(settings, WM_CLOSE, 0, 0);
    });
}

}  // namespace
