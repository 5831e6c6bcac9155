// The sign-in window with its real pages in a client process: the harness's UI thread, the
// stand-in's stateful sign-on roads on 127.0.0.1, the real skin and the manual clocks. The
// account form is filled and clicked like a person would; the SMS, binding and QR pages are
// driven through their buttons, and the ticket they end in must reach the window's ticket road.
#include "signin_page_set.h"

#include <gtest/gtest.h>

#include "animation_play.h"
#include "app/client_log.h"
#include "app/client_config.h"
#include "app/http_request.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/display_input.h"
#include "qr_panel.h"
#include "ui/controls/safe_edit.h"
#include "app/manager/session_manager.h"
#include "tools/standin/signin_code_routes.h"
#include "signin_window.h"
#include "skin/skin_archive.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/signin_password_routes.h"
#include "uikit/containers.h"
#include "uikit/controls.h"
#include "uikit/testing/driver.h"
#include "win32/input.h"
#include "win32/module.h"
#include "win32/utf16.h"

namespace {

using namespace std::chrono_literals;
using namespace oxla_signin;
namespace drv = uikit::testing;

constexpr char kAccount[] = "13800000001";

class SignInPageSetTest : public ::testing::Test {
public:
    void SetUp() override {
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        options.fixtures_dir = OXLA_STANDIN_FIXTURES;
        harness_ = std::make_unique<oxla_testing::ClientHarness>(options);
    }
    void TearDown() override {
        if (started_) {
            harness_->RunOnUiThread([&] {
                if (CLoginWnd_UI* window = GetSignInWindow())
                    DestroyWindow(window->GetHWND());
                pages_.reset();
            });
        }
        harness_->Stop();
    }

    // The window with its pages; the sign-on answers `signOnReply` when not empty. The
    // account's ticket is `ticket`, so that a page's sign-in can run the whole ticket road.
    void Start(const std::string& signOnReply, const std::string& ticket,
               std::function<void()> before = {}) {
        std::string error;
        ASSERT_TRUE(harness_->Start(
            [&] {
                InitOxlaPLog();
                win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
                ASSERT_TRUE(HttpToolsInit());
                ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
                std::vector<oxla_standin::SignInAccount> accounts =
                    oxla_standin::DefaultSignInAccounts();
                accounts[0].ticket = ticket;
                oxla_standin::InstallPasswordSignInRoutes(harness_->Standin(), accounts);
                oxla_standin::InstallSignInCodeRoutes(harness_->Standin(), road_);
                if (!signOnReply.empty()) {
                    oxla_standin::ScriptedReply reply;
                    reply.body = signOnReply;
                    harness_->Standin().SetReply("/sso/pc/pc-lg", reply);
                }
                if (before)
                    before();
                SignInPageSetDeps deps;
                deps.qr.clock = qrClock_;
                pages_ = std::make_unique<SignInPageSet>(deps);
                SignInWindowContext context;
                context.pages = pages_.get();
                context.enterMainPanel = [this](const HandOverInfo& info) {
                    handOver_ = info;
                    ++handOvers_;
                    return true;
                };
                ASSERT_TRUE(ShowSignInWindow(context));
            },
            &error))
            << error;
        started_ = true;
        window_ = harness_->WaitForWindow(L"登录", 30s);
        ASSERT_NE(window_, nullptr);
    }

