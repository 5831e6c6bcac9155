// The reactor core: event masks, the event-handler and reactor interfaces, and CACEReactor, which
// holds the handler table and dispatches one event; the concrete reactors that wait for events
// are in acereactorwin32message.h. Everything except NotifyHandler runs on the reactor's own
// thread (the one that opened it), without a lock; a call from another thread is refused with
// QV_ERROR_THREAD_NOT_MATCH (aborts in test builds). The reactor borrows its handlers and its
// thread's queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "qvbase/qvresult.h"
#include "threadcheck/owner_thread.h"

class CThreadWrapper;
class CMsgQueueBase;
class CTimerQueueBase;

// A socket handle as the reactor sees it (a descriptor; 32 bits).
using OS_HANDLE = int32_t;
inline constexpr OS_HANDLE OS_INVALID_HANDLE = -1;

// What transports, connectors and acceptors implement to hear of their socket's events. Called on
// the reactor's thread only.
class IEventHandler {
public:
    using MASK = uint32_t;
    static constexpr MASK NULL_MASK = 0;
    static constexpr MASK ACCEPT_MASK = 1;
    static constexpr MASK CONNECT_MASK = 2;
    static constexpr MASK READ_MASK = 4;
    static constexpr MASK WRITE_MASK = 8;
    static constexpr MASK ALL_EVENTS_MASK = 0x3f;      // registration and removal look at these
    static constexpr MASK CLOSE_CALLBACK_MASK = 0x40;  // removal: call OnClose afterwards
    static constexpr MASK CLOSE_MASK = 0x80;           // dispatch: the socket closed or failed
    static constexpr MASK NOTIFY_MASK = 0x100;         // no handler: messages wait in the queue

    // Results of OnInput and OnOutput besides 0 (handled) and errors (any other value, after
    // which the reactor removes the handler and calls OnClose).
    static constexpr int kWouldBlock = -2;

    virtual OS_HANDLE GetHandle() { return OS_INVALID_HANDLE; }
    // Accept and read events.
    virtual int OnInput(OS_HANDLE) { return -1; }
    // Connect and write events.
    virtual int OnOutput(OS_HANDLE) { return -1; }
    // Never called by this platform's reactors.
    virtual int OnException(OS_HANDLE) { return -1; }
    // The handler was removed because its socket closed or failed, or a callback reported an
    // error; `mask` is what it had been registered for.
    virtual int OnClose(OS_HANDLE, MASK) { return -1; }
    virtual ~IEventHandler();
};

class IReactor {
public:
    // Binds the reactor to its thread; on the thread that will run the loop.
    virtual QvResult Open(CThreadWrapper* thread) = 0;
    virtual QvResult RegisterHandler(IEventHandler* handler, IEventHandler::MASK mask) = 0;
    virtual QvResult RemoveHandler(IEventHandler* handler, IEventHandler::MASK mask) = 0;
    // Any thread: dispatch `mask` to `handler` on the reactor's thread; with no handler,
    // NOTIFY_MASK wakes the reactor to run the thread's messages.
    virtual QvResult NotifyHandler(IEventHandler* handler, IEventHandler::MASK mask) = 0;
    virtual QvResult RunEventLoop() = 0;
    // Any thread.
    virtual QvResult StopEventLoop() = 0;
    virtual QvResult Close() = 0;
    virtual ~IReactor();
};

class CACEReactor : public IReactor {
public:
    // Messages run per wake-up; the rest run on later turns so sockets and timers are not starved.
    static constexpr uint32_t kMaxMsgsPerTurn = 5;

    // 0; QV_ERROR_INVALID_ARG no thread; QV_ERROR_NOT_INITIALIZED the thread lacks its timer or
    // message queue; QV_ERROR_ALREADY_INITIALIZED handlers are registered already.
    QvResult Open(CThreadWrapper* thread) override;
    // 0 registered; QV_ERROR_FOUND the handle was registered before (the entry now holds the new
    // handler and mask: callers register the union); QV_ERROR_INVALID_ARG refused; the hook's code
    // when it refuses.
    QvResult RegisterHandler(IEventHandler* handler, IEventHandler::MASK mask) override;
    // 0 removed; QV_ERROR_FOUND some events remain; QV_ERROR_NOT_FOUND the handle is not
    // registered; QV_ERROR_INVALID_ARG refused.
    QvResult RemoveHandler(IEventHandler* handler, IEventHandler::MASK mask) override;
    // Empties the handler table without calling any handler. 0.
    QvResult Close() override;
    ~CACEReactor() override;

    // Messages waiting in the bound thread's queue.
    virtual uint32_t GetPendingNum();

    // The dispatch of one event on the reactor's thread. Handle -1 runs at most kMaxMsgsPerTurn
    // queued messages (0, or QV_ERROR_NOT_FOUND when none waited). Otherwise: 0 handled;
    // QV_ERROR_WOULD_BLOCK the handler had nothing to do; QV_ERROR_FAILURE the handler was removed
    // (closed socket or callback error); QV_ERROR_NOT_FOUND no entry. Nothing happens while the
    // reactor is stopped.
    QvResult ProcessHandleEvent(OS_HANDLE handle, IEventHandler::MASK mask, QvResult reason,
                                bool notified);

    bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }
    // The registered handler of a handle, or null.
    IEventHandler* FindHandler(OS_HANDLE handle) const;
    // RemoveHandler for `handle` when (and only when) its entry holds `handler`: for a handler
    // that hands its socket on and must not stay named by the table. 0; QV_ERROR_NOT_FOUND;
    // QV_ERROR_FOUND.
    QvResult RemoveHandlerOf(OS_HANDLE handle, IEventHandler* handler, IEventHandler::MASK mask);

protected:
    CACEReactor();

    // After a handle left the table.
    virtual void OnHandleRemoved(OS_HANDLE handle) = 0;
    // When a handle is registered for the first time; a result other than 0 refuses it.
    virtual QvResult OnHandleRegister(OS_HANDLE handle, IEventHandler::MASK mask,
                                      IEventHandler* handler) = 0;

    // Fires the due timers of the bound thread.
    void CheckTimers_i();
    // The owner-thread check of the owner-only calls.
    bool CheckOwner_i(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }
    // True on the owner thread; no violation otherwise.
    bool OnOwnerThread_i() const { return m_owner.IsCurrent(); }

    // Built stopped; cleared by the concrete Open; StopEventLoop sets it from any thread.
    std::atomic<bool> m_stopped{true};
    CThreadWrapper* m_thread = nullptr;       // borrowed
    CMsgQueueBase* m_msgQueue = nullptr;      // borrowed from m_thread
    CTimerQueueBase* m_timerQueue = nullptr;  // borrowed from m_thread

private:
    struct CEntry {
        IEventHandler* handler = nullptr;  // borrowed
        IEventHandler::MASK mask = 0;
    };
    using HandlerMap = std::map<OS_HANDLE, CEntry>;

    QvResult RemoveHandleWithoutFinding_i(OS_HANDLE handle, HandlerMap::iterator it,
                                          IEventHandler::MASK mask);

    threadcheck::OwnerThread m_owner;  // the thread that opened the reactor
    HandlerMap m_handlers;
    bool m_dispatchingMsgs = false;
    bool m_renotify = false;
};
