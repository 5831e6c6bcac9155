// The reactor: dispatch by mask, handler removal, posted messages, readiness and closes.
#include "tp/core/acereactor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "tp/core/acereactorthread.h"
#include "tp/core/acereactorwin32message.h"
#include "tp/core/socketcall.h"
#include "tp/core/timerwrapper.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using tptest::FnMsg;
using tptest::ManualClock;
using tptest::RunOn;
using tptest::TpTest;

// Records what the reactor calls, on the network thread; the test thread waits for counts.
class RecordingHandler : public IEventHandler {
public:
    explicit RecordingHandler(OS_HANDLE fd) : m_fd(fd) {}

    OS_HANDLE GetHandle() override { return m_fd; }
    int OnInput(OS_HANDLE) override { return Record('I', onInput); }
    int OnOutput(OS_HANDLE) override { return Record('O', onOutput); }
    int OnClose(OS_HANDLE, MASK mask) override {
        closeMask = mask;
        return Record('C', nullptr);
    }

    // Waits until `kind` was seen `count` times; false (a failure recorded) when the bound
    // passes first.
    bool WaitFor(char kind, int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(
            m_changed, lock, [&] { return CountLocked(kind) >= count; },
            std::to_string(count) + " '" + kind + "' event(s) on the handler (trace \"" + m_trace +
                "\")");
    }
    int Count(char kind) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(kind);
    }
    std::string Trace() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_trace;
    }

    std::function<int()> onInput;
    std::function<int()> onOutput;
    std::atomic<MASK> closeMask{0};

private:
    int Record(char kind, const std::function<int()>& action) {
        const int result = action ? action() : 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trace += kind;
        m_changed.notify_all();
        return result;
    }
    int CountLocked(char kind) const {
        int n = 0;
        for (char c : m_trace) {
            n += c == kind ? 1 : 0;
        }
        return n;
    }

    OS_HANDLE m_fd;
    std::mutex m_mutex;  // guards m_trace
    std::condition_variable m_changed;
    std::string m_trace;
};

class TpReactor : public TpTest {
protected:
    void SetUp() override {
        TpTest::SetUp();
        manager = CThreadManager::Instance();
        ASSERT_NE(manager, nullptr);
        network = manager->GetDefaultNetworkThread();
        reactor = dynamic_cast<CWin32AsyncSelectReactor*>(network->GetReactor());
        ASSERT_NE(reactor, nullptr);
    }

    // Runs `fn` on the network thread (one turn of its loop).
    QvResult OnNetwork(std::function<QvResult()> fn) { return RunOn(network, std::move(fn)); }
    void Turns(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(OnNetwork([] { return QV_OK; }), QV_OK);
        }
    }
    QvResult Register(IEventHandler* handler, IEventHandler::MASK mask) {
        return OnNetwork([&] { return reactor->RegisterHandler(handler, mask); });
    }
    QvResult Remove(IEventHandler* handler, IEventHandler::MASK mask) {
        return OnNetwork([&] { return reactor->RemoveHandler(handler, mask); });
    }
    uint32_t EpollEvents(OS_HANDLE fd) {
        uint32_t events = 0;
        OnNetwork([&] {
            return reactor->GetEpollEventsForTesting(fd, &events) ? QV_OK : QV_ERROR_NOT_FOUND;
        });
        return events;
    }

    CThreadManager* manager = nullptr;
    CThreadWrapper* network = nullptr;
    CWin32AsyncSelectReactor* reactor = nullptr;
};

