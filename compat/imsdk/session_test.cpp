// The SDK's connection to the stand-in's IM endpoint over real sockets on 127.0.0.1: sign-in
// answers and steps, received messages, kick-out, lost connections with the automatic re-login
// on the manual clock, time-outs and sign-out.
#include <gtest/gtest.h>

#include <atomic>

#include "session.h"
#include "compat/imsdk/testing/imsdk_test_support.h"

namespace imsdk::test {
namespace {

using oxla_standin::kDefaultImAccount;
using oxla_standin::kDefaultImAppKey;
using oxla_standin::kDefaultImToken;
using ::testing::ElementsAre;

using ImSdkSessionTest = SdkWithEndpoint;

TEST(ImSdkSessionOwnerTest, CallsOffTheNetworkThreadAbortInTestBuilds) {
    internal::SdkConfig config;
    internal::Session session(&config, nullptr);
    std::thread network([&session] { session.BindToThisThread(); });
    network.join();
    EXPECT_DEATH(session.OnClock(), "imsdk::internal::Session::OnClock called");
    EXPECT_DEATH(session.Events(), "imsdk::internal::Session::Events called");
    EXPECT_DEATH(session.Logout({}), "imsdk::internal::Session::Logout called");
    EXPECT_DEATH(session.Shutdown(), "imsdk::internal::Session::Shutdown called");
}

TEST_F(ImSdkSessionTest, LoginReportsTheConnectionThenTheEndpointsAnswer) {
    struct Case {
        const char* app_key;
        const char* account;
        const char* token;
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"wrong-app-key", kDefaultImAccount, kDefaultImToken, {"200 step 1", "403 step 3"}},
        {kDefaultImAppKey, kDefaultImAccount, "stale-token", {"200 step 1", "302 step 3"}},
        {kDefaultImAppKey, "nobody", kDefaultImToken, {"200 step 1", "302 step 3"}},
        // An empty application key takes the one given at start-up, which is empty here.
        {"", kDefaultImAccount, kDefaultImToken, {"414 step 0"}},
        {kDefaultImAppKey, "", kDefaultImToken, {"414 step 0"}},
        {kDefaultImAppKey, kDefaultImAccount, kDefaultImToken, {"200 step 1", "200 step 3"}},
        // Signed in now: a second login is refused without touching the connection.
        {kDefaultImAppKey, kDefaultImAccount, kDefaultImToken, {"417 step 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.app_key) + "/" + c.account + "/" + c.token);
        EXPECT_EQ(Login(c.app_key, c.account, c.token), c.answers);
    }
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kLoggedIn);
    EXPECT_EQ(m_endpoint.SignedIn(), std::vector<std::string>{kDefaultImAccount});
    EXPECT_EQ(m_endpoint.Logins().size(), 4u);  // the refused arguments never reached it
    EXPECT_TRUE(events.Events().empty());       // no re-login, kick-out or disconnect
}

TEST_F(ImSdkSessionTest, APushedMessageReachesTheReceiveCallbackAsSent) {
    std::atomic<bool> batch_called{false};
    nim::Talk::RegReceiveCb([this](const nim::IMMessage& message) {
        events.Add("msg " + message.sender_accid + ">" + message.receiver_accid + " " +
                   message.content + (message.offline ? " offline" : ""));
    });
    nim::Talk::RegReceiveMessagesCb(
        [&batch_called](const std::vector<nim::IMMessage>&) { batch_called = true; });
    ASSERT_EQ(SignIn().back(), "200 step 3");

    // The service's forced sign-out notice: percent-encoded JSON, passed on untouched.
    const std::string notice =
        "%7B%22res%22%3A%22logout%22%2C%22msg%22%3A%22%E6%82%A8%E5%B7%B2%E4%B8%8B%E7%BA%BF%22%2C"
        "%22logoutTicket%22%3A%22standin-ticket-10001%22%7D";
    const std::string plain = "{\"res\":\"uppwd\",\"msg\":\"密码已修改\",\"logoutTicket\":\"t\"}";
    EXPECT_EQ(m_endpoint.Push(kDefaultImAccount, notice).delivered, 1u);
    EXPECT_EQ(m_endpoint.Push(kDefaultImAccount, plain, "admin").delivered, 1u);
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_THAT(events.Events(),
                ElementsAre("msg system>" + std::string(kDefaultImAccount) + " " + notice,
                            "msg admin>" + std::string(kDefaultImAccount) + " " + plain));
    EXPECT_FALSE(batch_called);
    const auto threads = events.Threads();
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[1]);
}

TEST_F(ImSdkSessionTest, MessagesHeldWhileSignedOutArriveAsOneBatchAtSignIn) {
    m_endpoint.Push(kDefaultImAccount, "first");
    m_endpoint.Push(kDefaultImAccount, "second");
    nim::Talk::RegReceiveCb([this](const nim::IMMessage& message) {
        events.Add("one " + message.content + (message.offline ? " offline" : ""));
    });
    nim::Talk::RegReceiveMessagesCb([this](const std::vector<nim::IMMessage>& messages) {
        std::string all = "batch";
        for (const auto& message : messages) {
            all += " " + message.content + (message.offline ? "(offline)" : "");
        }
        events.Add(all);
    });
    ASSERT_EQ(SignIn().back(), "200 step 3");
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_THAT(events.Events(), ElementsAre("batch first(offline) second(offline)"));

    // Without the batch callback each held message goes to the single-message callback.
    nim::Talk::RegReceiveMessagesCb(nullptr);
    m_endpoint.Drop(kDefaultImAccount);
    ASSERT_TRUE(events.WaitFor(2));  // disconnect
    m_endpoint.Push(kDefaultImAccount, "third");
    m_endpoint.Push(kDefaultImAccount, "fourth");
    AdvanceClockForTesting(kBackoffMs);
    ASSERT_TRUE(events.WaitFor(5));
    EXPECT_THAT(events.Events(), ElementsAre("batch first(offline) second(offline)", "disconnect",
                                             "relogin 200 step 3 relogin", "one third offline",
                                             "one fourth offline"));
}

TEST_F(ImSdkSessionTest, AKickOutReachesTheKickOutCallbackAndNoReloginFollows) {
    ASSERT_EQ(SignIn().back(), "200 step 3");
    ASSERT_TRUE(m_endpoint.WaitForSignedIn(kDefaultImAccount, kWaitBound));
    EXPECT_EQ(m_endpoint.Kick(kDefaultImAccount, IMSDK_KICK_SIGNED_IN_ELSEWHERE, 4), 1u);
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_THAT(events.Events(), ElementsAre("kickout type 4 reason 1"));
    const SessionSnapshot after = SnapshotForTesting();
    EXPECT_EQ(after.state, SessionState::kIdle);
    EXPECT_EQ(after.deadline_in_ms, -1);

    // Signing in again is the caller's choice, and works.
    EXPECT_EQ(SignIn().back(), "200 step 3");
    EXPECT_EQ(m_endpoint.Logins().size(), 2u);
}

TEST_F(ImSdkSessionTest, ADroppedConnectionGivesDisconnectThenAReloginOnTheClock) {
    ASSERT_EQ(SignIn().back(), "200 step 3");
    ASSERT_TRUE(m_endpoint.WaitForSignedIn(kDefaultImAccount, kWaitBound));
    EXPECT_EQ(m_endpoint.Drop(kDefaultImAccount), 1u);
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_THAT(events.Events(), ElementsAre("disconnect"));

    SessionSnapshot waiting = SnapshotForTesting();
    EXPECT_EQ(waiting.state, SessionState::kWaitingToRelogin);
    EXPECT_EQ(waiting.deadline_in_ms, kBackoffMs);
    AdvanceClockForTesting(kBackoffMs - 1);
    waiting = SnapshotForTesting();
    EXPECT_EQ(waiting.state, SessionState::kWaitingToRelogin);  // not yet
    EXPECT_EQ(waiting.deadline_in_ms, 1);
    EXPECT_EQ(m_endpoint.Logins().size(), 1u);

    AdvanceClockForTesting(1);
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_THAT(events.Events(), ElementsAre("disconnect", "relogin 200 step 3 relogin"));
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kLoggedIn);
    ASSERT_EQ(m_endpoint.Logins().size(), 2u);
    EXPECT_EQ(m_endpoint.Logins()[1].account, kDefaultImAccount);
    EXPECT_EQ(m_endpoint.Logins()[1].code, 200);
}

