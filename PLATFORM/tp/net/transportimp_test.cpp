// The TCP transport: large sends through small buffers, idle cost, resets, half closes, options
// and calls off the network thread.
#include "tp/net/transportimp.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "oxla_testing/bounded_wait.h"
#include "tp/core/acereactorwin32message.h"
#include "tp/core/netthreadmgr.h"
#include "tp/core/socketcall.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "PLATFORM/tp/net/testing/tp_transport_test_support.h"

namespace {

using tptest::RecordingTransportSink;
using tptest::RunOn;
using tptest::TpTest;

char PatternByte(size_t i) {
    return static_cast<char>((i * 7 + i / 4093) & 0xFF);
}

class TpTcpTransport : public tptest::TpNetworkTest {
protected:
    void TearDown() override {
        tptest::DrainDeferred({network});
        TpNetworkTest::TearDown();
    }

    // Two opened transports over a connected pair, on the network thread.
    void MakePair(RecordingTransportSink* sinkA, RecordingTransportSink* sinkB) {
        tptest::SocketPair pair = tptest::SocketPair::Tcp();
        tptest::SetNonBlocking(pair.b);
        ASSERT_EQ(OnNetwork([&] {
                      a.Reset(new CTcpTransport(network));
                      a->GetSocket().SetHandle(pair.a);
                      b.Reset(new CTcpTransport(network));
                      b->GetSocket().SetHandle(pair.b);
                      EXPECT_EQ(a->Open(sinkA), QV_OK);
                      EXPECT_EQ(b->Open(sinkB), QV_OK);
                      return QV_OK;
                  }),
                  QV_OK);
        pair.a = pair.b = -1;  // the transports own them
    }
    // `a` opened over pair.a (which it then owns); pair.b stays a plain socket for the test.
    void OpenOverRawPeer(RecordingTransportSink* sink, tptest::SocketPair& pair) {
        ASSERT_EQ(OnNetwork([&] {
                      a.Reset(new CTcpTransport(network));
                      a->GetSocket().SetHandle(pair.a);
                      return a->Open(sink);
                  }),
                  QV_OK);
        pair.a = -1;
    }
    void ReleasePair() {
        ASSERT_EQ(OnNetwork([&] {
                      a->Disconnect(QV_OK);
                      b->Disconnect(QV_OK);
                      a.Reset();
                      b.Reset();
                      return QV_OK;
                  }),
                  QV_OK);
    }

    // Made, used and let go on the network thread.
    CQvRefPtr<CTcpTransport> a;
    CQvRefPtr<CTcpTransport> b;
};

TEST_F(TpTcpTransport, FourMegabytesThroughSmallBuffersWaitForOnSendAndArriveInOrder) {
    constexpr size_t kSize = 4 * 1024 * 1024;
    RecordingTransportSink sinkA, sinkB;
    MakePair(&sinkA, &sinkB);
    std::string pattern(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) {
        pattern[i] = PatternByte(i);
    }
    CDataPackage package(static_cast<uint32_t>(kSize), pattern.data(), CDataPackage::DONT_DELETE,
                         static_cast<uint32_t>(kSize));
    std::vector<QvResult> results;  // network thread only
    sinkA.onSend = [&](ITransport* transport) { results.push_back(transport->SendData(package)); };
    ASSERT_EQ(OnNetwork([&] {
                  uint32_t small = 4096;
                  EXPECT_EQ(a->SetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &small), QV_OK);
                  results.push_back(a->SendData(package));
                  // Until OnSend, further sends are refused without touching the socket.
                  const uint32_t left = package.GetPackageLength();
                  results.push_back(a->SendData(package));
                  EXPECT_EQ(package.GetPackageLength(), left);
                  return QV_OK;
              }),
              QV_OK);
    ASSERT_TRUE(sinkB.WaitForBytes(kSize, oxla_testing::kLocalWaitBound));
    ASSERT_EQ(OnNetwork([&] { return QV_OK; }), QV_OK);
    EXPECT_EQ(results.at(0), QV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(results.at(1), QV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(results.back(), QV_OK);
    EXPECT_GE(sinkA.Sends(), 1);
    EXPECT_TRUE(sinkB.Received() == pattern);
    ReleasePair();
}

TEST_F(TpTcpTransport, IdleConnectedTransportsCostNoDispatchesOverAPeriod) {
    RecordingTransportSink sinkA, sinkB;
    MakePair(&sinkA, &sinkB);
    ASSERT_EQ(OnNetwork([&] {
                  CDataPackage hello(5, const_cast<char*>("hello"), CDataPackage::DONT_DELETE, 5);
                  return a->SendData(hello);
              }),
              QV_OK);
    sinkB.WaitForBytes(5);
    ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
    auto* reactor = dynamic_cast<CWin32AsyncSelectReactor*>(network->GetReactor());
    ASSERT_NE(reactor, nullptr);
    const uint64_t before = reactor->GetSocketEventCountForTesting();
    // 3 s of the platform clock in 30 ms steps, each one a turn of the loop.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(OnNetwork([] {
                      tptest::ManualClock::Advance(30);
                      return QV_OK;
                  }),
                  QV_OK);
    }
    EXPECT_EQ(reactor->GetSocketEventCountForTesting(), before);
    // Both wait for input (and the peer's close) only: nothing waits for output.
    ASSERT_EQ(
        OnNetwork([&] {
            for (CTcpTransport* transport : {a.Get(), b.Get()}) {
                uint32_t events = 0;
                EXPECT_TRUE(reactor->GetEpollEventsForTesting(transport->GetHandle(), &events));
                EXPECT_EQ(events, static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP));
            }
            return QV_OK;
        }),
        QV_OK);
    ReleasePair();
}

