// The SDK's life: calls before start, refused configurations, idempotent start and clean-up,
// clean-up ending pending work through its callbacks, and callbacks that call back in.
#include <gtest/gtest.h>
#include <httplib.h>

#include "oxla_testing/background_server.h"
#include "oxla_testing/bounded_wait.h"

#include <atomic>
#include <thread>

#include "compat/imsdk/testing/imsdk_test_support.h"
#include "win32/messages.h"
#include "win32/window.h"

namespace imsdk::test {
namespace {

using oxla_standin::kDefaultImAccount;
using oxla_standin::kDefaultImAppKey;
using oxla_standin::kDefaultImToken;
using ::testing::ElementsAre;

void NeverCalledJson(const char*, const void* user_data) {
    static_cast<std::atomic<int>*>(const_cast<void*>(user_data))->fetch_add(1);
}

void NeverCalledDownload(int, const char*, const char*, const void* user_data) {
    static_cast<std::atomic<int>*>(const_cast<void*>(user_data))->fetch_add(1);
}

TEST(ImSdkLifecycleTest, BeforeStartNothingIsTakenAndNothingCallsBack) {
    TempHome home;
    std::atomic<int> calls{0};
    EXPECT_FALSE(nim_client_login(kDefaultImAppKey, kDefaultImAccount, kDefaultImToken, "",
                                  &NeverCalledJson, &calls));
    EXPECT_FALSE(nim_client_logout(IMSDK_LOGOUT_APP_EXIT, "", &NeverCalledJson, &calls));
    EXPECT_FALSE(nim_nos_download("http://127.0.0.1:1/a.png", "", &NeverCalledDownload, &calls,
                                  nullptr, nullptr));
    EXPECT_FALSE(nim::Client::Login(kDefaultImAppKey, kDefaultImAccount, kDefaultImToken,
                                    [&calls](const nim::LoginRes&) { ++calls; }));
    EXPECT_FALSE(nim::NOS::DownloadResource("http://127.0.0.1:1/a.png",
                                            [&calls](int, const std::string&) { ++calls; }));
    nim_client_cleanup2("");  // harmless
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kNotStarted);

    // Started, a call without its callback is refused too.
    ASSERT_TRUE(nim_client_init("OxlaDataApp", "", nullptr));
    EXPECT_FALSE(nim_client_login(kDefaultImAppKey, kDefaultImAccount, kDefaultImToken, "", nullptr,
                                  nullptr));
    EXPECT_FALSE(
        nim_nos_download("http://127.0.0.1:1/a.png", "", nullptr, nullptr, nullptr, nullptr));
    nim_client_cleanup2("");
    EXPECT_EQ(calls.load(), 0);
}

TEST(ImSdkLifecycleTest, StartRefusesAnUnusableConfiguration) {
    TempHome home;
    EXPECT_FALSE(nim_client_init("", "", nullptr));
    EXPECT_FALSE(nim_client_init(nullptr, "", nullptr));
    EXPECT_FALSE(nim_client_init("../up", "", nullptr));
    EXPECT_FALSE(nim_client_init("OxlaDataApp", "", "{not json"));
    EXPECT_FALSE(nim_client_init("OxlaDataApp", "", R"({"im_endpoint":"127.0.0.1"})"));
    EXPECT_FALSE(nim_client_init("OxlaDataApp", "", R"({"login_timeout_ms":"soon"})"));
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kNotStarted);
}

TEST(ImSdkLifecycleTest, StartAndCleanUpAreIdempotentAndTheSdkStartsAgain) {
    TempHome home;
    ASSERT_TRUE(nim_client_init("OxlaDataApp", "", R"({"im_endpoint":"127.0.0.1:1"})"));
    // A second start keeps the first configuration.
    EXPECT_TRUE(nim_client_init("Other", "", R"({"im_endpoint":"bad"})"));
    EXPECT_EQ(nim::Tool::GetUserAppdataDir("u"), home.DataRoot() + "/u/");
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kIdle);
    nim_client_cleanup2("");
    nim_client_cleanup2("");
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kNotStarted);
    ASSERT_TRUE(nim_client_init("Other", "", nullptr));
    EXPECT_EQ(nim::Tool::GetUserAppdataDir("u"), home.path() + "/data/Other/u/");
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kIdle);
    nim_client_cleanup2("");
}

