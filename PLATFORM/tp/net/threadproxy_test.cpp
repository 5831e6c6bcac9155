// The thread proxy transports: bytes, options and cancels between task and network threads.
#include "tp/net/threadproxytransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "tp/net/acceptimp.h"
#include "tp/net/connectorimp.h"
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

// Where proxies were destroyed: kind ('T' transport, 'C' connector, 'A' acceptor) and thread.
struct Destroyed {
    std::mutex mutex;  // guards below
    std::condition_variable changed;
    std::vector<std::pair<char, uint32_t>> entries;

    void Add(char kind) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.emplace_back(kind, tp::GetCurrentThreadId());
        changed.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, oxla_testing::kDefaultWaitBound,
                             [&] { return entries.size() >= count; })) {
            return true;
        }
        ADD_FAILURE() << "timed out waiting for " << count << " proxies to be destroyed (have "
                      << entries.size() << ")";
        return false;
    }
    std::vector<std::pair<char, uint32_t>> Entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    // Each test counts its own proxies, also when all tests run in one process.
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
    }
};
Destroyed g_destroyed;

class TpThreadProxy : public TpTest {
protected:
    void SetUp() override {
        TpTest::SetUp();
        g_destroyed.Clear();
        CThreadProxyTransport::SetDestroyObserverForTesting(
            [](void*, const void*) { g_destroyed.Add('T'); }, nullptr);
        CThreadProxyConnector::SetDestroyObserverForTesting(
            [](void*, const void*) { g_destroyed.Add('C'); }, nullptr);
        CThreadProxyAcceptor::SetDestroyObserverForTesting(
            [](void*, const void*) { g_destroyed.Add('A'); }, nullptr);
        manager = CThreadManager::Instance();
        ASSERT_NE(manager, nullptr);
        network = manager->GetDefaultNetworkThread();
        ASSERT_EQ(manager->CreateTaskThread(task, true, CThreadWrapper::kFlagOwnerDestroys), QV_OK);
        tpManager = CTPMgr::Instance();
        ASSERT_NE(tpManager, nullptr);
    }
    void TearDown() override {
        std::vector<CThreadWrapper*> threads;
        manager->GetNetworkThreads(threads);
        threads.push_back(task);
        tptest::DrainDeferred(threads);
        TpTest::TearDown();
        CThreadProxyTransport::SetDestroyObserverForTesting(nullptr, nullptr);
        CThreadProxyConnector::SetDestroyObserverForTesting(nullptr, nullptr);
        CThreadProxyAcceptor::SetDestroyObserverForTesting(nullptr, nullptr);
    }
    QvResult OnTask(std::function<QvResult()> fn) { return RunOn(task, std::move(fn)); }

    CThreadManager* manager = nullptr;
    CThreadWrapper* network = nullptr;
    CThreadWrapper* task = nullptr;
    CTPMgr* tpManager = nullptr;
};

