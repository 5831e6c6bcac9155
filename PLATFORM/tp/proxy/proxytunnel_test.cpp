// Tunnels through stand-in proxies on 127.0.0.1: the HTTP CONNECT and SOCKS 4a/5 handshakes, the
// target's bytes that come with the grant, failures and the move to the next candidate, 407 with
// Basic and Digest, and type 33 going direct for loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "base/qvrefptr.h"
#include "oxla_testing/bounded_wait.h"
#include "qvbase/qvautobuf.h"
#include "tp/proxy/credentialprompt.h"
#include "proxy_test_support.h"
#include "tp/proxy/proxymanager.h"
#include "tp/proxy/tunneltransport.h"
#include "tp/proxy/viaproxyconnector.h"
#include "tp_socket_test_support.h"
#include "tp_test_support.h"
#include "tp_transport_test_support.h"
#include "tp/net/tpmgr.h"

namespace {

using namespace proxytest;
using tptest::RecordingConnectSink;
using tptest::RecordingTransportSink;

class FixedSource : public IProxySource {
public:
    explicit FixedSource(std::string pac, std::string user = {}, std::string password = {})
        : m_pac(std::move(pac)), m_user(std::move(user)), m_password(std::move(password)) {}
    Answer Find(const std::string&, uint16_t, std::vector<ProxyCandidate>& out) override {
        out = ParsePacResult(m_pac);
        for (ProxyCandidate& candidate : out) {  // configured, as the environment's are
            candidate.user = m_user;
            candidate.password = m_password;
        }
        return out.empty() ? kNone : kReady;
    }
    bool Bypasses(const std::string&, uint16_t) const override { return false; }
    const char* Name() const override { return "fixed"; }

private:
    std::string m_pac, m_user, m_password;
};

// Gives fixed credentials to every prompt and counts the prompts.
class GivingPrompt : public IHttpCredentialPrompt {
public:
    Answer GetAuthInfo(const std::string& challenge, CProxyInfo* record,
                       IHttpCredentialObserver*) override {
        ++asked;
        lastChallenge = challenge;
        record->m_userName = "alice";
        record->m_password = "s3cret";
        return kGiven;
    }
    void Cancel(IHttpCredentialObserver*) override {}
    int asked = 0;
    std::string lastChallenge;
};

// An HTTP proxy: reads the CONNECT head, lets `answer` decide (empty: grant with `grant` and
// relay).
std::function<void(int)> ConnectProxy(
    Heard& heard, uint16_t targetPort, std::function<std::string(const std::string&)> answer,
    std::string grant = "HTTP/1.1 200 Connection established\r\n\r\n") {
    return [&heard, targetPort, answer, grant](int fd) {
        std::string head;
        if (!ReadHead(fd, head)) {
            return;
        }
        heard.Add(head);
        const std::string reply = answer ? answer(head) : std::string();
        if (!reply.empty()) {
            SendAll(fd, reply);
            return;
        }
        const int target = ConnectLoopback(targetPort);
        std::string greeting;
        ReadN(target, greeting, 6);  // "HELLO\n" comes in the same write as the grant
        SendAll(fd, grant + greeting);
        Relay(fd, target);
        ::close(target);
    };
}

// A SOCKS proxy (4a or 5) that answers in one-byte pieces and appends the target's greeting to
// the grant.
std::function<void(int)> SocksProxy(Heard& heard, uint16_t targetPort) {
    return [&heard, targetPort](int fd) {
        std::string first;
        if (!ReadN(fd, first, 1)) {
            return;
        }
        auto dribble = [fd](const std::string& bytes) {
            for (char c : bytes) {
                SendAll(fd, std::string(1, c));
            }
        };
        std::string request;
        if (first[0] == 5) {
            std::string rest;
            ReadN(fd, rest, 2);
            dribble(std::string("\x05\x00", 2));
            ReadN(fd, request, 5);  // VER CMD RSV ATYP LEN-or-first-address-byte
            const size_t more = request[3] == 3 ? static_cast<uint8_t>(request[4]) + 2 : 5;
            ReadN(fd, request, request.size() + more);
        } else {
            request = first;
            // VN CD PORT IP, then the user id and (4a) the name, each ending in a 0 byte.
            while (request.size() < 9 ||
                   std::count(request.begin() + 8, request.end(), '\0') < 2) {
                if (!ReadN(fd, request, request.size() + 1)) {
                    return;
                }
            }
        }
        heard.Add(request);
        const int target = ConnectLoopback(targetPort);
        std::string greeting;
        ReadN(target, greeting, 6);
        if (first[0] == 5) {
            dribble(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10) + greeting);
        } else {
            dribble(std::string("\x00\x5a\x00\x50\x7f\x00\x00\x01", 8) + greeting);
        }
        Relay(fd, target);
        ::close(target);
    };
}

