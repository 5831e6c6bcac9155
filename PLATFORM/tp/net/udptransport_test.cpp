// The UDP transport: shared ports, new peers, IPv6, and calls off the owner thread.
#include "tp/net/udptransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "tp/net/acceptimp.h"
#include "PLATFORM/tp/net/testing/tp_address_test_support.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "PLATFORM/tp/net/testing/tp_transport_test_support.h"
#include "tp/net/tpmgr.h"

namespace {

using tptest::InetLoopback;
using tptest::ManualClock;
using tptest::RecordingConnectSink;
using tptest::RecordingTransportSink;
using tptest::RunOn;
using tptest::TpTest;

// A blocking UDP socket of the test on 127.0.0.1.
class RawPeer {
public:
    RawPeer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = tptest::Loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~RawPeer() { ::close(fd); }
    void SendTo(uint16_t to, const std::string& text) const {
        sockaddr_in address = tptest::Loopback(to);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address),
               sizeof address);
    }
    // One datagram; `from` gets the sender's port.
    std::string Receive(uint16_t* from = nullptr) const {
        char buffer[4096];
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&address), &length);
        if (from != nullptr) {
            *from = ntohs(address.sin_port);
        }
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    int fd = -1;
    uint16_t port = 0;
};

class TpUdp : public tptest::TpNetworkTest {
protected:
    void TearDown() override {
        std::vector<CThreadWrapper*> threads{network};
        if (task != nullptr) {
            threads.push_back(task);
        }
        tptest::DrainDeferred(threads);
        TpNetworkTest::TearDown();
    }

    CThreadWrapper* task = nullptr;
};

TEST_F(TpUdp, PortsAreSharedPerLocalAddressAndGoWithTheirLastTransport) {
    RawPeer peer;
    RecordingTransportSink sink;
    CUdpPortManager* ports = CUdpPortManager::Instance();
    CQvRefPtr<ITransport> transport;  // beside the port's own; network thread
    CInetAddress portAddress;
    ASSERT_EQ(OnNetwork([&] {
                  const CInetAddress local = InetLoopback(0);
                  ITransport* made = nullptr;
                  EXPECT_EQ(ports->Connect(InetLoopback(peer.port), &local, made), QV_OK);
                  transport.Reset(made);
                  EXPECT_EQ(transport->GetOption(TP_OPT_TRANSPORT_LOCAL_ADDR, &portAddress), QV_OK);
                  // Through the same port (its concrete address), a second transport to that peer
                  // is refused.
                  ITransport* second = nullptr;
                  EXPECT_EQ(ports->Connect(InetLoopback(peer.port), &portAddress, second),
                            QV_ERROR_FOUND);
                  EXPECT_EQ(second, nullptr);
                  // Without a local address every connection gets a socket of its own.
                  ITransport* own = nullptr;
                  EXPECT_EQ(ports->Connect(InetLoopback(peer.port), nullptr, own), QV_OK);
                  CInetAddress ownAddress;
                  own->GetOption(TP_OPT_TRANSPORT_LOCAL_ADDR, &ownAddress);
                  EXPECT_EQ(ownAddress.GetHostName().str(), "127.0.0.1");  // the routed address
                  EXPECT_NE(ownAddress.GetPort(), portAddress.GetPort());
                  CQvRefPtr<ITransport>(own)->Disconnect(QV_OK);  // held across its end
                  EXPECT_EQ(transport->Open(&sink), QV_OK);
                  CDataPackage hello(5, const_cast<char*>("hello"), CDataPackage::DONT_DELETE, 5);
                  return transport->SendData(hello);
              }),
              QV_OK);
    EXPECT_TRUE(log.Contains("1 CUdpPort::Connect, transport found! this=0x"));
    uint16_t from = 0;
    EXPECT_EQ(peer.Receive(&from), "hello");
    EXPECT_EQ(from, portAddress.GetPort());
    peer.SendTo(portAddress.GetPort(), "world");
    sink.WaitForBytes(5);
    EXPECT_EQ(sink.Received(), "world");

    // A datagram of more pieces than the gather array holds carries the first 1024 only.
    std::string bytes(1500, 'z');
    std::vector<std::unique_ptr<CDataPackage>> chain;
    for (size_t i = 0; i < bytes.size(); ++i) {
        chain.push_back(std::make_unique<CDataPackage>(1, &bytes[i], CDataPackage::DONT_DELETE, 1));
        if (i > 0) {
            chain[0]->Append(chain[i].get());
        }
    }
    ASSERT_EQ(OnNetwork([&] { return transport->SendData(*chain[0]); }), QV_OK);
    EXPECT_EQ(peer.Receive().size(), 1024u);

    ASSERT_EQ(OnNetwork([&] {
                  uint32_t size = 65536;
                  EXPECT_EQ(transport->SetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &size), QV_OK);
                  uint32_t type = 0;
                  EXPECT_EQ(transport->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &type), QV_OK);
                  EXPECT_EQ(type, 2u);
                  EXPECT_EQ(transport->GetOption(1099, &type), QV_ERROR_INVALID_ARG);
                  EXPECT_NE(ports->FindPortForTesting(portAddress), nullptr);
                  // The last transport leaves: so does the port.
                  EXPECT_EQ(transport->Disconnect(QV_OK), QV_OK);
                  EXPECT_EQ(ports->FindPortForTesting(portAddress), nullptr);
                  CDataPackage late(1, const_cast<char*>("x"), CDataPackage::DONT_DELETE, 1);
                  EXPECT_EQ(transport->SendData(late), QV_ERROR_NOT_INITIALIZED);
                  EXPECT_EQ(transport->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &type),
                            QV_ERROR_NETWORK_SOCKET_CLOSE);
                  transport.Reset();
                  return QV_OK;
              }),
              QV_OK);
    EXPECT_TRUE(log.Contains("1 CUdpTransport::GetOption,unknow inCommand=1099 outArg=0x"));
    EXPECT_TRUE(log.Contains("2 CUdpPort::RemoveTransport, transport & acceptor empty."));
    ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
    EXPECT_EQ(log.Count("2 CUdpPort::~CUdpPort"), 2);  // both ports, on a later turn
}

