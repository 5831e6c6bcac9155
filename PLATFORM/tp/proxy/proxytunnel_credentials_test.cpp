// Tunnels through stand-in proxies that ask for credentials: 407 answered with Basic and Digest,
// typed credentials reused only in their realm and scheme and only for the proxy that asked,
// challenge limits per attempt, and a prompt or dialog that stays open while the network thread
// serves.
#include "PLATFORM/tp/proxy/testing/proxy_tunnel_fixture.h"

namespace {

using namespace proxytest;

// The tunnel fixture under a suite name of its own (each test file has its own copy of it).
class ProxyTunnelCredentials : public ProxyTunnel {};

TEST_F(ProxyTunnelCredentials, ProxyChallengeIsAnsweredWithBasicThenDigest) {
    struct Case {
        const char* challenge;
        const char* expect;  // in the second request's Proxy-Authorization
    } cases[] = {
        {"Basic realm=\"corp\"", "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"},
        {"Digest realm=\"corp\", nonce=\"abc123\", qop=\"auth\"",
         "Proxy-Authorization: Digest username=\"alice\", realm=\"corp\", nonce=\"abc123\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        GivingPrompt prompt;
        SetHttpCredentialPrompt(&prompt);
        Heard authHeard;
        const std::string challenge = c.challenge;
        StandIn proxy(ConnectProxy(authHeard, target.Port(), [challenge](const std::string& head) {
            if (head.find("Proxy-Authorization:") == std::string::npos) {
                return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " +
                       challenge + "\r\nContent-Length: 0\r\n\r\n";
            }
            return std::string();
        }));
        UseSources({"PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
        Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
        EXPECT_EQ(connectSink.At(0).result, QV_OK);
        ExpectBytesBothWays();
        EXPECT_EQ(prompt.asked, 1);
        const auto requests = authHeard.All();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_NE(requests[1].find(c.expect), std::string::npos) << requests[1];
        if (std::string(c.challenge).rfind("Digest", 0) == 0) {
            EXPECT_NE(requests[1].find("uri=\"a.example:" + std::to_string(target.Port()) + "\""),
                      std::string::npos)
                << requests[1];
        }
        ReleaseAll();
        SetHttpCredentialPrompt(nullptr);
        data = std::make_unique<RecordingTransportSink>();
    }
}

// The next tunnel through the same proxy reuses typed credentials within their realm: taken as
// Basic they go with its first request; typed for Digest they wait for the challenge and never
// go out as Basic (regression: the password went in the clear, pre-emptively, as Basic).
TEST_F(ProxyTunnelCredentials, TypedCredentialsAreReusedOnlyInTheirRealmAndScheme) {
    struct Case {
        const char* challenge;
        size_t requests;       // heard by the proxy over both tunnels
        const char* thirdHas;  // the second tunnel's first request, Proxy-Authorization
    } cases[] = {
        {"Basic realm=\"corp\"", 3, "Basic YWxpY2U6czNjcmV0"},
        {"Digest realm=\"corp\", nonce=\"abc123\"", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        GivingPrompt prompt;
        SetHttpCredentialPrompt(&prompt);
        Heard authHeard;
        const std::string challenge = c.challenge;
        StandIn proxy(ConnectProxy(authHeard, target.Port(), [challenge](const std::string& head) {
            if (head.find("Proxy-Authorization:") == std::string::npos) {
                return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " +
                       challenge + "\r\nContent-Length: 0\r\n\r\n";
            }
            return std::string();
        }));
        UseSources({"PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
        for (int tunnel = 0; tunnel < 2; ++tunnel) {
            Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
            EXPECT_EQ(connectSink.At(0).result, QV_OK);
            ExpectBytesBothWays();
            ReleaseAll();
            data = std::make_unique<RecordingTransportSink>();
        }
        EXPECT_EQ(prompt.asked, 1);
        const auto requests = authHeard.All();
        ASSERT_EQ(requests.size(), c.requests);
        const std::string& third = requests[2];
        const size_t at = third.find("Proxy-Authorization: ");
        const size_t from = at + 21;
        const size_t end = third.find("\r\n", from);
        EXPECT_EQ(at == std::string::npos ? "" : third.substr(from, end - from), c.thirdHas);
        EXPECT_NE(requests.back().find("Proxy-Authorization: " +
                                       std::string(c.challenge).substr(0, 5)),
                  std::string::npos)
            << requests.back();
        SetHttpCredentialPrompt(nullptr);
    }
}

// A second tunnel through the same proxy challenged for another realm: the user is asked again,
// and nothing of the first realm's credentials goes with its requests.
TEST_F(ProxyTunnelCredentials, ASecondTunnelChallengedForAnotherRealmIsAskedAgain) {
    class NamingPrompt : public IHttpCredentialPrompt {
    public:
        Answer GetAuthInfo(const std::string&, CProxyInfo* record,
                           IHttpCredentialObserver*) override {
            record->m_userName = ++asked == 1 ? "alice" : "bob";
            record->m_password = asked == 1 ? "s3cret" : "other";
            return kGiven;
        }
        void Cancel(IHttpCredentialObserver*) override {}
        int asked = 0;
    } prompt;
    SetHttpCredentialPrompt(&prompt);
    std::atomic<int> tunnel{0};
    StandIn proxy(ConnectProxy(heard, target.Port(), [&tunnel](const std::string& head) {
        const std::string realm = tunnel.load() == 0 ? "corp" : "lab";
        if (head.find("realm=\"" + realm + "\"") == std::string::npos) {
            return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest "
                   "realm=\"" + realm + "\", nonce=\"n" + realm + "\"\r\nContent-Length: 0\r\n\r\n";
        }
        return std::string();
    }));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
    for (; tunnel.load() < 2; ++tunnel) {
        Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
        EXPECT_EQ(connectSink.At(0).result, QV_OK);
        ExpectBytesBothWays();
        ReleaseAll();
        data = std::make_unique<RecordingTransportSink>();
    }
    EXPECT_EQ(prompt.asked, 2);
    const auto requests = heard.All();
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 2; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        EXPECT_EQ(requests[i].find("alice"), std::string::npos);
        EXPECT_EQ(requests[i].find("corp"), std::string::npos);
    }
    EXPECT_NE(requests[3].find("username=\"bob\", realm=\"lab\""), std::string::npos);
    SetHttpCredentialPrompt(nullptr);
}

TEST_F(ProxyTunnelCredentials, TypedNameWithALineBreakNeverReachesTheProxysHead) {
    // Regression: a Digest answer carries the user name as typed; one holding CR LF added a
    // header line of its own to the CONNECT request. Such credentials are refused instead.
    class BreakingPrompt : public IHttpCredentialPrompt {
    public:
        Answer GetAuthInfo(const std::string&, CProxyInfo* record,
                           IHttpCredentialObserver*) override {
            record->m_userName = "alice\r\nX-Injected: 1";
            record->m_password = "s3cret";
            return kGiven;
        }
        void Cancel(IHttpCredentialObserver*) override {}
    } breaking;
    SetHttpCredentialPrompt(&breaking);
    StandIn proxy(ConnectProxy(heard, target.Port(), [](const std::string& head) {
        if (head.find("Proxy-Authorization:") == std::string::npos) {
            return std::string(
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Digest realm=\"corp\", nonce=\"n1\"\r\n"
                "Content-Length: 0\r\n\r\n");
        }
        return std::string();
    }));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_NE(connectSink.At(0).result, QV_OK);
    ASSERT_EQ(heard.All().size(), 1u);  // only the request without credentials went out
    EXPECT_EQ(heard.All()[0].find("X-Injected"), std::string::npos) << heard.All()[0];
    ReleaseAll();
}

// A proxy that asks with 407 (Basic, realm "corp") until it is sent credentials, then answers
// `withCredentials` (empty: grant and relay).
std::function<void(int)> AskingProxy(Heard& heard, uint16_t targetPort,
                                     std::string withCredentials) {
    return ConnectProxy(heard, targetPort, [withCredentials](const std::string& head) {
        if (head.find("Proxy-Authorization:") == std::string::npos) {
            return std::string(
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"corp\"\r\n"
                "Content-Length: 0\r\n\r\n");
        }
        return withCredentials;
    });
}

TEST_F(ProxyTunnelCredentials, CredentialsGoOnlyToTheProxyThatAskedForThem) {
    // Regression: proxy A asked, was given credentials, then refused with 403; the search moved
    // on to proxy B, which received A's Proxy-Authorization.
    GivingPrompt prompt;
    SetHttpCredentialPrompt(&prompt);
    StandIn first(AskingProxy(heard, target.Port(), "HTTP/1.1 403 Forbidden\r\n\r\n"));
    Heard secondHeard;
    StandIn second(ConnectProxy(secondHeard, target.Port(), nullptr));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(first.Port()) +
                "; PROXY 127.0.0.1:" + std::to_string(second.Port())});
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_EQ(connectSink.At(0).result, QV_OK);
    ExpectBytesBothWays();
    const auto asked = heard.All();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].find("Proxy-Authorization: Basic "), std::string::npos) << asked[1];
    const auto granted = secondHeard.All();
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0].find("Proxy-Authorization"), std::string::npos) << granted[0];
    ReleaseAll();
}

