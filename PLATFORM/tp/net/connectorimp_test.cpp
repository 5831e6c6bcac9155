// Connectors and acceptors over IPv4 and IPv6 loopback: hand-over, failures, names that do not
// resolve, and the fallback's candidates.
#include "tp/net/connectorimp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "tp/net/acceptimp.h"
#include "tp/net/dnsmanager.h"
#include "PLATFORM/tp/net/testing/tp_address_test_support.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "PLATFORM/tp/net/testing/tp_transport_test_support.h"
#include "tp/net/tpmgr.h"

namespace {

using tptest::InetLoopback;
using tptest::RecordingConnectSink;
using tptest::RecordingTransportSink;
using tptest::RunOn;
using tptest::TpTest;

int FakeResolve(const char* host, std::vector<uint32_t>& addresses) {
    if (std::string(host) == "loopback.example") {
        addresses.push_back(inet_addr("127.0.0.1"));
        return 0;
    }
    return CDnsManager::kWsaHostNotFound;
}

class TpConnector : public TpTest {
protected:
    void SetUp() override {
        TpTest::SetUp();
        CDnsManager::SetResolveFunctionForTesting(&FakeResolve);
        manager = CThreadManager::Instance();
        ASSERT_NE(manager, nullptr);
        network = manager->GetDefaultNetworkThread();
    }
    void TearDown() override {
        tptest::DrainDeferred(AllThreads());
        TpTest::TearDown();
        CDnsManager::SetResolveFunctionForTesting(nullptr);
    }
    QvResult OnNetwork(std::function<QvResult()> fn) { return RunOn(network, std::move(fn)); }
    std::vector<CThreadWrapper*> AllThreads() {
        std::vector<CThreadWrapper*> threads;
        manager->GetNetworkThreads(threads);
        if (task != nullptr) {
            threads.push_back(task);
        }
        return threads;
    }

    // A TCP connector of type 1 made and used on the network thread.
    CQvRefPtr<CConnectorWrapper> MakeWrapper() {
        CQvRefPtr<CConnectorWrapper> wrapper;
        OnNetwork([&] {
            wrapper.Reset(new CConnectorWrapper);
            return wrapper->Initialize(TP_CONNECTION_TCP);
        });
        return wrapper;
    }
    // Lets `object` go on the network thread.
    template <class T>
    void Release(CQvRefPtr<T>& object) {
        OnNetwork([&] {
            object.Reset();
            return QV_OK;
        });
    }

    CThreadManager* manager = nullptr;
    CThreadWrapper* network = nullptr;
    CThreadWrapper* task = nullptr;  // made by the tests that need one
};

TEST_F(TpConnector, RefusedConnectEndsInTheFailureIndicationOnALaterTurn) {
    CQvRefPtr<CConnectorWrapper> wrapper = MakeWrapper();
    ASSERT_NE(wrapper, nullptr);
    RecordingConnectSink sink;
    const CInetAddress peer = InetLoopback(tptest::UnusedTcpPort());
    ASSERT_EQ(OnNetwork([&] {
                  const CStringWrapper noId;
                  const QvResult rv = wrapper->AsyncConnect(&sink, peer, nullptr, noId, nullptr);
                  EXPECT_EQ(sink.Count(), 0u);  // never from inside the call
                  return rv;
              }),
              QV_OK);
    sink.WaitFor(1);
    EXPECT_EQ(sink.At(0).result, QV_ERROR_NETWORK_SOCKET_ERROR);
    EXPECT_EQ(sink.At(0).transport, nullptr);
    EXPECT_EQ(sink.At(0).maker, wrapper.Get());
    EXPECT_EQ(sink.At(0).threadId, network->GetId());
    EXPECT_TRUE(log.Contains("errorCode=10061"));
    Release(wrapper);
}

TEST_F(TpConnector, LoopbackConnectHandsTheTransportOverAndItCarriesBytes) {
    tptest::Listener listener;
    CQvRefPtr<CConnectorWrapper> wrapper = MakeWrapper();
    RecordingConnectSink sink;
    RecordingTransportSink transportSink;
    sink.onIndication = [&](QvResult result, ITransport* transport) {
        if (result == QV_OK) {
            EXPECT_EQ(transport->Open(&transportSink), QV_OK);
        }
    };
    // The peer given by name resolves through the resolver first.
    CInetAddress peer;
    peer.SetUnresolved("loopback.example", listener.port);
    ASSERT_EQ(OnNetwork([&] {
                  return wrapper->AsyncConnect(&sink, peer, nullptr, CStringWrapper(), nullptr);
              }),
              QV_OK);
    sink.WaitFor(1);
    ASSERT_EQ(sink.At(0).result, QV_OK);
    ITransport* transport = sink.At(0).transport;
    ASSERT_NE(transport, nullptr);
    int server = -1;
    while (server < 0) {
        server = accept(listener.fd, nullptr, nullptr);
    }
    ASSERT_EQ(send(server, "hello", 5, 0), 5);
    transportSink.WaitForBytes(5);
    EXPECT_EQ(transportSink.Received(), "hello");
    ASSERT_EQ(OnNetwork([&] {
                  CDataPackage reply(3, const_cast<char*>("bye"), CDataPackage::DONT_DELETE, 3);
                  return transport->SendData(reply);
              }),
              QV_OK);
    char buffer[3];
    ASSERT_TRUE(tptest::ReadExactly(server, buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "bye");
    ::close(server);
    transportSink.WaitForDisconnects(1);
    EXPECT_EQ(transportSink.Reasons().at(0), QV_ERROR_NETWORK_SOCKET_ERROR);
    EXPECT_TRUE(log.Contains("2 CTcpConnector::Connect, resolved ip=127.0.0.1"));
    OnNetwork([&] {
        sink.Clear();
        return QV_OK;
    });
    Release(wrapper);
}

// What a socket option reads back on `fd` (SOL_SOCKET unless `level` says otherwise).
int SocketOption(int fd, int name, int level = SOL_SOCKET) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0) << name;
    return value;
}