TEST_F(TpThreadProxy, ListenAndConnectRoundTripBytesThroughProxiesFromATaskThread) {
    const uint16_t port = tptest::UnusedTcpPort();
    RecordingConnectSink acceptSink, connectSink;
    RecordingTransportSink serverSink, clientSink;
    CQvRefPtr<IAcceptor> acceptor;    // made, used and let go on one thread
    CQvRefPtr<IConnector> connector;  // made, used and let go on one thread
    acceptSink.onIndication = [&](QvResult, ITransport* transport) {
        EXPECT_EQ(transport->Open(&serverSink), QV_OK);
    };
    serverSink.onReceive = [&](ITransport* transport) {
        if (serverSink.Received() == "ping") {
            CDataPackage pong(4, const_cast<char*>("pong"), CDataPackage::DONT_DELETE, 4);
            EXPECT_EQ(transport->SendData(pong), QV_OK);
        }
    };
    connectSink.onIndication = [&](QvResult result, ITransport* transport) {
        ASSERT_EQ(result, QV_OK);
        EXPECT_EQ(transport->Open(&clientSink), QV_OK);
        CDataPackage ping(4, const_cast<char*>("ping"), CDataPackage::DONT_DELETE, 4);
        EXPECT_EQ(transport->SendData(ping), QV_OK);
    };
    ASSERT_EQ(OnTask([&] {
                  EXPECT_EQ(tpManager->Listen(TP_CONNECTION_TCP, tptest::Adopting(acceptor), 0, 0),
                            QV_OK);
                  EXPECT_EQ(acceptor->StartListen(&acceptSink, InetLoopback(port)), QV_OK);
                  EXPECT_EQ(acceptor->StartListen(&acceptSink, InetLoopback(port)),
                            QV_ERROR_ALREADY_INITIALIZED);
                  EXPECT_EQ(
                      tpManager->CreateConnector(TP_CONNECTION_TCP, tptest::Adopting(connector), 0),
                      QV_OK);
                  return connector->AsyncConnect(&connectSink, InetLoopback(port), nullptr,
                                                 CStringWrapper(), nullptr);
              }),
              QV_OK);
    EXPECT_TRUE(log.Contains("0 tp\\acceptimp.cpp:259 Assert failed: CStopFlag::IsFlagStopped()"));
    clientSink.WaitForBytes(4);
    EXPECT_EQ(serverSink.Received(), "ping");
    EXPECT_EQ(clientSink.Received(), "pong");
    // Everything reached the user on its own thread, through proxies over network transports.
    EXPECT_EQ(acceptSink.At(0).threadId, task->GetId());
    EXPECT_EQ(connectSink.At(0).threadId, task->GetId());
    EXPECT_EQ(serverSink.ThreadId(), task->GetId());
    EXPECT_EQ(clientSink.ThreadId(), task->GetId());
    EXPECT_EQ(connectSink.At(0).maker, connector.Get());
    EXPECT_EQ(acceptSink.At(0).maker, acceptor.Get());
    ITransport* client = connectSink.At(0).transport;
    ITransport* server = acceptSink.At(0).transport;
    ASSERT_EQ(OnTask([&] {
                  ITransport* inner = nullptr;
                  EXPECT_EQ(client->GetOption(TP_OPT_TRANSPORT_LOWER_TRANSPORT, &inner), QV_OK);
                  EXPECT_NE(inner, nullptr);
                  EXPECT_NE(inner, client);
                  uint32_t threadId = 0;
                  EXPECT_EQ(client->GetOption(TP_OPT_BIND_THREAD, &threadId), QV_OK);
                  EXPECT_EQ(threadId, network->GetId());
                  uint32_t type = 0;
                  EXPECT_EQ(client->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &type),
                            QV_OK);  // the inner's
                  EXPECT_EQ(type, 1u);
                  uint32_t size = 32768;
                  EXPECT_EQ(client->SetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &size), QV_OK);
                  CBindThreadParam bind;
                  EXPECT_EQ(client->SetOption(TP_OPT_BIND_THREAD, &bind), QV_ERROR_INVALID_ARG);
                  // The user closes its side; the peer hears it on its own thread.
                  EXPECT_EQ(client->Disconnect(QV_OK), QV_OK);
                  EXPECT_EQ(client->Disconnect(QV_OK), QV_OK);
                  CDataPackage late(1, const_cast<char*>("x"), CDataPackage::DONT_DELETE, 1);
                  EXPECT_EQ(client->SendData(late), QV_ERROR_NOT_AVAILABLE);
                  return QV_OK;
              }),
              QV_OK);
    serverSink.WaitForDisconnects(1);
    EXPECT_TRUE(clientSink.Reasons().empty());
    ASSERT_EQ(OnTask([&] {
                  EXPECT_EQ(server->SendData(*std::make_unique<CDataPackage>(
                                1, const_cast<char*>("x"), CDataPackage::DONT_DELETE, 1)),
                            QV_ERROR_NOT_AVAILABLE);
                  EXPECT_EQ(acceptor->StopListen(QV_OK), QV_OK);
                  EXPECT_EQ(acceptor->StopListen(QV_OK), QV_OK);
                  acceptSink.Clear();
                  connectSink.Clear();
                  acceptor.Reset();
                  connector.Reset();
                  return QV_OK;
              }),
              QV_OK);
    // Released on the task thread, destroyed on the network thread.
    g_destroyed.WaitFor(4);
    for (const auto& [kind, threadId] : g_destroyed.Entries()) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(threadId, network->GetId());
    }
}

