// The download kit's threads: one message thread (the "main" thread, which runs the messages
// posted for the library's callers) and a number of network threads, each running a libcurl
// multi loop beside its message queue. The manager is made on first use and lives until the
// process ends: its threads are dedicated and joined by no destroy path of the library, so none
// can wait on a thread that is itself waiting on the caller (a sink that sends to its UI
// thread while that thread destroys a download). Only a program that ends with no thread of
// its own running (the test programs) stops and joins them, once, at its end
// (StopThreadsAtProcessEnd, offered to it through compat/processend).
// Any thread may post to any queue; a network thread's transfers are touched on it only.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tp/core/msgqueue.h"

namespace qvnet {

// A message that runs a function on the target thread.
class CFunctionMsg : public IMsg {
public:
    explicit CFunctionMsg(std::function<void()> fn) : m_fn(std::move(fn)) {}
    QvResult OnMsgHandled() override {
        m_fn();
        return QV_OK;
    }

private:
    std::function<void()> m_fn;
};

// One libcurl transfer run by a network thread. The transfer's owner adds and removes it on that
// thread; OnTransferDone runs there once libcurl has finished it (already removed from the loop).
class CNetTransfer {
public:
    virtual ~CNetTransfer() = default;
    virtual void OnTransferDone(CURLcode code) = 0;
};

class CQvThread {
public:
    virtual ~CQvThread() = default;
    // The queue the thread drains in posting order. Lives as long as the process.
    virtual CMsgQueueBase* GetMsgQueue() = 0;
    // Posts a function to run on this thread. Any thread; 0 or the queue's refusal.
    QvResult PostFunction(std::function<void()> fn) {
        return GetMsgQueue()->Post(new CFunctionMsg(std::move(fn)));
    }
    // The thread's native handle (for priority changes).
    virtual pthread_t GetHandle() const = 0;
    virtual bool IsCurrent() const = 0;
    // Posts the thread's end behind what is queued and joins it when it ends within `bound`;
    // false, leaving it running, when it does not (or the post was refused). Another thread,
    // once; later posts are never run.
    virtual bool StopAndJoin(std::chrono::milliseconds bound) = 0;
};

// A network thread: its queue and libcurl multi loop. AddTransfer and RemoveTransfer on this
// thread only.
class CNetThread : public CQvThread {
public:
    // 0; QV_ERROR_THREAD_NOT_MATCH another thread; QV_ERROR_FAILURE libcurl refused the handle.
    virtual QvResult AddTransfer(CURL* easy, CNetTransfer* transfer) = 0;
    // Stops the transfer without calling OnTransferDone. Harmless for a handle not added.
    virtual void RemoveTransfer(CURL* easy) = 0;
};

class CThreadManager {
public:
    // Before the first Instance(): how many network threads it makes (0 counts as 1). Returns 0,
    // or QV_ERROR_ALREADY_INITIALIZED once the manager exists (the count is then fixed).
    static int SetNetThreadNum(uint16_t count);
    // Makes the manager and starts its threads on first use. Never null; throws when a thread
    // cannot be started (the next call tries again).
    static CThreadManager* Instance();
    // The process's end: stops and joins every thread of the manager, when it was made; what
    // was posted before runs first, nothing posted later runs. Idempotent; on a thread of the
    // manager's own it does nothing (logged). Each thread is waited for 10 s at most.
    static void StopThreadsAtProcessEnd();

    CQvThread* GetMainThread() { return m_main.get(); }
    CNetThread* GetDefaultNetworkThread() { return m_net.front().get(); }
    // Spreads transfers over the network threads in turn. Any thread.
    CNetThread* GetNextNetworkThread();
    size_t GetNetworkThreadCount() const { return m_net.size(); }

private:
    explicit CThreadManager(uint16_t netThreads);

    std::unique_ptr<CQvThread> m_main;
    std::vector<std::unique_ptr<CNetThread>> m_net;
    std::atomic<size_t> m_nextNet{0};
};

// The next `count` thread starts fail as the system refusing a thread would (tests).
void FailThreadStartsForTesting(int count);

}  // namespace qvnet
