// Internal to pages/videos: runs tasks handed over from any thread on the thread that built the
// queue, through a message-only window of its own (the class window's procedure is not the
// page's). The queue and its window belong to the building thread; the poster it gives may be
// called from any thread, also after the queue is gone (the task is then dropped unrun).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "threadcheck/owner_thread.h"
#include "win32/types.h"

class OwnerTaskQueue {
public:
    using Task = std::function<void()>;
    using Poster = std::function<void(Task)>;

    OwnerTaskQueue();
    ~OwnerTaskQueue();  // owner thread: tasks not yet run are dropped
    OwnerTaskQueue(const OwnerTaskQueue&) = delete;
    OwnerTaskQueue& operator=(const OwnerTaskQueue&) = delete;

    // Any thread.
    Poster GetPoster() const;
    // Owner thread: runs the tasks queued so far (the window does it on each wake-up).
    void RunPending();

private:
    struct Shared {
        std::mutex mutex;  // guards tasks, window and closed
        std::deque<Task> tasks;
        HWND window = nullptr;
        bool closed = false;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    threadcheck::OwnerThread m_owner;
};
