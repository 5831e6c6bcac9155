// The sign-in pages in a client process: the controllers live on the harness's UI thread, talk
// to the stand-in on 127.0.0.1 through the real request layer, fetch the QR picture through the
// IM SDK's download, and run their timers on the manual clock. The fake host records what the
// window would show and checks that every call comes on the UI thread.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/base_util.h"
#include "binding_controller.h"
#include "app/client_config.h"
#include "app/client_log.h"
#include "app/client_secrets.h"
#include "tools/standin/form_signature.h"
#include "app/http_request.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/temp_dir.h"
#include "qr_controller.h"
#include "tools/standin/signin_code_routes.h"
#include "sms_controller.h"
#include "tools/standin/standin_server.h"
#include "win32/messages.h"

namespace {

using namespace std::chrono_literals;
using oxla_standin::RecordedRequest;
using oxla_standin::ScriptedReply;

ScriptedReply Json(const std::string& body) {
    ScriptedReply reply;
    reply.body = body;
    return reply;
}

// What the sign-in window would show; touched only on the UI thread.
class RecordingHost final : public SmsPageHost, public QrPageHost, public QrCodeView {
public:
    explicit RecordingHost(DWORD uiThread) : m_uiThread(uiThread) {}

    void ShowLoginPage(LoginPage page) override { OnUi(), loginPage = page; }
    void ShowPhonePage(PhonePage page) override { OnUi(), phonePage = page; }
    void ShowLabel(const std::wstring& name, const std::wstring& text) override {
        OnUi(), labels[name] = text;
    }
    void HideLabel(const std::wstring& name) override { OnUi(), labels.erase(name); }
    void EnableControl(const std::wstring& name, bool enabled) override {
        OnUi(), enabledState[name] = enabled;
    }
    void FocusControl(const std::wstring& name) override { OnUi(), focused = name, selected.clear(); }
    void SelectControlText(const std::wstring& name) override { OnUi(), selected = name; }
    void SetControlText(const std::wstring& name, const std::wstring& text) override {
        OnUi(), texts[name] = text;
    }
    void ShowBindMobile() override { OnUi(), ++bindMobileShown; }
    void SignedIn(const SignOnTicket& ticket) override { OnUi(), signedIn.push_back(ticket); }

    void QrSignedIn(const SignOnTicket& ticket) override { OnUi(), signedIn.push_back(ticket); }
    void QrScanned(const QRCodeScanInfo& info) override { OnUi(), scanned.push_back(info); }
    void QrCancelled() override { OnUi(), ++cancelled; }

    void ShowPicture(const std::wstring& path) override { OnUi(), picture = path, tipShown = false; }
    void ShowTip(bool show, const std::wstring& text) override {
        OnUi(), tipShown = show, tipText = show && !text.empty() ? text : tipText;
    }
    void EnableReload(bool enabled) override { OnUi(), reloadEnabled = enabled; }