// sendmsg that records how many pieces each call carried.
std::mutex g_callsMutex;
std::vector<size_t> g_piecesPerCall;
ssize_t CountingSendmsg(int fd, const msghdr* message, int flags) {
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_piecesPerCall.push_back(message->msg_iovlen);
    }
    return ::sendmsg(fd, message, flags);
}

TEST_F(TpTcpTransport, MoreThanGatherArrayPiecesTakeSeveralSendsInOneCall) {
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_piecesPerCall.clear();  // a repeated run starts counting afresh
    }
    RecordingTransportSink sinkA, sinkB;
    MakePair(&sinkA, &sinkB);
    constexpr int kPieces = 1500;
    std::string bytes;
    std::vector<std::unique_ptr<CDataPackage>> chain;
    std::vector<std::string> storage(kPieces);
    for (int i = 0; i < kPieces; ++i) {
        storage[i] = std::to_string(100000 + i);  // six bytes each
        bytes += storage[i];
        chain.push_back(std::make_unique<CDataPackage>(static_cast<uint32_t>(storage[i].size()),
                                                       storage[i].data(), CDataPackage::DONT_DELETE,
                                                       static_cast<uint32_t>(storage[i].size())));
        if (i > 0) {
            chain[0]->Append(chain[i].get());
        }
    }
    tp::CSocketCalls counting = tp::SystemSocketCalls();
    counting.sendmsg = &CountingSendmsg;
    tp::SetSocketCallsForTesting(&counting);
    ASSERT_EQ(OnNetwork([&] { return a->SendData(*chain[0]); }), QV_OK);
    tp::SetSocketCallsForTesting(nullptr);
    sinkB.WaitForBytes(bytes.size());
    EXPECT_EQ(sinkB.Received(), bytes);
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        ASSERT_EQ(g_piecesPerCall.size(), 2u);
        EXPECT_EQ(g_piecesPerCall[0], CNetworkThreadInfo::kGatherCount);
        EXPECT_EQ(g_piecesPerCall[1],
                  static_cast<size_t>(kPieces) - CNetworkThreadInfo::kGatherCount);
    }
    // An empty package costs no system call.
    CDataPackage empty(0, nullptr);
    tp::SetSocketCallsForTesting(&counting);
    ASSERT_EQ(OnNetwork([&] { return a->SendData(empty); }), QV_OK);
    tp::SetSocketCallsForTesting(nullptr);
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        EXPECT_EQ(g_piecesPerCall.size(), 2u);
    }
    ReleasePair();
}

