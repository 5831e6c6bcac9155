// The stand-in's IM endpoint, spoken to over real sockets on 127.0.0.1 with the line protocol,
// and driven through its library API and its HTTP admin routes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "im_endpoint.h"
#include "jsonsafe/parse.h"

namespace oxla_standin {
namespace {

// A bound on every wait so a lost line fails the test instead of hanging it; nothing is
// measured against it.
constexpr std::chrono::seconds kBound{60};

// Parse errors are ignored, so malformed text gives a null value, the same thing Next returns at
// end of stream.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// A blocking client of the line protocol.
class LineClient {
public:
    explicit LineClient(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_RCVTIMEO makes a blocked recv give up after kBound, so Next returns null instead of
        // hanging the test.
        timeval bound{static_cast<time_t>(kBound.count()), 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only recorded; tests that care check connected().
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~LineClient() { ::close(m_fd); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return m_connected; }
    void Send(const std::string& line) {
        const std::string data = line + "\n";
        // Being in a void helper, a failing ASSERT_EQ returns from Send only, not from the calling
        // test.
        ASSERT_EQ(::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(data.size()));
    }
    void Login(const std::string& app_key, const std::string& account, const std::string& token) {
        Json::Value login(Json::objectValue);
        login["type"] = "login";
        login["app_key"] = app_key;
        login["account"] = account;
        login["token"] = token;
        Json::StreamWriterBuilder builder;
        // No indentation keeps the login on one line, as the endpoint's framing needs.
        builder["indentation"] = "";
        Send(Json::writeString(builder, login));
    }
    // The next line as JSON; null at the end of the stream (or after the bound).
    Json::Value Next() {
        for (;;) {
            // Buffered lines are returned first, so several lines arriving in one recv chunk come
            // out one per call.
            const size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                const std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return Parse(line);
            }
            char chunk[4096];
            const ssize_t got = ::recv(m_fd, chunk, sizeof(chunk), 0);
            // 0 means the endpoint closed the connection; -1 includes the receive time-out.
            if (got <= 0) {
                return Json::Value();
            }
            m_buffer.append(chunk, static_cast<size_t>(got));
        }
    }
    // True when the endpoint closed the connection with nothing more to say.
    bool Closed() { return Next().isNull(); }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_buffer;
};

class StandinImEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A failed Start stops the test and prints the endpoint's error.
        ASSERT_TRUE(m_endpoint.Start(&error)) << error;
    }

    // A connection signed in as the default account.
    std::unique_ptr<LineClient> SignIn(const std::string& account = kDefaultImAccount,
                                       const std::string& token = kDefaultImToken) {
        auto client = std::make_unique<LineClient>(m_endpoint.Port());
        client->Login(kDefaultImAppKey, account, token);
        // Only the login_result line is consumed; a "msgs" batch that follows is left for the
        // caller's next Next.
        const Json::Value result = client->Next();
        EXPECT_EQ(result["type"].asString(), "login_result");
        EXPECT_EQ(result["code"].asInt(), kImLoginOk);
        return client;
    }

    ImEndpoint m_endpoint;
};

TEST_F(StandinImEndpointTest, LoginAnswersEveryCredentialCase) {
    struct Case {
        const char* app_key;
        const char* account;
        const char* token;
        int code;
    };
    // An unknown account and a wrong token give the same code, kImLoginBadCredentials. The
    // wrong-app-key case sends valid credentials, so only the key is at fault.
    const Case cases[] = {
        {kDefaultImAppKey, kDefaultImAccount, kDefaultImToken, kImLoginOk},
        {kDefaultImAppKey, kDefaultImAccount, "wrong-token", kImLoginBadCredentials},
        {kDefaultImAppKey, "nobody", kDefaultImToken, kImLoginBadCredentials},
        {"wrong-app-key", kDefaultImAccount, kDefaultImToken, kImLoginBadAppKey},
    };
    uint64_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.app_key) + " " + c.account + " " + c.token);
        LineClient client(m_endpoint.Port());
        ASSERT_TRUE(client.connected());
        client.Login(c.app_key, c.account, c.token);
        const Json::Value result = client.Next();
        EXPECT_EQ(result["type"].asString(), "login_result");
        EXPECT_EQ(result["code"].asInt(), c.code);
        if (c.code != kImLoginOk) {
            EXPECT_TRUE(client.Closed());  // a refused login ends the connection
        }
        const auto logins = m_endpoint.Logins();
        // Records accumulate across connections, so the count must grow by exactly one per case,
        // with sequence matching it.
        ASSERT_EQ(logins.size(), ++sequence);
        EXPECT_EQ(logins.back().sequence, sequence);
        EXPECT_EQ(logins.back().account, c.account);
        EXPECT_EQ(logins.back().app_key, c.app_key);
        EXPECT_EQ(logins.back().code, c.code);
    }
}