TEST_F(TpReactor, CoreDispatchFiltersByMaskAndRemovesFailingHandlers) {
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    RecordingHandler handler(pair.a);
    ASSERT_EQ(Register(&handler, IEventHandler::READ_MASK | IEventHandler::WRITE_MASK), QV_OK);
    ASSERT_TRUE(handler.WaitFor('O', 1));  // the first WRITE of a connected socket

    const IEventHandler::MASK connectOnly = IEventHandler::CONNECT_MASK;
    ASSERT_EQ(OnNetwork([&] {
                  // A read notification calls OnInput only, a write notification OnOutput only.
                  EXPECT_EQ(reactor->ProcessHandleEvent(pair.a, IEventHandler::READ_MASK, 0, true),
                            QV_OK);
                  EXPECT_EQ(handler.Trace(), "OI");
                  EXPECT_EQ(reactor->ProcessHandleEvent(pair.a, IEventHandler::WRITE_MASK, 0, true),
                            QV_OK);
                  EXPECT_EQ(handler.Trace(), "OIO");
                  // Nothing to do now: the handler stays.
                  handler.onInput = [] { return IEventHandler::kWouldBlock; };
                  EXPECT_EQ(reactor->ProcessHandleEvent(pair.a, IEventHandler::READ_MASK, 0, true),
                            QV_ERROR_WOULD_BLOCK);
                  EXPECT_EQ(reactor->FindHandler(pair.a), &handler);
                  // A second registration replaces the mask.
                  EXPECT_EQ(reactor->RegisterHandler(&handler, connectOnly), QV_ERROR_FOUND);
                  return QV_OK;
              }),
              QV_OK);
    log.Clear();
    ASSERT_EQ(
        OnNetwork([&] {
            // Not registered for WRITE: nothing is called, and a notification logs nothing.
            EXPECT_EQ(reactor->ProcessHandleEvent(pair.a, IEventHandler::WRITE_MASK, 0, true),
                      QV_OK);
            EXPECT_EQ(reactor->ProcessHandleEvent(pair.a, IEventHandler::WRITE_MASK, 7, false),
                      QV_OK);
            EXPECT_EQ(reactor->RegisterHandler(&handler, IEventHandler::READ_MASK), QV_ERROR_FOUND);
            handler.onInput = [] { return 1; };
            EXPECT_EQ(reactor->ProcessHandleEvent(pair.a, IEventHandler::READ_MASK, 0, true),
                      QV_ERROR_FAILURE);
            return QV_OK;
        }),
        QV_OK);
    EXPECT_EQ(handler.Trace(),
              "OIOII"
              "C");
    EXPECT_EQ(handler.closeMask.load(), IEventHandler::READ_MASK);
    EXPECT_EQ(log.Count("CACEReactor::ProcessHandleEvent, mask not registered."), 1);
    EXPECT_TRUE(log.Contains("1 CACEReactor::ProcessHandleEvent, mask not registered. fd=0x" +
                             tptest::Hex(pair.a) + " inMask=8 m_Mask=2 inReason=7"));
    EXPECT_EQ(OnNetwork([&] { return reactor->FindHandler(pair.a) ? QV_OK : QV_ERROR_NOT_FOUND; }),
              QV_ERROR_NOT_FOUND);
    EXPECT_EQ(EpollEvents(pair.a), 0u);  // left the epoll set with its entry
}

TEST_F(TpReactor, RemovalTakesEventsAwayAndCallsOnCloseOnlyWhenAsked) {
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    RecordingHandler handler(pair.a);
    const IEventHandler::MASK readWrite = IEventHandler::READ_MASK | IEventHandler::WRITE_MASK;
    ASSERT_EQ(Register(&handler, readWrite), QV_OK);
    EXPECT_EQ(Register(&handler, readWrite), QV_OK);  // the same again changes nothing
    EXPECT_EQ(Remove(&handler, IEventHandler::READ_MASK), QV_ERROR_FOUND);
    EXPECT_EQ(Remove(&handler, IEventHandler::READ_MASK), QV_OK);
    EXPECT_TRUE(
        log.Contains("1 CACEReactor::RemoveHandleWithoutFinding_i, mask is equal. inMask=4"));
    EXPECT_EQ(Remove(&handler, IEventHandler::WRITE_MASK), QV_OK);
    EXPECT_EQ(Remove(&handler, IEventHandler::WRITE_MASK), QV_ERROR_NOT_FOUND);
    EXPECT_EQ(handler.Count('C'), 0);

    ASSERT_EQ(Register(&handler, readWrite), QV_OK);
    EXPECT_EQ(Remove(&handler, IEventHandler::ALL_EVENTS_MASK | IEventHandler::CLOSE_CALLBACK_MASK),
              QV_OK);
    EXPECT_EQ(handler.Count('C'), 1);
    EXPECT_EQ(handler.closeMask.load(), readWrite);

    EXPECT_EQ(Register(&handler, IEventHandler::CLOSE_CALLBACK_MASK), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("1 CACEReactor::RegisterHandler, NULL_MASK. inMask=64"));
    EXPECT_EQ(Remove(&handler, IEventHandler::NULL_MASK), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("1 CACEReactor::RemoveHandler, NULL_MASK. inMask=0"));
    EXPECT_EQ(Register(nullptr, IEventHandler::READ_MASK), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("0 acereactor.cpp:199 Assert failed: inEh"));
    RecordingHandler noSocket(OS_INVALID_HANDLE);
    EXPECT_EQ(Register(&noSocket, IEventHandler::READ_MASK), QV_ERROR_UNEXPECTED);
    EXPECT_TRUE(log.Contains("0 acereactor.h:36 Assert failed: IsVaildHandle(inFd)"));
    EXPECT_TRUE(
        log.Contains("0 CWin32AsyncSelectReactor::DoAsyncSelect_i, WSAAsyncSelect() "
                     "failed! inFd=0xffffffff err=10009"));
}

