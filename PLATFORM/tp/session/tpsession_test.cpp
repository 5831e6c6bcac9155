// Sessions made by the TP manager over real sockets on 127.0.0.1: types 0x10001 and 0x40002
// complete their handshake and carry messages; a plain TCP peer captures what a session puts
// on the wire and answers by hand.
#include "tp/session/tpsession.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PLATFORM/tp/session/testing/session_test_support.h"
#include "tp/session/tppdu.h"
#include "tp/session/tpudp.h"
#include "PLATFORM/tp/net/testing/tp_address_test_support.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "PLATFORM/tp/net/testing/tp_transport_test_support.h"
#include "tp/net/tpmgr.h"

namespace tpsession {
namespace {

using tptest::RecordingConnectSink;
using tptest::RecordingTransportSink;

uint16_t UnusedUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = tptest::Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class TpSessionNetTest : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        tpmgr = CTPMgr::Instance();
        ASSERT_EQ(RegisterTPSessions(), QV_OK);
    }
    // Listens with `listenType` and connects with `connectType` to it; `text` is the
    // connection text.
    void Start(uint32_t listenType, uint32_t connectType, uint16_t port, const char* text) {
        ASSERT_EQ(OnNetwork([&] {
                      IAcceptor* a = nullptr;
                      EXPECT_EQ(tpmgr->Listen(listenType, a, 0, 0), QV_OK);
                      acceptor = CQvRefPtr<IAcceptor>::Adopt(a);
                      EXPECT_EQ(acceptor->StartListen(&acceptSink, tptest::InetLoopback(port)),
                                QV_OK);
                      IConnector* c = nullptr;
                      EXPECT_EQ(tpmgr->CreateConnector(connectType, c, 0), QV_OK);
                      connector = CQvRefPtr<IConnector>::Adopt(c);
                      return connector->AsyncConnect(&connectSink, tptest::InetLoopback(port),
                                                     nullptr, CStringWrapper(text), nullptr);
                  }),
                  QV_OK);
    }
    // Two TCP sessions connected to each other, the client's end heard by clientSink and the
    // server's by serverSink (connectSink.At(0) and acceptSink.At(0)).
    void ConnectTcpSessions(const char* text) {
        connectSink.onIndication = [&](QvResult result, ITransport* t) {
            if (result == QV_OK) {
                t->Open(&clientSink);
            }
        };
        acceptSink.onIndication = [&](QvResult, ITransport* t) { t->Open(&serverSink); };
        Start(TP_CONNECTION_TP_OVER_TCP, TP_CONNECTION_TP_OVER_TCP, tptest::UnusedTcpPort(), text);
        ASSERT_TRUE(connectSink.WaitFor(1));
        ASSERT_TRUE(acceptSink.WaitFor(1));
        ASSERT_EQ(connectSink.At(0).result, QV_OK);
    }
    void Stop() {
        OnNetwork([&] {
            for (size_t i = 0; i < connectSink.Count(); ++i) {
                if (connectSink.At(i).transport != nullptr) {
                    connectSink.At(i).transport->Disconnect(QV_OK);
                }
            }
            for (size_t i = 0; i < acceptSink.Count(); ++i) {
                acceptSink.At(i).transport->Disconnect(QV_OK);
            }
            acceptor->StopListen(QV_OK);
            acceptor = CQvRefPtr<IAcceptor>();
            connector = CQvRefPtr<IConnector>();
            connectSink.Clear();
            acceptSink.Clear();
            return QV_OK;
        });
        tptest::DrainDeferred({network}, 5);
    }
    QvResult SendFrom(ITransport* transport, const std::string& bytes, intptr_t mode = -1) {
        return OnNetwork([&] {
            std::string copy = bytes;
            CDataPackage package(static_cast<uint32_t>(copy.size()), copy.data(), 0,
                                 static_cast<uint32_t>(copy.size()));
            return mode < 0 ? transport->SendData(package)
                            : transport->SendDataByUDP(package, reinterpret_cast<void*>(mode), 0);
        });
    }

    CTPMgr* tpmgr = nullptr;
    CQvRefPtr<IAcceptor> acceptor;
    CQvRefPtr<IConnector> connector;
    RecordingConnectSink connectSink;
    RecordingConnectSink acceptSink;
    RecordingTransportSink clientSink;
    RecordingTransportSink serverSink;
};