TEST_F(ProxyTunnelCredentials, ConfiguredCredentialsGoWithTheFirstRequest) {
    GivingPrompt prompt;
    SetHttpCredentialPrompt(&prompt);
    StandIn proxy(AskingProxy(heard, target.Port(), ""));
    std::vector<std::unique_ptr<IProxySource>> sources;
    sources.push_back(std::make_unique<FixedSource>(
        "PROXY 127.0.0.1:" + std::to_string(proxy.Port()), "carol", "pw"));
    CProxyManager::Instance()->SetSources(std::move(sources));
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_EQ(connectSink.At(0).result, QV_OK);
    ExpectBytesBothWays();
    ASSERT_EQ(heard.All().size(), 1u);
    EXPECT_NE(heard.All()[0].find("Proxy-Authorization: Basic Y2Fyb2w6cHc=\r\n"),
              std::string::npos)
        << heard.All()[0];
    EXPECT_EQ(prompt.asked, 0);
    ReleaseAll();
}

// Regression: the 407s answered were counted over the whole search, so a proxy that kept
// refusing left none for the next proxy, which failed at its first challenge.
TEST_F(ProxyTunnelCredentials, EachProxyAttemptHasItsOwnChallengeLimit) {
    GivingPrompt prompt;
    SetHttpCredentialPrompt(&prompt);
    Heard refusingHeard;
    StandIn refusing(ConnectProxy(refusingHeard, target.Port(), [](const std::string&) {
        return std::string(
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: Basic realm=\"corp\"\r\nContent-Length: 0\r\n\r\n");
    }));
    StandIn asking(AskingProxy(heard, target.Port(), ""));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(refusing.Port()) +
                "; PROXY 127.0.0.1:" + std::to_string(asking.Port())});
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_EQ(connectSink.At(0).result, QV_OK);
    ExpectBytesBothWays();
    EXPECT_EQ(refusingHeard.All().size(), 4u);  // the first ask and three answered 407s
    const auto asked = heard.All();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].find("Proxy-Authorization: Basic "), std::string::npos) << asked[1];
    ReleaseAll();
}