// An inner transport that records on which thread its options were asked.
class OptionRecordingTransport : public ITransport {
public:
    int32_t AddReference() override { return ++references; }
    int32_t ReleaseReference() override { return --references; }
    QvResult Open(ITransportSink*) override { return QV_OK; }
    ITransportSink* GetSink() override { return nullptr; }
    QvResult SendData(CDataPackage&) override { return QV_OK; }
    QvResult SendDataByUDP(CDataPackage&, void*, int32_t) override { return QV_OK; }
    QvResult SetOption(uint32_t option, void*) override {
        setThread = tp::GetCurrentThreadId();
        setOption = option;
        return QV_OK;
    }
    QvResult GetOption(uint32_t option, void* out) override {
        getThread = tp::GetCurrentThreadId();
        *static_cast<uint32_t*>(out) = option + 1;
        return QV_OK;
    }
    QvResult Disconnect(QvResult) override { return QV_OK; }

    std::atomic<int32_t> references{0};
    std::atomic<uint32_t> setThread{0};
    std::atomic<uint32_t> setOption{0};
    std::atomic<uint32_t> getThread{0};
};

TEST_F(TpThreadProxy, OptionsReachTheInnerTransportOnItsNetworkThread) {
    // The inner transport belongs to its network thread: a user thread's option is applied there
    // (the user waits for the answer), never in place on the user's thread.
    OptionRecordingTransport inner;
    CQvRefPtr<CThreadProxyTransport> proxy;  // made, used and let go on the task thread
    ASSERT_EQ(OnTask([&] {
                  proxy.Reset(new CThreadProxyTransport(TP_CONNECTION_TCP, &inner, task, network));
                  uint32_t value = 1;
                  EXPECT_EQ(proxy->SetOption(TP_OPT_TRANSPORT_KEEPALIVE, &value), QV_OK);
                  EXPECT_EQ(proxy->GetOption(TP_OPT_TRANSPORT_RCV_BUF_LEN, &value), QV_OK);
                  EXPECT_EQ(value, TP_OPT_TRANSPORT_RCV_BUF_LEN + 1);
                  return QV_OK;
              }),
              QV_OK);
    EXPECT_EQ(inner.setOption.load(), TP_OPT_TRANSPORT_KEEPALIVE);
    EXPECT_EQ(inner.setThread.load(), network->GetId());
    EXPECT_EQ(inner.getThread.load(), network->GetId());
    ASSERT_EQ(OnTask([&] {
                  proxy.Reset();
                  return QV_OK;
              }),
              QV_OK);
    EXPECT_TRUE(g_destroyed.WaitFor(1));
    EXPECT_EQ(inner.references.load(), 0);
}

TEST_F(TpThreadProxy, CancelAfterTheIndicationWasPostedDropsItAndDisconnects) {
    tptest::Listener listener;
    RecordingConnectSink connectSink;
    CQvRefPtr<IConnector> connector;  // made, used and let go on one thread
    ASSERT_EQ(OnTask([&] {
                  EXPECT_EQ(
                      tpManager->CreateConnector(TP_CONNECTION_TCP, tptest::Adopting(connector), 0),
                      QV_OK);
                  EXPECT_EQ(connector->AsyncConnect(&connectSink, InetLoopback(listener.port),
                                                    nullptr, CStringWrapper(), nullptr),
                            QV_OK);
                  // Wait here, on the user thread, until the indication is queued behind this
                  // message.
                  oxla_testing::WaitUntil([&] { return task->GetMsgQueue()->GetPendingNum() != 0; },
                                          "the connect indication queued on the user thread");
                  EXPECT_EQ(connector->CancelConnect(), QV_OK);
                  EXPECT_EQ(connector->CancelConnect(), QV_OK);
                  return QV_OK;
              }),
              QV_OK);
    ASSERT_EQ(OnTask([] { return QV_OK; }), QV_OK);
    EXPECT_EQ(connectSink.Count(), 0u);
    EXPECT_TRUE(log.Contains("2 CThreadProxyConnector::CancelConnect, m_stoppedflag=0"));
    EXPECT_TRUE(log.Contains("2 CThreadProxyConnector::CancelConnect, m_stoppedflag=1"));
    EXPECT_TRUE(log.Contains("1 COnConnectIndicationMsgT::OnEventFire, stopped. m_threadProxy=0x"));
    EXPECT_TRUE(log.Contains("2 CThreadProxyTransport::Disconnect, reason=10002"));
    // A cancelled connector serves no further attempt.
    EXPECT_EQ(OnTask([&] {
                  return connector->AsyncConnect(&connectSink, InetLoopback(listener.port), nullptr,
                                                 CStringWrapper(), nullptr);
              }),
              QV_ERROR_NOT_AVAILABLE);
    ASSERT_EQ(OnTask([&] {
                  connector.Reset();
                  return QV_OK;
              }),
              QV_OK);
    g_destroyed.WaitFor(2);  // the transport proxy and the connector
}

