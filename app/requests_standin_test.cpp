// The request layer against the stand-in service (in-process, on 127.0.0.1): a page's JSON
// request from a window on its own UI thread, and every signer's output checked by the service's
// own signature verifier.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_secrets.h"
#include "tools/standin/form_signature.h"
#include "http_request.h"
#include "page_open.h"
#include "request_signing.h"
#include "app/testing/requests_test_support.h"
#include "service_domains.h"
#include "signon_page.h"
#include "tools/standin/standin_server.h"
#include "stats_requests.h"
#include "app/manager/user/user_manager.h"
#include "win32/recording_launcher.h"

namespace {

using oxla_standin::RecordedRequest;
using oxla_standin::SignatureVerdict;
using oxla_standin::VerifySignedForm;
using requests_test::CompletionCounter;
using requests_test::LoadedHttpTools;
using requests_test::LogCapture;
using requests_test::UiThread;

constexpr char kTicket[] = "TICKET-c0ffee";
constexpr char kUserId[] = "20240501";

std::string Salt() {
    return GetClientSecretInfo(ClientSecret::kRequestSigningSalt).compiledDefault;
}

class RequestsStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::test::UseAsConfigHome(m_dir.Path(), m_env));
        ASSERT_TRUE(m_env.Set("XDG_DATA_HOME", m_dir.Path()));
        ASSERT_TRUE(m_tools.Loaded());
        std::string error;
        ASSERT_TRUE(m_standin.Start(&error)) << error;
        ucApiDomain = m_standin.ServiceAddress("ucApiDomain");
        ssoDomain = m_standin.ServiceAddress("ssoDomain");
        tongjiDomain = m_standin.ServiceAddress("tongjiDomain");
        UserInfo user;
        user.userId = kUserId;
        user.ticket = kTicket;
        CUserManager::GetInstance()->SetUserInfo(user);
        InstallUserTicketSource();  // as start-up does
    }

    // The requests the stand-in recorded once `count` have arrived.
    std::vector<RecordedRequest> WaitForRequests(size_t count) {
        EXPECT_TRUE(m_standin.WaitForRequests(count, oxla_testing::kDefaultWaitBound));
        return m_standin.Requests();
    }

    static std::vector<std::string> Headers(const RecordedRequest& request,
                                            const std::string& name) {
        std::vector<std::string> values;
        for (const auto& header : request.headers) {
            if (strcasecmp(header.name.c_str(), name.c_str()) == 0) {
                values.push_back(header.value);
            }
        }
        return values;
    }

    win32::test::TempDir m_dir{"oxla_requests_standin"};

    oxla_testing::ScopedEnvironment m_env;  // HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
    oxla_standin::StandinServer m_standin{oxla_standin::StandinOptions{}};
    // Torn down before the stand-in: its uninit waits for completions under way.
    LoadedHttpTools m_tools;
};

TEST_F(RequestsStandinTest, AJsonRequestFromAWindowReachesTheServiceAndItsResultComesBackByName) {
    const std::string reply = R"({"code":200,"result":[{"classId":7,"name":"数学 一 班"}]})";
    oxla_standin::ScriptedReply scripted;
    scripted.body = reply;
    m_standin.SetReply("/uc-api/user/classStudent/list", scripted);
    UiThread ui;
    LogCapture log;
    Json::Value body;
    body["courseType"] = 2;
    body["clientType"] = 1;
    body["keyword"] = "数学 一 班";  // blanks inside a value stay
    ui.Run([&] {
        JsonRequestOptions options;
        options.cs = "CS-ENCIPHERED-1";
        EXPECT_GT(PostJsonRequest(ucApiDomain + "user/classStudent/list", body,
                                  MakeHttpResultCompletion(
                                      ui.Window(), "ShowClassListUI",
                                      [](HttpResultMsg& message) { message.intValue = 2; }),
                                  options),
                  0);
    });
    std::vector<requests_test::ReceivedResult*> results = ui.WaitForResults(1);
    EXPECT_EQ(results[0]->name, "ShowClassListUI");
    EXPECT_EQ(results[0]->data, reply);
    EXPECT_EQ(results[0]->intValue, 2);
    EXPECT_EQ(results[0]->threadId, ui.ThreadId());  // handled on the window's own UI thread

    // A request without "cs".
    ui.Run([&] {
        PostJsonRequest(ucApiDomain + "user/detail", Json::Value(Json::objectValue),
                        MakeHttpResultCompletion(ui.Window(), "UserDetail"));
    });
    EXPECT_EQ(ui.WaitForResults(2)[1]->name, "UserDetail");

    const std::vector<RecordedRequest> requests = WaitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& list = requests[0];
    EXPECT_EQ(list.method, "POST");
    EXPECT_EQ(list.path, "/uc-api/user/classStudent/list");
    EXPECT_EQ(list.body, R"({"clientType":1,"courseType":2,"keyword":"数学 一 班"})");
    EXPECT_EQ(Headers(list, "Content-Type"), (std::vector<std::string>{"application/json"}));
    EXPECT_EQ(Headers(list, "charset"), (std::vector<std::string>{"utf-8"}));
    EXPECT_EQ(Headers(list, "cs"), (std::vector<std::string>{"CS-ENCIPHERED-1"}));
    ASSERT_EQ(list.cookies.size(), 1u);
    EXPECT_EQ(list.cookies[0].name, "d_t");
    EXPECT_EQ(list.cookies[0].value, kTicket);

    const RecordedRequest& detail = requests[1];
    EXPECT_EQ(detail.body, "{}");
    EXPECT_TRUE(Headers(detail, "cs").empty());
    EXPECT_EQ(detail.Cookie("d_t"), kTicket);

    const std::string text = log.Text();
    EXPECT_NE(text.find("url:[" + ucApiDomain + "user/classStudent/list] body:["),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(kTicket), std::string::npos) << text;
}

