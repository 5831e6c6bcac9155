// The proxy authentication schemes: Basic, Digest (with the RFC's known answer) and NTLM, and
// credentials that would break a header.
#include "tp/http/httpauth.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "base/randombytes.h"
#include "qvbase/util.h"
#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "tp/http/httpclient.h"
#include "tp/net/httpapi.h"
#include "tp/net/httputil.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

std::string Base64(const std::string& text) {
    CStringWrapper out;
    CUtilAPI::Base64Encoder(text.data(), static_cast<uint32_t>(text.size()), out);
    return out.str();
}

TEST(HttpAuth, SchemesAreFoundInAnyCaseAndOthersAreNot) {
    for (const char* scheme : {"basic", "DIGEST", "Ntlm"}) {
        auto auth = IAuthenticator::GetAuthenticatorFromScheme(scheme);
        ASSERT_NE(auth, nullptr) << scheme;
        EXPECT_TRUE(EqualsNoCase(auth->GetScheme(), scheme));
    }
    EXPECT_EQ(IAuthenticator::GetAuthenticatorFromScheme("Negotiate"), nullptr);
    EXPECT_EQ(IAuthenticator::GetAuthenticatorFromScheme(""), nullptr);
    EXPECT_EQ(GetSchemeFromChallenge("Digest realm=\"x\""), "Digest");
    EXPECT_EQ(GetSchemeFromChallenge("NTLM"), "NTLM");
}

TEST(HttpAuth, BasicEncodesUserAndPasswordOnceOnly) {
    const HttpAuthRequest request{"GET", "/"};
    auto basic = IAuthenticator::GetAuthenticatorFromScheme("Basic");
    EXPECT_EQ(basic->GenerateCredentials(request, "Basic realm=\"r\"", "Aladdin", "open sesame"),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_TRUE(basic->HaveAuthenticateComplete());
    EXPECT_EQ(basic->GenerateCredentials(request, "Basic", "Aladdin", "x"), "");  // one step
    EXPECT_EQ(IAuthenticator::GetAuthenticatorFromScheme("Basic")
                  ->GenerateCredentials(request, "Basic", "user", ""),
              "Basic " + Base64("user:"));
    EXPECT_EQ(IAuthenticator::GetAuthenticatorFromScheme("Basic")
                  ->GenerateCredentials(request, "Basic", "", "pw"),
              "");
    EXPECT_EQ(IAuthenticator::GetAuthenticatorFromScheme("Basic")
                  ->GenerateCredentials(request, "Digest x", "u", "pw"),
              "");
}

// RFC 2617, section 3.5.
TEST(HttpAuth, DigestMatchesTheKnownAnswerOfTheRfcExample) {
    SetDigestCnonceSourceForTesting([] { return std::string("0a4f113b"); });
    auto digest = IAuthenticator::GetAuthenticatorFromScheme("Digest");
    const std::string value = digest->GenerateCredentials(
        {"GET", "/dir/index.html"},
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
        "Mufasa", "Circle Of Life");
    SetDigestCnonceSourceForTesting(nullptr);
    EXPECT_EQ(value,
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "response=\"6629fae49393a05397450978507c4ef1\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, "
              "cnonce=\"0a4f113b\"");
}

TEST(HttpAuth, DigestCnonceIsSixteenRandomHexDigits) {
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        auto digest = IAuthenticator::GetAuthenticatorFromScheme("Digest");
        const std::string value = digest->GenerateCredentials(
            {"GET", "/"}, "Digest realm=\"r\", nonce=\"n\", qop=auth", "u", "p");
        const size_t at = value.find("cnonce=\"");
        ASSERT_NE(at, std::string::npos);
        const std::string cnonce = value.substr(at + 8, value.find('"', at + 8) - at - 8);
        EXPECT_EQ(cnonce.size(), 16u);
        EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.push_back(cnonce);
    }
    EXPECT_NE(seen[0], seen[1]);
}

