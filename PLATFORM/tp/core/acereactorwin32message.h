// The reactors that wait for events: CACEReactorWin32Message, the loop of the main (UI) thread,
// which serves messages and timers but refuses sockets, and CWin32AsyncSelectReactor, the loop of
// each network thread, which also serves sockets. Everything runs on the reactor's own thread
// except NotifyHandler, StopEventLoop and the test injections, which any thread may call. A
// reactor borrows its thread's queues and its handlers; it owns its epoll and wake descriptors.
//
// Each loop is the Linux stand-in for a hidden window's message loop. A turn waits in epoll_wait
// (the 30 ms tick is the time-out), then hands on what arrived as the window messages of the
// Windows design: socket events (message 1055: the socket, the Windows Sockets event and its
// error), notifications (message 1066: a handle, -1 for queued messages, and a mask) and the
// timer tick. The same window procedure (OnWindowMessage) dispatches them, and tests may inject
// them. Notifications posted during a turn run on the next turn.
//
// Socket events follow the Windows Sockets rule, or the loop would spin on level-triggered
// readiness: READ and ACCEPT are delivered once and re-armed only by the next recv or accept
// (socketcall.h tells the reactor); WRITE is delivered once when the socket becomes writable
// after registration, connect or accept, and again only after a send would block; CONNECT comes
// from the first OUT, ERR or HUP of a connecting socket, with SO_ERROR; CLOSE comes once, and a
// graceful close only once no data waits (the handler reads the rest first). EPOLLOUT is armed
// only while a WRITE or CONNECT is awaited, and a socket with nothing armed leaves the epoll set.
// Every registration carries a generation, so that events of a closed and reused descriptor that
// are still in a batch are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qvbase/timevalue.h"
#include "tp/core/acereactor.h"
#include "tp/core/eventloop.h"
#include "tp/core/socketcall.h"

class CACEReactorWin32Message : public CACEReactor, public IThreadEventLoop {
public:
    // The window messages of the loop.
    static constexpr uint32_t kMsgSocketEvent = 1055;  // WM_USER + 31
    static constexpr uint32_t kMsgNotify = 1066;       // WM_USER + 42
    // Windows Sockets events of message 1055.
    static constexpr uint16_t FD_READ = 1;
    static constexpr uint16_t FD_WRITE = 2;
    static constexpr uint16_t FD_ACCEPT = 8;
    static constexpr uint16_t FD_CONNECT = 16;
    static constexpr uint16_t FD_CLOSE = 32;
    // The period of the timer tick (ms).
    static constexpr int32_t kTickMs = 30;

    CACEReactorWin32Message();
    // Closes what Open made.
    ~CACEReactorWin32Message() override;

    // On the thread that will run the loop. 0; QV_ERROR_ALREADY_INITIALIZED open already; a failure
    // of CACEReactor::Open; QV_ERROR_FAILURE the wait or wake descriptor could not be made.
    QvResult Open(CThreadWrapper* thread) override;
    // Any thread: queues message 1066 and wakes the loop. 0; QV_ERROR_UNEXPECTED the reactor is not
    // open.
    QvResult NotifyHandler(IEventHandler* handler, IEventHandler::MASK mask) override;
    // On the thread that opened it: runs turns until stopped; returns at once when stopped.
    // 0; QV_ERROR_THREAD_NOT_MATCH another thread (refused).
    QvResult RunEventLoop() override;
    // Any thread: sets the stopped flag and the message queue's, and wakes the loop, which
    // ends after its current turn. 0.
    QvResult StopEventLoop() override;
    // On the loop's thread: forgets every handler and closes the wait descriptor. 0.
    QvResult Close() override;

    // The UI thread's own message loop may run this loop instead of RunEventLoop (see
    // mainloopwindow.h): the hook is called, on any thread, whenever a loop message arrives
    // while none waited, and the UI loop answers with RunPendingTurn. On the loop's thread;
    // null removes the hook. A hook call may still be under way when this returns: `context`
    // must stay safe to use (a window handle, which a dead window turns harmless).
    using WakeHook = void (*)(void* context);
    void SetWakeHook(WakeHook hook, void* context);
    // Removes the hook when it was set with `context`. On the loop's thread.
    void RemoveWakeHook(void* context);
    // On the loop's thread: one turn that does not wait: the socket events and loop messages
    // ready now, then the due timers. 0; QV_ERROR_THREAD_NOT_MATCH another thread;
    // QV_ERROR_UNEXPECTED not open.
    QvResult RunPendingTurn();

    // IThreadEventLoop: messages wait in the thread's queue.
    QvResult NotifyPendingMsgs() override {
        return NotifyHandler(nullptr, IEventHandler::NOTIFY_MASK);
    }
    IReactor* GetReactor() override { return this; }

    // Any thread: queues message 1055 as if Windows Sockets had posted it. 0; QV_ERROR_UNEXPECTED
    // not open.
    QvResult PostSocketEventForTesting(OS_HANDLE handle, uint16_t event, uint16_t error);
    // Turns run, and socket events handed to the window procedure (from epoll or injected).
    uint64_t GetTurnCountForTesting() const { return m_turns.load(); }
    uint64_t GetSocketEventCountForTesting() const { return m_socketEvents.load(); }
    // The tick of loops that open afterwards: `ms` > 0, or -1 for none (a loop then wakes only
    // for sockets, notifications and Stop). Tests drive turns themselves.
    static void SetTickForTesting(int32_t ms);

protected:
    // The main thread's reactor serves no socket: logged, QV_ERROR_UNEXPECTED.
    QvResult OnHandleRegister(OS_HANDLE handle, IEventHandler::MASK mask,
                              IEventHandler* handler) override;
    void OnHandleRemoved(OS_HANDLE handle) override;

