// The request layer end to end: the real HTTP tools library, a recording server on 127.0.0.1
// and a window with its own UI thread and message loop. (The service contract itself is checked
// against the stand-in in requests_standin_test.cpp.)
#include "http_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "request_signing.h"
#include "app/testing/requests_test_support.h"
#include "app/manager/user/user_manager.h"

namespace {

using requests_test::CompletionCounter;
using requests_test::LoadedHttpTools;
using requests_test::ReceivedRequest;
using requests_test::RecordingServer;
using requests_test::UiThread;

constexpr char kTicket[] = "TICKET-5e1d9";
constexpr char kReply[] = R"({"code":200,"result":[{"classId":7}]})";

class HttpRequestE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::test::UseAsConfigHome(m_dir.Path(), m_env));
        ASSERT_TRUE(m_env.Set("XDG_DATA_HOME", m_dir.Path()));
        ASSERT_TRUE(m_tools.Loaded());
        UserInfo user;
        user.userId = "42";
        user.ticket = kTicket;
        CUserManager::GetInstance()->SetUserInfo(user);
        InstallUserTicketSource();  // as start-up does
    }

    static std::vector<std::string> HeaderValues(const ReceivedRequest& request,
                                                 const std::string& name) {
        std::vector<std::string> values;
        auto [first, last] = request.headers.equal_range(name);
        for (auto it = first; it != last; ++it) {
            values.push_back(it->second);
        }
        return values;
    }

    win32::test::TempDir m_dir{"oxla_requests_e2e"};

    oxla_testing::ScopedEnvironment m_env;  // HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
    RecordingServer m_server{kReply};
    // Declared after the server and before the UI thread: torn down first, its uninit waits for
    // completions under way while the UI thread still serves their sends.
    LoadedHttpTools m_tools;
};

TEST_F(HttpRequestE2eTest, AFailedTransferStillDeliversExactlyOneResult) {
    UiThread ui;
    const std::string deadUrl =
        "http://127.0.0.1:" + std::to_string(requests_test::ClosedPort()) + "/user/detail";
    CompletionCounter done;
    ui.Run([&] {
        PostJsonRequest(deadUrl, Json::Value(Json::objectValue),
                        done.Wrap(MakeHttpResultCompletion(ui.Window(), "UserDetail")));
    });
    done.WaitFor(1);
    m_tools.Stop();  // no completion can come after this
    EXPECT_EQ(done.Count(), 1);
    ASSERT_EQ(ui.ResultCount(), 1u);
    std::vector<requests_test::ReceivedResult*> results = ui.WaitForResults(1);
    EXPECT_EQ(results[0]->name, "UserDetail");
    EXPECT_EQ(results[0]->data, "");
}

TEST_F(HttpRequestE2eTest, AResultForADestroyedWindowIsFreed) {
    struct Counted {
        explicit Counted(std::atomic<int>* c) : counter(c) {}
        Counted(Counted&& other) noexcept : counter(other.counter) { other.counter = nullptr; }
        ~Counted() {
            if (counter != nullptr) {
                ++*counter;
            }
        }
        std::atomic<int>* counter;
    };
    std::atomic<int> freed{0};
    UiThread ui;
    const HWND window = ui.Window();
    ui.Run([&] { DestroyWindow(window); });
    CompletionCounter done;
    PostJsonRequest(
        m_server.Url("/user/detail"), Json::Value(Json::objectValue),
        done.Wrap(MakeHttpResultCompletion(
            window, "UserDetail", [&freed](HttpResultMsg& m) { m.SetPayload(Counted(&freed)); })));
    done.WaitFor(1);
    EXPECT_EQ(m_server.Requests().size(), 1u);
    EXPECT_EQ(ui.ResultCount(), 0u);
    EXPECT_EQ(freed.load(), 1);  // and LeakSanitizer finds the record itself freed
}