// A prompt whose dialog is open for another request: every ask waits, and the test answers.
class PendingPrompt : public IHttpCredentialPrompt {
public:
    Answer GetAuthInfo(const std::string&, CProxyInfo* record,
                       IHttpCredentialObserver* observer) override {
        ++asked;
        m_record = CQvRefPtr<CProxyInfo>(record);
        m_observer = observer;
        return kPending;
    }
    void Cancel(IHttpCredentialObserver* observer) override {
        if (observer == m_observer) {
            ++cancelled;
        }
    }
    // On the network thread: the dialog's OK.
    void Answer(bool given) {
        if (given) {
            m_record->m_userName = "alice";
            m_record->m_password = "s3cret";
        }
        m_observer->OnCredentials(given);
    }
    void Forget() {
        m_record->m_userName.clear();
        m_record->m_password.clear();
    }
    std::atomic<int> asked{0};
    std::atomic<int> cancelled{0};

private:
    CQvRefPtr<CProxyInfo> m_record;
    IHttpCredentialObserver* m_observer = nullptr;
};

TEST_F(ProxyTunnelCredentials, ChallengeWhileThePromptIsOpenWaitsAndAClosedAttemptIgnoresTheAnswer) {
    PendingPrompt prompt;
    SetHttpCredentialPrompt(&prompt);
    StandIn proxy(AskingProxy(heard, target.Port(), ""));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
    const auto Start = [&] {
        ASSERT_EQ(OnNetwork([&] {
                      IConnector* made = nullptr;
                      QvResult rv = CTPMgr::Instance()->CreateBaseConnector(
                          TP_CONNECTION_TCP_VIA_PROXY, made, 0);
                      if (rv != QV_OK) {
                          return rv;
                      }
                      connector = CQvRefPtr<IConnector>::Adopt(made);
                      return connector->AsyncConnect(&connectSink, Named(target.Port()), nullptr,
                                                     CStringWrapper(), nullptr);
                  }),
                  QV_OK);
    };

    // The proxy closes after its 407; the attempt waits for the dialog, then goes again with
    // the credentials on a new connection.
    Start();
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            return log.Contains("CProxyTunnelBase::OnDisconnect, proxy closed, the attempt waits");
        },
        "the proxy to close while the prompt is open", oxla_testing::kLocalWaitBound));
    EXPECT_EQ(connectSink.Count(), 0u);
    OnNetwork([&] {
        prompt.Answer(true);
        return QV_OK;
    });
    ASSERT_TRUE(connectSink.WaitFor(1));
    EXPECT_EQ(connectSink.At(0).result, QV_OK);
    ExpectBytesBothWays();
    ASSERT_EQ(heard.All().size(), 2u);
    EXPECT_NE(heard.All()[1].find("Proxy-Authorization: Basic "), std::string::npos);
    ReleaseAll();

    // Abandoned while the dialog is open: the prompt hears it, and a late answer starts nothing.
    // (The proxy's record keeps what was given; it starts from none again.)
    OnNetwork([&] {
        prompt.Forget();
        return QV_OK;
    });
    prompt.asked = 0;
    const int accepted = proxy.Accepted();
    Start();
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return prompt.asked.load() == 1; },
                                        "the 407 to reach the prompt",
                                        oxla_testing::kLocalWaitBound));
    OnNetwork([&] { return connector->CancelConnect(); });
    EXPECT_EQ(prompt.cancelled.load(), 1);
    OnNetwork([&] {
        prompt.Answer(true);
        return QV_OK;
    });
    OnNetwork([] { return QV_OK; });
    EXPECT_EQ(proxy.Accepted(), accepted + 1);
    EXPECT_EQ(connectSink.Count(), 0u);
    ReleaseAll();
}