TEST_F(ImSdkSessionTest, FailedReloginsBackOffDoublingAndRejectedCredentialsEndThem) {
    ASSERT_EQ(SignIn().back(), "200 step 3");
    ASSERT_TRUE(m_endpoint.WaitForSignedIn(kDefaultImAccount, kWaitBound));
    m_endpoint.SetCloseNewConnections(true);
    m_endpoint.Drop(kDefaultImAccount);
    ASSERT_TRUE(events.WaitFor(1));

    // Each attempt is closed by the endpoint before it answers: a connection failure.
    int64_t wait = kBackoffMs;
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(SnapshotForTesting().deadline_in_ms, wait);
        AdvanceClockForTesting(wait);
        ASSERT_TRUE(events.WaitFor(1 + attempt));
        EXPECT_EQ(events.Events().back(), "relogin 415 step 3 relogin");
        wait *= 2;
    }

    // The account is gone by the next attempt: 302 ends the re-login for good.
    m_endpoint.SetCloseNewConnections(false);
    m_endpoint.RemoveAccount(kDefaultImAccount);
    AdvanceClockForTesting(wait);
    ASSERT_TRUE(events.WaitFor(5));
    EXPECT_EQ(events.Events().back(), "relogin 302 step 3 relogin");
    const SessionSnapshot after = SnapshotForTesting();
    EXPECT_EQ(after.state, SessionState::kIdle);
    EXPECT_EQ(after.deadline_in_ms, -1);
}