TEST_F(TpTcpTransport, PeerResetGivesSocketErrorOnceAndNoSigpipe) {
    RecordingTransportSink sinkA;
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    ASSERT_NO_FATAL_FAILURE(OpenOverRawPeer(&sinkA, pair));
    std::vector<QvResult> results;
    ASSERT_EQ(OnNetwork([&] {
                  // The peer resets; this turn's sends run into it before the reactor hears of it.
                  linger abort{1, 0};
                  setsockopt(pair.b, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                  pair.CloseB();
                  CDataPackage byte(1, const_cast<char*>("x"), CDataPackage::DONT_DELETE, 1);
                  QvResult rv = QV_OK;
                  for (int i = 0; i < 1000 && rv == QV_OK; ++i) {
                      rv = a->SendData(byte);
                  }
                  results.push_back(rv);
                  results.push_back(a->SendData(byte));
                  return QV_OK;
              }),
              QV_OK);
    sinkA.WaitForDisconnects(1);
    ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
    ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
    EXPECT_EQ(results.at(0), QV_ERROR_NETWORK_SOCKET_ERROR);
    EXPECT_EQ(results.at(1), QV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(sinkA.Reasons(), std::vector<QvResult>{QV_ERROR_NETWORK_SOCKET_ERROR});
    EXPECT_TRUE(log.Contains("1 CTcpTransport::SendData, sendv() failed! err=10054, reason="));
    ASSERT_EQ(OnNetwork([&] {
                  CDataPackage byte(1, const_cast<char*>("x"), CDataPackage::DONT_DELETE, 1);
                  EXPECT_EQ(a->SendData(byte), QV_ERROR_NOT_AVAILABLE);  // closed
                  a.Reset();
                  return QV_OK;
              }),
              QV_OK);
}

TEST_F(TpTcpTransport, OptionsAnswerAsTheTableSays) {
    RecordingTransportSink sinkA, sinkB;
    MakePair(&sinkA, &sinkB);
    ASSERT_EQ(
        OnNetwork([&] {
            uint32_t value = 0;
            EXPECT_EQ(a->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &value), QV_OK);
            EXPECT_EQ(value, 1u);
            EXPECT_EQ(a->GetOption(TP_OPT_TRANSPORT_SOCK_ALIVE, &value), QV_OK);
            EXPECT_EQ(value, 1u);
            EXPECT_EQ(a->GetOption(TP_OPT_BIND_THREAD, &value), QV_OK);
            EXPECT_EQ(value, network->GetId());
            EXPECT_EQ(a->GetOption(TP_OPT_TRANSPORT_SESSION_VALUE, &value), QV_OK);
            EXPECT_EQ(value, 0u);
            CInetAddress local, peer;
            EXPECT_EQ(a->GetOption(TP_OPT_TRANSPORT_LOCAL_ADDR, &local), QV_OK);
            EXPECT_EQ(b->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer), QV_OK);
            EXPECT_TRUE(local == peer);
            CInetAddress stored;
            stored.SetUnresolved("real.example", 8443);
            EXPECT_EQ(a->SetOption(TP_OPT_TRANSPORT_PEER_ADDR, &stored), QV_OK);
            EXPECT_EQ(a->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer), QV_OK);
            EXPECT_EQ(peer.GetIpDisplayName().str(), "real.example:8443");

            value = 1;
            EXPECT_EQ(a->SetOption(TP_OPT_TRANSPORT_KEEPALIVE, &value), QV_OK);
            EXPECT_EQ(a->SetOption(TP_OPT_TRANSPORT_TCP_NODELAY, &value), QV_OK);
            value = 0x10;
            EXPECT_EQ(a->SetOption(TP_OPT_TRANSPORT_TOS, &value), QV_OK);
            value = 1000000;
            EXPECT_EQ(a->SetOption(TP_OPT_TRANSPORT_QOS, &value), QV_OK);
            EXPECT_EQ(a->SetOption(TP_OPT_TRANSPORT_FORCE_SEND, &value), QV_OK);
            OS_HANDLE other = 7;
            EXPECT_EQ(a->SetOption(TP_OPT_TRANSPORT_FD, &other), QV_ERROR_INVALID_ARG);
            EXPECT_EQ(a->GetOption(1099, &value), QV_ERROR_INVALID_ARG);
            EXPECT_EQ(a->SetOption(1099, &value), QV_ERROR_INVALID_ARG);
            EXPECT_EQ(a->SetOption(TP_OPT_TRANSPORT_KEEPALIVE, nullptr), QV_ERROR_INVALID_ARG);
            EXPECT_EQ(a->Open(nullptr), QV_ERROR_INVALID_ARG);
            // A second Open only swaps the sink.
            EXPECT_EQ(a->Open(&sinkB), QV_OK);
            EXPECT_EQ(a->GetSink(), &sinkB);

            // Binding to the thread that serves it already changes nothing but the load count.
            CBindThreadParam bind;
            bind.m_thread = network;
            EXPECT_EQ(a->SetOption(TP_OPT_BIND_THREAD, &bind), QV_OK);
            int32_t load = 0;
            CNetworkThreadManager::Instance()->GetThreadLoad(network->GetId(), &load);
            EXPECT_EQ(load, 1);
            EXPECT_EQ(a->SetOption(TP_OPT_BIND_THREAD, &bind), QV_OK);
            CNetworkThreadManager::Instance()->GetThreadLoad(network->GetId(), &load);
            EXPECT_EQ(load, 1);
            EXPECT_EQ(a->Disconnect(QV_OK), QV_OK);
            CNetworkThreadManager::Instance()->GetThreadLoad(network->GetId(), &load);
            EXPECT_EQ(load, 0);
            EXPECT_EQ(a->SetOption(TP_OPT_BIND_THREAD, &bind), QV_ERROR_NOT_AVAILABLE);
            EXPECT_EQ(a->GetOption(TP_OPT_TRANSPORT_SOCK_ALIVE, &value), QV_ERROR_NOT_AVAILABLE);
            EXPECT_EQ(value, 0u);
            return QV_OK;
        }),
        QV_OK);
    EXPECT_TRUE(log.Contains("1 CTcpTransport::GetOption, unknown command=1099 arg=0x"));
    EXPECT_TRUE(log.Contains("1 CTcpTransport::SetOption, unknown command=1099 arg=0x"));
    EXPECT_TRUE(log.Contains("Assert failed: hdNew == OS_INVALID_HANDLE"));
    EXPECT_TRUE(
        log.Contains("1 CTcpTransport::SetOption, TP_OPT_BIND_THREAD, invalid fd! this=0x"));
    // Disconnect tells the sink nothing; the peer hears the close.
    sinkB.WaitForDisconnects(1);
    EXPECT_TRUE(sinkA.Reasons().empty());
    ReleasePair();
}