// Regression: a failing getrandom made the client nonce loop for ever.
TEST(HttpAuth, DigestWithoutTheSystemsRandomBytesGivesNoCredentials) {
    SetRandomReadForTesting([](void*, size_t, unsigned) -> ssize_t {
        errno = EIO;
        return -1;
    });
    auto digest = IAuthenticator::GetAuthenticatorFromScheme("Digest");
    const std::string value = digest->GenerateCredentials(
        {"GET", "/"}, "Digest realm=\"r\", nonce=\"n\", qop=auth", "u", "p");
    SetRandomReadForTesting(nullptr);
    EXPECT_EQ(value, "");
}

TEST(HttpAuth, DigestChallengesParseOrFailWithoutReadingPastTheEnd) {
    struct Case {
        std::string text;
        bool ok;
        std::string expected;  // a part of the value, or "" for an empty value
    };
    const Case cases[] = {
        {"Digest", true, ""},  // no realm and nonce: a value is still made, of empty parts
        {"Digest realm=\"unterminated", false, ""},
        {"Digest realm", false, ""},
        {"Digest realm=", false, ""},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", true, ""},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=md5-SESS, x-other=\"y\"", true,
         "algorithm=MD5-sess"},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", true, "response=\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DigestChallenge parsed;
        EXPECT_EQ(ParseDigestChallenge(c.text, parsed), c.ok);
        auto digest = IAuthenticator::GetAuthenticatorFromScheme("Digest");
        const std::string value = digest->GenerateCredentials({"GET", "/"}, c.text, "u", "p");
        if (c.expected.empty() && !(c.ok && c.text == "Digest")) {
            EXPECT_EQ(value, "");
        } else if (!c.expected.empty()) {
            EXPECT_NE(value.find(c.expected), std::string::npos) << value;
        }
        if (c.text.find("auth-int") != std::string::npos) {
            EXPECT_EQ(value.find("qop="), std::string::npos);  // only auth-int: no qop at all
        }
    }
}

// A scripted two-step NTLM package: tokens say what they answer.
class ScriptedNtlm : public INtlmProvider {
public:
    static std::vector<std::string>& Calls() {
        static std::vector<std::string> calls;
        return calls;
    }
    bool Start(const std::string& domain, const std::string& user, const std::string&,
               std::string& token) override {
        Calls().push_back("start " + domain + "\\" + user);
        token = "NEGOTIATE";
        return true;
    }
    bool Step(const std::string& challenge, std::string& token) override {
        Calls().push_back("step " + challenge);
        token = "AUTHENTICATE:" + challenge;
        return true;
    }
};

TEST(HttpAuth, NtlmRunsTwoStepsThroughTheProviderOrReportsItUnavailable) {
    const HttpAuthRequest request{"GET", "/"};
    auto none = IAuthenticator::GetAuthenticatorFromScheme("NTLM");
    EXPECT_EQ(none->GenerateCredentials(request, "NTLM", "u", "p"), "");  // no provider
    ScriptedNtlm::Calls().clear();
    SetNtlmProviderFactory([] { return std::make_unique<ScriptedNtlm>(); });
    SetNtlmComputerNameForTesting("HOSTNAME");
    auto ntlm = IAuthenticator::GetAuthenticatorFromScheme("NTLM");
    EXPECT_EQ(ntlm->GenerateCredentials(request, "NTLM", "user", "p"), "NTLM " + Base64("NEGOTIATE"));
    EXPECT_EQ(ntlm->GenerateCredentials(request, "NTLM " + Base64("CHALLENGE"), "user", "p"),
              "NTLM " + Base64("AUTHENTICATE:CHALLENGE"));
    EXPECT_EQ(ntlm->GenerateCredentials(request, "NTLM x", "user", "p"), "");  // third: refused
    auto withDomain = IAuthenticator::GetAuthenticatorFromScheme("NTLM");
    withDomain->GenerateCredentials(request, "NTLM", "CORP\\someone", "p");
    EXPECT_EQ(withDomain->GenerateCredentials(request, "NTLM", "CORP\\someone", "p"), "");
    SetNtlmProviderFactory(nullptr);
    EXPECT_EQ(ScriptedNtlm::Calls(),
              (std::vector<std::string>{"start HOSTNAME\\user", "step CHALLENGE",
                                        "start CORP\\someone"}));
}

