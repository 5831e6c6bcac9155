// The sign-in window's test fixture: a UI thread of the client harness with the sign-in
// window, the stand-in and the IM endpoint on 127.0.0.1, the real skin and the manual clocks.
// Input goes the display's way (oxla_testing/display_input.h): the account and the password
// are typed as a desktop delivers keys to the window, and buttons are clicked at their centre.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "ui/controls/avatar_cache.h"
#include "app/client_config.h"
#include "app/client_log.h"
#include "ui/controls/header_icon.h"
#include "tools/standin/form_signature.h"
#include "app/http_request.h"
#include "tools/standin/im/im_endpoint.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/display_input.h"
#include "oxla_testing/temp_dir.h"
#include "app/request_signing.h"
#include "ui/controls/safe_edit.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "signin_pages_fake.h"
#include "skin/skin_archive.h"
#include "app/manager/sound_player.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/signin_password_routes.h"
#include "uikit/containers.h"
#include "uikit/controls.h"
#include "uikit/edit.h"
#include "uikit/testing/driver.h"
#include "app/manager/user/user_manager.h"
#include "win32/input.h"
#include "win32/module.h"
#include "win32/profile.h"
#include "win32/resource.h"
#include "win32/utf16.h"

namespace signin_window_testing {

using namespace std::chrono_literals;
using namespace oxla_signin;
namespace drv = uikit::testing;

constexpr char kAccount[] = "13800000001";
constexpr char kPassword[] = "Secret#42xy";
constexpr char kTicket[] = "standin-ticket-10001";
constexpr char kImToken[] = "standin-im-token-10001";

class SignInWindowTest : public ::testing::Test {
public:
    void SetUp() override {
        oxla_log::SetRecordObserverForTesting([this](const oxla_log::RecordForTesting& record) {
            std::lock_guard<std::mutex> lock(logMutex_);
            logs_ += record.message + "\n";
        });
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        options.fixtures_dir = OXLA_STANDIN_FIXTURES;
        harness_ = std::make_unique<oxla_testing::ClientHarness>(options);
    }
    void TearDown() override {
        if (started_) {
            harness_->RunOnUiThread([] {
                if (CLoginWnd_UI* window = GetSignInWindow())
                    DestroyWindow(window->GetHWND());
            });
        }
        harness_->Stop();
        oxla_log::SetRecordObserverForTesting({});
    }

    // Starts the client's UI thread with the sign-in window; `before` runs on it first.
    void Start(std::function<void()> before = {}) {
        std::string error;
        const std::string ini = harness_->ProgramFolder() + "OxlaLogConf.ini";
        ASSERT_TRUE(harness_->Start(
            [&] {
                WritePrivateProfileStringW(L"global", L"default_loglevel", L"6",
                                           win32::Utf8ToUtf16Lenient(ini).c_str());
                InitOxlaPLog();
                if (!withoutRequestLayer_) {
                    win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
                    ASSERT_TRUE(HttpToolsInit());
                }
                ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
                std::vector<oxla_standin::SignInAccount> accounts =
                    oxla_standin::DefaultSignInAccounts();
                accounts[0].password = kPassword;
                oxla_standin::InstallPasswordSignInRoutes(harness_->Standin(), accounts);
                if (before)
                    before();
                SignInWindowContext context;
                context.pages = &pages_;
                context.enterMainPanel = [this](const HandOverInfo& info) {
                    handOver_ = info;
                    ++handOvers_;
                    return true;
                };
                context.imRestored = [this] { ++imRestored_; };
                ASSERT_TRUE(ShowSignInWindow(context));
            },
            &error))
            << error;
        started_ = true;
        window_ = harness_->WaitForWindow(L"登录", 30s);
        ASSERT_NE(window_, nullptr);
    }

    template <typename T = uikit::CControlUI>
    T* Control(const wchar_t* name) {
        T* control = nullptr;
        harness_->RunOnUiThread([&] { control = dynamic_cast<T*>(drv::FindControl(window_, name)); });
        return control;
    }
    int Page(const wchar_t* tab) {
        int page = -1;
        harness_->RunOnUiThread([&] { page = Control<uikit::CTabLayoutUI>(tab)->GetCurSel(); });
        return page;
    }
    std::wstring LabelIfShown(const wchar_t* name) {
        std::wstring text;
        harness_->RunOnUiThread([&] {
            uikit::CControlUI* label = Control(name);
            text = label->IsVisible() ? label->GetText() : L"";
        });
        return text;
    }