TEST_F(TpUdp, TheListenerHearsOfANewPeerBeforeItsFirstDatagram) {
    ASSERT_EQ(manager->CreateTaskThread(task, true, CThreadWrapper::kFlagOwnerDestroys), QV_OK);
    RawPeer client;
    const uint16_t port = RawPeer().port;  // taken and given back for the listener

    std::mutex traceMutex;  // guards trace
    std::string trace;
    RecordingConnectSink acceptSink;
    RecordingTransportSink serverSink;
    acceptSink.onIndication = [&](QvResult, ITransport* transport) {
        {
            std::lock_guard<std::mutex> lock(traceMutex);
            trace += 'I';
        }
        EXPECT_EQ(transport->Open(&serverSink), QV_OK);
    };
    serverSink.onReceive = [&](ITransport* transport) {
        {
            std::lock_guard<std::mutex> lock(traceMutex);
            trace += 'R';
        }
        CDataPackage reply(4, const_cast<char*>("pong"), CDataPackage::DONT_DELETE, 4);
        EXPECT_EQ(transport->SendData(reply), QV_OK);
    };
    CQvRefPtr<IAcceptor> acceptor;  // made, used and let go on the task thread
    ASSERT_EQ(RunOn(task,
                    [&] {
                        EXPECT_EQ(CTPMgr::Instance()->Listen(TP_CONNECTION_UDP,
                                                             tptest::Adopting(acceptor), 0, 2),
                                  QV_OK);
                        return acceptor->StartListen(&acceptSink, InetLoopback(port));
                    }),
              QV_OK);
    client.SendTo(port, "ping");
    EXPECT_EQ(client.Receive(), "pong");
    client.SendTo(port, "again");
    EXPECT_EQ(client.Receive(), "pong");
    serverSink.WaitForBytes(9);
    {
        std::lock_guard<std::mutex> lock(traceMutex);
        EXPECT_EQ(trace, "IRR");
    }
    EXPECT_EQ(acceptSink.Count(), 1u);
    EXPECT_EQ(acceptSink.At(0).threadId, task->GetId());
    EXPECT_EQ(serverSink.ThreadId(), task->GetId());
    EXPECT_TRUE(log.Contains(
        "2 CUdpPort::OnInput, src_ip=127.0.0.1 src_port=" + std::to_string(client.port) +
        " dst_ip=127.0.0.1 dst_port=" + std::to_string(port)));
    ASSERT_EQ(RunOn(task,
                    [&] {
                        // Stopping disconnects the accepted peers; the port then goes.
                        EXPECT_EQ(acceptor->StopListen(QV_OK), QV_OK);
                        acceptSink.At(0).transport->Disconnect(QV_OK);
                        acceptSink.Clear();
                        acceptor.Reset();
                        return QV_OK;
                    }),
              QV_OK);
    ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
    EXPECT_EQ(OnNetwork([&] {
                  return CUdpPortManager::Instance()->FindPortForTesting(InetLoopback(port)) ==
                                 nullptr
                             ? QV_OK
                             : QV_ERROR_FOUND;
              }),
              QV_OK);
    EXPECT_TRUE(log.Contains("2 CUdpPort::StopListen, transport empty."));
}

// A blocking UDP socket of the test on ::1.
class RawPeer6 {
public:
    RawPeer6() {
        fd = socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 address = tptest::Loopback6(0);
        socklen_t length = sizeof address;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin6_port);
        }
    }
    ~RawPeer6() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    void SendTo(uint16_t to, const std::string& text) const {
        sockaddr_in6 address = tptest::Loopback6(to);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address),
               sizeof address);
    }
    std::string Receive(uint16_t* from = nullptr) const {
        char buffer[4096];
        sockaddr_in6 address{};
        socklen_t length = sizeof address;
        const ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&address), &length);
        if (from != nullptr) {
            *from = ntohs(address.sin6_port);
        }
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    int fd = -1;
    uint16_t port = 0;  // 0: no IPv6 loopback
};

