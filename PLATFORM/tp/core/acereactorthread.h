// CReactorThread: the thread object of the main (UI) thread and of every network thread. It owns
// its event loop (its reactor, see eventloop.h), a message queue that wakes that loop and
// a timer queue; it opens the loop on the thread that runs it. Create, Join and Destory belong
// to the thread manager; Stop and the queue's Post/Send may come from any thread.
#pragma once

#include <memory>

#include "tp/core/eventloop.h"
#include "tp/core/threadwrapper.h"

class CReactorThread : public CThreadWrapper {
public:
    // Where GetThreadLoad reads a thread's load by its id: the network thread manager, which
    // installs it as it starts; until then GetThreadLoad has no count to read
    // (QV_ERROR_OUT_OF_MEMORY, as when the manager cannot be made). Any thread; true.
    using LoadSource = QvResult (*)(uint32_t threadId, int32_t* load);
    static bool SetLoadSource(LoadSource source);

    CReactorThread();
    // Closes the queues (releasing what waits), then deletes them and the loop.
    ~CReactorThread() override;

    // Hands the loop over (owned from now on, also on failure). 0; QV_ERROR_ALREADY_INITIALIZED one
    // is set already; QV_ERROR_INVALID_ARG none given.
    QvResult SetReactor(IThreadEventLoop* loop);

    // CThreadWrapper::Create; for type 0 the queues are built and the loop opened here, on the
    // calling thread, whose own message loop then runs it (GetEventLoop()->RunEventLoop()).
    QvResult Create(int32_t type, uint32_t flags) override;
    // Any thread: sets the stopping flag and stops the loop, which ends after its turn.
    QvResult Stop() override;
    // On the new thread (types 1 and 2): builds the queues and opens the loop.
    void OnThreadInit() override;
    // Runs the loop, closes it, then OnThreadStop.
    void OnThreadRun() override;
    // Closes the message queue: nothing is taken any more and what waits is released. The
    // queues themselves live until the object is destroyed, as other threads may hold them.
    void OnThreadStop() override;
    // The network thread manager's count for this thread; QV_ERROR_OUT_OF_MEMORY without a manager.
    QvResult GetThreadLoad(int32_t* load) override;
    CMsgQueueBase* GetMsgQueue() override { return m_msgQueue.get(); }
    IReactor* GetReactor() override;
    CTimerQueueBase* GetTimerQueue() override { return m_timerQueue.get(); }

    IThreadEventLoop* GetEventLoop() { return m_reactor.get(); }

private:
    // Builds the queues and opens the loop on the calling thread.
    QvResult OpenReactor_i();

    std::unique_ptr<IThreadEventLoop> m_reactor;
    std::unique_ptr<CReactorMsgQueue> m_msgQueue;  // wakes m_reactor: destroyed before it
    std::unique_ptr<CTimerQueue> m_timerQueue;
};