class ProxyTunnel : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        ASSERT_EQ(CTcpConnectorViaProxy::Register(), QV_OK);
    }
    void TearDown() override {
        SetHttpCredentialPrompt(nullptr);
        CProxyManager::Instance()->SetSources({});
        TpNetworkTest::TearDown();
    }
    void UseSources(std::vector<std::string> pacAnswers) {
        std::vector<std::unique_ptr<IProxySource>> sources;
        for (auto& answer : pacAnswers) {
            sources.push_back(std::make_unique<FixedSource>(answer));
        }
        CProxyManager::Instance()->SetSources(std::move(sources));
    }
    // Connects with a connector of `type` to `peer`; waits for the outcome.
    void Connect(uint32_t type, const CInetAddress& peer) {
        ASSERT_EQ(OnNetwork([&] {
                      IConnector* made = nullptr;
                      QvResult rv = CTPMgr::Instance()->CreateBaseConnector(type, made, 0);
                      if (rv != QV_OK) {
                          return rv;
                      }
                      connector = CQvRefPtr<IConnector>::Adopt(made);
                      return connector->AsyncConnect(&connectSink, peer, nullptr,
                                                     CStringWrapper(), nullptr);
                  }),
                  QV_OK);
        ASSERT_TRUE(connectSink.WaitFor(1));
    }
    // Opens the tunnel, checks the greeting that came with the grant, and a round trip.
    void ExpectBytesBothWays() {
        ITransport* tunnel = connectSink.At(0).transport;
        ASSERT_NE(tunnel, nullptr);
        ASSERT_EQ(OnNetwork([&] { return tunnel->Open(data.get()); }), QV_OK);
        ASSERT_TRUE(data->WaitForBytes(6));
        EXPECT_EQ(data->Received(), "HELLO\n");
        ASSERT_EQ(OnNetwork([&] {
                      std::string ping = "ping";
                      CDataPackage package(4, ping.data(), CDataPackage::DONT_DELETE, 4);
                      return tunnel->SendData(package);
                  }),
                  QV_OK);
        ASSERT_TRUE(data->WaitForBytes(15));
        EXPECT_EQ(data->Received(), "HELLO\necho:ping");
    }
    CInetAddress Named(uint16_t port) {
        CInetAddress address;
        address.SetUnresolved("a.example", port);
        return address;
    }
    void ReleaseAll() {
        OnNetwork([&] {
            for (size_t i = 0; i < connectSink.Count(); ++i) {
                if (connectSink.At(i).transport != nullptr) {
                    connectSink.At(i).transport->Disconnect(QV_OK);
                }
            }
            connectSink.Clear();
            connector = nullptr;
            return QV_OK;
        });
        tptest::DrainDeferred({network});
    }

    StandIn target{GreetAndEcho()};
    Heard heard;
    RecordingConnectSink connectSink;
    std::unique_ptr<RecordingTransportSink> data = std::make_unique<RecordingTransportSink>();
    CQvRefPtr<IConnector> connector;
};

TEST_F(ProxyTunnel, ConnectTunnelLeadsToTheTargetAndKeepsBytesThatCameWithTheGrant) {
    StandIn proxy(ConnectProxy(heard, target.Port(), nullptr));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_EQ(connectSink.At(0).result, QV_OK);
    ExpectBytesBothWays();

    const std::string where = "a.example:" + std::to_string(target.Port());
    ASSERT_EQ(heard.All().size(), 1u);
    EXPECT_EQ(heard.All()[0].rfind("CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n", 0),
              0u)
        << heard.All()[0];
    CInetAddress peer;
    OnNetwork([&] { return connectSink.At(0).transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer); });
    EXPECT_EQ(std::string(peer.GetHostName().c_str()), "a.example");
    EXPECT_EQ(peer.GetPort(), target.Port());
    ReleaseAll();
}

