// Tunnels through stand-in proxies on 127.0.0.1: the HTTP CONNECT and SOCKS 4a/5 handshakes, the
// target's bytes that come with the grant, failures and the move to the next candidate, answer
// heads with bare line feeds, and type 33 going direct for loopback (the credential challenges are
// in proxytunnel_credentials_test.cpp).
#include "PLATFORM/tp/proxy/testing/proxy_tunnel_fixture.h"

namespace {

using namespace proxytest;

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
    CQvRefPtr<CProxyInfo> record;
    ASSERT_EQ(CProxyManager::Instance()->GetProxyInfo("a.example", target.Port(),
                                                      tptest::Adopting(record)),
              0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetPort(), proxy.Port());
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
