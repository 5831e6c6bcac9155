#include "playerloop.h"

#include <glib.h>

namespace player {

CPlayerLoop::CPlayerLoop() : m_loop(g_main_loop_new(nullptr, FALSE)) {}

CPlayerLoop::~CPlayerLoop() {
    // A drain still queued would reach a loop that is gone.
    while (g_source_remove_by_user_data(this)) {
    }
    g_main_loop_unref(m_loop);
}

void CPlayerLoop::PostOpen(const std::string& path) {
    PostTask([this, path] {
        if (m_onOpen) {
            m_onOpen(path);
        }
    });
}

void CPlayerLoop::PostTask(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    if (!m_drainPosted) {
        m_drainPosted = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &CPlayerLoop::Drain, this, nullptr);
    }
}

void CPlayerLoop::PostQuit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    if (!m_drainPosted) {
        m_drainPosted = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &CPlayerLoop::Drain, this, nullptr);
    }
}

void CPlayerLoop::Run(OpenHandler onOpen, std::function<void()> onQuit) {
    if (!m_owner.Check()) {
        return;
    }
    m_onOpen = std::move(onOpen);
    m_onQuit = std::move(onQuit);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit) {
            return;
        }
    }
    g_main_loop_run(m_loop);
    m_onOpen = nullptr;
    m_onQuit = nullptr;
}

int CPlayerLoop::Drain(void* self) {
    auto* loop = static_cast<CPlayerLoop*>(self);
    std::vector<std::function<void()>> tasks;
    bool quit = false;
    {
        std::lock_guard<std::mutex> lock(loop->m_mutex);
        tasks.swap(loop->m_tasks);
        quit = loop->m_quit;
        loop->m_drainPosted = false;
    }
    if (quit) {
        if (loop->m_onQuit) {
            loop->m_onQuit();
        }
        g_main_loop_quit(loop->m_loop);
        return G_SOURCE_REMOVE;
    }
    for (std::function<void()>& task : tasks) {
        task();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace player