TEST_F(StandinImEndpointTest, MessagesReachTheSignedInUserOrWaitForItsNextLogin) {
    const std::string held = "%7B%22res%22%3A%22logout%22%7D";  // sent as it is: percent-encoded
    // Pushed while no connection is signed in, so it is held.
    const ImPushResult offline = m_endpoint.Push(kDefaultImAccount, held);
    EXPECT_EQ(offline.delivered, 0u);
    EXPECT_TRUE(offline.held);

    auto client = SignIn();
    // The batch follows the login_result line that SignIn has already read.
    const Json::Value batch = client->Next();
    ASSERT_EQ(batch["type"].asString(), "msgs");
    ASSERT_EQ(batch["messages"].size(), 1u);
    EXPECT_EQ(batch["messages"][0]["content"].asString(), held);
    EXPECT_EQ(batch["messages"][0]["to"].asString(), kDefaultImAccount);

    // Non-ASCII text and quotes must survive JSON escaping and emitUTF8 unchanged.
    const std::string text = "第二条 \"quoted\" line";
    const ImPushResult online = m_endpoint.Push(kDefaultImAccount, text, "teacher");
    EXPECT_EQ(online.delivered, 1u);
    EXPECT_FALSE(online.held);
    const Json::Value one = client->Next();
    ASSERT_EQ(one["type"].asString(), "msg");
    EXPECT_EQ(one["message"]["content"].asString(), text);
    EXPECT_EQ(one["message"]["from"].asString(), "teacher");
    EXPECT_FALSE(one["message"]["id"].asString().empty());
    // Each push takes the next counter value, so the held message and this one have different ids.
    EXPECT_NE(one["message"]["id"], batch["messages"][0]["id"]);
    EXPECT_TRUE(one["message"]["time"].isInt64());
}

TEST_F(StandinImEndpointTest, AKickOutCarriesItsReasonAndASecondSignInKicksTheFirst) {
    auto first = SignIn();
    // The second login's HandleLogin sends the first connection a kickout with reason 1 and closes
    // it after the flush.
    auto second = SignIn();  // the same account elsewhere
    const Json::Value elsewhere = first->Next();
    EXPECT_EQ(elsewhere["type"].asString(), "kickout");
    EXPECT_EQ(elsewhere["reason"].asInt(), 1);
    EXPECT_TRUE(first->Closed());

    // Only the second connection is signed in now, so exactly one is kicked.
    EXPECT_EQ(m_endpoint.Kick(kDefaultImAccount, 2, 4), 1u);
    const Json::Value kicked = second->Next();
    EXPECT_EQ(kicked["type"].asString(), "kickout");
    EXPECT_EQ(kicked["reason"].asInt(), 2);
    EXPECT_EQ(kicked["client_type"].asInt(), 4);
    EXPECT_TRUE(second->Closed());
    // After the kick the account is signed out, so a further Kick finds no connection and returns
    // 0.
    EXPECT_TRUE(m_endpoint.WaitForSignedOut(kDefaultImAccount, kBound));
    EXPECT_EQ(m_endpoint.Kick(kDefaultImAccount, 2), 0u);
}