TEST_F(TpReactor, MainThreadReactorRefusesSocketsAndSecondOpenIsRefused) {
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    RecordingHandler handler(pair.a);
    IReactor* mainReactor = manager->GetMainThread()->GetReactor();
    ASSERT_NE(mainReactor, nullptr);
    EXPECT_EQ(mainReactor->RegisterHandler(&handler, IEventHandler::READ_MASK),
              QV_ERROR_UNEXPECTED);
    EXPECT_TRUE(log.Contains("0 CACEReactorWin32Message::OnHandleRegister, inFd=0x" +
                             tptest::Hex(pair.a) + " inMask=4 this=0x"));
    EXPECT_EQ(static_cast<CACEReactor*>(mainReactor)->FindHandler(pair.a), nullptr);

    EXPECT_EQ(OnNetwork([&] { return reactor->Open(network); }), QV_ERROR_ALREADY_INITIALIZED);
    EXPECT_TRUE(log.Contains("0 acereactorwin32message.cpp:153 Assert failed: !m_hwndNotify"));
}

TEST_F(TpReactor, SevenPostedMessagesWakeTheReactorOnceAndRunFivePlusTwo) {
    // Hold the network thread so that all seven wait together.
    oxla_testing::BoundedEvent held, release, done;
    ASSERT_EQ(network->GetMsgQueue()->Post(new FnMsg([&] {
        held.Signal();
        release.WaitFor(1, "the test to release the network thread");
        return QV_OK;
    })),
              QV_OK);
    ASSERT_TRUE(held.WaitFor(1, "the network thread to run the holding message"));
    std::vector<uint64_t> turnOfMsg(7);
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(network->GetMsgQueue()->Post(new FnMsg([&, i] {
            turnOfMsg[i] = reactor->GetTurnCountForTesting();
            if (i == 6) {
                done.Signal();
            }
            return QV_OK;
        })),
                  QV_OK);
    }
    release.Signal();
    ASSERT_TRUE(done.WaitFor(1, "the seventh posted message to run"));
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(turnOfMsg[i], turnOfMsg[0]);
    }
    EXPECT_EQ(turnOfMsg[5], turnOfMsg[0] + 1);
    EXPECT_EQ(turnOfMsg[6], turnOfMsg[5]);
}