// An accepted connection is set up by the accept itself and by its listener: non-blocking and
// closed on exec from the start, with the buffer sizes and no-delay of every TCP transport,
// which the listener set once for all of them.
TEST_F(TpConnector, AcceptedSocketsStartNonBlockingWithEveryTransportsOptions) {
    const uint16_t port = tptest::UnusedTcpPort();
    CQvRefPtr<CTcpAcceptor> acceptor;  // made, used and let go on the network thread
    RecordingConnectSink acceptSink;
    RecordingTransportSink serverSink;
    acceptSink.onIndication = [&](QvResult, ITransport* transport) {
        EXPECT_EQ(transport->Open(&serverSink), QV_OK);
    };
    ASSERT_EQ(OnNetwork([&] {
                  acceptor.Reset(new CTcpAcceptor);
                  return acceptor->StartListen(&acceptSink, tptest::InetLoopback(port));
              }),
              QV_OK);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(acceptSink.WaitFor(1));
    ASSERT_EQ(acceptSink.At(0).result, QV_OK);
    // What the system makes of a 65535-byte buffer on a socket of this machine.
    const int plain = socket(AF_INET, SOCK_STREAM, 0);
    const int size = 65535;
    ASSERT_EQ(setsockopt(plain, SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
    ASSERT_EQ(setsockopt(plain, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    const int rcvbuf = SocketOption(plain, SO_RCVBUF);
    const int sndbuf = SocketOption(plain, SO_SNDBUF);
    ::close(plain);
    ITransport* server = acceptSink.At(0).transport;
    ASSERT_EQ(OnNetwork([&] {
                  OS_HANDLE fd = OS_INVALID_HANDLE;
                  EXPECT_EQ(server->GetOption(TP_OPT_TRANSPORT_FD, &fd), QV_OK);
                  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
                  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
                  EXPECT_EQ(SocketOption(fd, SO_RCVBUF), rcvbuf);
                  EXPECT_EQ(SocketOption(fd, SO_SNDBUF), sndbuf);
                  EXPECT_EQ(SocketOption(fd, TCP_NODELAY, IPPROTO_TCP), 1);
                  server->Disconnect(QV_OK);
                  acceptor->StopListen(QV_OK);
                  acceptor.Reset();
                  acceptSink.Clear();
                  return QV_OK;
              }),
              QV_OK);
    ::close(client);
}

TEST_F(TpConnector, Ipv6LoopbackConnectionsAreMadeAcceptedAndCarryBytes) {
    const uint16_t port = tptest::UnusedPort6(SOCK_STREAM);
    if (port == 0) {
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }
    CQvRefPtr<CConnectorWrapper> wrapper = MakeWrapper();
    CQvRefPtr<CTcpAcceptor> acceptor;  // made, used and let go on the network thread
    RecordingConnectSink connectSink, acceptSink;
    RecordingTransportSink clientSink, serverSink;
    connectSink.onIndication = [&](QvResult result, ITransport* transport) {
        if (result == QV_OK) {
            EXPECT_EQ(transport->Open(&clientSink), QV_OK);
        }
    };
    acceptSink.onIndication = [&](QvResult, ITransport* transport) {
        EXPECT_EQ(transport->Open(&serverSink), QV_OK);
    };
    ASSERT_EQ(OnNetwork([&] {
                  acceptor.Reset(new CTcpAcceptor);
                  EXPECT_EQ(acceptor->StartListen(&acceptSink, tptest::InetLoopback6(port)), QV_OK);
                  return wrapper->AsyncConnect(&connectSink, tptest::InetLoopback6(port), nullptr,
                                               CStringWrapper(), nullptr);
              }),
              QV_OK);
    ASSERT_TRUE(connectSink.WaitFor(1));
    ASSERT_TRUE(acceptSink.WaitFor(1));
    ASSERT_EQ(connectSink.At(0).result, QV_OK);
    ITransport* client = connectSink.At(0).transport;
    ITransport* server = acceptSink.At(0).transport;
    ASSERT_EQ(OnNetwork([&] {
                  CDataPackage ping(4, const_cast<char*>("ping"), CDataPackage::DONT_DELETE, 4);
                  EXPECT_EQ(client->SendData(ping), QV_OK);
                  CDataPackage pong(4, const_cast<char*>("pong"), CDataPackage::DONT_DELETE, 4);
                  return server->SendData(pong);
              }),
              QV_OK);
    EXPECT_TRUE(serverSink.WaitForBytes(4));
    EXPECT_TRUE(clientSink.WaitForBytes(4));
    EXPECT_EQ(serverSink.Received(), "ping");
    EXPECT_EQ(clientSink.Received(), "pong");
    ASSERT_EQ(OnNetwork([&] {
                  CInetAddress local, peer;
                  EXPECT_EQ(client->GetOption(TP_OPT_TRANSPORT_LOCAL_ADDR, &local), QV_OK);
                  EXPECT_EQ(server->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer), QV_OK);
                  EXPECT_TRUE(local == peer);
                  EXPECT_EQ(peer.GetFamily(), AF_INET6);
                  EXPECT_EQ(peer.GetIpDisplayName().str(),
                            "[::1]:" + std::to_string(peer.GetPort()));
                  client->Disconnect(QV_OK);
                  server->Disconnect(QV_OK);
                  acceptor->StopListen(QV_OK);
                  acceptor.Reset();
                  connectSink.Clear();
                  acceptSink.Clear();
                  return QV_OK;
              }),
              QV_OK);
    EXPECT_TRUE(log.Contains("2 CTcpAcceptor::StartListen, ip=::1 port=" + std::to_string(port)));
    // Each connection's line is at the connection level, above the default highest level.
    EXPECT_FALSE(log.Contains("CTcpAcceptor::OnInput, ip="));
    Release(wrapper);
}

TEST_F(TpConnector, NamesThatDoNotResolveFailWithDnsFailureAndBuildNoTransport) {
    CQvRefPtr<CConnectorWrapper> wrapper = MakeWrapper();
    RecordingConnectSink sink;
    CInetAddress peer;
    peer.SetUnresolved("nowhere.example", 80);
    ASSERT_EQ(OnNetwork([&] {
                  return wrapper->AsyncConnect(&sink, peer, nullptr, CStringWrapper(), nullptr);
              }),
              QV_OK);
    sink.WaitFor(1);
    EXPECT_EQ(sink.At(0).result, QV_ERROR_NETWORK_DNS_FAILURE);
    EXPECT_EQ(sink.At(0).transport, nullptr);
    EXPECT_FALSE(log.Contains("CTcpTransport::Close_t"));  // no socket was ever made
    Release(wrapper);
}

TEST_F(TpConnector, ImmediateFailureIsReportedNextTurnUnlessCancelled) {
    tptest::Listener busy;  // its address cannot be bound again
    const CInetAddress local = InetLoopback(busy.port);
    const CInetAddress peer = InetLoopback(tptest::UnusedTcpPort());
    CQvRefPtr<CConnectorWrapper> wrapper = MakeWrapper();
    RecordingConnectSink sink;
    ASSERT_EQ(OnNetwork([&] {
                  const QvResult rv =
                      wrapper->AsyncConnect(&sink, peer, nullptr, CStringWrapper(), &local);
                  EXPECT_EQ(sink.Count(), 0u);
                  return rv;
              }),
              QV_OK);
    sink.WaitFor(1);
    EXPECT_EQ(sink.At(0).result, QV_ERROR_NETWORK_CONNECT_ERROR);
    EXPECT_TRUE(log.Contains("0 CTcpConnector::Connect_i, Open() failed! laddr=127.0.0.1 lport=" +
                             std::to_string(busy.port) + " err=10048"));

    // Cancelled right after the immediate failure: nothing arrives.
    ASSERT_EQ(OnNetwork([&] {
                  EXPECT_EQ(wrapper->AsyncConnect(&sink, peer, nullptr, CStringWrapper(), &local),
                            QV_OK);
                  return wrapper->CancelConnect();
              }),
              QV_OK);
    ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
    ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
    EXPECT_EQ(sink.Count(), 1u);

    EXPECT_EQ(OnNetwork([&] { return wrapper->Initialize(TP_CONNECTION_TCP); }),
              QV_ERROR_ALREADY_INITIALIZED);
    EXPECT_TRUE(log.Contains("0 tp\\connectorimp.cpp:26 Assert failed: m_connector==NULL"));
    Release(wrapper);
}

TEST_F(TpConnector, TcpAcceptorListensOnceAndHandsEachConnectionOver) {
    CQvRefPtr<CTcpAcceptor> acceptor;  // made, used and let go on the network thread
    RecordingConnectSink sink;
    tptest::Listener busy;
    ASSERT_EQ(OnNetwork([&] {
                  acceptor.Reset(new CTcpAcceptor);
                  // An address in use fails in bind, and leaves the acceptor closed.
                  EXPECT_EQ(acceptor->StartListen(&sink, InetLoopback(busy.port)),
                            QV_ERROR_NETWORK_SOCKET_ERROR);
                  return QV_OK;
              }),
              QV_OK);
    EXPECT_TRUE(log.Contains("0 CTcpAcceptor::StartListen, bind() failed! ip=127.0.0.1 port=" +
                             std::to_string(busy.port) + " err=10048"));
    const uint16_t port = tptest::UnusedTcpPort();
    ASSERT_EQ(OnNetwork([&] {
                  EXPECT_EQ(acceptor->StartListen(&sink, InetLoopback(port)), QV_OK);
                  EXPECT_EQ(acceptor->StartListen(&sink, InetLoopback(port)),
                            QV_ERROR_ALREADY_INITIALIZED);
                  return QV_OK;
              }),
              QV_OK);
    EXPECT_TRUE(log.Contains("Assert failed: m_socket.GetHandle() == OS_INVALID_HANDLE"));
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = tptest::Loopback(port);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sink.WaitFor(1);
    EXPECT_EQ(sink.At(0).result, QV_OK);
    EXPECT_EQ(sink.At(0).maker, acceptor.Get());
    OS_HANDLE fd = OS_INVALID_HANDLE;
    ASSERT_EQ(OnNetwork([&] { return sink.At(0).transport->GetOption(TP_OPT_TRANSPORT_FD, &fd); }),
              QV_OK);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(OnNetwork([&] {
                  EXPECT_EQ(acceptor->StopListen(QV_OK), QV_OK);
                  EXPECT_EQ(acceptor->StopListen(QV_OK), QV_OK);
                  sink.Clear();
                  acceptor.Reset();
                  return QV_OK;
              }),
              QV_OK);
    ::close(client);
}

// A fallback candidate's connector, made by the TP manager as the manager's own fallback does.
QvResult CandidateThroughManager(uint32_t type, IConnector*& out) {
    return CTPMgr::Instance()->CreateConnector(type, out, 0);
}

TEST_F(TpConnector, FallbackTriesItsCandidatesInTurnAndSharesTheTimeout) {
    const CInetAddress refused = InetLoopback(tptest::UnusedTcpPort());
    CQvRefPtr<CFallbackConnector> fallback;  // made, used and let go on the network thread
    CQvRefPtr<CFallbackConnector> hopeless;
    RecordingConnectSink sink, failures;
    ASSERT_EQ(
        OnNetwork([&] {
            fallback.Reset(new CFallbackConnector(&CandidateThroughManager));
            // TCP to a port nobody listens on fails; UDP towards it is made all the same.
            EXPECT_EQ(fallback->AddConnector(TP_CONNECTION_TCP, CInetAddress(), nullptr), QV_OK);
            EXPECT_EQ(fallback->AddConnector(TP_CONNECTION_UDP, CInetAddress(), nullptr), QV_OK);
            const CTimeValueWrapper tenSeconds(10, 0);
            EXPECT_EQ(
                fallback->AsyncConnect(&sink, refused, &tenSeconds, CStringWrapper(), nullptr),
                QV_OK);
            EXPECT_TRUE(fallback->GetCandidateTimeout() == CTimeValueWrapper(5, 0));
            hopeless.Reset(new CFallbackConnector(&CandidateThroughManager));
            hopeless->AddConnector(TP_CONNECTION_TCP, CInetAddress(), nullptr);
            hopeless->AddConnector(TP_CONNECTION_TCP, CInetAddress(), nullptr);
            return hopeless->AsyncConnect(&failures, refused, nullptr, CStringWrapper(), nullptr);
        }),
        QV_OK);
    sink.WaitFor(1);
    EXPECT_EQ(sink.At(0).result, QV_OK);
    EXPECT_EQ(sink.At(0).maker, fallback.Get());
    uint32_t type = 0;
    ASSERT_EQ(OnNetwork([&] {
                  return sink.At(0).transport->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &type);
              }),
              QV_OK);
    EXPECT_EQ(type, static_cast<uint32_t>(TP_CONNECTION_UDP));

    // Every candidate failed: the last failure, once; a new attempt may follow.
    failures.WaitFor(1);
    EXPECT_EQ(failures.At(0).result, QV_ERROR_NETWORK_SOCKET_ERROR);
    EXPECT_EQ(failures.At(0).maker, hopeless.Get());
    ASSERT_EQ(OnNetwork([&] {
                  return hopeless->AsyncConnect(&failures, refused, nullptr, CStringWrapper(),
                                                nullptr);
              }),
              QV_OK);
    failures.WaitFor(2);
    ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
    EXPECT_EQ(failures.Count(), 2u);

    ASSERT_EQ(OnNetwork([&] {
                  sink.At(0).transport->Disconnect(QV_OK);
                  sink.Clear();
                  failures.Clear();
                  fallback.Reset();
                  hopeless.Reset();
                  return QV_OK;
              }),
              QV_OK);
}

TEST_F(TpConnector, FallbackWithoutAProxyRoadGoesDirectAndItsResultIsIndicated) {
    // Type 33 tries a connection through a proxy first, which is not available here: it moves
    // on to the direct candidate (it used to end there with QV_ERROR_INVALID_ARG), and the user,
    // told only that the attempt was handed over, hears the direct attempt's result.
    ASSERT_EQ(manager->CreateTaskThread(task, true, CThreadWrapper::kFlagOwnerDestroys), QV_OK);
    RecordingConnectSink sink;
    CQvRefPtr<IConnector> connector;  // made, used and let go on the task thread
    ASSERT_EQ(RunOn(task,
                    [&] {
                        IConnector* made = nullptr;
                        EXPECT_EQ(CTPMgr::Instance()->CreateConnector(TP_CONNECTION_TCP_FALLBACK,
                                                                      made, 0),
                                  QV_OK);
                        connector = CQvRefPtr<IConnector>::Adopt(made);
                        return connector->AsyncConnect(&sink, InetLoopback(tptest::UnusedTcpPort()),
                                                       nullptr, CStringWrapper(), nullptr);
                    }),
              QV_OK);
    sink.WaitFor(1);
    EXPECT_EQ(sink.At(0).result, QV_ERROR_NETWORK_SOCKET_ERROR);
    EXPECT_EQ(sink.At(0).threadId, task->GetId());
    EXPECT_TRUE(log.Contains("0 CConnectorWrapper::Initialize, invalid type=32"));
    EXPECT_TRUE(log.Contains("CFallbackConnector, candidate type=32 not made"));
    EXPECT_TRUE(log.Contains("errorCode=10061"));  // the direct connection was refused
    ASSERT_EQ(RunOn(task,
                    [&] {
                        connector.Reset();
                        return QV_OK;
                    }),
              QV_OK);
}

TEST_F(TpConnector, ManagerRefusesUnknownAndNotYetAvailableTypes) {
    CTPMgr* tpManager = CTPMgr::Instance();
    ASSERT_NE(tpManager, nullptr);
    IConnector* made = nullptr;
    ASSERT_EQ(tpManager->CreateConnector(TP_CONNECTION_TCP, made, 0), QV_OK);
    auto connector = CQvRefPtr<IConnector>::Adopt(made);
    EXPECT_EQ(connector->IsConnector(), 1);
    Release(connector);
    IConnector* refused = nullptr;
    EXPECT_EQ(tpManager->CreateConnector(3, refused, 0), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("0 CTPMgr::CreateBaseConnector, invalid type=3"));
    EXPECT_EQ(tpManager->CreateConnector(0x10000, refused, 0), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("0 CTPMgr::CreateBaseConnector, invalid type=0"));
    EXPECT_EQ(tpManager->CreateConnector(TP_CONNECTION_TCP_VIA_PROXY, refused, 0),
              QV_ERROR_INVALID_ARG);
    EXPECT_EQ(tpManager->CreateConnector(TP_CONNECTION_TP_OVER_TCP, refused, 0),
              QV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(refused, nullptr);

    IAcceptor* listening = nullptr;
    EXPECT_EQ(tpManager->Listen(32, listening, 0, 0), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("0 CTPMgr::CreateBaseAcceptor, invalid type=32"));
    EXPECT_EQ(tpManager->Listen(33, listening, 0, 0), QV_ERROR_INVALID_ARG);
    ASSERT_EQ(tpManager->Listen(TP_CONNECTION_TCP, listening, 1, 2), QV_OK);
    auto acceptor = CQvRefPtr<IAcceptor>::Adopt(listening);
    EXPECT_EQ(acceptor->IsConnector(), 0);
    EXPECT_TRUE(log.Contains("2 CTPMgr::Listen, type=1, inThreadStrategy=1, inLBStrategy=2"));
    Release(acceptor);
}

using TpConnectorDeathTest = TpConnector;

TEST_F(TpConnectorDeathTest, ConnectorsAndAcceptorsAbortWhenCalledOffTheirNetworkThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A connector belongs to the network thread of its first attempt, an acceptor to the one
    // that started listening.
    tptest::Listener listener;
    RecordingConnectSink connectSink, acceptSink;
    CQvRefPtr<CConnectorWrapper> wrapper = MakeWrapper();
    CQvRefPtr<CTcpAcceptor> acceptor;  // made, used and let go on the network thread
    ASSERT_EQ(OnNetwork([&] {
                  EXPECT_EQ(wrapper->AsyncConnect(&connectSink, InetLoopback(listener.port),
                                                  nullptr, CStringWrapper(), nullptr),
                            QV_OK);
                  acceptor.Reset(new CTcpAcceptor);
                  return acceptor->StartListen(&acceptSink, InetLoopback(0));
              }),
              QV_OK);
    EXPECT_DEATH(wrapper->CancelConnect(), "CConnectorWrapper::CancelConnect called on thread");
    EXPECT_DEATH(wrapper->AsyncConnect(&connectSink, InetLoopback(listener.port), nullptr,
                                       CStringWrapper(), nullptr),
                 "CConnectorWrapper::AsyncConnect");
    EXPECT_DEATH(acceptor->StopListen(QV_OK), "CTcpAcceptor::StopListen called on thread");
    ASSERT_EQ(OnNetwork([&] {
                  wrapper->CancelConnect();
                  acceptor->StopListen(QV_OK);
                  acceptor.Reset();
                  connectSink.Clear();
                  acceptSink.Clear();
                  return QV_OK;
              }),
              QV_OK);
    Release(wrapper);
}

}  // namespace
