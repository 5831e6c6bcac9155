// Internal to compat/imsdk: the SDK's network thread, which owns the connection to the IM
// endpoint and the downloads and waits on both (and on the clock and its wake-up eventfd) in one
// poll: libcurl's multi poll once a download has started, poll(2) before (libcurl is loaded at
// the first download, not with the SDK).
// Its public methods may be called from any thread; they hand the work to the thread and never
// wait for it (but SnapshotForTesting). Borrows the configuration and the dispatcher.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config.h"
#include "downloads.h"
#include "imsdk/testing.h"
#include "registry.h"
#include "session.h"

namespace imsdk::internal {

class NetworkThread {
public:
    NetworkThread(const SdkConfig* config, Dispatcher* dispatcher);
    ~NetworkThread();  // Stop()
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    // False when the thread could not start (no wake-up eventfd) or has been stopped: the call's
    // callback will then never run.
    bool Login(Session::LoginCall call);
    bool Logout(Session::LogoutCall call);
    bool Download(Downloads::Call call);
    SessionSnapshot SnapshotForTesting();

    // Runs the work already handed over, ends the session and the downloads (their callbacks get
    // IMSDK_RES_CANCELLED), and joins the thread. Idempotent.
    void Stop();

private:
    bool Post(std::function<void()> task);
    void Run();
    void Wait();
    // Ends the current or next wait; any thread.
    void Wake();
    void DrainWake();

    const SdkConfig* m_config;  // outlives this
    int m_wake_fd = -1;         // eventfd: posts, the clock and Stop end the thread's wait
    uint64_t m_clock_waker = 0;

    // Touched only on the network thread:
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Downloads> m_downloads;

    std::mutex m_mutex;
    // Guarded by m_mutex:
    std::vector<std::function<void()>> m_tasks;
    bool m_stopping = false;

    std::thread m_thread;
};

}  // namespace imsdk::internal