TEST_F(TpThreadProxy, AConnectThatNeverCompletesTimesOutOnTheNetworkThread) {
    // A listener whose accept queue is full: further handshakes are not answered.
    const int full = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = tptest::Loopback(0);
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(full, 0), 0);
    socklen_t length = sizeof address;
    getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);
    const int queued = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    RecordingConnectSink connectSink;
    CQvRefPtr<IConnector> connector;  // made, used and let go on one thread
    const CTimeValueWrapper timeout(5, 0);
    ASSERT_EQ(OnTask([&] {
                  EXPECT_EQ(
                      tpManager->CreateConnector(TP_CONNECTION_TCP, tptest::Adopting(connector), 0),
                      QV_OK);
                  return connector->AsyncConnect(&connectSink, InetLoopback(port), &timeout,
                                                 CStringWrapper(), nullptr);
              }),
              QV_OK);
    RunOn(network, [] { return QV_OK; });
    EXPECT_EQ(connectSink.Count(), 0u);
    ManualClock::Advance(5000);
    RunOn(network, [] { return QV_OK; });  // the time-out fires after this turn's message
    connectSink.WaitFor(1);
    EXPECT_EQ(connectSink.At(0).result, QV_ERROR_NETWORK_CONNECT_TIMEOUT);
    EXPECT_EQ(connectSink.At(0).transport, nullptr);
    EXPECT_EQ(connectSink.At(0).threadId, task->GetId());
    ASSERT_EQ(OnTask([&] {
                  connector.Reset();
                  return QV_OK;
              }),
              QV_OK);
    g_destroyed.WaitFor(1);
    ::close(queued);
    ::close(full);
}

TEST_F(TpThreadProxy, UsersOnANetworkThreadGetTheInnerTransportDirectly) {
    const uint16_t port = tptest::UnusedTcpPort();
    RecordingConnectSink acceptSink, connectSink;
    CQvRefPtr<IAcceptor> acceptor;    // made, used and let go on one thread
    CQvRefPtr<IConnector> connector;  // made, used and let go on one thread
    ASSERT_EQ(RunOn(network,
                    [&] {
                        EXPECT_EQ(
                            tpManager->Listen(TP_CONNECTION_TCP, tptest::Adopting(acceptor), 0, 0),
                            QV_OK);
                        EXPECT_EQ(acceptor->StartListen(&acceptSink, InetLoopback(port)), QV_OK);
                        EXPECT_EQ(tpManager->CreateConnector(TP_CONNECTION_TCP,
                                                             tptest::Adopting(connector), 0),
                                  QV_OK);
                        return connector->AsyncConnect(&connectSink, InetLoopback(port), nullptr,
                                                       CStringWrapper(), nullptr);
                    }),
              QV_OK);
    connectSink.WaitFor(1);
    acceptSink.WaitFor(1);
    EXPECT_EQ(connectSink.At(0).threadId, network->GetId());
    EXPECT_EQ(acceptSink.At(0).threadId, network->GetId());
    ASSERT_EQ(RunOn(network,
                    [&] {
                        ITransport* inner = nullptr;
                        // A network transport has no lower transport: it is the inner one.
                        EXPECT_EQ(connectSink.At(0).transport->GetOption(
                                      TP_OPT_TRANSPORT_LOWER_TRANSPORT, &inner),
                                  QV_ERROR_INVALID_ARG);
                        EXPECT_EQ(acceptor->StopListen(QV_OK), QV_OK);
                        acceptSink.Clear();
                        connectSink.Clear();
                        acceptor.Reset();
                        connector.Reset();
                        return QV_OK;
                    }),
              QV_OK);
    g_destroyed.WaitFor(2);
}

