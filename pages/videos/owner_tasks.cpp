// Tasks handed to the owner thread (see owner_tasks.h).
#include "owner_tasks.h"

#include "win32/messages.h"
#include "win32/window.h"

namespace {
constexpr UINT kRunTasks = WM_APP + 0x151;
}

OwnerTaskQueue::OwnerTaskQueue() {
    HWND window = win32::CreateWindowWithProcedure(
        0, L"OxlaVideoOwnerTasks", L"", 0, 0, 0, 0, 0, nullptr,
        [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == kRunTasks) {
                RunPending();
                return 0;
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        });
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->window = window;
}

OwnerTaskQueue::~OwnerTaskQueue() {
    HWND window = nullptr;
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->closed = true;
        window = m_shared->window;
        m_shared->window = nullptr;
        dropped.swap(m_shared->tasks);
    }
    if (window != nullptr) {
        DestroyWindow(window);
    }
}

OwnerTaskQueue::Poster OwnerTaskQueue::GetPoster() const {
    std::weak_ptr<Shared> weak = m_shared;
    return [weak](Task task) {
        const std::shared_ptr<Shared> shared = weak.lock();
        if (!shared) {
            return;
        }
        // Posted under the lock: the owner clears the window under it before destroying it.
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->closed || shared->window == nullptr) {
            return;
        }
        shared->tasks.push_back(std::move(task));
        PostMessageW(shared->window, kRunTasks, 0, 0);
    };
}

void OwnerTaskQueue::RunPending() {
    if (!m_owner.Check())
        return;
    std::deque<Task> tasks;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        tasks.swap(m_shared->tasks);
    }
    for (Task& task : tasks) {
        task();
    }
}