    LoginPage loginPage = LoginPage::kSignIn;
    PhonePage phonePage = PhonePage::kBindMobile;
    std::map<std::wstring, std::wstring> labels;
    std::map<std::wstring, bool> enabledState;
    std::map<std::wstring, std::wstring> texts;
    std::wstring focused;  // the control given the focus last
    std::wstring selected;  // the edit whose text was selected last, since that focus
    int bindMobileShown = 0;
    std::vector<SignOnTicket> signedIn;
    std::vector<QRCodeScanInfo> scanned;
    int cancelled = 0;
    std::wstring picture;
    bool tipShown = false;
    std::wstring tipText;
    bool reloadEnabled = true;

private:
    void OnUi() const { ASSERT_EQ(GetCurrentThreadId(), m_uiThread) << "a page touched the window off its thread"; }
    DWORD m_uiThread;
};

class SignInPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        m_harness = std::make_unique<oxla_testing::ClientHarness>(options);
        std::string error;
        ASSERT_TRUE(m_harness->Start(
            [] {
                InitOxlaPLog();
                HttpToolsApi api;
                std::wstring path;
                for (char c : std::string(OXLA_TOOLS_HTTP_LIBRARY))
                    path += static_cast<wchar_t>(c);
                ASSERT_TRUE(LoadHttpTools(path, &api));
                SetHttpToolsApi(api);
                api.init();
            },
            &error))
            << error;
        m_harness->RunOnUiThread([&] { m_host = std::make_unique<RecordingHost>(GetCurrentThreadId()); });
    }

    void TearDown() override {
        m_harness->RunOnUiThread([&] {
            m_qr.reset();
            m_sms.reset();
            m_binding.reset();
            m_host.reset();
        });
        oxla_log::SetRecordObserverForTesting({});
        m_harness->Stop();
    }

    // Records every log line from now on, on whatever thread writes it.
    void CaptureLog() {
        oxla_log::SetRecordObserverForTesting([this](const oxla_log::RecordForTesting& record) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(record.message);
        });
    }
    // No captured line holds any of the secrets.
    void ExpectNoSecretLogged(const std::vector<std::string>& secrets) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        ASSERT_FALSE(m_log.empty());
        for (const std::string& line : m_log)
            for (const std::string& secret : secrets)
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }

    bool Pump(const std::function<bool()>& done, const std::string& what) {
        return m_harness->PumpUntil(done, 30s, what);
    }
    void Ui(const std::function<void()>& work) { m_harness->RunOnUiThread(work); }
    oxla_standin::StandinServer& Standin() { return m_harness->Standin(); }

    // The decoded pieces of a recorded signed form, once the stand-in found its signature valid.
    static std::multimap<std::string, std::string> Pieces(const RecordedRequest& request) {
        EXPECT_EQ(request.signature, oxla_standin::SignatureVerdict::kValid) << request.body;
        std::multimap<std::string, std::string> pieces;
        const std::string& body = request.body;
        size_t start = 0;
        while (start <= body.size()) {
            size_t end = body.find('&', start);
            if (end == std::string::npos)
                end = body.size();
            const std::string piece = body.substr(start, end - start);
            const size_t eq = piece.find('=');
            if (piece.substr(0, eq) != "signature")
                pieces.emplace(piece.substr(0, eq), oxla_standin::FormDecode(piece.substr(eq + 1)));
            start = end + 1;
        }
        return pieces;
    }

    std::unique_ptr<oxla_testing::ClientHarness> m_harness;
    std::unique_ptr<RecordingHost> m_host;
    std::unique_ptr<SmsSignInController> m_sms;
    std::unique_ptr<BindingController> m_binding;
    std::unique_ptr<QrCodeController> m_qr;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;  // guarded by m_logMutex
};

// Sign-on answered 201 with a session: the code is sent, the button counts down on the UI
// thread's timer, and the code signs in with exactly the session and the code.
TEST_F(SignInPagesTest, SmsVerificationRoadSendsExactRequestsAndHandsTheTicketOver) {
    CaptureLog();
    Standin().SetReply("/sso/pc/pc-sms-code", Json(R"({"status":"200","message":"已发送"})"));
    Standin().SetReply("/sso/pc/pc-lg-nx",
                       Json(R"({"status":"200","ticket":"TK-sms-secret","data":{"appKey":"AK-1",)"
                            R"("token":"TOKEN-secret","account":"im_42"}})"));
    Ui([&] {
        m_sms = std::make_unique<SmsSignInController>(m_host.get());
        m_host->focused = L"edit_pwd";  // the sign-in's
        m_sms->ShowPage("sess-201");
    });
    EXPECT_EQ(m_host->focused, L"edit_auth_sms_code") << "the page opens with the code's field";
    Ui([&] { m_sms->SendAuthSmsCode(); });
    ASSERT_TRUE(Pump([&] { return m_sms->CountdownRunning(); }, "the code countdown"));
    EXPECT_EQ(m_host->selected, L"edit_auth_sms_code") << "a code typed before is replaced";
    EXPECT_EQ(m_host->loginPage, LoginPage::kPhone);
    EXPECT_EQ(m_host->phonePage, PhonePage::kSmsVerify);
    EXPECT_EQ(m_host->texts[L"btn_auth_get_code"], L"获取验证码");
    m_harness->AdvanceClocks(1000);
    ASSERT_TRUE(Pump([&] { return m_host->texts[L"btn_auth_get_code"] == L"59s"; }, "59s"));
    EXPECT_FALSE(m_host->enabledState[L"btn_auth_get_code"]);

    Ui([&] { m_sms->AuthLoginBySmsCode(L" 123456 "); });
    ASSERT_TRUE(Pump([&] { return m_host->signedIn.size() == 1; }, "the signed-in hand-over"));
    const SignOnTicket& ticket = m_host->signedIn[0];
    EXPECT_EQ(ticket.ticket, "TK-sms-secret");
    EXPECT_EQ(ticket.appKey, "AK-1");
    EXPECT_EQ(ticket.token, "TOKEN-secret");
    EXPECT_EQ(ticket.account, "im_42");
    EXPECT_FALSE(m_host->enabledState[L"btn_auth_login"]) << "stays disabled for the ticket road";

    const std::vector<RecordedRequest> requests = Standin().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/sso/pc/pc-sms-code");
    EXPECT_EQ(Pieces(requests[0]), (std::multimap<std::string, std::string>{{"sessionId", "sess-201"}}));
    EXPECT_EQ(requests[1].path, "/sso/pc/pc-lg-nx");
    EXPECT_EQ(Pieces(requests[1]), (std::multimap<std::string, std::string>{
                                       {"sessionId", "sess-201"}, {"smsCode", "123456"}, {"source", "pc"}}));

    ExpectNoSecretLogged({"TK-sms-secret", "TOKEN-secret", "123456"});
}