TEST_F(TpUdp, Ipv6PeersConnectAndAreAcceptedOnTheirOwnPorts) {
    RawPeer6 peer, client;
    const uint16_t listenPort = tptest::UnusedPort6(SOCK_DGRAM);
    if (peer.port == 0 || client.port == 0 || listenPort == 0) {
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }
    CUdpPortManager* ports = CUdpPortManager::Instance();
    RecordingTransportSink connectedSink, acceptedSink;
    RecordingConnectSink acceptSink;
    acceptSink.onIndication = [&](QvResult, ITransport* transport) {
        EXPECT_EQ(transport->Open(&acceptedSink), QV_OK);
    };
    // Made, used and let go on the network thread.
    CQvRefPtr<ITransport> connected;
    CQvRefPtr<CUdpAcceptor> acceptor;
    CInetAddress local;
    ASSERT_EQ(OnNetwork([&] {
                  // Without a local address the port takes the routed IPv6 address.
                  ITransport* made = nullptr;
                  EXPECT_EQ(ports->Connect(tptest::InetLoopback6(peer.port), nullptr, made), QV_OK);
                  connected.Reset(made);
                  EXPECT_EQ(connected->Open(&connectedSink), QV_OK);
                  EXPECT_EQ(connected->GetOption(TP_OPT_TRANSPORT_LOCAL_ADDR, &local), QV_OK);
                  CDataPackage ping(4, const_cast<char*>("ping"), CDataPackage::DONT_DELETE, 4);
                  EXPECT_EQ(connected->SendData(ping), QV_OK);
                  acceptor.Reset(new CUdpAcceptor);
                  return acceptor->StartListen(&acceptSink, tptest::InetLoopback6(listenPort));
              }),
              QV_OK);
    EXPECT_EQ(local.GetHostName().str(), "::1");
    uint16_t from = 0;
    EXPECT_EQ(peer.Receive(&from), "ping");
    EXPECT_EQ(from, local.GetPort());
    peer.SendTo(from, "pong");
    EXPECT_TRUE(connectedSink.WaitForBytes(4));
    EXPECT_EQ(connectedSink.Received(), "pong");
    // A new IPv6 sender on the listening port becomes a transport of its own.
    client.SendTo(listenPort, "hello");
    EXPECT_TRUE(acceptedSink.WaitForBytes(5));
    EXPECT_EQ(acceptedSink.Received(), "hello");
    EXPECT_TRUE(
        log.Contains("2 CUdpPort::OnInput, src_ip=::1 src_port=" + std::to_string(client.port) +
                     " dst_ip=::1 dst_port=" + std::to_string(listenPort)));
    ASSERT_EQ(OnNetwork([&] {
                  CDataPackage reply(3, const_cast<char*>("bye"), CDataPackage::DONT_DELETE, 3);
                  EXPECT_EQ(acceptSink.At(0).transport->SendData(reply), QV_OK);
                  return QV_OK;
              }),
              QV_OK);
    EXPECT_EQ(client.Receive(), "bye");
    ASSERT_EQ(OnNetwork([&] {
                  acceptor->StopListen(QV_OK);
                  acceptor.Reset();
                  acceptSink.Clear();
                  connected->Disconnect(QV_OK);
                  connected.Reset();
                  return QV_OK;
              }),
              QV_OK);
}

using TpUdpDeathTest = TpUdp;

TEST_F(TpUdpDeathTest, PortsAndTransportsAbortWhenCalledOffTheirThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RawPeer peer;
    CUdpPortManager* ports = CUdpPortManager::Instance();
    CQvRefPtr<ITransport> transport;  // beside the port's own; network thread
    CInetAddress local;
    ASSERT_EQ(OnNetwork([&] {
                  const CInetAddress any = InetLoopback(0);
                  ITransport* made = nullptr;
                  EXPECT_EQ(ports->Connect(InetLoopback(peer.port), &any, made), QV_OK);
                  transport.Reset(made);
                  return transport->GetOption(TP_OPT_TRANSPORT_LOCAL_ADDR, &local);
              }),
              QV_OK);
    CDataPackage byte(1, const_cast<char*>("x"), CDataPackage::DONT_DELETE, 1);
    EXPECT_DEATH(transport->SendData(byte), "CUdpTransport::SendData called on thread");
    ITransport* second = nullptr;
    EXPECT_DEATH(ports->Connect(InetLoopback(peer.port + 1), &local, second),
                 "CUdpPort::Connect called on thread");
    ASSERT_EQ(OnNetwork([&] {
                  transport->Disconnect(QV_OK);
                  transport.Reset();
                  return QV_OK;
              }),
              QV_OK);
}

}  // namespace