// A line break in a user name or password would add lines of its own to the request's head:
// every scheme refuses it, and the refusal counts as the step.
TEST(HttpAuth, CredentialsWithALineBreakAreRefusedByEveryScheme) {
    ScriptedNtlm::Calls().clear();
    SetNtlmProviderFactory([] { return std::make_unique<ScriptedNtlm>(); });
    SetNtlmComputerNameForTesting("HOSTNAME");
    SetDigestCnonceSourceForTesting([] { return std::string("0a4f113b"); });
    const struct {
        const char* user;
        const char* password;
    } kCredentials[] = {{"user\r\nX-Injected: 1", "p"}, {"user\n", "p"}, {"user", "pass\rword"},
                        {"user", "p\nX-Injected: 1"}};
    for (const char* challenge : {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\"", "NTLM"}) {
        for (const auto& c : kCredentials) {
            auto auth = IAuthenticator::GetAuthenticatorFromScheme(GetSchemeFromChallenge(challenge));
            ASSERT_NE(auth, nullptr) << challenge;
            EXPECT_EQ(auth->GenerateCredentials({"GET", "/"}, challenge, c.user, c.password), "")
                << challenge << " user=" << c.user << " password=" << c.password;
            EXPECT_EQ(auth->GetStepsDone(), 1) << challenge;
        }
        auto sound = IAuthenticator::GetAuthenticatorFromScheme(GetSchemeFromChallenge(challenge));
        EXPECT_NE(sound->GenerateCredentials({"GET", "/"}, challenge, "user", "p"), "") << challenge;
    }
    SetDigestCnonceSourceForTesting(nullptr);
    SetNtlmProviderFactory(nullptr);
    SetNtlmComputerNameForTesting("");
    // The platform's security package never saw the refused names.
    EXPECT_EQ(ScriptedNtlm::Calls(), std::vector<std::string>{"start HOSTNAME\\user"});
}

// ---- The client's authorization flows against a scripted server ----

// Answers every prompt with the same credentials, counting the prompts.
class ScriptedPrompt : public IHttpCredentialPrompt {
public:
    Answer GetAuthInfo(const std::string&, CProxyInfo* record, IHttpCredentialObserver*) override {
        ++asked;
        record->m_userName = user;
        record->m_password = password;
        return kGiven;
    }
    void Cancel(IHttpCredentialObserver*) override {}
    std::string user = "Mufasa";
    std::string password = "Circle Of Life";
    std::atomic<int> asked{0};
};

class ClientRecorder : public IHttpClientSink {
public:
    void OnConnect(QvResult result, IHttpClient* client) override {
        ++connects;
        if (result == QV_OK) {
            CDataPackage empty(0, nullptr, CDataPackage::DONT_DELETE, 0);
            client->SendData(empty);
        }
    }
    void OnReceive(CDataPackage& data, ITransport* transport) override {
        int32_t value = 0;
        static_cast<IHttpClient*>(transport)->GetResponseStatus(value);
        status = value;
        std::lock_guard<std::mutex> lock(mutex);
        body += data.FlattenPackage().str();
        received.Signal();
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(QvResult r, ITransport*) override {
        reason = r;
        disconnected.Signal();
    }
    std::atomic<int> connects{0};
    std::atomic<int32_t> status{0};
    std::atomic<QvResult> reason{0};
    std::mutex mutex;  // guards body
    std::string body;
    oxla_testing::BoundedEvent received{oxla_testing::kLocalWaitBound},
        disconnected{oxla_testing::kLocalWaitBound};
};

class HttpAuthFlow : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        SetHttpCredentialPrompt(&prompt);
    }
    void TearDown() override {
        SetHttpCredentialPrompt(nullptr);
        SetNtlmProviderFactory(nullptr);
        CloseOnNetwork(client);
        TpNetworkTest::TearDown();
    }
    void Open(uint16_t port) {
        ASSERT_EQ(OnNetwork([&] {
                      CQvRefPtr<CHttpUrl> url;
                      const std::string text =
                          "http://127.0.0.1:" + std::to_string(port) + "/dir/index.html";
                      CHttpManager::Instance()->CreateUrl(tptest::Adopting(url), text.c_str());
                      CHttpManager::Instance()->CreateClient(tptest::Adopting(client), url.Get(),
                                                             0);
                      return client->AsyncOpen(&sink);
                  }),
                  QV_OK);
    }
    static std::string Header(const std::string& request, const std::string& name) {
        const size_t at = request.find("\r\n" + name + ": ");
        if (at == std::string::npos) {
            return "";
        }
        const size_t begin = at + name.size() + 4;
        return request.substr(begin, request.find("\r\n", begin) - begin);
    }

    ScriptedPrompt prompt;
    ClientRecorder sink;
    CQvRefPtr<IHttpClient> client;  // made, used and let go on the network thread
};

