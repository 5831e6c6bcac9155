/*
 * Keeps a relative clock: a root value plus the tick at which it was set, read as root + (now −
 * set tick) in uint32_t arithmetic. SetRootTimestamp and GetRelativeTimeStamp change the pair
 * under m_lock and log after releasing it. Instance makes the shared object on first use with a
 * nothrow new, so it can return null. DestroyInstance deletes it and clears the pointer, so a
 * later Instance makes a new one.
 */
#include "qvbase/relativetimestamp.h"

#include <new>

#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"

CRelativeTimeStamp* CRelativeTimeStamp::s_instance = nullptr;

CRelativeTimeStamp::CRelativeTimeStamp() : m_dwSetTimeStamp(CTimeValueWrapper::GetTickCount()) {
    QV_LOG(QV_LOG_INFO, "CRelativeTimeStamp::CRelativeTimeStamp, m_nRootTimeStamp="
                            << m_nRootTimeStamp << ", m_dwSetTimeStamp =" << m_dwSetTimeStamp
                            << this);
}

CRelativeTimeStamp::~CRelativeTimeStamp() {
    QV_LOG(QV_LOG_INFO, "CRelativeTimeStamp::~CRelativeTimeStamp, current="
                            << CTimeValueWrapper::GetTickCount() << this);
}

CRelativeTimeStamp& CRelativeTimeStamp::operator=(const CRelativeTimeStamp& other) {
    if (this != &other) {
        // Both locks at once, in an order that cannot deadlock.
        std::scoped_lock both(m_lock, other.m_lock);
        m_nRootTimeStamp = other.m_nRootTimeStamp;
        m_dwSetTimeStamp = other.m_dwSetTimeStamp;
    }
    return *this;
}

CRelativeTimeStamp* CRelativeTimeStamp::Instance() {
    if (s_instance == nullptr) {
        s_instance = new (std::nothrow) CRelativeTimeStamp;
    }
    return s_instance;
}

void CRelativeTimeStamp::DestroyInstance() {
    delete s_instance;
    s_instance = nullptr;
}

void CRelativeTimeStamp::SetRootTimestamp(int32_t root) {
    // The stored tick is copied out under the lock, so the log line, written once the lock is
    // released, shows exactly what this call set.
    uint32_t setStamp = 0;
    {
        std::lock_guard guard(m_lock);
        m_nRootTimeStamp = root;
        m_dwSetTimeStamp = setStamp = CTimeValueWrapper::GetTickCount();
    }
    QV_LOG(QV_LOG_INFO, "CRelativeTimeStamp::SetRootTimestamp, m_nRootTimeStamp="
                            << root << ", m_dwSetTimeStamp =" << setStamp << this);
}

uint32_t CRelativeTimeStamp::GetRelativeTimeStamp() {
    int32_t newRoot = 0;
    uint32_t newSetStamp = 0;
    {
        std::lock_guard guard(m_lock);
        const uint32_t now = CTimeValueWrapper::GetTickCount();  // (1)
        const uint32_t result = static_cast<uint32_t>(m_nRootTimeStamp) + now - m_dwSetTimeStamp;
        if (now >= m_dwSetTimeStamp) {  // (3)
            return result;
        }
        // (2) The tick wrapped since the rooting: root again at this reading.
        m_dwSetTimeStamp = newSetStamp = now;
        // With root 1000 set at tick 0xFFFFFF00, a read at tick 0x10 wraps to 1272, stores root
        // 1271 at tick 0x10 and returns 1271; a read at 0x20 then gives 1287.
        m_nRootTimeStamp = newRoot = static_cast<int32_t>(result - 1);
    }
    QV_LOG(QV_LOG_INFO,
           "CRelativeTimeStamp::GetRelativeTimeStamp, timestamp should round, reset root time "
           "stamp, m_dwRootTimeStamp="
               << newRoot << ", m_dwSetTimeStamp=" << newSetStamp << this);
    return static_cast<uint32_t>(newRoot);
}