TEST_F(TpSessionNetTest, TcpSessionsShakeHandsAndCarryMessages) {
    ConnectTcpSessions("hello");
    ASSERT_FALSE(HasFatalFailure());
    ITransport* client = connectSink.At(0).transport;
    ITransport* server = acceptSink.At(0).transport;
    OnNetwork([&] {
        uint32_t type = 0;
        EXPECT_EQ(server->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &type), QV_OK);
        EXPECT_EQ(type, TP_CONNECTION_TP_OVER_TCP);
        CStringWrapper text;
        EXPECT_EQ(server->GetOption(TP_OPT_MULTICAST_ID, &text), QV_OK);
        EXPECT_EQ(text.str(), "hello");
        return QV_OK;
    });
    const std::string big(300000, 'B');
    EXPECT_EQ(SendFrom(client, "ping"), QV_OK);
    EXPECT_EQ(SendFrom(client, big), QV_OK);
    EXPECT_EQ(SendFrom(server, "pong"), QV_OK);
    ASSERT_TRUE(serverSink.WaitForBytes(4 + big.size()));
    ASSERT_TRUE(clientSink.WaitForBytes(4));
    EXPECT_EQ(serverSink.Received(), "ping" + big);
    EXPECT_EQ(clientSink.Received(), "pong");
    // The user's disconnect reaches the peer's user with its reason.
    OnNetwork([&] { return client->Disconnect(55); });
    ASSERT_TRUE(serverSink.WaitForDisconnects(1));
    EXPECT_EQ(serverSink.Reasons(), std::vector<QvResult>{55});
    Stop();
}

TEST_F(TpSessionNetTest, BulkMessagesMeetFullBuffersAndArriveWholeInOrderBeforeTheClose) {
    // The client sends on every OnSend until its socket is full, in sizes that cut the 64 KiB
    // receive reads anywhere; the server's user hears each message once, whole and in order,
    // and then the client's disconnect.
    std::vector<size_t> sizes;
    std::mt19937 random(3);
    size_t total = 0;
    for (int i = 0; i < 160; ++i) {
        const size_t size = i % 16 == 0 ? 65536 + i : 1 + random() % 150000;
        sizes.push_back(size);
        total += size;
    }
    std::string expected;
    for (size_t i = 0; i < sizes.size(); ++i) {
        expected.append(sizes[i], static_cast<char>('a' + i % 26));
    }
    size_t next = 0;
    auto pump = [&](ITransport* t) {
        while (next < sizes.size()) {
            std::string bytes(sizes[next], static_cast<char>('a' + next % 26));
            CDataPackage package(static_cast<uint32_t>(bytes.size()), bytes.data(), 0,
                                 static_cast<uint32_t>(bytes.size()));
            const QvResult rv = t->SendData(package);
            if (rv == QV_ERROR_PARTIAL_DATA) {
                return;  // OnSend follows
            }
            ASSERT_EQ(rv, QV_OK);
            ++next;
        }
    };
    clientSink.onSend = pump;
    ConnectTcpSessions("bulk");
    ASSERT_FALSE(HasFatalFailure());
    ITransport* client = connectSink.At(0).transport;
    OnNetwork([&] {
        pump(client);
        return QV_OK;
    });
    ASSERT_TRUE(serverSink.WaitForBytes(total, std::chrono::seconds(60)));
    OnNetwork([&] { return client->Disconnect(77); });
    ASSERT_TRUE(serverSink.WaitForDisconnects(1));
    EXPECT_GT(clientSink.Sends(), 0);  // the socket was full at least once
    EXPECT_TRUE(serverSink.Received() == expected);
    EXPECT_EQ(serverSink.Trace(), std::string(sizes.size(), 'R') + "D");
    EXPECT_EQ(serverSink.Reasons(), std::vector<QvResult>{77});
    Stop();
}

TEST_F(TpSessionNetTest, CapturingPeerSeesTheFramesAndAnInvalidTypeEndsTheSession) {
    RecordingTransportSink capture;
    ITransport* peer = nullptr;
    acceptSink.onIndication = [&](QvResult, ITransport* t) {
        peer = t;
        t->Open(&capture);
    };
    // The plain peer answers the connection request by hand.
    capture.onReceive = [&](ITransport* t) {
        static const char response[] = {1, 0, 0, 0, 0};
        if (capture.Received().size() == 7) {  // 00 05 "hello"
            CDataPackage package(5, const_cast<char*>(response), CDataPackage::DONT_DELETE, 5);
            t->SendData(package);
        }
    };
    connectSink.onIndication = [&](QvResult result, ITransport* t) {
        if (result == QV_OK) {
            t->Open(&clientSink);
        }
    };
    Start(TP_CONNECTION_TCP, TP_CONNECTION_TP_OVER_TCP, tptest::UnusedTcpPort(), "hello");
    ASSERT_TRUE(connectSink.WaitFor(1));
    ASSERT_EQ(connectSink.At(0).result, QV_OK);
    ITransport* client = connectSink.At(0).transport;
    for (size_t length : {255, 256, 300}) {
        EXPECT_EQ(SendFrom(client, std::string(length, 'x')), QV_OK);
    }
    ASSERT_TRUE(capture.WaitForBytes(7 + 257 + 261 + 305));
    const std::string wire = capture.Received();
    EXPECT_EQ(wire.substr(0, 7), std::string("\x00\x05hello", 7));
    EXPECT_EQ(wire.substr(7, 2), "\x04\xff");
    EXPECT_EQ(wire.substr(7 + 257, 5), std::string("\x05\x00\x01\x00\x00", 5));
    EXPECT_EQ(wire.substr(7 + 257 + 261, 5), std::string("\x05\x2c\x01\x00\x00", 5));
    EXPECT_EQ(wire.size(), 7u + 257 + 261 + 305);

    EXPECT_EQ(SendFrom(peer, "\xC8"), QV_OK);
    ASSERT_TRUE(clientSink.WaitForDisconnects(1));
    EXPECT_EQ(clientSink.Reasons(), std::vector<QvResult>{QV_ERROR_NOT_AVAILABLE});
    Stop();
}