const std::string k401Basic =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 6\r\n\r\ndenied";
const std::string k200 = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwelcome";

TEST_F(HttpAuthFlow, BasicChallengeAsksThePromptAndSendsTheRequestAgain) {
    httptest::ScriptedServer server({{k401Basic}, {k200}});
    Open(server.port);
    ASSERT_TRUE(sink.received.WaitFor(1, "the answer to the authorized request"));
    EXPECT_EQ(sink.body, "welcome");  // the challenge's own body is never handed on
    EXPECT_EQ(sink.status.load(), 200);
    EXPECT_EQ(sink.connects.load(), 1);
    EXPECT_EQ(prompt.asked.load(), 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Header(requests[0], "Authorization"), "");
    EXPECT_EQ(Header(requests[1], "Authorization"), "Basic " + Base64("Mufasa:Circle Of Life"));
    EXPECT_FALSE(log.Contains("Circle Of Life"));
}

TEST_F(HttpAuthFlow, DigestChallengeIsAnsweredForTheRequestsMethodAndPath) {
    SetDigestCnonceSourceForTesting([] { return std::string("0a4f113b"); });
    httptest::ScriptedServer server(
        {{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"testrealm@host.com\", "
          "qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
          "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
          "Content-Length: 0\r\n\r\n"},
         {k200}});
    Open(server.port);
    ASSERT_TRUE(sink.received.WaitFor(1, "the answer to the authorized request"));
    SetDigestCnonceSourceForTesting(nullptr);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(Header(requests[1], "Authorization")
                  .find("response=\"6629fae49393a05397450978507c4ef1\""),
              std::string::npos)
        << requests[1];
}

TEST_F(HttpAuthFlow, FifthChallengeInARowEndsWith10001) {
    httptest::ScriptedServer server({{k401Basic}, {k401Basic}, {k401Basic}, {k401Basic}, {k401Basic}});
    Open(server.port);
    ASSERT_TRUE(sink.disconnected.WaitFor(1, "the end of the attempts"));
    EXPECT_EQ(sink.reason.load(), QV_ERROR_FAILURE);
    EXPECT_EQ(server.Requests().size(), 5u);  // credentials went out four times
    EXPECT_EQ(prompt.asked.load(), 4);
    EXPECT_EQ(sink.received.Count(), 0);
}

TEST_F(HttpAuthFlow, NtlmTwoStepsCompleteOnANewConnection) {
    ScriptedNtlm::Calls().clear();
    SetNtlmProviderFactory([] { return std::make_unique<ScriptedNtlm>(); });
    prompt.user = "CORP\\someone";
    httptest::ScriptedServer server(
        {{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"},
         {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + Base64("CHALLENGE") +
          "\r\nContent-Length: 0\r\n\r\n"},
         {k200}});
    Open(server.port);
    ASSERT_TRUE(sink.received.WaitFor(1, "the answer after the handshake"));
    EXPECT_EQ(sink.body, "welcome");
    EXPECT_EQ(sink.connects.load(), 1);  // the sink hears nothing of the new connection
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Header(requests[1], "Authorization"), "NTLM " + Base64("NEGOTIATE"));
    EXPECT_EQ(Header(requests[2], "Authorization"), "NTLM " + Base64("AUTHENTICATE:CHALLENGE"));
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(ScriptedNtlm::Calls(),
              (std::vector<std::string>{"start CORP\\someone", "step CHALLENGE"}));
}