TEST_F(HttpRequestE2eTest, WithoutACompletionTheRequestStillRunsAndReportsProgress) {
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        double downloaded = 0;
    } progress;
    const double replySize = sizeof(kReply) - 1;
    {
        HttpRequest request(m_server.Url("/plain"), std::string_view(), HttpCompletion(),
                            [&progress](double, double, double, double done) {
                                std::lock_guard<std::mutex> lock(progress.mutex);
                                progress.downloaded = done;
                                progress.changed.notify_all();
                            });
        EXPECT_GT(request.Post(), 0);
    }
    {
        std::unique_lock<std::mutex> lock(progress.mutex);
        oxla_testing::WaitOn(
            progress.changed, lock, [&] { return progress.downloaded == replySize; },
            "progress to reach the whole reply");
    }
    // A request with neither function runs too.
    HttpRequest bare(m_server.Url("/bare"), std::string_view(), HttpCompletion());
    EXPECT_GT(bare.Post(), 0);
    m_server.WaitForRequests(2);
    m_tools.Stop();  // contexts of requests still running are released (LeakSanitizer)
    std::vector<std::string> paths;
    for (const ReceivedRequest& request : m_server.Requests()) {
        paths.push_back(request.path);
        EXPECT_EQ(request.method, "GET");  // no POST chosen: the library's default
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/bare", "/plain"}));
}

TEST_F(HttpRequestE2eTest, FormSignOnAndGetRecipesSendWhatTheyShould) {
    CompletionCounter done;
    auto check = [](bool ok, int code, const std::string&) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(code, 200);
    };
    PostSignedFormRequest(m_server.Url("/form"), "b=x y&a=1", done.Wrap(check), 20000);
    PostSignOnForm(m_server.Url("/pc/pc-lg"), "a=1&signature=abc", done.Wrap(check), 10000);
    SendGetRequest(m_server.Url("/pcClient/version/version.txt"), done.Wrap(check));
    done.WaitFor(3);

    std::vector<ReceivedRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    const ReceivedRequest& form = requests[0];
    EXPECT_EQ(form.method, "POST");
    EXPECT_EQ(form.body, SignRequestParams("b=x y&a=1"));
    EXPECT_EQ(HeaderValues(form, "Content-Type"),
              (std::vector<std::string>{"application/x-www-form-urlencoded"}));
    EXPECT_EQ(HeaderValues(form, "charset"), (std::vector<std::string>{"utf-8"}));
    EXPECT_TRUE(HeaderValues(form, "Cookie").empty());

    const ReceivedRequest& signOn = requests[1];
    EXPECT_EQ(signOn.path, "/pc/pc-lg");
    EXPECT_EQ(signOn.method, "POST");
    EXPECT_EQ(signOn.body, "a=1&signature=abc");
    EXPECT_TRUE(HeaderValues(signOn, "charset").empty());
    EXPECT_TRUE(HeaderValues(signOn, "Cookie").empty());

    const ReceivedRequest& get = requests[2];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(HeaderValues(get, "Methord"), (std::vector<std::string>{"get"}));
    EXPECT_EQ(HeaderValues(get, "charset"), (std::vector<std::string>{"utf-8"}));
}

TEST_F(HttpRequestE2eTest, TheTicketComesFromTheCallerElseFromTheInstalledSource) {
    CompletionCounter done;
    const Json::Value body(Json::objectValue);
    JsonRequestOptions callers;
    callers.ticket = "CALLER-TICKET";
    PostJsonRequest(m_server.Url("/a"), body, done.Wrap(), callers);
    PostJsonRequest(m_server.Url("/b"), body, done.Wrap());  // the user manager's, as installed
    SetTicketSource({});
    PostJsonRequest(m_server.Url("/c"), body, done.Wrap());  // no source: no ticket
    done.WaitFor(3);

    std::vector<ReceivedRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_EQ(HeaderValues(requests[0], "Cookie"), (std::vector<std::string>{"d_t=CALLER-TICKET"}));
    EXPECT_EQ(HeaderValues(requests[1], "Cookie"),
              (std::vector<std::string>{std::string("d_t=") + kTicket}));
    for (const std::string& cookie : HeaderValues(requests[2], "Cookie")) {
        EXPECT_EQ(cookie.find(kTicket), std::string::npos) << cookie;
    }
}

}  // namespace