TEST_F(RequestsStandinTest, EverySignersOutputVerifiesAtTheService) {
    // Without a server: the verifier over each signer's text.
    const std::string params = "userId=42&pptName=第 1 课 A+B&source=PC&appType=0&platform=3";
    std::vector<std::string> login = {"u=stu dent", "p=pa&ss word", "source=pc", "c=1"};
    const std::string loginBody = SignLoginParams(login);
    const std::string texts[] = {
        SignRequestParams(params),
        SignRequestParams("a=1"),
        loginBody,
        "a=1&b=2&signature=" + ComputeRequestSignature("b=2&a=1"),
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(VerifySignedForm(text, Salt()).verdict, SignatureVerdict::kValid) << text;
    }
    EXPECT_EQ(VerifySignedForm(SignRequestParams(params), "wrong salt").verdict,
              SignatureVerdict::kInvalid);

    // Through the service: statistics (TjPost and the doubly signed TjPostSigned), the sign-on
    // form and a signed page form.
    LogCapture log;
    TrackPptDownload("7", "第 1 课 讲义.pdf", "9");
    TrackVideoDownload("7", "回放", "10");
    TjPostSigned(params, tongjiDomain + "/trackLogin/add");
    CompletionCounter done;
    PostSignOnForm(ssoDomain + "pc/pc-lg", loginBody, done.Wrap(), 10000);
    PostSignedFormRequest(ssoDomain + "pc/send-sms-code", "mobile=13800000000&type=1", done.Wrap(),
                          20000);
    log.WaitFor("ret:[", 3);
    done.WaitFor(2);

    const std::vector<RecordedRequest> requests = WaitForRequests(5);
    ASSERT_EQ(requests.size(), 5u);
    for (const RecordedRequest& request : requests) {
        EXPECT_TRUE(request.signature_required) << request.path;
        EXPECT_EQ(request.signature, SignatureVerdict::kValid)
            << request.path << " " << request.body;
        EXPECT_FALSE(request.rejected) << request.path;
        if (request.path.find("trackLogin") != std::string::npos) {
            // The first signature travels as an ordinary piece that the second one covers.
            EXPECT_EQ(VerifySignedForm(request.body, Salt()).layers, 2) << request.body;
        }
    }
}

TEST_F(RequestsStandinTest, ThePageOpeningAddressVerifiesAtTheService) {
    win32::ScopedRecordingLauncher launcher;
    CSessionManager::SafeOpenUrl(L"https://h.example/课程?a=1&b=x y#frag", SW_SHOWNORMAL, false);
    CSessionManager::SafeOpenUrl(L"file:///etc/passwd", SW_SHOWNORMAL, false);
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_EQ(commands[0].argv.size(), 2u);
    // The opener gets the private sign-on page, which forwards the browser to the address.
    const std::string page = PathOfFileAddress(commands[0].argv[1]);
    ASSERT_FALSE(page.empty()) << commands[0].argv[1];
    const std::string address = requests_test::ForwardedAddress(requests_test::ReadText(page));
    ResetSignOnPagesForTesting();
    ASSERT_EQ(address.rfind(ssoDomain + "uc/pc-op-web?", 0), 0u) << address;
    EXPECT_EQ(VerifySignedForm(address.substr(address.find('?') + 1), Salt()).verdict,
              SignatureVerdict::kValid);

    // The service itself takes the address.
    CompletionCounter done;
    SendGetRequest(address, done.Wrap());
    done.WaitFor(1);
    const std::vector<RecordedRequest> requests = WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/sso/uc/pc-op-web");
    EXPECT_TRUE(requests[0].signature_required);
    EXPECT_EQ(requests[0].signature, SignatureVerdict::kValid);
    EXPECT_FALSE(requests[0].rejected);
}

}  // namespace