TEST_F(StandinImEndpointTest, DropClosesWithoutAWordAndLogoutIsConfirmed) {
    auto dropped = SignIn();
    ASSERT_TRUE(m_endpoint.WaitForSignedIn(kDefaultImAccount, kBound));
    EXPECT_EQ(m_endpoint.Drop(kDefaultImAccount), 1u);
    EXPECT_TRUE(dropped->Closed());

    auto leaving = SignIn();
    // The extra logout_type member is not read by HandleLine.
    leaving->Send(R"({"type":"logout","logout_type":3})");
    EXPECT_EQ(leaving->Next()["type"].asString(), "logout_ack");
    EXPECT_TRUE(leaving->Closed());
    // Only the explicit logout counts; the dropped connection's end is not a logout.
    EXPECT_EQ(m_endpoint.Logouts(), 1u);
    EXPECT_TRUE(m_endpoint.SignedIn().empty());
}

TEST_F(StandinImEndpointTest, ALineThatIsNoJsonEndsTheConnection) {
    LineClient client(m_endpoint.Port());
    // "hello" is not a JSON object, so the endpoint drops the connection without a reply.
    client.Send("hello");
    EXPECT_TRUE(client.Closed());
}

TEST_F(StandinImEndpointTest, HeldAnswersAndClosedConnectionsAreRecordedForTimeOutTests) {
    m_endpoint.SetAnswerLogins(false);
    LineClient silent(m_endpoint.Port());
    // With answers off, the login is recorded with code 0, nobody signs in, and `silent` stays
    // open until the end of the test.
    silent.Login(kDefaultImAppKey, kDefaultImAccount, kDefaultImToken);
    ASSERT_TRUE(m_endpoint.WaitForLogins(1, kBound));
    EXPECT_EQ(m_endpoint.Logins()[0].code, 0);
    EXPECT_TRUE(m_endpoint.SignedIn().empty());

    m_endpoint.SetCloseNewConnections(true);
    LineClient refused(m_endpoint.Port());
    // The connect itself succeeds; the endpoint closes the socket right after accepting it.
    EXPECT_TRUE(refused.Closed());
}

TEST_F(StandinImEndpointTest, AdminRoutesDriveTheEndpoint) {
    httplib::Client admin("127.0.0.1", m_endpoint.AdminPort());
    // Returns status 0 and a null body when the request itself failed, after recording a test
    // failure for the path.
    auto post = [&admin](const char* path, const std::string& body) {
        auto res = admin.Post(path, body, "application/json");
        EXPECT_TRUE(res) << path;
        return res ? std::make_pair(res->status, Parse(res->body))
                   : std::make_pair(0, Json::Value());
    };
    EXPECT_EQ(post("/__im/account", R"({"account":"u2","token":"t2"})").first, 200);
    auto client = SignIn("u2", "t2");

    auto pushed = post("/__im/push", R"({"account":"u2","content":"hi"})");
    EXPECT_EQ(pushed.first, 200);
    EXPECT_EQ(pushed.second["delivered"].asInt(), 1);
    // u2 is signed in, so the push is delivered live as a "msg" line.
    EXPECT_EQ(client->Next()["message"]["content"].asString(), "hi");

    auto signed_in = admin.Get("/__im/signed-in");
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(Parse(signed_in->body)["accounts"][0].asString(), "u2");

    auto kicked = post("/__im/kick", R"({"account":"u2"})");
    EXPECT_EQ(kicked.second["kicked"].asInt(), 1);
    // A kick without a reason in the body produces reason 1 in the kickout line.
    EXPECT_EQ(client->Next()["reason"].asInt(), 1);

    EXPECT_EQ(post("/__im/account", R"({"account":"u2","remove":true})").first, 200);
    LineClient removed(m_endpoint.Port());
    removed.Login(kDefaultImAppKey, "u2", "t2");
    // After removal the same credentials that signed in before are refused.
    EXPECT_EQ(removed.Next()["code"].asInt(), kImLoginBadCredentials);

    EXPECT_EQ(post("/__im/app-key", R"({"appKey":"other"})").first, 200);
    LineClient other_key(m_endpoint.Port());
    other_key.Login(kDefaultImAppKey, kDefaultImAccount, kDefaultImToken);
    EXPECT_EQ(other_key.Next()["code"].asInt(), kImLoginBadAppKey);

    auto logins = admin.Get("/__im/logins");
    ASSERT_TRUE(logins);
    const Json::Value list = Parse(logins->body)["logins"];
    // Three logins: u2's SignIn, the refused u2 login and the other_key login with the old app
    // key.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2]["appKey"].asString(), kDefaultImAppKey);
    EXPECT_EQ(list[2]["code"].asInt(), kImLoginBadAppKey);
    // Login records hold no token, so "t2" must not show up anywhere in the listing.
    EXPECT_FALSE(Parse(logins->body).toStyledString().find("t2") != std::string::npos);

    // A wrongly typed field, a missing content field and an unparseable body are each answered
    // with 400.
    EXPECT_EQ(post("/__im/behaviour", R"({"answerLogins":"no"})").first, 400);
    EXPECT_EQ(post("/__im/push", R"({"account":"u2"})").first, 400);
    EXPECT_EQ(post("/__im/drop", "not json").first, 400);
    EXPECT_EQ(post("/__im/drop", "").second["dropped"].asInt(), 0);
}