TEST_F(ImSdkSessionTest, AnUnansweredLoginTimesOutOnTheClock) {
    m_endpoint.SetAnswerLogins(false);
    Recorder answers;
    ASSERT_TRUE(
        nim::Client::Login(kDefaultImAppKey, kDefaultImAccount, kDefaultImToken,
                           [&answers](const nim::LoginRes& res) { answers.Add(Describe(res)); }));
    ASSERT_TRUE(m_endpoint.WaitForLogins(1, kWaitBound));
    ASSERT_TRUE(answers.WaitFor(1));
    const SessionSnapshot waiting = SnapshotForTesting();
    EXPECT_EQ(waiting.state, SessionState::kLoggingIn);
    EXPECT_EQ(waiting.deadline_in_ms, 15000);  // the default login time-out
    AdvanceClockForTesting(15000);
    ASSERT_TRUE(answers.WaitFor(2));
    EXPECT_THAT(answers.Events(), ElementsAre("200 step 1", "408 step 3"));
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kIdle);
}

TEST_F(ImSdkSessionTest, LogoutSignsOutEndsARunningLoginAndStopsTheRelogin) {
    Recorder logouts;
    auto logout = [&logouts](int type) {
        return nim::Client::Logout(type,
                                   [&logouts](int code) { logouts.Add(std::to_string(code)); });
    };

    ASSERT_EQ(SignIn().back(), "200 step 3");
    ASSERT_TRUE(logout(IMSDK_LOGOUT_APP_EXIT));
    ASSERT_TRUE(logouts.WaitFor(1));
    EXPECT_EQ(m_endpoint.Logouts(), 1u);
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kIdle);

    ASSERT_TRUE(logout(IMSDK_LOGOUT_APP_EXIT));  // nobody signed in: still a sign-out
    ASSERT_TRUE(logout(99));
    ASSERT_TRUE(logouts.WaitFor(3));

    // A login waiting for its answer is ended.
    m_endpoint.SetAnswerLogins(false);
    Recorder answers;
    ASSERT_TRUE(
        nim::Client::Login(kDefaultImAppKey, kDefaultImAccount, kDefaultImToken,
                           [&answers](const nim::LoginRes& res) { answers.Add(Describe(res)); }));
    ASSERT_TRUE(m_endpoint.WaitForLogins(2, kWaitBound));
    ASSERT_TRUE(logout(IMSDK_LOGOUT_CHANGE_ACCOUNT));
    ASSERT_TRUE(answers.WaitFor(2));
    ASSERT_TRUE(logouts.WaitFor(4));
    EXPECT_THAT(answers.Events(), ElementsAre("200 step 1", "10001 step 3"));

    // A re-login waiting for its time is called off.
    m_endpoint.SetAnswerLogins(true);
    ASSERT_EQ(SignIn().back(), "200 step 3");
    ASSERT_TRUE(m_endpoint.WaitForSignedIn(kDefaultImAccount, kWaitBound));
    m_endpoint.Drop(kDefaultImAccount);
    ASSERT_TRUE(events.WaitFor(1));
    ASSERT_TRUE(logout(IMSDK_LOGOUT_APP_EXIT));
    ASSERT_TRUE(logouts.WaitFor(5));
    AdvanceClockForTesting(kBackoffMs * 10);
    const SessionSnapshot after = SnapshotForTesting();
    EXPECT_EQ(after.state, SessionState::kIdle);
    EXPECT_EQ(m_endpoint.Logins().size(), 3u);
    EXPECT_THAT(logouts.Events(), ElementsAre("200", "200", "414", "200", "200"));
    EXPECT_THAT(events.Events(), ElementsAre("disconnect"));
}

class ImSdkNoEndpointTest : public SdkWithEndpoint {
protected:
    void ConfigureSdk(nim::SDKConfig* config) override { config->im_endpoint.clear(); }
};

TEST_F(ImSdkNoEndpointTest, LoginFailsAtTheConnectionStep) {
    EXPECT_THAT(SignIn(), ElementsAre("415 step 1"));
}

class ImSdkStoppedEndpointTest : public SdkWithEndpoint {
protected:
    void ConfigureSdk(nim::SDKConfig*) override { m_endpoint.Stop(); }  // nobody listens
};

TEST_F(ImSdkStoppedEndpointTest, ARefusedConnectionFailsAtTheConnectionStep) {
    EXPECT_THAT(SignIn(), ElementsAre("415 step 1"));
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kIdle);
}

}  // namespace
}  // namespace imsdk::test