class TpThreadProxyTwoNetworkThreads : public TpThreadProxy {
protected:
    void SetUp() override {
        CThreadManager::SetNetworkThreadNumForTesting(2);
        TpThreadProxy::SetUp();
    }
};

TEST_F(TpThreadProxyTwoNetworkThreads, AcceptedConnectionsMoveToTheLeastLoadedThread) {
    std::vector<CThreadWrapper*> networkThreads;
    manager->GetNetworkThreads(networkThreads);
    ASSERT_EQ(networkThreads.size(), 2u);
    const uint16_t port = tptest::UnusedTcpPort();
    RecordingConnectSink acceptSink;
    std::vector<std::unique_ptr<RecordingTransportSink>> sinks;
    sinks.push_back(std::make_unique<RecordingTransportSink>());
    sinks.push_back(std::make_unique<RecordingTransportSink>());
    acceptSink.onIndication = [&](QvResult, ITransport* transport) {
        EXPECT_EQ(transport->Open(sinks[acceptSink.Count()].get()), QV_OK);
    };
    CQvRefPtr<IAcceptor> acceptor;  // made, used and let go on one thread
    ASSERT_EQ(OnTask([&] {
                  EXPECT_EQ(tpManager->Listen(TP_CONNECTION_TCP, tptest::Adopting(acceptor), 0, 1),
                            QV_OK);
                  return acceptor->StartListen(&acceptSink, InetLoopback(port));
              }),
              QV_OK);
    int clients[2];
    for (int i = 0; i < 2; ++i) {
        clients[i] = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = tptest::Loopback(port);
        ASSERT_EQ(connect(clients[i], reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        acceptSink.WaitFor(static_cast<size_t>(i + 1));
        const std::string text = "conn" + std::to_string(i);
        ASSERT_EQ(send(clients[i], text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        sinks[i]->WaitForBytes(text.size());
        EXPECT_EQ(sinks[i]->Received(), text);
        EXPECT_EQ(sinks[i]->ThreadId(), task->GetId());
    }
    std::vector<uint32_t> serving(2);
    ASSERT_EQ(OnTask([&] {
                  for (int i = 0; i < 2; ++i) {
                      acceptSink.At(i).transport->GetOption(TP_OPT_BIND_THREAD, &serving[i]);
                  }
                  return QV_OK;
              }),
              QV_OK);
    EXPECT_NE(serving[0], serving[1]);  // each thread serves one connection
    ASSERT_EQ(OnTask([&] {
                  for (int i = 0; i < 2; ++i) {
                      acceptSink.At(i).transport->Disconnect(QV_OK);
                  }
                  acceptSink.Clear();
                  acceptor->StopListen(QV_OK);
                  acceptor.Reset();
                  return QV_OK;
              }),
              QV_OK);
    g_destroyed.WaitFor(3);
    ::close(clients[0]);
    ::close(clients[1]);
}

using TpThreadProxyDeathTest = TpThreadProxy;

TEST_F(TpThreadProxyDeathTest, EachSideOfAProxyBelongsToTheThreadThatFirstUsedIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OptionRecordingTransport inner;
    RecordingTransportSink sink;
    CQvRefPtr<CThreadProxyTransport> proxy;  // made, used and let go on the task thread
    ASSERT_EQ(OnTask([&] {
                  proxy.Reset(new CThreadProxyTransport(TP_CONNECTION_TCP, &inner, task, network));
                  return proxy->Open(&sink);
              }),
              QV_OK);
    // The user's side is the task thread's; the inner transport's events come on the network
    // thread.
    EXPECT_DEATH(proxy->Disconnect(QV_OK), "CThreadProxyTransport::Disconnect called on thread");
    ASSERT_EQ(RunOn(network,
                    [&] {
                        proxy->OnSend(&inner);
                        return QV_OK;
                    }),
              QV_OK);
    EXPECT_DEATH(OnTask([&] {
                     proxy->OnSend(&inner);
                     return QV_OK;
                 }),
                 "CThreadProxyTransport::OnSend called on thread");
    ASSERT_EQ(OnTask([&] {
                  proxy->Disconnect(QV_OK);
                  proxy.Reset();
                  return QV_OK;
              }),
              QV_OK);
    EXPECT_TRUE(g_destroyed.WaitFor(1));
}

}  // namespace