// Hostile nesting: a line or an admin body nested deeper than the JSON limit is refused like
// any other text that is not the protocol, and the endpoint goes on serving. (A text nested
// far too deep once made the parser throw on the endpoint's thread and end the program.)
TEST_F(StandinImEndpointTest, NestingBeyondTheLimitIsRefusedAndTheEndpointLives) {
    const auto nested = [](int depth) {
        // Gives `depth` nested arrays, e.g. 2 gives "[[]]".
        return std::string(static_cast<size_t>(depth), '[') +
               std::string(static_cast<size_t>(depth), ']');
    };
    struct Case {
        int depth;  // of the nested member; the line's object adds one level
        bool answered;
    };
    // The first depth plus the object level stays within jsonsafe::kMaxDepth; the second goes past
    // it, and 100000 goes far past it.
    const Case cases[] = {
        {jsonsafe::kMaxDepth - 2, true},
        {jsonsafe::kMaxDepth, false},
        {100000, false},
    };
    httplib::Client admin("127.0.0.1", m_endpoint.AdminPort());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        LineClient client(m_endpoint.Port());
        client.Send(std::string(R"({"type":"login","app_key":")") + kDefaultImAppKey +
                    R"(","account":")" + kDefaultImAccount + R"(","token":")" +
                    kDefaultImToken + R"(","extra":)" + nested(c.depth) + "}");
        const Json::Value first = client.Next();
        if (c.answered) {
            EXPECT_EQ(first["code"].asInt(), kImLoginOk);
        } else {
            // A refused line closes the connection without an answer, so Next returns null.
            EXPECT_TRUE(first.isNull());  // dropped without an answer
        }
        const std::string body =
            R"({"account":"nobody","content":"x","extra":)" + nested(c.depth) + "}";
        auto pushed = admin.Post("/__im/push", body, "application/json");
        ASSERT_TRUE(pushed);
        // Admin bodies are held to the same nesting limit as protocol lines.
        EXPECT_EQ(pushed->status, c.answered ? 200 : 400);
    }
    // A normal sign-in after the refused cases shows the endpoint still serves.
    auto again = SignIn();
    EXPECT_NE(again, nullptr);
}

TEST_F(StandinImEndpointTest, StopEndsConnectionsAndIsIdempotent) {
    auto client = SignIn();
    m_endpoint.Stop();
    // Run closes every connection as it exits, so the signed-in client sees end of stream.
    EXPECT_TRUE(client->Closed());
    m_endpoint.Stop();
    std::string error;
    // The second Stop returns at once, and Start after a Stop fails.
    EXPECT_FALSE(m_endpoint.Start(&error));
}

TEST(StandinImDefaults, AreTheCredentialsTheSignOnFixturesHandOut) {
    // Keeps the library's default app key, account and token in step with the sign-on fixture that
    // hands them out.
    std::ifstream in(std::string(STANDIN_IM_FIXTURES) + "/sso/pc/pc-lg.json");
    std::stringstream text;
    text << in.rdbuf();
    const Json::Value data = Parse(text.str())["data"];
    EXPECT_EQ(data["appKey"].asString(), kDefaultImAppKey);
    EXPECT_EQ(data["account"].asString(), kDefaultImAccount);
    EXPECT_EQ(data["token"].asString(), kDefaultImToken);
}

}  // namespace
}  // namespace oxla_standin
