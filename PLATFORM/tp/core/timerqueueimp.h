// The per-thread timer queue: an expiry-ordered list of one-shot and periodic entries, fired by
// the owning thread's loop between messages. Owner thread only (no lock): the thread that builds
// the queue owns it, and a call from another thread is refused with QV_ERROR_THREAD_NOT_MATCH
// (aborts in test builds). Borrows the handlers and tokens of its entries; owns the entries.
#pragma once

#include <cstdint>
#include <list>

#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "qvbase/timevalue.h"
#include "threadcheck/owner_thread.h"

class ITimerHandler {
public:
    // `now`: when the firing pass began; `token`: what was given to Schedule.
    virtual void OnTimeout(const CTimeValueWrapper& now, void* token) = 0;
    virtual ~ITimerHandler();
};

class ITimerQueue {
public:
    // `count` firings, 0 for ever; a zero interval only with count 1. 0; QV_ERROR_FOUND an earlier
    // schedule of the handler was replaced; QV_ERROR_INVALID_ARG bad arguments;
    // QV_ERROR_THREAD_NOT_MATCH not the owner thread.
    virtual QvResult Schedule(ITimerHandler* handler, void* token,
                              const CTimeValueWrapper& interval, uint32_t count) = 0;
    // 0; QV_ERROR_NOT_FOUND not scheduled; QV_ERROR_INVALID_ARG null handler;
    // QV_ERROR_THREAD_NOT_MATCH not the owner thread.
    virtual QvResult Cancel(ITimerHandler* handler) = 0;
    virtual ~ITimerQueue();
};

class CTimerQueueBase : public ITimerQueue {
public:
    QvResult Schedule(ITimerHandler* handler, void* token, const CTimeValueWrapper& interval,
                      uint32_t count) override;
    QvResult Cancel(ITimerHandler* handler) override;

    // Fires the due timers and returns how many fired. `wait` (optional) gets the time left
    // until the next expiry, or CTimeValueWrapper::s_max when nothing is scheduled. Handlers
    // may schedule and cancel timers, their own included; a timer scheduled during the pass
    // fires on a later pass, never in this one.
    int CheckExpire(CTimeValueWrapper* wait = nullptr);

protected:
    struct CNode {
        ITimerHandler* handler = nullptr;  // borrowed
        void* token = nullptr;             // borrowed
        CTimeValueWrapper expiry;
        CTimeValueWrapper interval;
        int64_t count = -1;  // firings left; -1 repeats until cancelled
    };

    // Inserts `node`, removing the node of the same handler: 1 when one was removed, else 0.
    virtual int ScheduleNode(const CNode& node) = 0;
    // 0 removed; 1 there was none.
    virtual int EraseNode(ITimerHandler* handler) = 0;
    // Inserts a node that was just taken out (no duplicate search).
    virtual int RescheduleNode(const CNode& node) = 0;
    // 0; -1 empty.
    virtual int PopFirstNode(CNode& out) = 0;
    // 0; -1 empty.
    virtual int GetEarliestTime(CTimeValueWrapper& out) const = 0;

    CSingleThreadMutexWrapper m_mutex;  // one thread only: documents the policy

private:
    threadcheck::OwnerThread m_owner;  // the building thread
    bool m_inCheckExpire = false;
    CTimeValueWrapper m_passNow;  // `now` of the running pass
};

class CTimerQueue : public CTimerQueueBase {
public:
    CTimerQueue() = default;
    ~CTimerQueue() override;  // frees the entries without calling their handlers

    uint32_t GetNodeCount() const { return static_cast<uint32_t>(m_nodes.size()); }

protected:
    int ScheduleNode(const CNode& node) override;
    int EraseNode(ITimerHandler* handler) override;
    int RescheduleNode(const CNode& node) override;
    int PopFirstNode(CNode& out) override;
    int GetEarliestTime(CTimeValueWrapper& out) const override;

private:
    // Earliest first; among equal expiry times the newest entry comes first.
    std::list<CNode> m_nodes;
};