std::vector<std::string>* g_violations = nullptr;  // test thread only

TEST_F(TpTcpTransport, ReleaseBuildsRefuseCallsOffTheNetworkThreadAndReportThem) {
    RecordingTransportSink sinkA, sinkB;
    MakePair(&sinkA, &sinkB);
    std::vector<std::string> violations;
    g_violations = &violations;
    threadcheck::SetViolationSink([](const std::string& line) { g_violations->push_back(line); });
    threadcheck::SetViolationModeForTesting(threadcheck::ViolationMode::kLogAndRefuse);
    CDataPackage byte(1, const_cast<char*>("x"), CDataPackage::DONT_DELETE, 1);
    uint32_t value = 0;
    EXPECT_EQ(a->SendData(byte), QV_ERROR_THREAD_NOT_MATCH);
    EXPECT_EQ(a->GetOption(TP_OPT_TRANSPORT_RCV_BUF_LEN, &value), QV_ERROR_THREAD_NOT_MATCH);
    EXPECT_EQ(a->Disconnect(QV_OK), QV_ERROR_THREAD_NOT_MATCH);
    threadcheck::SetViolationModeForTesting(threadcheck::ViolationMode::kAbort);
    threadcheck::SetViolationSink(nullptr);
    ASSERT_EQ(violations.size(), 3u);
    EXPECT_NE(violations[0].find("CTcpTransport::SendData called on thread"), std::string::npos);
    EXPECT_NE(violations[2].find("CTransportBase::Disconnect"), std::string::npos);
    // Nothing was sent and the transport still works on its own thread.
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(OnNetwork([&] { return a->SendData(byte); }), QV_OK);
    EXPECT_TRUE(sinkB.WaitForBytes(1));
    EXPECT_EQ(sinkB.Received(), "x");
    ReleasePair();
}

// sendmsg that records the errno of each failing call.
std::vector<int> g_sendErrors;  // guarded by g_callsMutex
ssize_t ErrnoRecordingSendmsg(int fd, const msghdr* message, int flags) {
    const ssize_t n = ::sendmsg(fd, message, flags);
    if (n < 0) {
        const int err = errno;
        {
            std::lock_guard<std::mutex> lock(g_callsMutex);
            g_sendErrors.push_back(err);
        }
        errno = err;
    }
    return n;
}