// A download server whose one route holds its reply until released.
class StalledServer {
public:
    StalledServer() {
        m_server.Get("/slow.png", [this](const httplib::Request&, httplib::Response& res) {
            m_entered.Signal();
            m_released.WaitFor(1, "the test to release the stalled download", kWaitBound);
            res.set_content("late", "image/png");
        });
        m_serving = std::make_unique<oxla_testing::BackgroundServer>(m_server);
        m_port = m_serving->Port();
    }
    ~StalledServer() {
        Release();
        m_serving.reset();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/slow.png"; }
    bool WaitEntered() {
        return m_entered.WaitFor(1, "the download to reach the stalled route", kWaitBound);
    }
    void Release() {
        if (m_released.Count() == 0) {
            m_released.Signal();
        }
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::unique_ptr<oxla_testing::BackgroundServer> m_serving;
    oxla_testing::BoundedEvent m_entered;
    oxla_testing::BoundedEvent m_released;
};

using ImSdkCleanupTest = SdkWithEndpoint;

TEST_F(ImSdkCleanupTest, PendingLoginAndDownloadEndCancelledBeforeCleanUpReturns) {
    StalledServer server;
    m_endpoint.SetAnswerLogins(false);
    Recorder pending;
    ASSERT_TRUE(nim::Client::Login(
        kDefaultImAppKey, kDefaultImAccount, kDefaultImToken,
        [&pending](const nim::LoginRes& res) { pending.Add("login " + Describe(res)); }));
    ASSERT_TRUE(m_endpoint.WaitForLogins(1, kWaitBound));
    ASSERT_TRUE(pending.WaitFor(1));
    ASSERT_TRUE(
        nim::NOS::DownloadResource(server.Url(), [&pending](int code, const std::string& path) {
            pending.Add("download " + std::to_string(code) + " [" + path + "]");
        }));
    ASSERT_TRUE(server.WaitEntered());

    nim::Client::Cleanup2();
    // Everything ran before clean-up returned: no wait here.
    EXPECT_THAT(pending.Events(),
                ElementsAre("login 200 step 1", "login 10001 step 3", "download 10001 []"));
    EXPECT_THAT(Entries(m_home.DataRoot() + "/" + kDefaultImAccount + "/res"), ElementsAre());
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kNotStarted);
}

TEST_F(ImSdkCleanupTest, CleanUpOnTheUiThreadServesACallbackThatSendsToIt) {
    // Scenario: at quit the UI thread cleans the SDK up while a message callback is handing its
    // result to the UI thread's window with SendMessageW. The clean-up joined the callback
    // thread, the callback waited for the UI thread, and the quit hung.
    ASSERT_EQ(SignIn().back(), "200 step 3");
    oxla_testing::BoundedEvent ready;
    oxla_testing::BoundedEvent sending;
    oxla_testing::BoundedEvent cleanedUp;
    std::atomic<HWND> window{nullptr};
    std::atomic<LRESULT> answer{0};
    std::thread ui([&] {
        const HWND probe = win32::CreateWindowWithProcedure(
            0, L"ImCleanupProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
            [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                return message == WM_APP ? 7 : DefWindowProcW(hwnd, message, wParam, lParam);
            });
        window = probe;
        nim::Talk::RegReceiveCb([&, probe](const nim::IMMessage&) {
            sending.Signal();
            answer = SendMessageW(probe, WM_APP, 0, 0);
        });
        ready.Signal();
        if (sending.WaitFor(1, "the callback to start its send", kWaitBound)) {
            nim::Client::Cleanup2();
        }
        cleanedUp.Signal();
        DestroyWindow(probe);
    });
    ASSERT_TRUE(ready.WaitFor(1, "the UI thread's window", kWaitBound));
    m_endpoint.Push(kDefaultImAccount, "late");
    if (!cleanedUp.WaitFor(1, "the clean-up while a callback sends to the UI thread",
                           kWaitBound)) {
        DestroyWindow(window.load());  // frees the blocked send so the test can end
    }
    ui.join();
    EXPECT_EQ(answer.load(), 7);
}

TEST_F(ImSdkCleanupTest, CallbacksMayCallInButCleanUpFromACallbackIsIgnored) {
    std::atomic<bool> inside_done{false};
    oxla_testing::BoundedEvent entered;
    oxla_testing::BoundedEvent released;
    nim::Talk::RegReceiveCb([&](const nim::IMMessage& message) {
        if (message.content != "block") {
            events.Add("msg " + message.content);
            return;
        }
        // Called from the SDK's own thread: ignored, and no deadlock.
        nim_client_cleanup2("");
        // Already signed in: refused with 417, answered later on this same thread.
        nim::Client::Login(
            kDefaultImAppKey, kDefaultImAccount, kDefaultImToken,
            [this](const nim::LoginRes& res) { events.Add("inner login " + Describe(res)); });
        entered.Signal();
        released.WaitFor(1, "the test to release the blocked message callback", kWaitBound);
        inside_done = true;
    });
    ASSERT_EQ(SignIn().back(), "200 step 3");
    m_endpoint.Push(kDefaultImAccount, "block");
    ASSERT_TRUE(entered.WaitFor(1, "the message callback to block", kWaitBound));
    // While a callback runs, registering returns at once and other calls are taken.
    nim::Client::RegKickoutCb([this](const nim::KickoutRes&) { events.Add("new kickout"); });
    nim_client_reg_disconnect_cb("", nullptr, nullptr);
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kLoggedIn);
    EXPECT_FALSE(inside_done);
    released.Signal();
    m_endpoint.Push(kDefaultImAccount, "after");
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_THAT(events.Events(), ElementsAre("inner login 417 step 0", "msg after"));
    m_endpoint.Kick(kDefaultImAccount, IMSDK_KICK_BY_SERVER);
    ASSERT_TRUE(events.WaitFor(3));
    EXPECT_EQ(events.Events().back(), "new kickout");
}

}  // namespace
}  // namespace imsdk::test
