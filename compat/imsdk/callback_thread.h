// Internal to compat/imsdk: the SDK callback thread, which runs the callers' callbacks one at a
// time in the order they were posted. Post from any thread; Stop from any thread but this one.
// Owns its thread and the queued work.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace imsdk::internal {

class CallbackThread {
public:
    CallbackThread();
    ~CallbackThread();  // Stop()
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;

    // Queues `work`; false (and `work` dropped) once Stop has begun.
    bool Post(std::function<void()> work);
    // Runs what is queued, then ends and joins the thread. Idempotent.
    void Stop();
    bool IsCurrentThread() const { return std::this_thread::get_id() == m_thread_id; }

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex:
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;

    std::thread m_thread;
    std::thread::id m_thread_id;  // written before any Post can run
};

}  // namespace imsdk::internal
