// Runs a cpp-httplib server's accept loop on a thread of its own for a test, on
// 127.0.0.1 and a port of the system's choice. Test code only; the test thread
// owns the object; the server outlives it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <thread>

namespace oxla_testing {

class BackgroundServer {
public:
    // Binds and starts serving; Port() is 0 when the bind failed. Returns once
    // the accept loop runs: a stop() issued before that would be lost (the loop
    // would start after it and never end, and the join would hang). The socket
    // already listens after the bind, so clients may connect meanwhile.
    explicit BackgroundServer(httplib::Server& server) : m_server(server) {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) {
            m_port = 0;
            return;
        }
        m_thread = std::thread([this] {
            m_server.listen_after_bind();
            m_loopEnded.store(true);
        });
        while (!m_server.is_running() && !m_loopEnded.load()) {
            std::this_thread::yield();
        }
    }

    // Stops the loop and joins it. Release any latch a handler waits on first.
    ~BackgroundServer() { Stop(); }

    BackgroundServer(const BackgroundServer&) = delete;
    BackgroundServer& operator=(const BackgroundServer&) = delete;

    // Idempotent.
    void Stop() {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }

    int Port() const { return m_port; }

private:
    httplib::Server& m_server;
    int m_port = 0;
    std::atomic<bool> m_loopEnded{false};
    std::thread m_thread;
};

}  // namespace oxla_testing