TEST_F(TpTcpTransport, SendsAfterThePeerClosedGracefullyFailWithoutSigpipe) {
    // The peer closes in order; its FIN leaves this side half-open, the first send draws the
    // peer's reset, and the next one fails with EPIPE, which raises SIGPIPE unless the send
    // says not to. The default action ends the process, so a send without that flag fails this
    // test by killing it.
    signal(SIGPIPE, SIG_DFL);
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_sendErrors.clear();  // a repeated run starts recording afresh
    }
    RecordingTransportSink sinkA;
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    ASSERT_NO_FATAL_FAILURE(OpenOverRawPeer(&sinkA, pair));
    tp::CSocketCalls recording = tp::SystemSocketCalls();
    recording.sendmsg = &ErrnoRecordingSendmsg;
    tp::SetSocketCallsForTesting(&recording);
    std::vector<QvResult> results;
    ASSERT_EQ(
        OnNetwork([&] {
            // All within one turn, so the reactor hears of the close only afterwards.
            pair.CloseB();
            pollfd half{a->GetHandle(), POLLRDHUP, 0};
            EXPECT_EQ(poll(&half, 1, static_cast<int>(oxla_testing::kLocalWaitBound.count())), 1)
                << "the peer's FIN did not arrive";
            CDataPackage byte(1, const_cast<char*>("x"), CDataPackage::DONT_DELETE, 1);
            QvResult rv = QV_OK;
            oxla_testing::WaitUntil(
                [&] {
                    rv = a->SendData(byte);
                    return rv != QV_OK;
                },
                "a send to fail after the peer's reset", oxla_testing::kLocalWaitBound);
            results.push_back(rv);
            results.push_back(a->SendData(byte));
            return QV_OK;
        }),
        QV_OK);
    tp::SetSocketCallsForTesting(nullptr);
    EXPECT_TRUE(sinkA.WaitForDisconnects(1));
    EXPECT_EQ(results.at(0), QV_ERROR_NETWORK_SOCKET_ERROR);
    EXPECT_EQ(results.at(1), QV_ERROR_PARTIAL_DATA);  // no further system call
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        EXPECT_EQ(g_sendErrors, std::vector<int>{EPIPE});
    }
    EXPECT_EQ(sinkA.Reasons(), std::vector<QvResult>{QV_ERROR_NETWORK_SOCKET_ERROR});
    ASSERT_EQ(OnNetwork([&] {
                  a.Reset();
                  return QV_OK;
              }),
              QV_OK);
}