TEST_F(ProxyTunnel, SocksRepliesInPiecesAndTheTargetGoesByName) {
    struct Case {
        const char* pac;
        std::string requestStart;  // what the proxy must have been asked for
    } cases[] = {
        {"SOCKS5", std::string("\x05\x01\x00\x03\x09" "a.example", 14)},
        {"SOCKS4", std::string("\x04\x01", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pac);
        Heard socksHeard;
        StandIn proxy(SocksProxy(socksHeard, target.Port()));
        UseSources({std::string(c.pac) + " 127.0.0.1:" + std::to_string(proxy.Port())});
        Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
        EXPECT_EQ(connectSink.At(0).result, QV_OK);
        ExpectBytesBothWays();
        ASSERT_EQ(socksHeard.All().size(), 1u);
        const std::string request = socksHeard.All()[0];
        EXPECT_EQ(request.rfind(c.requestStart, 0), 0u);
        if (request[0] == 4) {
            // 4a: address 0.0.0.1, user id "mwp", then the name; never 0.0.0.0.
            EXPECT_EQ(request.substr(4), std::string("\0\0\0\1mwp\0a.example\0", 18));
        }
        ReleaseAll();
        data = std::make_unique<RecordingTransportSink>();
    }
}

TEST_F(ProxyTunnel, ServerErrorOfTheProxyEndsTheSearchWithoutFailover) {
    StandIn failing(ConnectProxy(heard, target.Port(), [](const std::string&) {
        return std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    }));
    Heard secondHeard;
    StandIn second(ConnectProxy(secondHeard, target.Port(), nullptr));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(failing.Port()) + "; PROXY 127.0.0.1:" +
                std::to_string(second.Port())});
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_EQ(connectSink.At(0).result, QV_ERROR_NETWORK_PROXY_SERVER_UNAVAILABLE);
    EXPECT_EQ(second.Accepted(), 0);
    ReleaseAll();
}

