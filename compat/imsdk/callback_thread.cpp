// The SDK callback thread: a queue drained outside its lock, so a callback may post, register
// or call any SDK function (but clean-up) without waiting for itself.
#include "callback_thread.h"

namespace imsdk::internal {

CallbackThread::CallbackThread() : m_thread([this] { Run(); }), m_thread_id(m_thread.get_id()) {}

CallbackThread::~CallbackThread() {
    Stop();
}

bool CallbackThread::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return false;
        }
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_one();
    return true;
}

void CallbackThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CallbackThread::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) {
            return;  // stopping, and everything queued has run
        }
        std::deque<std::function<void()>> batch;
        batch.swap(m_queue);
        lock.unlock();
        for (auto& work : batch) {
            work();
        }
        batch.clear();  // captured state dies here, outside the lock
        lock.lock();
    }
}

}  // namespace imsdk::internal
