#include "tp/core/timerqueueimp.h"

#include "qvbase/logwrapper.h"

namespace {

constexpr int64_t kUsecPerSec = 1000000;

int64_t TotalUsec(const CTimeValueWrapper& value) {
    return value.GetSec() * kUsecPerSec + value.GetUsec();
}

// The first expiry after `now` of a periodic timer that was due at `expiry`: missed periods are
// skipped, not caught up. Both are normalised and expiry <= now; interval > 0.
CTimeValueWrapper NextExpiryAfter(const CTimeValueWrapper& expiry,
                                  const CTimeValueWrapper& interval, const CTimeValueWrapper& now) {
    const CTimeValueWrapper late = now - expiry;
    if (late < interval) {
        return expiry + interval;  // one period (also keeps huge intervals out of the sums)
    }
    // late >= interval: both are bounded by the clock's reading, so microseconds fit.
    const int64_t periods = TotalUsec(late) / TotalUsec(interval) + 1;
    const int64_t advance = periods * TotalUsec(interval);
    return expiry +
           CTimeValueWrapper(advance / kUsecPerSec, static_cast<int32_t>(advance % kUsecPerSec));
}

}  // namespace

ITimerHandler::~ITimerHandler() = default;

ITimerQueue::~ITimerQueue() = default;

QvResult CTimerQueueBase::Schedule(ITimerHandler* handler, void* token,
                                   const CTimeValueWrapper& interval, uint32_t count) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (handler == nullptr) {
        QvAssertFailed("timerqueueimp.cpp", 75, "inTh");
        return QV_ERROR_INVALID_ARG;
    }
    if (!(interval > CTimeValueWrapper::s_zero || count == 1)) {
        QvAssertFailed("timerqueueimp.cpp", 78,
                       "inInterval > CTimeValueWrapper::s_zero || inCount == 1");
        return QV_ERROR_INVALID_ARG;
    }
    CNode node;
    node.handler = handler;
    node.token = token;
    node.expiry = CTimeValueWrapper::GetTimeOfDay() + interval;
    node.interval = interval;
    node.count = count == 0 ? -1 : static_cast<int64_t>(count);
    // Scheduled from inside a firing pass: due no earlier than just after that pass's `now`,
    // so a handler that re-arms itself with no delay runs on the next pass, not in a loop here.
    if (m_inCheckExpire && node.expiry <= m_passNow) {
        node.expiry = m_passNow + CTimeValueWrapper(0, 1);
    }
    CMutexGuardT<CSingleThreadMutexWrapper> guard(m_mutex);
    return ScheduleNode(node) == 1 ? QV_ERROR_FOUND : QV_OK;
}

QvResult CTimerQueueBase::Cancel(ITimerHandler* handler) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (handler == nullptr) {
        QvAssertFailed("timerqueueimp.cpp", 107, "inTh");
        return QV_ERROR_INVALID_ARG;
    }
    CMutexGuardT<CSingleThreadMutexWrapper> guard(m_mutex);
    return EraseNode(handler) == 0 ? QV_OK : QV_ERROR_NOT_FOUND;
}

int CTimerQueueBase::CheckExpire(CTimeValueWrapper* wait) {
    if (!m_owner.Check()) {
        return 0;
    }
    const CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
    // A handler that runs a nested pass (it should not) must not end the outer pass's guard.
    const bool outerPass = !m_inCheckExpire;
    if (outerPass) {
        m_inCheckExpire = true;
        m_passNow = now;
    }
    int fired = 0;
    for (;;) {
        CTimeValueWrapper earliest;
        if (GetEarliestTime(earliest) != 0) {
            if (wait != nullptr) {
                *wait = CTimeValueWrapper::s_max;
            }
            break;
        }
        if (earliest > now) {
            if (wait != nullptr) {
                *wait = earliest - now;
            }
            break;
        }
        CNode node;
        if (PopFirstNode(node) != 0) {
            break;
        }
        if (node.count != -1) {
            --node.count;
        }
        if (node.count != 0 && node.interval > CTimeValueWrapper::s_zero) {
            node.expiry = NextExpiryAfter(node.expiry, node.interval, now);
            RescheduleNode(node);
        }
        node.handler->OnTimeout(now, node.token);
        ++fired;
    }
    if (outerPass) {
        m_inCheckExpire = false;
    }
    return fired;
}

CTimerQueue::~CTimerQueue() = default;

int CTimerQueue::ScheduleNode(const CNode& node) {
    bool inserted = false;
    bool removed = false;
    for (auto it = m_nodes.begin(); it != m_nodes.end() && !(inserted && removed);) {
        if (!removed && it->handler == node.handler) {
            it = m_nodes.erase(it);
            removed = true;
            continue;
        }
        if (!inserted && !(it->expiry < node.expiry)) {
            m_nodes.insert(it, node);
            inserted = true;
        }
        ++it;
    }
    if (!inserted) {
        m_nodes.push_back(node);
    }
    return removed ? 1 : 0;
}

int CTimerQueue::EraseNode(ITimerHandler* handler) {
    for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it) {
        if (it->handler == handler) {
            m_nodes.erase(it);
            return 0;
        }
    }
    return 1;
}

int CTimerQueue::RescheduleNode(const CNode& node) {
    auto it = m_nodes.begin();
    while (it != m_nodes.end() && it->expiry < node.expiry) {
        ++it;
    }
    m_nodes.insert(it, node);
    return 0;
}

int CTimerQueue::PopFirstNode(CNode& out) {
    if (m_nodes.empty()) {
        QvAssertFailed("timerqueueimp.cpp", 155, "!m_nodes.empty()");
        return -1;
    }
    out = m_nodes.front();
    m_nodes.pop_front();
    return 0;
}

int CTimerQueue::GetEarliestTime(CTimeValueWrapper& out) const {
    if (m_nodes.empty()) {
        return -1;
    }
    out = m_nodes.front().expiry;
    return 0;
}
