#include "tp/core/utilobj.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "qvbase/logwrapper.h"

namespace tp {

uint32_t GetCurrentThreadId() {
    // gettid is a system call; the id never changes for a thread, so it is read once.
    thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
    return id;
}

}  // namespace tp

CStopFlag::CStopFlag() : m_ownerThreadId(tp::GetCurrentThreadId()) {}

uint32_t CStopFlag::SetOwnerToCurrent() {
    const uint32_t id = tp::GetCurrentThreadId();
    m_ownerThreadId.store(id, std::memory_order_release);
    return id;
}

void CStopFlag::SetOwner(uint32_t threadId) {
    m_ownerThreadId.store(threadId, std::memory_order_release);
}

void CMemoryReadBuffer::Attach(const void* block, uint32_t size) {
    m_start = static_cast<const uint8_t*>(block);
    m_end = m_start != nullptr ? m_start + size : nullptr;
    m_currentRead = m_start;
}

QvResult CMemoryReadBuffer::Read(void* destination, uint32_t length, uint32_t* bytesRead) {
    if (destination == nullptr) {
        QvAssertFailed("utilobj.cpp", 57, "aDst");
        return QV_ERROR_INVALID_ARG;
    }
    if (m_currentRead == nullptr) {
        QvAssertFailed("utilobj.cpp", 58, "m_currentRead");
        return QV_ERROR_NOT_INITIALIZED;
    }
    const uint32_t left = static_cast<uint32_t>(m_end - m_currentRead);
    const uint32_t n = std::min(length, left);
    if (n > 0) {
        std::memcpy(destination, m_currentRead, n);
        m_currentRead += n;
    }
    if (bytesRead != nullptr) {
        *bytesRead = n;
    }
    return n == length ? QV_OK : QV_ERROR_PARTIAL_DATA;
}