    uikit::CControlUI* Control(const wchar_t* name) {
        uikit::CControlUI* control = nullptr;
        harness_->RunOnUiThread([&] { control = drv::FindControl(window_, name); });
        return control;
    }
    int Page(const wchar_t* tab) {
        int page = -1;
        harness_->RunOnUiThread(
            [&] { page = dynamic_cast<uikit::CTabLayoutUI*>(Control(tab))->GetCurSel(); });
        return page;
    }
    // Input as the display delivers it (display_input.h): clicks at a control's centre, keys
    // to the window.
    void Click(const wchar_t* name) {
        harness_->RunOnUiThread([&] { ASSERT_TRUE(oxla_testing::DisplayClick(Control(name))); });
    }
    void Stroke(int vk) {
        harness_->RunOnUiThread([&] { ASSERT_TRUE(oxla_testing::DisplayKeyStroke(window_, vk)); });
    }
    // Clicks into the empty field and types the text.
    void TypeInto(const wchar_t* name, const std::wstring& text) {
        Click(name);
        ASSERT_TRUE(Pump([&] { return Control(name)->IsFocused(); }, "the field focused"));
        harness_->RunOnUiThread([&] { ASSERT_TRUE(oxla_testing::DisplayType(window_, text)); });
        ASSERT_TRUE(Pump([&] { return Control(name)->GetText() == text; }, "the text typed"));
    }
    bool Pump(const std::function<bool()>& done, const std::string& what) {
        return harness_->PumpUntil(done, 30s, what);
    }

    // The account typed and a password set, then 登录: the sign-on answers as set up.
    void SignOnByPassword() {
        ASSERT_NO_FATAL_FAILURE(TypeInto(L"edit_user", win32::Utf8ToUtf16Lenient(kAccount)));
        Click(L"edit_pwd");
        harness_->RunOnUiThread(
            [&] { ASSERT_TRUE(oxla_testing::DisplayType(window_, L"Oxla#10001")); });
        ASSERT_TRUE(Pump([&] { return Control(L"edit_pwd")->GetText() == L"**********"; },
                         "the password typed"));
        Click(L"btn_login");
    }

    size_t RequestsTo(const std::string& path) {
        return harness_->Standin().RequestsTo(path).size();
    }
    std::string Seen() {
        std::string seen;
        for (const auto& request : harness_->Standin().Requests())
            seen += request.method + " " + request.target + "\n";
        return seen;
    }
    std::string UserDetailTicket() {
        for (const auto& request : harness_->Standin().Requests())
            if (oxla_standin::NormalizePath(request.path) == "/uc-api/user/detail")
                return request.Cookie("d_t");
        return "";
    }