// Any code that is not empty goes to the service as one value: a letter is the service's to
// judge, and an "&" cannot add a piece of its own to the signed form.
TEST_F(SignInPagesTest, AnyNonEmptyCodeIsSentAsOneValue) {
    Standin().SetReply("/sso/pc/pc-lg-nx", Json(R"({"status":"300","message":"验证码错误"})"));
    Ui([&] {
        m_sms = std::make_unique<SmsSignInController>(m_host.get());
        m_sms->ShowPage("sess-201");
        m_sms->AuthLoginBySmsCode(L"1a&smsCode=000000");
    });
    ASSERT_TRUE(Pump([&] { return m_host->enabledState[L"btn_auth_login"]; }, "the reply"));
    EXPECT_EQ(m_host->labels[L"lab_err_msg_auth"], L"验证码错误") << "the service's message";
    const std::vector<RecordedRequest> requests = Standin().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/sso/pc/pc-lg-nx");
    EXPECT_EQ(Pieces(requests[0]),
              (std::multimap<std::string, std::string>{
                  {"sessionId", "sess-201"}, {"smsCode", "1a&smsCode=000000"}, {"source", "pc"}}));
}

TEST_F(SignInPagesTest, SmsSignInAnswered202ShowsTheBindPage) {
    Standin().SetReply("/sso/pc/pc-lg-nx", Json(R"({"status":"202","message":"请绑定手机"})"));
    Ui([&] {
        m_sms = std::make_unique<SmsSignInController>(m_host.get());
        m_sms->ShowPage("sess-201");
        m_sms->AuthLoginBySmsCode(L"654321");
    });
    ASSERT_TRUE(Pump([&] { return m_host->bindMobileShown == 1; }, "the bind page"));
    EXPECT_TRUE(m_host->enabledState[L"btn_auth_login"]);
    EXPECT_TRUE(m_host->signedIn.empty());
}