TEST_F(TpReactor, ReadAndWriteArriveOnceUntilReenabled) {
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    RecordingHandler handler(pair.a);
    ASSERT_EQ(Register(&handler, IEventHandler::READ_MASK | IEventHandler::WRITE_MASK), QV_OK);
    ASSERT_TRUE(handler.WaitFor('O', 1));

    ASSERT_EQ(send(pair.b, "abc", 3, 0), 3);
    ASSERT_TRUE(handler.WaitFor('I', 1));
    ASSERT_EQ(send(pair.b, "def", 3, 0), 3);
    Turns(5);
    EXPECT_EQ(handler.Count('I'), 1);  // not re-enabled: no recv yet
    EXPECT_EQ(handler.Count('O'), 1);

    // recv re-enables READ; data is left, so it comes again.
    char byte = 0;
    ASSERT_EQ(OnNetwork([&] { return tp::SockRecv(pair.a, &byte, 1, 0) == 1 ? QV_OK : 1; }), QV_OK);
    ASSERT_TRUE(handler.WaitFor('I', 2));
    Turns(3);
    EXPECT_EQ(handler.Count('I'), 2);

    // Fill the socket until a send would block: one WRITE follows once the peer drained it.
    const int small = 4096;
    ASSERT_EQ(setsockopt(pair.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    size_t queued = 0;
    ASSERT_EQ(OnNetwork([&] {
                  std::vector<char> chunk(65536, 'x');
                  iovec piece{chunk.data(), chunk.size()};
                  for (;;) {
                      const ssize_t n = tp::SockSendV(pair.a, &piece, 1, chunk.size(), nullptr);
                      if (n < 0) {
                          return tp::GetLastSocketError() == tp::kWsaEwouldblock ? QV_OK
                                                                                 : QV_ERROR_FAILURE;
                      }
                      queued += static_cast<size_t>(n);
                  }
              }),
              QV_OK);
    // The WRITE comes once space frees (as the peer's side takes the bytes), and only once.
    std::vector<char> sink(queued);
    ASSERT_TRUE(tptest::ReadExactly(pair.b, sink.data(), queued));
    ASSERT_TRUE(handler.WaitFor('O', 2));
    Turns(3);
    EXPECT_EQ(handler.Count('O'), 2);
    ASSERT_EQ(Remove(&handler, IEventHandler::ALL_EVENTS_MASK), QV_OK);
}

TEST_F(TpReactor, IdleConnectedSocketCostsNoDispatchesAndWaitsForNoOutput) {
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    RecordingHandler handler(pair.a);
    handler.onInput = [&] {
        char buffer[64];
        tp::SockRecv(pair.a, buffer, sizeof buffer, 0);
        return 0;
    };
    ASSERT_EQ(Register(&handler, IEventHandler::READ_MASK | IEventHandler::WRITE_MASK), QV_OK);
    ASSERT_TRUE(handler.WaitFor('O', 1));
    ASSERT_EQ(send(pair.b, "hi", 2, 0), 2);
    ASSERT_TRUE(handler.WaitFor('I', 1));
    Turns(1);

    // A period of 3 s on the platform clock, in 30 ms ticks, each one a turn of the loop.
    const uint64_t eventsBefore = reactor->GetSocketEventCountForTesting();
    int ticks = 0;
    CTimerWrapper tick;
    struct TickSink : CTimerWrapperSink {
        int* count;
        void OnTimer(CTimerWrapper*) override { ++*count; }
    } sink;
    sink.count = &ticks;
    ASSERT_EQ(OnNetwork([&] { return tick.Schedule(&sink, CTimeValueWrapper(0, 30000), 0); }),
              QV_OK);
    for (int i = 0; i < 100; ++i) {
        // On the loop's thread, so that this turn's timer pass sees the new time.
        ASSERT_EQ(OnNetwork([] {
                      ManualClock::Advance(30);
                      return QV_OK;
                  }),
                  QV_OK);
    }
    Turns(1);
    ASSERT_EQ(OnNetwork([&] { return tick.Cancel(); }), QV_OK);
    EXPECT_EQ(ticks, 100);
    EXPECT_EQ(reactor->GetSocketEventCountForTesting(), eventsBefore);
    EXPECT_EQ(EpollEvents(pair.a), static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP));
    ASSERT_EQ(Remove(&handler, IEventHandler::ALL_EVENTS_MASK), QV_OK);
}

TEST_F(TpReactor, CloseWithPendingDataDeliversTheReadThenTheClose) {
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    RecordingHandler handler(pair.a);
    std::string received;
    int calls = 0;
    handler.onInput = [&] {
        // The first READ is left unanswered, so READ is not re-armed and the bytes wait.
        if (calls++ == 0) {
            return 0;
        }
        char buffer[64];
        const ssize_t n = tp::SockRecv(pair.a, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.append(buffer, static_cast<size_t>(n));
        }
        return 0;
    };
    ASSERT_EQ(Register(&handler, IEventHandler::READ_MASK), QV_OK);
    ASSERT_EQ(send(pair.b, "0", 1, 0), 1);
    ASSERT_TRUE(handler.WaitFor('I', 1));
    ASSERT_EQ(send(pair.b, "123456789", 9, 0), 9);
    Turns(2);
    ASSERT_EQ(handler.Count('I'), 1);
    ASSERT_EQ(reactor->PostSocketEventForTesting(pair.a, CACEReactorWin32Message::FD_CLOSE, 0),
              QV_OK);
    ASSERT_TRUE(handler.WaitFor('C', 1));
    EXPECT_EQ(received, "0123456789");
    EXPECT_EQ(handler.Trace(), "IIC");
    const int warn = log.IndexOf(
        "1 CACEReactorWin32Message::Win32SocketWndProc, data remained in the handle when closing, "
        "recv it. remain=10");
    EXPECT_GE(warn, 0);
    // The orderly close itself is routine: its line is at the connection level, above the
    // default highest level.
    EXPECT_FALSE(log.Contains("CACEReactorWin32Message::Win32SocketWndProc, handle is closed. "
                              "fd=0x" +
                              tptest::Hex(pair.a)));
}

TEST_F(TpReactor, GracefulCloseComesOnlyAfterTheDataWasReadAndOnce) {
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    RecordingHandler handler(pair.a);
    std::string received;
    handler.onInput = [&] {
        char buffer[4];  // small reads: several READs before the close
        const ssize_t n = tp::SockRecv(pair.a, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.append(buffer, static_cast<size_t>(n));
        }
        return 0;
    };
    ASSERT_EQ(Register(&handler, IEventHandler::READ_MASK), QV_OK);
    ASSERT_EQ(send(pair.b, "0123456789", 10, 0), 10);
    pair.CloseB();
    ASSERT_TRUE(handler.WaitFor('C', 1));
    Turns(3);
    EXPECT_EQ(received, "0123456789");
    EXPECT_EQ(handler.Trace(), "IIIC");
    EXPECT_EQ(handler.closeMask.load(), IEventHandler::READ_MASK);
}

TEST_F(TpReactor, InjectedConnectErrorClosesWithoutOutput) {
    tptest::SocketPair pair = tptest::SocketPair::Tcp();
    RecordingHandler handler(pair.a);
    ASSERT_EQ(Register(&handler, IEventHandler::CONNECT_MASK), QV_OK);
    ASSERT_EQ(reactor->PostSocketEventForTesting(pair.a, CACEReactorWin32Message::FD_CONNECT,
                                                 tp::kWsaEconnrefused),
              QV_OK);
    ASSERT_TRUE(handler.WaitFor('C', 1));
    EXPECT_EQ(handler.Count('O'), 0);
    EXPECT_TRUE(log.Contains(
        "2 CACEReactorWin32Message::Win32SocketWndProc, handle is closed. fd=0x" +
        tptest::Hex(pair.a) +
        " mask=2 errorCode=10061 lparam=" + std::to_string(16 | (10061 << 16)) + " rvError=20001"));
    ASSERT_EQ(reactor->PostSocketEventForTesting(pair.a, 4, 0), QV_OK);
    log.WaitFor("CACEReactorWin32Message::Win32SocketWndProc, unknown select event wparam=");
}

TEST_F(TpReactor, EventsOfAClosedAndReusedDescriptorAreDropped) {
    tptest::SocketPair first = tptest::SocketPair::Tcp();
    tptest::SocketPair second = tptest::SocketPair::Tcp();
    RecordingHandler a(first.a);
    RecordingHandler b(second.a);
    std::unique_ptr<RecordingHandler> replacement;
    int reusedFd = -1;
    // Whichever of the two is dispatched first closes the other and registers a new socket,
    // which gets the closed one's number; the other's READ, already in the batch, must not
    // reach the newcomer.
    auto swapOther = [&](OS_HANDLE other, RecordingHandler* otherHandler) {
        if (replacement) {
            return 0;
        }
        reactor->RemoveHandler(otherHandler, IEventHandler::ALL_EVENTS_MASK);
        // The number is taken over at once by another socket, as a reuse would.
        const int fresh = socket(AF_INET, SOCK_DGRAM, 0);
        dup2(fresh, other);
        ::close(fresh);
        reusedFd = other;
        replacement = std::make_unique<RecordingHandler>(reusedFd);
        reactor->RegisterHandler(replacement.get(), IEventHandler::READ_MASK);
        return 0;
    };
    a.onInput = [&] { return swapOther(second.a, &b); };
    b.onInput = [&] { return swapOther(first.a, &a); };
    ASSERT_EQ(Register(&a, IEventHandler::READ_MASK), QV_OK);
    ASSERT_EQ(Register(&b, IEventHandler::READ_MASK), QV_OK);

    oxla_testing::BoundedEvent held, release;
    ASSERT_EQ(network->GetMsgQueue()->Post(new FnMsg([&] {
        held.Signal();
        release.WaitFor(1, "the test to release the network thread");
        return QV_OK;
    })),
              QV_OK);
    ASSERT_TRUE(held.WaitFor(1, "the network thread to run the holding message"));
    ASSERT_EQ(send(first.b, "x", 1, 0), 1);
    ASSERT_EQ(send(second.b, "y", 1, 0), 1);
    release.Signal();
    Turns(3);
    ASSERT_TRUE(replacement);
    const bool aWon = a.Count('I') == 1;
    EXPECT_EQ(a.Count('I') + b.Count('I'), 1);
    EXPECT_EQ(reusedFd, aWon ? second.a : first.a);
    EXPECT_EQ(replacement->Count('I'), 0);
    if (aWon) {
        second.a = -1;  // closed by the swap
    } else {
        first.a = -1;
    }
    ASSERT_EQ(OnNetwork([&] {
                  reactor->RemoveHandler(replacement.get(), IEventHandler::ALL_EVENTS_MASK);
                  reactor->RemoveHandler(aWon ? static_cast<IEventHandler*>(&a) : &b,
                                         IEventHandler::ALL_EVENTS_MASK);
                  ::close(reusedFd);
                  return QV_OK;
              }),
              QV_OK);
}

// accept that fails for lack of descriptors: a counting fake in the socket-call table.
std::atomic<int> g_acceptCalls{0};
int FailingAccept(int, sockaddr*, socklen_t*) {
    ++g_acceptCalls;
    errno = EMFILE;
    return -1;
}

TEST_F(TpReactor, AcceptOutOfDescriptorsBacksOffInsteadOfSpinning) {
    g_acceptCalls = 0;  // a repeated run starts counting afresh
    tptest::Listener listener;
    RecordingHandler handler(listener.fd);
    handler.onInput = [&] {
        sockaddr_in peer{};
        const OS_HANDLE fd = tp::SockAccept(listener.fd, &peer);
        if (fd >= 0) {
            ::close(fd);
        }
        return 0;
    };
    tp::CSocketCalls failing = tp::SystemSocketCalls();
    failing.accept = &FailingAccept;
    tp::SetSocketCallsForTesting(&failing);
    ASSERT_EQ(Register(&handler, IEventHandler::ACCEPT_MASK), QV_OK);
    const int client = listener.Connect();
    ASSERT_TRUE(handler.WaitFor('I', 1));
    Turns(10);
    EXPECT_EQ(g_acceptCalls.load(), 1);
    EXPECT_EQ(handler.Count('I'), 1);
    EXPECT_EQ(EpollEvents(listener.fd), 0u);

    tp::SetSocketCallsForTesting(nullptr);
    ManualClock::Advance(CWin32AsyncSelectReactor::kAcceptBackoffMs);
    Turns(1);
    ASSERT_TRUE(handler.WaitFor('I', 2));
    EXPECT_EQ(g_acceptCalls.load(), 1);
    ASSERT_EQ(Remove(&handler, IEventHandler::ALL_EVENTS_MASK), QV_OK);
    ::close(client);
}

class TpReactorNoTick : public TpTest {
protected:
    void SetUp() override {
        CACEReactorWin32Message::SetTickForTesting(-1);
        TpTest::SetUp();
    }
    void TearDown() override {
        TpTest::TearDown();
        CACEReactorWin32Message::SetTickForTesting(CACEReactorWin32Message::kTickMs);
    }
};

TEST_F(TpReactorNoTick, StopIsNoticedWithoutWaitingForATick) {
    CThreadManager* manager = CThreadManager::Instance();
    ASSERT_NE(manager, nullptr);
    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    auto* reactor = dynamic_cast<CACEReactorWin32Message*>(network->GetReactor());
    ASSERT_NE(reactor, nullptr);
    // An idle loop without a tick waits for ever; Stop wakes it, and it ends on that turn.
    ASSERT_EQ(RunOn(network, [] { return QV_OK; }), QV_OK);
    const uint64_t turns = reactor->GetTurnCountForTesting();
    ASSERT_EQ(network->Stop(), QV_OK);
    EXPECT_EQ(network->Join(CThreadWrapper::kInfinite), QV_OK);
    EXPECT_LE(reactor->GetTurnCountForTesting(), turns + 1);
    EXPECT_TRUE(log.Contains("2 CReactorThread::OnThreadRun, End."));
}

// Other threads post in bursts while the loop runs, takes its messages and goes back to sleep
// with no tick to rescue it: a post the loop missed before it slept would never run, and the
// burst's round would never end. Each queued message runs once, each poster's in the order
// posted; the loop messages posted straight to the window (for a descriptor nobody registered)
// all arrive.
TEST_F(TpReactorNoTick, BurstsOfPostsFromManyThreadsEachRunOnceInOrderWithoutATick) {
    CThreadWrapper* network = CThreadManager::Instance()->GetDefaultNetworkThread();
    auto* reactor = dynamic_cast<CACEReactorWin32Message*>(network->GetReactor());
    ASSERT_NE(reactor, nullptr);
    constexpr OS_HANDLE kUnregistered = 1000000;
    constexpr int kPosters = 4;
    constexpr int kRounds = 300;
    constexpr int kPerRound = 8;
    const uint64_t eventsBefore = reactor->GetSocketEventCountForTesting();
    std::vector<std::vector<int>> ran(kPosters);  // network thread only
    oxla_testing::BoundedEvent roundDone;
    std::atomic<int> round{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() < r) {
                    std::this_thread::yield();
                }
                for (int k = 0; k < kPerRound; ++k) {
                    const int i = r * kPerRound + k;
                    reactor->PostSocketEventForTesting(kUnregistered,
                                                       CACEReactorWin32Message::FD_READ, 0);
                    network->GetMsgQueue()->Post(new FnMsg([&, p, i, k] {
                        ran[p].push_back(i);
                        if (k == kPerRound - 1) {
                            roundDone.Signal();
                        }
                        return QV_OK;
                    }));
                }
            }
        });
    }
    bool finished = true;
    for (int r = 0; r < kRounds && finished; ++r) {
        finished = roundDone.WaitFor((r + 1) * kPosters, "a round's last messages to run");
        const uint64_t posted = eventsBefore + uint64_t{kPosters} * kPerRound * (r + 1);
        finished = finished && oxla_testing::WaitUntil(
                                   [&] { return reactor->GetSocketEventCountForTesting() == posted; },
                                   "a round's loop messages to run");
        round.store(finished ? r + 1 : kRounds);
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(finished);
    ASSERT_EQ(RunOn(network, [] { return QV_OK; }), QV_OK);  // the network thread is done with ran
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(ran[p].size(), static_cast<size_t>(kRounds * kPerRound)) << p;
        for (int i = 0; i < kRounds * kPerRound; ++i) {
            ASSERT_EQ(ran[p][i], i) << p;
        }
    }
}

}  // namespace