TEST_F(HttpAuthFlow, ServerChallengeNeverGetsTheLoggedOnUsersCredentials) {
    ScriptedNtlm::Calls().clear();
    SetNtlmProviderFactory([] { return std::make_unique<ScriptedNtlm>(); });
    SetHttpCredentialPrompt(nullptr);  // nobody to ask
    httptest::ScriptedServer server(
        {{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"}});
    Open(server.port);
    ASSERT_TRUE(sink.disconnected.WaitFor(1, "the refused authorization"));
    EXPECT_EQ(sink.reason.load(), QV_ERROR_FAILURE);
    EXPECT_TRUE(ScriptedNtlm::Calls().empty());  // no try with an empty user name
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The prompt answers later (an open dialog); meanwhile the server closes the connection, which
// the sink never hears of; the answer reconnects and sends the request again.
TEST_F(HttpAuthFlow, PendingPromptHidesTheClosedConnectionAndItsAnswerRetries) {
    class LaterPrompt : public IHttpCredentialPrompt {
    public:
        Answer GetAuthInfo(const std::string&, CProxyInfo* r, IHttpCredentialObserver* o) override {
            record = r;
            observer = o;
            asked.Signal();
            return kPending;
        }
        void Cancel(IHttpCredentialObserver*) override {}
        CProxyInfo* record = nullptr;
        IHttpCredentialObserver* observer = nullptr;
        oxla_testing::BoundedEvent asked{oxla_testing::kLocalWaitBound};
    } later;
    SetHttpCredentialPrompt(&later);
    httptest::ScriptedServer server({{k401Basic, true}, {k200}});
    Open(server.port);
    ASSERT_TRUE(later.asked.WaitFor(1, "the prompt"));
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return log.Contains("dialog auth"); },
                                        "the closed connection while the prompt is open",
                                        oxla_testing::kLocalWaitBound));
    EXPECT_EQ(sink.disconnected.Count(), 0);
    OnNetwork([&] {
        later.record->m_userName = "late";
        later.record->m_password = "secret-pw";
        later.observer->OnCredentials(true);
        return QV_OK;
    });
    ASSERT_TRUE(sink.received.WaitFor(1, "the answer after the prompt"));
    EXPECT_EQ(sink.body, "welcome");
    EXPECT_EQ(sink.connects.load(), 1);
    EXPECT_EQ(Header(server.Requests()[1], "Authorization"), "Basic " + Base64("late:secret-pw"));
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_FALSE(log.Contains("secret-pw"));
}

TEST_F(HttpAuthFlow, ChallengeThatClosesItsConnectionIsAnsweredOnANewOne) {
    // The server says "Connection: close" but leaves the socket open: the client must not send
    // the authorized request on it (the header was read only after the parser had reset).
    httptest::ScriptedServer server(
        {{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
          "Connection: close\r\nContent-Length: 6\r\n\r\ndenied"},
         {k200}});
    Open(server.port);
    ASSERT_TRUE(sink.received.WaitFor(1, "the answer to the authorized request"));
    EXPECT_EQ(sink.body, "welcome");
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(Header(server.Requests()[1], "Authorization"),
              "Basic " + Base64("Mufasa:Circle Of Life"));
}

TEST_F(HttpAuthFlow, UnsupportedChallengeEndsWith10011) {
    httptest::ScriptedServer server(
        {{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate abc\r\nContent-Length: 0\r\n\r\n"}});
    Open(server.port);
    ASSERT_TRUE(sink.disconnected.WaitFor(1, "the unsupported challenge"));
    EXPECT_EQ(sink.reason.load(), QV_ERROR_NOT_FOUND);
}

// Credentials typed for one realm of a proxy answer only that realm; configured ones (no realm)
// answer any realm of their proxy.
TEST(HttpAuth, CredentialsAnswerTheRealmTheyWereGivenFor) {
    EXPECT_EQ(ChallengeRealm("Basic realm=\"corp\""), "corp");
    EXPECT_EQ(ChallengeRealm("  Digest nonce=\"n\", REALM=lab"), "lab");
    EXPECT_EQ(ChallengeRealm("Digest nonce=\"n\", x-realm=\"other\", realm=\"r\""), "r");
    EXPECT_EQ(ChallengeRealm("NTLM"), "");
    EXPECT_EQ(ChallengeRealm("Basic realm=\"open"), "");
    CProxyInfo record;
    record.Init("proxy:3128", TP_PROXY_HTTP);
    EXPECT_FALSE(record.HasCredentialsFor("Basic realm=\"a\""));
    record.m_userName = "configured";
    EXPECT_TRUE(record.HasCredentialsFor("Basic realm=\"a\""));
    EXPECT_TRUE(record.HasCredentialsFor("Digest realm=\"b\", nonce=\"n\""));
    record.ScopeCredentialsTo("Digest realm=\"a\", nonce=\"n\"");
    EXPECT_TRUE(record.HasCredentialsFor("Basic realm=a"));
    EXPECT_FALSE(record.HasCredentialsFor("Basic realm=\"b\""));
    EXPECT_FALSE(record.HasCredentialsFor("NTLM"));
    record.ClearCredentials();
    record.m_userName = "configured again";
    EXPECT_TRUE(record.HasCredentialsFor("Basic realm=\"b\""));
}

// Regression: a proxy's realm A was given credentials; a later request through the same proxy
// challenged for realm B and was sent realm A's credentials without the user being asked.
TEST_F(HttpAuthFlow, ProxyCredentialsOfOneRealmAreNeverSentForAnother) {
    auto challenge = [](const char* realm) {
        return std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "Proxy-Authenticate: Digest realm=\"") +
               realm + "\", nonce=\"n1\"\r\nContent-Length: 0\r\n\r\n";
    };
    httptest::ScriptedServer proxyServer(
        {{challenge("A")}, {k200, true}, {challenge("B")}, {k200}});
    CQvRefPtr<CProxyInfo> record(new CProxyInfo);
    record->Init("127.0.0.1:" + std::to_string(proxyServer.port), TP_PROXY_HTTP);
    auto openViaProxy = [&](CQvRefPtr<IHttpClient>& out, ClientRecorder& recorder) {
        ASSERT_EQ(OnNetwork([&] {
                      CQvRefPtr<CHttpUrl> url;
                      CHttpManager::Instance()->CreateUrl(tptest::Adopting(url),
                                                          "http://target.test/page");
                      out.Reset(new CHttpClient(url.Get(), 0, record.Get()));
                      return out->AsyncOpen(&recorder);
                  }),
                  QV_OK);
    };
    prompt.user = "alice";
    openViaProxy(client, sink);
    ASSERT_TRUE(sink.received.WaitFor(1, "realm A's answer"));
    prompt.user = "bob";
    ClientRecorder secondSink;
    CQvRefPtr<IHttpClient> second;  // made, used and let go on the network thread
    openViaProxy(second, secondSink);
    ASSERT_TRUE(secondSink.received.WaitFor(1, "realm B's answer"));
    CloseOnNetwork(second);
    EXPECT_EQ(prompt.asked.load(), 2);
    const auto requests = proxyServer.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(Header(requests[1], "Proxy-Authorization").find("username=\"alice\", realm=\"A\""),
              std::string::npos)
        << requests[1];
    EXPECT_EQ(Header(requests[2], "Proxy-Authorization"), "");
    EXPECT_NE(Header(requests[3], "Proxy-Authorization").find("username=\"bob\", realm=\"B\""),
              std::string::npos)
        << requests[3];
}

// Regression: after a Basic challenge the proxy record kept "Basic" as its pre-emptive scheme, so
// credentials later typed for a Digest challenge went out with the next request as Basic.
TEST_F(HttpAuthFlow, CredentialsTypedForDigestNeverGoPreemptivelyAsBasic) {
    const std::string basic =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"A\"\r\n"
        "Content-Length: 0\r\n\r\n";
    const std::string digest =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"A\", "
        "nonce=\"n1\"\r\nContent-Length: 0\r\n\r\n";
    httptest::ScriptedServer proxyServer(
        {{basic}, {k200, true}, {digest}, {k200, true}, {digest}, {k200}});
    CQvRefPtr<CProxyInfo> record(new CProxyInfo);
    record->Init("127.0.0.1:" + std::to_string(proxyServer.port), TP_PROXY_HTTP);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ClientRecorder recorder;
        CQvRefPtr<IHttpClient> one;  // made, used and let go on the network thread
        ASSERT_EQ(OnNetwork([&] {
                      CQvRefPtr<CHttpUrl> url;
                      CHttpManager::Instance()->CreateUrl(tptest::Adopting(url),
                                                          "http://target.test/page");
                      one.Reset(new CHttpClient(url.Get(), 0, record.Get()));
                      return one->AsyncOpen(&recorder);
                  }),
                  QV_OK);
        const bool answered = recorder.received.WaitFor(1, "the answer through the proxy");
        CloseOnNetwork(one);
        ASSERT_TRUE(answered);
    }
    const auto requests = proxyServer.Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(Header(requests[2], "Proxy-Authorization"),
              "Basic " + Base64("Mufasa:Circle Of Life"))
        << "typed for Basic: sent pre-emptively";
    EXPECT_EQ(Header(requests[4], "Proxy-Authorization"), "") << "typed for Digest: not";
    EXPECT_EQ(Header(requests[5], "Proxy-Authorization").rfind("Digest ", 0), 0u) << requests[5];
}

// A prompt whose dialog is open: every ask waits; the test answers or sees the cancel.
class HeldPrompt : public IHttpCredentialPrompt {
public:
    Answer GetAuthInfo(const std::string&, CProxyInfo*, IHttpCredentialObserver* o) override {
        observer = o;
        return kPending;
    }
    void Cancel(IHttpCredentialObserver* o) override { cancelled += o == observer ? 1 : 0; }
    IHttpCredentialObserver* observer = nullptr;
    int cancelled = 0;
};

struct NullObserver : IHttpCredentialObserver {
    void OnCredentials(bool) override {}
};

TEST(HttpAuth, APendingAskWaitsByItselfAndIsCancelledWhenItsOwnerGoes) {
    // The ask itself: a pending answer sets its waiting state, and the ask's owner going away
    // cancels it at the prompt. (Before, the authentication answered "would block" and left the
    // waiting state to its caller; the client with no sink did not set it, so its observer stayed
    // registered with the prompt.) The client's own no-sink branch is not reached here.
    HeldPrompt prompt;
    SetHttpCredentialPrompt(&prompt);
    NullObserver observer;
    CQvRefPtr<CProxyInfo> record(new CProxyInfo);
    record->Init("proxy.corp:3128", TP_PROXY_HTTP);
    {
        CCredentialAsk ask(&observer);
        EXPECT_FALSE(ask.TakeAnswer(true, record.Get())) << "an answer nobody waits for";
        EXPECT_EQ(ask.Ask("Basic realm=\"corp\"", record.Get()), IHttpCredentialPrompt::kPending);
        EXPECT_TRUE(ask.IsWaiting());
        EXPECT_EQ(prompt.observer, &observer);
        // The answer: credentials scoped to the realm asked for.
        record->m_userName = "alice";
        record->m_password = "pw";
        EXPECT_TRUE(ask.TakeAnswer(true, record.Get()));
        EXPECT_FALSE(ask.IsWaiting());
        EXPECT_TRUE(record->HasCredentialsFor("Basic realm=\"corp\""));
        EXPECT_FALSE(record->HasCredentialsFor("Basic realm=\"lab\""));
        // Asked again and dropped while the prompt is open: the prompt forgets the observer.
        EXPECT_EQ(ask.Ask("Basic realm=\"lab\"", record.Get()), IHttpCredentialPrompt::kPending);
    }
    EXPECT_EQ(prompt.cancelled, 1);
    SetHttpCredentialPrompt(nullptr);
    CCredentialAsk none(&observer);
    EXPECT_EQ(none.Ask("Basic realm=r", record.Get()), IHttpCredentialPrompt::kUnavailable);
    EXPECT_FALSE(none.IsWaiting());
}

}  // namespace
