// The seam between a reactor thread and what waits for its events. A CReactorThread owns one
// IThreadEventLoop; the loop drains the thread's message queue (a few messages per turn, woken
// by NotifyPendingMsgs) and fires its timer queue on a 30 ms tick and after every wake-up.
//
// Until the socket reactor exists, every reactor thread runs CCondVarEventLoop: a condition-
// variable wait with the tick as time-out. The reactor takes its place by implementing this
// interface (NotifyPendingMsgs = notify with no handler and NOTIFY_MASK; GetReactor = itself)
// and by being returned from the two factories at the bottom; nothing else changes.
// Open and RunEventLoop on the loop's own thread; NotifyPendingMsgs and StopEventLoop from any.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "qvbase/qvresult.h"

class CThreadWrapper;
class CMsgQueueBase;
class CTimerQueueBase;
class IReactor;

class IThreadEventLoop {
public:
    // Binds the loop to `thread` (its message and timer queues, which outlive the loop's use of
    // them) and makes the calling thread the queue's owner. 0; 10008 no thread; 10002 the
    // thread lacks a queue; 10003 opened before.
    virtual QvResult Open(CThreadWrapper* thread) = 0;
    // Any thread: messages wait in the thread's queue; wake the loop to run them.
    virtual QvResult NotifyPendingMsgs() = 0;
    // Runs the loop until StopEventLoop; returns at once when stopped or not open.
    virtual QvResult RunEventLoop() = 0;
    // Any thread: ends the loop after its current turn and stops the thread's queue.
    virtual QvResult StopEventLoop() = 0;
    // Forgets what Open took. The loop is stopped.
    virtual QvResult Close() = 0;
    // The socket reactor behind this loop; null for a loop that serves no sockets.
    virtual IReactor* GetReactor() { return nullptr; }
    virtual ~IThreadEventLoop();
};

// The interim loop of every reactor thread (see the top of this file).
class CCondVarEventLoop final : public IThreadEventLoop {
public:
    static constexpr uint32_t kTickMs = 30;
    static constexpr uint32_t kMaxMsgsPerTurn = 5;

    CCondVarEventLoop() = default;
    ~CCondVarEventLoop() override = default;

    QvResult Open(CThreadWrapper* thread) override;
    QvResult NotifyPendingMsgs() override;
    QvResult RunEventLoop() override;
    QvResult StopEventLoop() override;
    QvResult Close() override;

private:
    // One turn: wait for a notification or the tick, run at most kMaxMsgsPerTurn messages
    // (notifying itself again while more wait), then fire the due timers.
    void RunOneTurn_i();

    CThreadWrapper* m_thread = nullptr;               // borrowed; owns the loop
    std::atomic<CMsgQueueBase*> m_msgQueue{nullptr};  // borrowed; StopEventLoop reads it anywhere
    CTimerQueueBase* m_timerQueue = nullptr;          // borrowed from m_thread
    std::atomic<bool> m_stopped{true};                // built stopped; Open starts it

    std::mutex m_mutex;  // guards m_notified
    std::condition_variable m_wake;
    bool m_notified = false;
};

// The loop of the main (UI) thread, and of each network thread. Null without memory.
IThreadEventLoop* NewMainThreadEventLoop();
IThreadEventLoop* NewNetworkThreadEventLoop();