// A dialog that stays open until the test answers it (bounded).
class HeldDialog : public IAuthDialog {
public:
    int Show(const std::string&, const std::string&, std::string& user,
             std::string& password) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_shown = true;
        m_changed.notify_all();
        oxla_testing::WaitOn(
            m_changed, lock, [&] { return m_answered; }, "the dialog's answer");
        user = "alice";
        password = "s3cret";
        return m_answered ? 1 : 4;
    }
    void End() override { Answer(); }
    void Answer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answered = true;
        m_changed.notify_all();
    }
    bool WaitShown() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(
            m_changed, lock, [&] { return m_shown; }, "the dialog");
    }

private:
    std::mutex m_mutex;  // guards the flags
    std::condition_variable m_changed;
    bool m_shown = false;
    bool m_answered = false;
};

TEST_F(ProxyTunnelCredentials, AnOpenCredentialDialogLeavesTheNetworkThreadServing) {
    // Regression: the dialog ran on the network thread, and every other transport of that
    // thread stood still until the person answered.
    auto owned = std::make_unique<HeldDialog>();
    HeldDialog* dialog = owned.get();
    CCredentialPrompt prompt(std::move(owned));
    SetHttpCredentialPrompt(&prompt);
    StandIn proxy(AskingProxy(heard, target.Port(), ""));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
    ASSERT_EQ(OnNetwork([&] {
                  IConnector* made = nullptr;
                  QvResult rv =
                      CTPMgr::Instance()->CreateBaseConnector(TP_CONNECTION_TCP_VIA_PROXY, made, 0);
                  if (rv != QV_OK) {
                      return rv;
                  }
                  connector = CQvRefPtr<IConnector>::Adopt(made);
                  return connector->AsyncConnect(&connectSink, Named(target.Port()), nullptr,
                                                 CStringWrapper(), nullptr);
              }),
              QV_OK);
    const bool shown = dialog->WaitShown();

    // Another connection of the same network thread, made and served while the dialog is open.
    RecordingConnectSink plainSink;
    RecordingTransportSink plainData;
    CQvRefPtr<IConnector> plain;
    OnNetwork([&] {
        IConnector* made = nullptr;
        CTPMgr::Instance()->CreateBaseConnector(TP_CONNECTION_TCP, made, 0);
        plain = CQvRefPtr<IConnector>::Adopt(made);
        CInetAddress address;
        address.Set("127.0.0.1", target.Port());
        return plain->AsyncConnect(&plainSink, address, nullptr, CStringWrapper(), nullptr);
    });
    const bool served =
        plainSink.WaitFor(1) &&
        OnNetwork([&] { return plainSink.At(0).transport->Open(&plainData); }) == QV_OK &&
        plainData.WaitForBytes(6);
    dialog->Answer();  // whatever happened: the held thread must go on
    ASSERT_TRUE(shown);
    EXPECT_TRUE(served);
    EXPECT_EQ(plainData.Received(), "HELLO\n");
    // The target serves one connection at a time: this one ends before the tunnel's.
    OnNetwork([&] {
        if (plainSink.Count() > 0 && plainSink.At(0).transport != nullptr) {
            plainSink.At(0).transport->Disconnect(QV_OK);
        }
        plainSink.Clear();
        plain = nullptr;
        return QV_OK;
    });

    // The answer reaches the tunnel on its thread; it goes again with the credentials.
    ASSERT_TRUE(connectSink.WaitFor(1));
    EXPECT_EQ(connectSink.At(0).result, QV_OK);
    ExpectBytesBothWays();
    ASSERT_EQ(heard.All().size(), 2u);
    EXPECT_NE(heard.All()[1].find("Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"),
              std::string::npos);
    ReleaseAll();
    SetHttpCredentialPrompt(nullptr);
}


}  // namespace