TEST_F(TpSessionNetTest, UdpSessionsDeliverSequencedMessagesOnceWholeAndInOrder) {
    connectSink.onIndication = [&](QvResult result, ITransport* t) {
        if (result == QV_OK) {
            t->Open(&clientSink);
        }
    };
    acceptSink.onIndication = [&](QvResult, ITransport* t) { t->Open(&serverSink); };
    Start(TP_CONNECTION_TP_OVER_UDP, TP_CONNECTION_TP_OVER_UDP, UnusedUdpPort(), "udp");
    ASSERT_TRUE(connectSink.WaitFor(1));
    ASSERT_TRUE(acceptSink.WaitFor(1));
    ASSERT_EQ(connectSink.At(0).result, QV_OK);
    ITransport* client = connectSink.At(0).transport;
    std::string expected;
    for (size_t length : {1, 1456, 1457, 100000}) {
        std::string message(length, static_cast<char>('a' + length % 26));
        EXPECT_EQ(SendFrom(client, message, kUdpModeSequenced), QV_OK) << length;
        expected += message;
    }
    ASSERT_TRUE(serverSink.WaitForBytes(expected.size()));
    EXPECT_EQ(serverSink.Received(), expected);
    EXPECT_EQ(serverSink.Trace(), "RRRR");  // four deliveries, one per message
    Stop();
}

// A plain acceptor that remembers where it was asked to listen.
class FakeBaseAcceptor : public IAcceptor, public CReferenceControlT<CMutexWrapper> {
public:
    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 0; }
    QvResult StartListen(IAcceptorConnectorSink*, const CInetAddress& local) override {
        address = local;
        return QV_OK;
    }
    QvResult StopListen(QvResult) override { return QV_OK; }
    CInetAddress address;
};

TEST(TpSessionAcceptorTest, UdpListenerTakesLoopbackForTheAnyAddress) {
    for (bool all : {false, true}) {
        const CQvRefPtr<FakeBaseAcceptor> base(new FakeBaseAcceptor);
        const CQvRefPtr<CTPAcceptor> acceptor(
            new CTPAcceptor(TP_CONNECTION_TP_OVER_UDP, base.Get()));
        if (all) {
            acceptor->AllowAllInterfaces();
        }
        RecordingConnectSink sink;
        CInetAddress any;
        any.Set("0.0.0.0", 4000);
        ASSERT_EQ(acceptor->StartListen(&sink, any), QV_OK);
        EXPECT_EQ(base->address.GetIpAddr(), all ? 0u : htonl(INADDR_LOOPBACK));
        EXPECT_EQ(base->address.GetPort(), 4000);
    }
}

TEST(TpSessionAcceptorTest, SessionsPerAcceptorAreCapped) {
    test::VirtualClock clock;
    std::vector<test::FakeTransport> transports(kMaxSessionsPerAcceptor + 1);
    const CQvRefPtr<FakeBaseAcceptor> base(new FakeBaseAcceptor);
    const CQvRefPtr<CTPAcceptor> acceptor(
        new CTPAcceptor(TP_CONNECTION_TP_OVER_UDP, base.Get(), &clock));
    RecordingConnectSink sink;
    ASSERT_EQ(acceptor->StartListen(&sink, tptest::InetLoopback(4000)), QV_OK);
    for (test::FakeTransport& transport : transports) {
        acceptor->OnConnectIndication(QV_OK, &transport, base.Get());
    }
    EXPECT_EQ(acceptor->SessionCountForTesting(), kMaxSessionsPerAcceptor);
    EXPECT_EQ(transports.back().sink, nullptr);  // refused: never opened
    EXPECT_EQ(transports.back().disconnects, std::vector<QvResult>{QV_OK});
    // Handshakes that never come free their places.
    clock.Advance(60000);
    EXPECT_EQ(acceptor->SessionCountForTesting(), 0u);
    acceptor->OnConnectIndication(QV_OK, &transports.back(), base.Get());
    EXPECT_EQ(acceptor->SessionCountForTesting(), 1u);
    clock.Advance(60000);
    acceptor->StopListen(QV_OK);
}

}  // namespace
}  // namespace tpsession