TEST_F(TpTcpTransport, AHalfCloseEndsTheSendingSideAfterWhatWasTakenAndReceivingGoesOn) {
    RecordingTransportSink sinkA;
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    ASSERT_NO_FATAL_FAILURE(OpenOverRawPeer(&sinkA, pair));
    ASSERT_EQ(OnNetwork([&] {
                  CDataPackage answer(6, const_cast<char*>("answer"), CDataPackage::DONT_DELETE,
                                      6);
                  EXPECT_EQ(a->SendData(answer), QV_OK);
                  return a->ShutdownSend();
              }),
              QV_OK);
    // The peer reads every byte, then the end.
    char read[7] = {};
    ASSERT_TRUE(tptest::ReadExactly(pair.b, read, 6));
    EXPECT_STREQ(read, "answer");
    EXPECT_EQ(::recv(pair.b, read, 1, 0), 0);
    // This side still hears the peer, and its end.
    ASSERT_EQ(::send(pair.b, "late", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(sinkA.WaitForBytes(4));
    EXPECT_EQ(sinkA.Received(), "late");
    pair.CloseB();
    EXPECT_TRUE(sinkA.WaitForDisconnects(1));
    // Without a socket there is nothing to half-close.
    EXPECT_EQ(OnNetwork([&] { return a->ShutdownSend(); }), QV_ERROR_NOT_AVAILABLE);
    ASSERT_EQ(OnNetwork([&] {
                  a.Reset();
                  return QV_OK;
              }),
              QV_OK);
}

class TpTcpTransportTwoThreads : public TpTcpTransport {
protected:
    void SetUp() override {
        CThreadManager::SetNetworkThreadNumForTesting(2);
        TpTcpTransport::SetUp();
        std::vector<CThreadWrapper*> threads;
        manager->GetNetworkThreads(threads);
        ASSERT_EQ(threads.size(), 2u);
        other = threads[0] == network ? threads[1] : threads[0];
    }
    void TearDown() override {
        tptest::DrainDeferred({other});
        TpTcpTransport::TearDown();
    }

    CThreadWrapper* other = nullptr;
};

TEST_F(TpTcpTransportTwoThreads, ASinkThatMovesTheTransportHearsTheRestOnTheNewThread) {
    // Several buffers' worth waits in the socket when its READ event is handled; the sink moves
    // the transport to another network thread in the first OnReceive. What that event has not
    // read yet belongs to the new thread: no further OnReceive may come on the old one.
    RecordingTransportSink sinkA, sinkB;
    MakePair(&sinkA, &sinkB);
    constexpr size_t kSize = 4 * CNetworkThreadInfo::kRecvBufferSize;
    std::string bytes(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) {
        bytes[i] = PatternByte(i);
    }
    std::mutex mutex;
    std::vector<uint32_t> threads;  // guarded by mutex: the thread of each OnReceive
    sinkB.onReceive = [&](ITransport* transport) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.push_back(tp::GetCurrentThreadId());
            first = threads.size() == 1;
        }
        if (first) {
            CBindThreadParam bind;
            bind.m_thread = other;
            EXPECT_EQ(transport->SetOption(TP_OPT_BIND_THREAD, &bind), QV_OK);
        }
    };
    ASSERT_EQ(OnNetwork([&] {
                  uint32_t size = kSize * 2;
                  b->SetOption(TP_OPT_TRANSPORT_RCV_BUF_LEN, &size);
                  a->SetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &size);
                  CDataPackage package(static_cast<uint32_t>(kSize), bytes.data(),
                                       CDataPackage::DONT_DELETE, static_cast<uint32_t>(kSize));
                  EXPECT_EQ(a->SendData(package), QV_OK);
                  // Everything is in b's socket before this turn ends and its event is handled.
                  EXPECT_TRUE(oxla_testing::WaitUntil(
                      [&] {
                          uint32_t waiting = 0;
                          b->GetOption(TP_OPT_TRANSPORT_FIO_NREAD, &waiting);
                          return waiting >= 2 * CNetworkThreadInfo::kRecvBufferSize;
                      },
                      "two receive buffers' worth waiting in the socket",
                      oxla_testing::kLocalWaitBound));
                  return QV_OK;
              }),
              QV_OK);
    ASSERT_TRUE(sinkB.WaitForBytes(kSize, oxla_testing::kLocalWaitBound));
    EXPECT_TRUE(sinkB.Received() == bytes);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_GE(threads.size(), 2u);
        EXPECT_EQ(threads[0], network->GetId());
        for (size_t i = 1; i < threads.size(); ++i) {
            EXPECT_EQ(threads[i], other->GetId()) << "OnReceive " << i;
        }
    }
    ASSERT_EQ(RunOn(other,
                    [&] {
                        b->Disconnect(QV_OK);
                        b.Reset();
                        return QV_OK;
                    }),
              QV_OK);
    ASSERT_EQ(OnNetwork([&] {
                  a->Disconnect(QV_OK);
                  a.Reset();
                  return QV_OK;
              }),
              QV_OK);
}

using TpTcpTransportDeathTest = TpTcpTransportTwoThreads;

TEST_F(TpTcpTransportDeathTest, CallsOffTheServingThreadAbortNamingTheCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordingTransportSink sinkA, sinkB;
    MakePair(&sinkA, &sinkB);
    CDataPackage byte(1, const_cast<char*>("x"), CDataPackage::DONT_DELETE, 1);
    uint32_t value = 1;
    EXPECT_DEATH(a->SendData(byte), "CTcpTransport::SendData called on thread .*owner thread");
    EXPECT_DEATH(a->SetOption(TP_OPT_TRANSPORT_KEEPALIVE, &value), "CTcpTransport::SetOption");
    EXPECT_DEATH(a->GetOption(TP_OPT_TRANSPORT_RCV_BUF_LEN, &value), "CTcpTransport::GetOption");
    EXPECT_DEATH(a->Disconnect(QV_OK), "CTransportBase::Disconnect");
    // Moved to another network thread, the transport belongs to that one: its old thread is
    // refused.
    ASSERT_EQ(OnNetwork([&] {
                  CBindThreadParam bind;
                  bind.m_thread = other;
                  return a->SetOption(TP_OPT_BIND_THREAD, &bind);
              }),
              QV_OK);
    ASSERT_EQ(RunOn(other, [&] { return a->SendData(byte); }), QV_OK);
    EXPECT_DEATH(OnNetwork([&] { return a->SendData(byte); }), "CTcpTransport::SendData");
    ASSERT_EQ(RunOn(other,
                    [&] {
                        a->Disconnect(QV_OK);
                        a.Reset();
                        return QV_OK;
                    }),
              QV_OK);
    ASSERT_EQ(OnNetwork([&] {
                  b->Disconnect(QV_OK);
                  b.Reset();
                  return QV_OK;
              }),
              QV_OK);
}

}  // namespace