    // The window procedure of messages 1055 and 1066 (and of the tick, kMsgTick).
    void OnWindowMessage(uint32_t message, intptr_t wParam, uint32_t lParam);

    // Socket hooks of CWin32AsyncSelectReactor, run on the loop's thread.
    // Before each wait: bring the epoll set in line with what each socket awaits.
    virtual void SyncSocketInterest_i() {}
    // One epoll report for a socket (`data` carries the descriptor and its generation).
    virtual void OnSocketReady_i(uint64_t data, uint32_t events) { (void)data, (void)events; }
    // Forgets every socket (Close).
    virtual void ForgetSockets_i() {}

    int m_epoll = -1;  // the wait descriptor; loop thread only

private:
    static constexpr uint32_t kMsgTick = 0x113;  // WM_TIMER
    static constexpr uint64_t kWakeToken = ~uint64_t{0};

    struct CLoopMsg {
        uint32_t message;
        intptr_t wParam;
        uint32_t lParam;
    };

    QvResult PostLoopMsg_i(const CLoopMsg& msg);
    // `wait`: block until something arrives or the tick; else take only what is ready.
    void RunOneTurn_i(bool wait);
    void DrainWake_i();
    void WakeLocked_i();

    std::mutex m_mutex;            // guards m_msgs, m_wakeFd, m_wakeHook and m_wakeContext
    std::vector<CLoopMsg> m_msgs;  // the window's message queue, oldest first
    // Whether m_msgs holds any: set under m_mutex with each post, cleared under it when the loop
    // takes them; read without the lock before each wait.
    std::atomic<bool> m_msgsWaiting{false};
    std::vector<CLoopMsg> m_msgsSpare;  // emptied room for the next turn's list; loop thread only
    WakeHook m_wakeHook = nullptr;
    void* m_wakeContext = nullptr;
    int m_wakeFd = -1;            // eventfd; kept until destruction, as other threads write it
    std::atomic<bool> m_open{false};
    std::atomic<uint64_t> m_turns{0};
    std::atomic<uint64_t> m_socketEvents{0};
    int32_t m_tickMs = kTickMs;
};

class CWin32AsyncSelectReactor : public CACEReactorWin32Message, public tp::ISocketCallObserver {
public:
    // An accept that failed for lack of descriptors waits this long before ACCEPT is re-armed,
    // so the loop does not spin on a connection it cannot take (ms of the platform clock).
    static constexpr int64_t kAcceptBackoffMs = 100;

    CWin32AsyncSelectReactor();
    ~CWin32AsyncSelectReactor() override;

    QvResult Open(CThreadWrapper* thread) override;
    QvResult Close() override;

    // tp::ISocketCallObserver, from the socket calls of this thread.
    void OnRecvCalled(OS_HANDLE fd) override;
    void OnAcceptCalled(OS_HANDLE fd, int err) override;
    void OnSendBlocked(OS_HANDLE fd) override;
    void OnConnectStarted(OS_HANDLE fd) override;

    // Whether `fd` is in the epoll set, and with which events (tests check that nothing idle
    // waits for EPOLLOUT). False when the socket is not registered or has nothing armed.
    bool GetEpollEventsForTesting(OS_HANDLE fd, uint32_t* events) const;

protected:
    // Every socket event is selected whatever the mask: the registered mask filters the
    // dispatch. 0; QV_ERROR_UNEXPECTED the socket cannot be watched.
    QvResult OnHandleRegister(OS_HANDLE handle, IEventHandler::MASK mask,
                              IEventHandler* handler) override;
    void OnHandleRemoved(OS_HANDLE handle) override;

    void SyncSocketInterest_i() override;
    void OnSocketReady_i(uint64_t data, uint32_t events) override;
    void ForgetSockets_i() override;

private:
    struct CSocketState {
        uint32_t generation = 0;
        bool listener = false;    // IN means ACCEPT
        bool readArmed = false;   // READ or ACCEPT awaited
        bool writeArmed = false;  // WRITE awaited
        bool connecting = false;  // CONNECT awaited
        bool closed = false;      // CLOSE delivered
        bool hupParked = false;   // hung up with data left and READ not armed
        bool inEpoll = false;
        bool dirty = false;
        uint32_t epollEvents = 0;         // what the epoll set holds
        CTimeValueWrapper acceptRetryAt;  // ACCEPT re-armed at this time; zero when none
    };

    // Selects (mask != 0) or unselects (mask 0) the socket; `mayListen` (a handler awaiting
    // ACCEPT) asks the socket whether it listens. 0; QV_ERROR_UNEXPECTED.
    QvResult DoAsyncSelect_i(OS_HANDLE handle, IEventHandler::MASK mask, bool mayListen);
    CSocketState* Find_i(OS_HANDLE fd, uint32_t generation);
    void MarkDirty_i(OS_HANDLE fd, CSocketState& state);
    // Hands one Windows Sockets event to the window procedure.
    void Deliver_i(OS_HANDLE fd, uint16_t event, int wsaError);
    static uint32_t WantedEvents(const CSocketState& state);

    std::unordered_map<OS_HANDLE, CSocketState> m_sockets;  // loop thread only
    std::vector<OS_HANDLE> m_dirty;
    std::vector<OS_HANDLE> m_dirtySpare;  // the list being synced; loop thread only
    std::vector<OS_HANDLE> m_acceptBackoff;
    uint32_t m_nextGeneration = 0;
};

// The loop of the main (UI) thread (CACEReactorWin32Message: messages and timers, no sockets), and
// of each network thread (CWin32AsyncSelectReactor). Null without memory.
IThreadEventLoop* NewMainThreadEventLoop();
IThreadEventLoop* NewNetworkThreadEventLoop();