TEST_F(ProxyTunnel, RefusedProxyIsReportedAndTheNextSourceServes) {
    StandIn proxy(ConnectProxy(heard, target.Port(), nullptr));
    const uint16_t refused = tptest::UnusedTcpPort();
    UseSources({"PROXY 127.0.0.1:" + std::to_string(refused),
                "PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_EQ(connectSink.At(0).result, QV_OK);
    ExpectBytesBothWays();
    ReleaseAll();

    // The record stays with the proxy that worked for this destination.
    CProxyInfo* record = nullptr;
    ASSERT_EQ(CProxyManager::Instance()->GetProxyInfo("a.example", target.Port(), record), 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetPort(), proxy.Port());
    record->ReleaseReference();
}

TEST_F(ProxyTunnel, EveryProxyRefusedFailsOnceAndBounded) {
    const uint16_t refused = tptest::UnusedTcpPort();
    UseSources({"PROXY 127.0.0.1:" + std::to_string(refused) + "; SOCKS 127.0.0.1:" +
                std::to_string(refused)});
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_NE(connectSink.At(0).result, QV_OK);
    ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
    EXPECT_EQ(connectSink.Count(), 1u);
    ReleaseAll();
}

TEST_F(ProxyTunnel, ProxyChallengeIsAnsweredWithBasicThenDigest) {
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
TEST_F(ProxyTunnel, TypedCredentialsAreReusedOnlyInTheirRealmAndScheme) {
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
TEST_F(ProxyTunnel, ASecondTunnelChallengedForAnotherRealmIsAskedAgain) {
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

TEST_F(ProxyTunnel, TypedNameWithALineBreakNeverReachesTheProxysHead) {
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

TEST_F(ProxyTunnel, CredentialsGoOnlyToTheProxyThatAskedForThem) {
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

TEST_F(ProxyTunnel, ConfiguredCredentialsGoWithTheFirstRequest) {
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
TEST_F(ProxyTunnel, EachProxyAttemptHasItsOwnChallengeLimit) {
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

TEST_F(ProxyTunnel, ChallengeWhileThePromptIsOpenWaitsAndAClosedAttemptIgnoresTheAnswer) {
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

TEST_F(ProxyTunnel, AnOpenCredentialDialogLeavesTheNetworkThreadServing) {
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

TEST_F(ProxyTunnel, AnswerHeadsWithBareLineFeedsAreRead) {
    // RFC 9112 2.2: a lone LF ends a line as well; the challenge and the grant both count.
    GivingPrompt prompt;
    SetHttpCredentialPrompt(&prompt);
    StandIn proxy(ConnectProxy(
        heard, target.Port(),
        [](const std::string& head) {
            if (head.find("Proxy-Authorization:") == std::string::npos) {
                return std::string(
                    "HTTP/1.1 407 Proxy Authentication Required\n"
                    "Proxy-Authenticate: Basic realm=\"corp\"\n\n");
            }
            return std::string();
        },
        "HTTP/1.0 200 Connection established\nProxy-Agent: x\r\n\n"));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_EQ(connectSink.At(0).result, QV_OK);
    ExpectBytesBothWays();  // the greeting after the grant's head is the target's, intact
    EXPECT_EQ(prompt.asked, 1);
    ReleaseAll();
}

TEST_F(ProxyTunnel, SocksRefusalIsReportedAsASocketFailure) {
    StandIn refusing([](int fd) {
        std::string greeting;
        if (ReadN(fd, greeting, 3)) {
            SendAll(fd, std::string("\x05\xff", 2));  // no acceptable method
        }
    });
    UseSources({"SOCKS5 127.0.0.1:" + std::to_string(refusing.Port())});
    Connect(TP_CONNECTION_TCP_VIA_PROXY, Named(target.Port()));
    EXPECT_EQ(connectSink.At(0).result, QV_ERROR_NETWORK_SOCKET_ERROR);
    ReleaseAll();
}

TEST_F(ProxyTunnel, FallbackGoesDirectForLoopbackAndNeverAsksTheProxy) {
    StandIn proxy(ConnectProxy(heard, target.Port(), nullptr));
    UseSources({"PROXY 127.0.0.1:" + std::to_string(proxy.Port())});
    CInetAddress loopback;
    loopback.Set("127.0.0.1", target.Port());
    Connect(TP_CONNECTION_TCP_FALLBACK, loopback);
    EXPECT_EQ(connectSink.At(0).result, QV_OK);
    ExpectBytesBothWays();
    EXPECT_EQ(proxy.Accepted(), 0);
    ReleaseAll();
}

}  // namespace

namespace {

// A transport that only records what is sent; the test plays its events.
class FakeInner : public ITransport, public CReferenceControlT<CMutexWrapper> {
public:
    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    QvResult Open(ITransportSink* sink) override {
        m_sink = sink;
        return QV_OK;
    }
    ITransportSink* GetSink() override { return m_sink; }
    QvResult SendData(CDataPackage&) override { return QV_OK; }
    QvResult SendDataByUDP(CDataPackage&, void*, int32_t) override { return QV_OK; }
    QvResult SetOption(uint32_t, void*) override { return QV_OK; }
    QvResult GetOption(uint32_t, void*) override { return QV_ERROR_NOT_IMPLEMENTED; }
    QvResult Disconnect(QvResult) override { return QV_OK; }
    void Deliver(const std::string& bytes) {
        std::string copy = bytes;
        CDataPackage data(static_cast<uint32_t>(copy.size()), copy.data(),
                          CDataPackage::DONT_DELETE, static_cast<uint32_t>(copy.size()));
        m_sink->OnReceive(data, this);
    }
    ITransportSink* m_sink = nullptr;
};

TEST_F(ProxyTunnel, BytesAndTheEndThatComeBeforeOpenReachTheUserInOrder) {
    // Regression: bytes the reactor read between the grant and the user's Open were dropped.
    RecordingTransportSink user;
    CQvRefPtr<FakeInner> inner(new FakeInner);
    CQvRefPtr<CTunnelTransport> tunnel;
    ASSERT_EQ(OnNetwork([&] {
                  tunnel = CQvRefPtr<CTunnelTransport>(
                      new CTunnelTransport(inner.Get(), Named(1), "HEL"));
                  inner->Open(tunnel.Get());
                  inner->Deliver("LO");
                  inner->Deliver("\n");
                  tunnel->OnDisconnect(QV_ERROR_NETWORK_SOCKET_ERROR, inner.Get());
                  return tunnel->Open(&user);
              }),
              QV_OK);
    ASSERT_TRUE(user.WaitForDisconnects(1));
    EXPECT_EQ(user.Received(), "HELLO\n");
    EXPECT_EQ(user.Trace(), "RD");
    EXPECT_EQ(user.Reasons()[0], QV_ERROR_NETWORK_SOCKET_ERROR);
    OnNetwork([&] {
        tunnel = nullptr;
        return QV_OK;
    });
}

}  // namespace

// The tunnel's transport and the connector through a proxy belong to the network thread that
// first drives them: a call from another thread is a bug of the caller and aborts in tests.
TEST(ProxyOwnerThreadDeathTest, CallsFromAnotherThreadAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CInetAddress target;
            CTunnelTransport tunnel(nullptr, target, "");
            tunnel.SetOption(TP_OPT_TRANSPORT_PEER_ADDR, &target);  // binds this thread
            std::thread([&] { tunnel.SetOption(TP_OPT_TRANSPORT_PEER_ADDR, &target); }).join();
        },
        "CTunnelTransport::SetOption called on thread");
    EXPECT_DEATH(
        {
            CQvRefPtr<CTcpConnectorViaProxy> connector(new CTcpConnectorViaProxy(nullptr));
            const CInetAddress peer;
            connector->AsyncConnect(nullptr, peer, nullptr, CStringWrapper(), nullptr);
            std::thread([&] {
                connector->AsyncConnect(nullptr, peer, nullptr, CStringWrapper(), nullptr);
            }).join();
        },
        "CTcpConnectorViaProxy::AsyncConnect called on thread");
}