    std::unique_ptr<oxla_testing::ClientHarness> harness_;
    oxla_standin::SignInCodeRouteOptions road_;
    std::shared_ptr<ManualQrPollClockForTesting> qrClock_ =
        std::make_shared<ManualQrPollClockForTesting>();
    std::unique_ptr<SignInPageSet> pages_;  // UI thread
    HWND window_ = nullptr;
    bool started_ = false;
    int handOvers_ = 0;  // UI thread
    HandOverInfo handOver_;
};

// 201: the verification page, opened with the focus in its code; a code asked for through its
// button, typed and sent, signs in and the ticket road hands over with the SMS road's ticket.
TEST_F(SignInPageSetTest, SmsVerificationThroughThePageSignsIn) {
    ASSERT_NO_FATAL_FAILURE(Start(R"({"status":"201","sessionId":"standin-session-201"})",
                                  "standin-ticket-sms"));
    SignOnByPassword();
    ASSERT_TRUE(Pump([&] { return Page(L"tab_Login_ui") == 1; }, "the phone page"));
    EXPECT_EQ(Page(L"tab_phone_auth"), 1);
    // The page opens with the focus in its code: digits typed before any click go there.
    harness_->RunOnUiThread([&] { ASSERT_TRUE(oxla_testing::DisplayType(window_, L"24")); });
    ASSERT_TRUE(Pump([&] { return Control(L"edit_auth_sms_code")->GetText() == L"24"; },
                     "digits typed on the page just shown"));
    Stroke(VK_BACK);
    Stroke(VK_BACK);
    ASSERT_TRUE(Pump([&] { return Control(L"edit_auth_sms_code")->GetText().empty(); },
                     "the digits taken back"));
    Click(L"btn_auth_get_code");
    ASSERT_TRUE(Pump([&] { return pages_->Sms().CountdownRunning(); }, "the code countdown"));
    harness_->AdvanceClocks(1000);  // the countdown's first tick
    ASSERT_TRUE(Pump([&] { return !Control(L"btn_auth_get_code")->IsEnabled(); },
                     "the code button counting down"));
    TypeInto(L"edit_auth_sms_code", win32::Utf8ToUtf16Lenient(road_.sms_code));
    Click(L"btn_auth_login");
    ASSERT_TRUE(Pump([&] { return handOvers_ == 1; }, "the hand-over"));
    EXPECT_EQ(UserDetailTicket(), "standin-ticket-sms");
    EXPECT_EQ(RequestsTo("/sso/pc/pc-lg-nx"), 1u);
    harness_->RunOnUiThread([&] { EXPECT_FALSE(pages_->AnimationForTesting()->IsPlaying()); });
}

// 202: the bind page; a number validated, its code sent and bound, then the success page for
// three one-second ticks and back to the sign-in page.
TEST_F(SignInPageSetTest, BindingReturnsToTheSignInPageAfterThreeTicks) {
    ASSERT_NO_FATAL_FAILURE(Start(R"({"status":"202","sessionId":"standin-session-201"})",
                                  "standin-ticket-10001"));
    SignOnByPassword();
    ASSERT_TRUE(Pump([&] { return Page(L"tab_Login_ui") == 1; }, "the phone page"));
    EXPECT_EQ(Page(L"tab_phone_auth"), 0);
    TypeInto(L"edit_phone_num", L"13800138000");
    Click(L"btn_get_code_bind");
    ASSERT_TRUE(Pump([&] { return pages_->Binding().CodeCountdownRunning(); }, "the bind code"));
    TypeInto(L"edit_sms_code_bind", win32::Utf8ToUtf16Lenient(road_.sms_code));
    Click(L"btn_bind_phone");
    ASSERT_TRUE(Pump([&] { return Page(L"tab_Login_ui") == 2; }, "the bind-succeeded page"));
    // Each tick shows on the page before the clock moves on (timer messages coalesce).
    for (const std::wstring tip : {L"2秒后界面跳转", L"1秒后界面跳转"}) {
        harness_->AdvanceClocks(1000);
        ASSERT_TRUE(Pump([&] { return Control(L"lab_tip_bind_succeed")->GetText() == tip; },
                         "a tick of the bind-succeeded page"));
        EXPECT_EQ(Page(L"tab_Login_ui"), 2);
    }
    harness_->AdvanceClocks(1000);
    ASSERT_TRUE(Pump([&] { return Page(L"tab_Login_ui") == 0; }, "the third tick"));
    EXPECT_EQ(RequestsTo("/sso/pc/bind-m"), 1u);
    EXPECT_EQ(handOvers_, 0);
}

// Regression: Return in a phone page's code field acted again while the page's request was
// under way; two presses sent the SMS sign-in (or the binding) twice.
TEST_F(SignInPageSetTest, ReturnTwiceInTheSmsCodeSignsInOnce) {
    ASSERT_NO_FATAL_FAILURE(Start(R"({"status":"201","sessionId":"standin-session-201"})",
                                  "standin-ticket-sms"));
    SignOnByPassword();
    ASSERT_TRUE(Pump([&] { return Page(L"tab_phone_auth") == 1 && Page(L"tab_Login_ui") == 1; },
                     "the verification page"));
    Click(L"btn_auth_get_code");
    ASSERT_TRUE(Pump([&] { return pages_->Sms().CountdownRunning(); }, "the code countdown"));
    TypeInto(L"edit_auth_sms_code", win32::Utf8ToUtf16Lenient(road_.sms_code));
    Stroke(VK_RETURN);
    Stroke(VK_RETURN);
    ASSERT_TRUE(Pump([&] { return handOvers_ == 1; }, "the hand-over")) << Seen();
    for (int i = 0; i < 20; ++i)
        harness_->RunOnUiThread([] {});
    EXPECT_EQ(RequestsTo("/sso/pc/pc-lg-nx"), 1u);
    EXPECT_EQ(RequestsTo("/uc-api/user/detail"), 1u);
}

TEST_F(SignInPageSetTest, ReturnTwiceInTheBindCodeBindsOnce) {
    ASSERT_NO_FATAL_FAILURE(Start(R"({"status":"202","sessionId":"standin-session-201"})",
                                  "standin-ticket-10001"));
    SignOnByPassword();
    ASSERT_TRUE(Pump([&] { return Page(L"tab_Login_ui") == 1; }, "the phone page"));
    TypeInto(L"edit_phone_num", L"13800138000");
    Click(L"btn_get_code_bind");
    ASSERT_TRUE(Pump([&] { return pages_->Binding().CodeCountdownRunning(); }, "the bind code"));
    TypeInto(L"edit_sms_code_bind", win32::Utf8ToUtf16Lenient(road_.sms_code));
    Stroke(VK_RETURN);
    Stroke(VK_RETURN);
    ASSERT_TRUE(Pump([&] { return Page(L"tab_Login_ui") == 2; }, "the bind-succeeded page"));
    for (int i = 0; i < 20; ++i)
        harness_->RunOnUiThread([] {});
    EXPECT_EQ(RequestsTo("/sso/pc/bind-m"), 1u);
}

// The QR mode: the code is fetched, scanned (666) and confirmed (200); the confirmation's
// ticket runs the ticket road and the hand-over stops the poll.
TEST_F(SignInPageSetTest, QrModeScannedThenConfirmedSignsIn) {
    ASSERT_NO_FATAL_FAILURE(Start("", "standin-ticket-qr"));
    Click(L"opt_qrcode");
    CLoginQRCodeUI* qr = nullptr;
    harness_->RunOnUiThread([&] { qr = pages_->QrControlForTesting(L"ui_qrcode_login"); });
    ASSERT_NE(qr, nullptr);
    ASSERT_TRUE(Pump([&] { return qr->Controller().StatusRequestsSentForTesting() == 1; },
                     "the first status poll"));
    EXPECT_EQ(Page(L"tab_login_mode"), 0);
    // Each boundary of the poll clock sends the next status request once the last one was
    // answered: the stand-in answers waiting (100), scanned (666), then confirmed (200).
    for (size_t poll = 2; poll <= 3; ++poll) {
        // The poller must wait for its next boundary again before the clock moves.
        ASSERT_TRUE(Pump([&] { return RequestsTo("/sso/pc-thr/pc-lrs") == poll - 1 &&
                                      !qr->Controller().StatusPendingForTesting() &&
                                      qrClock_->Waiters() == 1; },
                         "a status answer, and the poller waiting"));
        qrClock_->Advance(kQrPollIntervalMs);
        ASSERT_TRUE(Pump([&] { return RequestsTo("/sso/pc-thr/pc-lrs") == poll; },
                         "the next status poll"));
    }
    ASSERT_TRUE(Pump([&] { return handOvers_ == 1; }, "the hand-over")) << Seen();
    EXPECT_EQ(UserDetailTicket(), "standin-ticket-qr");
    harness_->RunOnUiThread([&] { EXPECT_FALSE(qr->Controller().IsPolling()); });
    EXPECT_EQ(RequestsTo("/sso/pc/pc-lg"), 0u);
}

// A remembered account: btn_users opens the drop-down listing it.
TEST_F(SignInPageSetTest, UsersButtonOpensTheRememberedAccounts) {
    ASSERT_NO_FATAL_FAILURE(Start("", "standin-ticket-10001", [] {
        CSessionManager::GetInstance()->SaveCurrentUser(
            win32::Utf8ToUtf16Lenient(kAccount), L"", L"", L"", L"", L"", false, false);
    }));
    harness_->RunOnUiThread([&] {
        const RECT frame = Control(L"btn_users")->GetPos();
        ASSERT_TRUE(win32::InjectClick(window_, POINT{frame.right - 10,
                                                      (frame.top + frame.bottom) / 2}));
    });
    ASSERT_NE(harness_->WaitForWindow(L"CLognComboxWnd", 30s), nullptr);
}

}  // namespace