    // Clicks the control at its centre as the display reports a person's click.
    void Click(const wchar_t* name) {
        harness_->RunOnUiThread([&] { ASSERT_TRUE(oxla_testing::DisplayClick(Control(name))); });
    }
    // Keys as a person presses them on the display's keyboard, to the window.
    void Type(const std::string& text) {
        harness_->RunOnUiThread([&] {
            ASSERT_TRUE(oxla_testing::DisplayType(window_, win32::Utf8ToUtf16Lenient(text)));
        });
    }
    void Stroke(int vk, unsigned modifiers = 0) {
        harness_->RunOnUiThread(
            [&] { ASSERT_TRUE(oxla_testing::DisplayKeyStroke(window_, vk, modifiers)); });
    }

    // `shown`: what the field holds afterwards (empty: the account itself).
    void TypeAccount(const std::string& account, const std::string& shown = "") {
        Click(L"edit_user");
        ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_user")->IsFocused(); }, 30s,
                                        "edit_user focused"));
        Type(account);
        const std::wstring wide = win32::Utf8ToUtf16Lenient(shown.empty() ? account : shown);
        ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_user")->GetText() == wide; },
                                        30s, "the account typed"));
    }

    // Clicks the password field (which selects what it holds) and types over it.
    void TypePassword(const std::string& password) {
        auto* edit = Control<oxla_ui::COxlaSafeEditUI>(L"edit_pwd");
        Click(L"edit_pwd");
        ASSERT_TRUE(harness_->PumpUntil([&] { return edit->IsHookedForTesting(); }, 30s,
                                        "the password field's hooks"));
        Type(password);
        const std::wstring wide = win32::Utf8ToUtf16Lenient(password);
        ASSERT_TRUE(harness_->PumpUntil([&] { return edit->GetInputTextW() == wide; }, 30s,
                                        "the password in the field's buffer"));
        harness_->RunOnUiThread(
            [&] { EXPECT_EQ(edit->GetText(), std::wstring(password.size(), L'*')); });
    }

    void ClickSignIn() { Click(L"btn_login"); }

    bool PumpUntilHandedOver() {
        const bool done = harness_->PumpUntil([&] { return handOvers_ > 0; }, 30s, "the hand-over");
        if (!done) {
            std::string seen;
            for (const auto& request : harness_->Standin().Requests())
                seen += request.method + " " + request.target + "\n";
            ADD_FAILURE() << "requests:\n" << seen << "log:\n" << Logs();
        }
        return done;
    }

    std::vector<oxla_standin::RecordedRequest> RequestsTo(const std::string& path) {
        return harness_->Standin().RequestsTo(path);
    }

    std::string Logs() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return logs_;
    }

    std::unique_ptr<oxla_testing::ClientHarness> harness_;
    RecordingSignInPages pages_;
    HWND window_ = nullptr;
    bool started_ = false;
    bool withoutRequestLayer_ = false;  // the request layer's library is never installed
    int handOvers_ = 0;  // UI thread
    int imRestored_ = 0;
    HandOverInfo handOver_;
    std::mutex logMutex_;
    std::string logs_;  // guarded by logMutex_
};

// A remembered account with its password (and, with autoLogin, the automatic sign-in).
inline void RememberAccount(const char* ticket = kTicket, bool autoLogin = true) {
    CSessionManager::GetInstance()->SaveCurrentUser(
        win32::Utf8ToUtf16Lenient(kAccount), win32::Utf8ToUtf16Lenient(kPassword),
        win32::Utf8ToUtf16Lenient(ticket),
        win32::Utf8ToUtf16Lenient(oxla_standin::kDefaultImAppKey),
        win32::Utf8ToUtf16Lenient(oxla_standin::kDefaultImAccount),
        win32::Utf8ToUtf16Lenient(kImToken), true, autoLogin);
}

}  // namespace signin_window_testing