// Validation, the code, the bind, then the success page for three one-second ticks and back to
// the sign-in page without a ticket.
TEST_F(SignInPagesTest, BindingLeavesTheSuccessPageAfterThreeTicks) {
    Standin().SetReply("/sso/pc/validate-mobile", Json(R"({"status":"200","ticket":"MT-7"})"));
    Standin().SetReply("/sso/pc/send-sms-code", Json(R"({"status":"200"})"));
    Standin().SetReply("/sso/pc/bind-m", Json(R"({"status":"200","message":"绑定成功"})"));
    Ui([&] {
        m_binding = std::make_unique<BindingController>(m_host.get());
        m_binding->ShowPage("sess-202");
        m_binding->BindMobile(L"123456");
    });
    EXPECT_EQ(m_host->labels[L"lab_err_bind"], L"请先获取验证码");
    Ui([&] { m_binding->ValidateMobile(L" 13800138000 "); });
    ASSERT_TRUE(Pump([&] { return m_binding->CodeCountdownRunning(); }, "the bind code countdown"));
    Ui([&] { m_binding->BindMobile(L"123456"); });
    ASSERT_TRUE(Pump([&] { return m_host->loginPage == LoginPage::kBindSucceeded; },
                     "the bind-succeeded page"));
    Ui([&] { EXPECT_TRUE(m_binding->SucceededCountdownRunning()); });
    EXPECT_EQ(m_host->texts[L"edit_phone_num"], L"");

    const std::wstring tips[] = {L"2秒后界面跳转", L"1秒后界面跳转"};
    for (const std::wstring& tip : tips) {
        m_harness->AdvanceClocks(1000);
        ASSERT_TRUE(Pump([&] { return m_host->labels[L"lab_tip_bind_succeed"] == tip; }, "a tick"));
        EXPECT_EQ(m_host->loginPage, LoginPage::kBindSucceeded);
    }
    m_harness->AdvanceClocks(1000);
    ASSERT_TRUE(Pump([&] { return m_host->loginPage == LoginPage::kSignIn; }, "the third tick"));
    Ui([&] { EXPECT_FALSE(m_binding->SucceededCountdownRunning()); });
    EXPECT_TRUE(m_host->signedIn.empty());

    const std::vector<RecordedRequest> requests = Standin().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Pieces(requests[0]), (std::multimap<std::string, std::string>{{"mobile", "13800138000"}}));
    EXPECT_EQ(Pieces(requests[1]), (std::multimap<std::string, std::string>{{"ticket", "MT-7"}}));
    EXPECT_EQ(Pieces(requests[2]), (std::multimap<std::string, std::string>{
                                       {"sessionId", "sess-202"}, {"smsCode", "123456"}, {"ticket", "MT-7"}}));
    // The validation ticket is spent: binding again needs a new code.
    Ui([&] { m_binding->BindMobile(L"123456"); });
    EXPECT_EQ(m_host->labels[L"lab_err_bind"], L"请先获取验证码");
}

// The bind page opens with the keys in its number field; (its number × 获取验证码) -> where
// the next keys go: a number refused by the
// check ("账号有误") or by the service (306, 700) is typed on in its own field; a number taken has
// its code typed next.
TEST_F(SignInPagesTest, TheBindPagesFocusGoesWhereTheNextKeysBelong) {
    Ui([&] {
        m_binding = std::make_unique<BindingController>(m_host.get());
        m_host->focused = L"edit_pwd";  // the sign-in's
        m_binding->ShowPage("sess-202");
    });
    EXPECT_EQ(m_host->focused, L"edit_phone_num") << "the page opens with the number's field";
    Ui([&] {
        m_host->focused = L"btn_get_code_bind";  // the click's
        m_binding->ValidateMobile(L"1380013");
    });
    EXPECT_EQ(m_host->labels[L"lab_err_phone"], L"账号有误");
    EXPECT_EQ(m_host->focused, L"edit_phone_num");
    for (const std::string status : {"306", "700"}) {
        SCOPED_TRACE(status);
        Standin().SetReply("/sso/pc/validate-mobile",
                           Json(R"({"status":")" + status + R"(","message":"手机号不可用"})"));
        Ui([&] { m_binding->ValidateMobile(L"13800138000"); });
        ASSERT_TRUE(Pump([&] { return m_host->labels[L"lab_err_phone"] == L"手机号不可用"; },
                         "the service's refusal"));
        EXPECT_EQ(m_host->focused, L"edit_phone_num");
        Ui([&] { m_host->labels.clear(); });
    }
    Standin().SetReply("/sso/pc/validate-mobile", Json(R"({"status":"200","ticket":"MT-7"})"));
    Standin().SetReply("/sso/pc/send-sms-code", Json(R"({"status":"200"})"));
    Ui([&] { m_binding->ValidateMobile(L"13800138000"); });
    ASSERT_TRUE(Pump([&] { return m_binding->CodeCountdownRunning(); }, "the bind code countdown"));
    EXPECT_EQ(m_host->focused, L"edit_sms_code_bind");
    EXPECT_EQ(m_host->selected, L"edit_sms_code_bind") << "a code typed before is replaced";
}

