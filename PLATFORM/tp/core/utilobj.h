// Small values of the platform's utility code: kernel thread ids, the stop flag of an object
// that belongs to one thread, and an in-order reader over a caller's memory block.
// CStopFlag: written by its owner thread, read by any. CMemoryReadBuffer: one thread; borrows the
// block.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvbase/qvresult.h"

namespace tp {

// The kernel's id of the calling thread (gettid); never 0. Thread objects, queues and timers
// compare these ids to tell their owner thread from others.
uint32_t GetCurrentThreadId();

inline bool IsThreadEqual(uint32_t a, uint32_t b) {
    return a == b;
}

}  // namespace tp

// Whether an object of one thread (a task thread, a reactor, a thread proxy) runs, and which
// thread it belongs to. Built stopped, owned by the building thread.
class CStopFlag {
public:
    CStopFlag();

    // Returns the calling thread's id, now the owner.
    uint32_t SetOwnerToCurrent();
    void SetOwner(uint32_t threadId);
    uint32_t GetOwner() const { return m_ownerThreadId.load(std::memory_order_acquire); }

    void SetStartFlag() { m_stopped.store(0, std::memory_order_release); }
    void SetStopFlag() { m_stopped.store(1, std::memory_order_release); }
    bool IsFlagStopped() const { return m_stopped.load(std::memory_order_acquire) == 1; }

private:
    std::atomic<uint32_t> m_ownerThreadId;
    std::atomic<uint32_t> m_stopped{1};  // 1 stopped, 0 running
};

// Reads bytes in order out of a block that the caller owns (and that outlives the reader).
class CMemoryReadBuffer {
public:
    void Attach(const void* block, uint32_t size);

    // Copies min(length, bytes left) and advances. 0 when all `length` bytes were copied;
    // QV_ERROR_PARTIAL_DATA fewer; QV_ERROR_INVALID_ARG null destination; QV_ERROR_NOT_INITIALIZED
    // nothing attached. `bytesRead` gets the count.
    QvResult Read(void* destination, uint32_t length, uint32_t* bytesRead = nullptr);

    bool IsAttached() const { return m_currentRead != nullptr; }
    // Bytes not read yet; 0 when nothing is attached.
    uint32_t GetLeft() const { return static_cast<uint32_t>(m_end - m_currentRead); }

private:
    const uint8_t* m_start = nullptr;
    const uint8_t* m_end = nullptr;
    const uint8_t* m_currentRead = nullptr;
};