class QrPagesTest : public SignInPagesTest {
protected:
    void StartQr() {
        Standin().AddFile("/files/qr.png", "\x89PNG-picture", "image/png");
        Standin().SetReply("/sso/pc-thr/code-url",
                           Json(R"({"status":"200","ticket":"QR-T1","returnUrl":")" +
                                Standin().Url("/files/qr.png") + "\"}"));
        Standin().SetReply("/sso/pc-thr/pc-lrs", Json(R"({"status":"100"})"));
        Ui([&] {
            QrControllerDeps deps;
            deps.clock = m_clock;
            deps.unixMillis = [] { return int64_t{1700000000000}; };
            m_qr = std::make_unique<QrCodeController>(m_host.get(), m_host.get(), deps);
            m_qr->RefreshQRCode();
        });
        ASSERT_TRUE(Pump([&] { return m_qr->StatusRequestsSentForTesting() == 1; },
                         "the first status request"));
        EXPECT_FALSE(m_host->picture.empty());
        EXPECT_TRUE(m_qr->IsPolling());
    }

    // The last status reply was handled and the poller waits for its next boundary again: only
    // then may the clock move, or the poller, still past its last send, would take the move as
    // the boundary it was at and wait a whole interval more.
    void WaitUntilAnsweredAndPollerWaits() {
        ASSERT_TRUE(
            Pump([&] { return !m_qr->StatusPendingForTesting() && m_clock->Waiters() == 1; },
                 "the status answer, and the poller waiting for its next boundary"));
    }

    // The last status reply was handled: the next boundary sends again.
    void AnsweredThenAdvance() {
        ASSERT_NO_FATAL_FAILURE(WaitUntilAnsweredAndPollerWaits());
        m_clock->Advance(kQrPollIntervalMs);
    }

    // The last status request was answered with the reply it had; the next one, sent at the
    // next boundary, gets `reply` (set only now, so no request in flight can take it early).
    void AnsweredThenNextGets(const std::string& reply) {
        ASSERT_NO_FATAL_FAILURE(WaitUntilAnsweredAndPollerWaits());
        Standin().SetReply("/sso/pc-thr/pc-lrs", Json(reply));
        m_clock->Advance(kQrPollIntervalMs);
    }

    std::vector<RecordedRequest> StatusRequests() {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : Standin().Requests())
            if (r.path == "/sso/pc-thr/pc-lrs")
                found.push_back(r);
        return found;
    }

    std::shared_ptr<ManualQrPollClockForTesting> m_clock =
        std::make_shared<ManualQrPollClockForTesting>();
};

TEST_F(QrPagesTest, ScannedThenConfirmedHandsTheTicketOverAndSendsNoMore) {
    CaptureLog();
    ASSERT_NO_FATAL_FAILURE(StartQr());
    ASSERT_TRUE(Standin().WaitForRequests(3, 30s));  // code, picture, first status
    ASSERT_NO_FATAL_FAILURE(
        AnsweredThenNextGets(R"({"status":"666","message":"http://127.0.0.1:9/avatar.png"})"));
    ASSERT_TRUE(Pump([&] { return m_host->scanned.size() == 1; }, "the scanned notice"));
    EXPECT_EQ(m_host->scanned[0].ticket, "QR-T1");
    EXPECT_EQ(m_host->scanned[0].headIconUrl, "http://127.0.0.1:9/avatar.png");

    ASSERT_NO_FATAL_FAILURE(AnsweredThenNextGets(
        R"({"status":"200","ticket":"TK-qr","data":{"appKey":"AK","token":"TOK","account":"im_7"}})"));
    ASSERT_TRUE(Pump([&] { return m_host->signedIn.size() == 1; }, "the confirmed sign-in"));
    EXPECT_EQ(m_host->signedIn[0].ticket, "TK-qr");
    EXPECT_EQ(m_host->signedIn[0].token, "TOK");

    const uint64_t sent = m_qr->StatusRequestsSentForTesting();
    m_clock->Advance(kQrPollIntervalMs);
    m_clock->Advance(kQrPollIntervalMs);
    for (const RecordedRequest& r : StatusRequests())
        EXPECT_EQ(Pieces(r), (std::multimap<std::string, std::string>{{"source", "pc"}, {"ticket", "QR-T1"}}));
    // Closing the window: the poller is stopped and joined with the controller.
    Ui([&] { m_qr.reset(); });
    EXPECT_EQ(StatusRequests().size(), sent);
    ExpectNoSecretLogged({"QR-T1", "TK-qr", "TOK\""});
}

// Switching to the account mode while a status request is held by the server: the poll stops
// (joined) and the late reply for the forgotten code changes nothing.
TEST_F(QrPagesTest, ModeChangeStopsThePollAndALateReplyIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(StartQr());
    // Only the new code's request is held: stalling before the first answer arrived would hold
    // that one too, and the test would wait out the request's time-out.
    ASSERT_TRUE(Pump([&] { return !m_qr->StatusPendingForTesting(); }, "the first answer"));
    oxla_standin::PathBehaviour held;
    held.stall = true;
    Standin().SetReply("/sso/pc-thr/pc-lrs", Json(R"({"status":"601"})"));
    Standin().SetBehaviour("/sso/pc-thr/pc-lrs", held);
    Standin().SetReply("/sso/pc-thr/code-url",
                       Json(R"({"status":"200","ticket":"QR-T2","returnUrl":")" +
                            Standin().Url("/files/qr.png") + "\"}"));
    Ui([&] { m_qr->RefreshQRCode(); });  // a fresh code: the same poll restarts for its ticket
    ASSERT_TRUE(Pump([&] { return m_qr->StatusRequestsSentForTesting() == 2; }, "the new code's poll"));
    EXPECT_EQ(m_qr->Ticket(), "QR-T2");
    ASSERT_TRUE(Standin().WaitForStalled("/sso/pc-thr/pc-lrs", 1, 30s));
    Ui([&] { m_qr->StopCheckQRCode(); });
    EXPECT_FALSE(m_qr->IsPolling());
    EXPECT_TRUE(m_qr->Ticket().empty());
    Standin().ReleaseStall("/sso/pc-thr/pc-lrs");
    m_clock->Advance(kQrPollIntervalMs);
    // Whatever comes back now is for no shown code: no cancel reaches the owner.
    Ui([] {});
    EXPECT_EQ(m_host->cancelled, 0);
    EXPECT_EQ(m_qr->StatusRequestsSentForTesting(), 2u);
}

TEST_F(QrPagesTest, ExpiredCodeShowsTheReloadOverlayAndStopsPolling) {
    ASSERT_NO_FATAL_FAILURE(StartQr());
    ASSERT_NO_FATAL_FAILURE(AnsweredThenNextGets(R"({"status":"508"})"));
    ASSERT_TRUE(Pump([&] { return m_host->tipShown; }, "the expired overlay"));
    EXPECT_EQ(m_host->tipText, L"二维码已失效");
    EXPECT_FALSE(m_qr->IsPolling());
}

// The same roads against the stand-in's own sign-on state: a code is only good once it was
// sent for the session, a bind needs the validated number, a QR code walks through its states.
class StandinRoadsTest : public QrPagesTest {
protected:
    void Install(const oxla_standin::SignInCodeRouteOptions& options = {}) {
        oxla_standin::InstallSignInCodeRoutes(Standin(), options);
    }
    const oxla_standin::SignInCodeRouteOptions m_road;
};

TEST_F(StandinRoadsTest, SmsSignInSucceedsOnlyWithTheCodeSentForTheSession) {
    Install();
    Ui([&] {
        m_sms = std::make_unique<SmsSignInController>(m_host.get());
        m_sms->ShowPage(m_road.session_id);
        m_sms->AuthLoginBySmsCode(L"246810");
    });
    ASSERT_TRUE(Pump([&] { return m_host->labels.count(L"lab_err_msg_auth") == 1; },
                     "the refusal of a code never sent"));
    EXPECT_EQ(m_host->labels[L"lab_err_msg_auth"], L"验证码错误");
    Ui([&] { m_sms->SendAuthSmsCode(); });
    EXPECT_EQ(m_host->focused, L"edit_auth_sms_code") << "the code asked for is typed next";
    ASSERT_TRUE(Pump([&] { return m_sms->CountdownRunning(); }, "the code countdown"));
    Ui([&] { m_sms->AuthLoginBySmsCode(L"111111"); });
    ASSERT_TRUE(Pump([&] { return m_host->enabledState[L"btn_auth_login"]; }, "a wrong code's answer"));
    EXPECT_EQ(m_host->labels[L"lab_err_msg_auth"], L"验证码错误");
    Ui([&] { m_sms->AuthLoginBySmsCode(L"246810"); });
    ASSERT_TRUE(Pump([&] { return m_host->signedIn.size() == 1; }, "the signed-in hand-over"));
    EXPECT_EQ(m_host->signedIn[0].ticket, "standin-ticket-sms");
}

TEST_F(StandinRoadsTest, AnAccountWithoutMobileBindsOneThenReturnsToTheSignInPage) {
    oxla_standin::SignInCodeRouteOptions options;
    options.sms_sign_in_needs_binding = true;
    Install(options);
    Ui([&] {
        m_sms = std::make_unique<SmsSignInController>(m_host.get());
        m_binding = std::make_unique<BindingController>(m_host.get());
        m_sms->ShowPage(options.session_id);
        m_sms->SendAuthSmsCode();
    });
    ASSERT_TRUE(Pump([&] { return m_sms->CountdownRunning(); }, "the code countdown"));
    Ui([&] { m_sms->AuthLoginBySmsCode(L"246810"); });
    ASSERT_TRUE(Pump([&] { return m_host->bindMobileShown == 1; }, "202: the bind page"));
    Ui([&] {
        m_binding->ShowPage(options.session_id);
        m_binding->ValidateMobile(L"1380013800x");
    });
    EXPECT_EQ(m_host->labels[L"lab_err_phone"], L"账号有误");
    EXPECT_EQ(m_host->focused, L"edit_phone_num") << "a refused number is typed on";
    Ui([&] { m_binding->ValidateMobile(L"13800138000"); });
    EXPECT_EQ(m_host->focused, L"edit_sms_code_bind") << "the code asked for is typed next";
    ASSERT_TRUE(Pump([&] { return m_binding->CodeCountdownRunning(); }, "the bind code countdown"));
    Ui([&] { m_binding->BindMobile(L"246810"); });
    ASSERT_TRUE(Pump([&] { return m_host->loginPage == LoginPage::kBindSucceeded; },
                     "the bind-succeeded page"));
    EXPECT_TRUE(m_host->signedIn.empty());
}

TEST_F(StandinRoadsTest, QrCodeIsFetchedScannedAndConfirmed) {
    Install();
    Ui([&] {
        QrControllerDeps deps;
        deps.clock = m_clock;
        m_qr = std::make_unique<QrCodeController>(m_host.get(), m_host.get(), deps);
        m_qr->RefreshQRCode();
    });
    ASSERT_TRUE(Pump([&] { return m_qr->StatusRequestsSentForTesting() == 1; }, "polling"));
    EXPECT_EQ(m_qr->Ticket(), "standin-qr-1");
    // The picture came over http from the address the code named, with the signed query.
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(UTF16ToUTF8(m_host->picture)).substr(1, 3), "PNG");
    ASSERT_NO_FATAL_FAILURE(AnsweredThenAdvance());  // poll 1: waiting
    ASSERT_TRUE(Pump([&] { return m_host->scanned.size() == 1; }, "poll 2: scanned"));
    EXPECT_EQ(m_host->scanned[0].ticket, "standin-qr-1");
    ASSERT_NO_FATAL_FAILURE(AnsweredThenAdvance());
    ASSERT_TRUE(Pump([&] { return m_host->signedIn.size() == 1; }, "poll 3: confirmed"));
    EXPECT_EQ(m_host->signedIn[0].ticket, "standin-ticket-qr");
    for (const RecordedRequest& r : Standin().Requests())
        EXPECT_FALSE(r.rejected) << r.target;
}

}  // namespace
