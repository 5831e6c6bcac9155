// The network thread's loop: take the handed-over work, act on passed deadlines, run the work,
// then wait for the endpoint's socket, the transfers, the clock or a wake-up.
#include "network_thread.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "clock.h"
#include "files.h"
#include "log.h"

namespace imsdk::internal {
namespace {

// Longest single wait; a wait with nothing due ends this often to look again.
constexpr int kMaxWaitMs = 60000;

int EarlierWait(int a, long b) {
    if (b < 0) {
        return a;
    }
    const int bounded = static_cast<int>(std::min<long>(b, kMaxWaitMs));
    return a < 0 ? bounded : std::min(a, bounded);
}

}  // namespace

NetworkThread::NetworkThread(const SdkConfig* config, Dispatcher* dispatcher) : m_config(config) {
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake_fd < 0) {
        Log("eventfd failed: the SDK cannot reach the network: %s", strerror(errno));
        m_stopping = true;
        return;
    }
    m_session = std::make_unique<Session>(config, dispatcher);
    m_downloads = std::make_unique<Downloads>(config, dispatcher);
    m_clock_waker = AddClockWaker([this] { Wake(); });
    m_thread = std::thread([this] { Run(); });
}

NetworkThread::~NetworkThread() {
    Stop();
}

bool NetworkThread::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return false;
        }
        m_tasks.push_back(std::move(task));
        Wake();  // under the lock: Stop closes the eventfd only after it has set m_stopping
    }
    return true;
}

void NetworkThread::Wake() {
    const uint64_t one = 1;
    while (::write(m_wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void NetworkThread::DrainWake() {
    uint64_t signals = 0;
    while (::read(m_wake_fd, &signals, sizeof signals) > 0) {
    }
}

bool NetworkThread::Login(Session::LoginCall call) {
    return Post([this, call = std::move(call)]() mutable { m_session->Login(std::move(call)); });
}

bool NetworkThread::Logout(Session::LogoutCall call) {
    return Post([this, call] { m_session->Logout(call); });
}

bool NetworkThread::Download(Downloads::Call call) {
    return Post([this, call = std::move(call)]() mutable {
        // The folder of the account that signs in (or last did), where the client looks for
        // its cached pictures; before any sign-in, the data folder's own.
        const std::string& account = m_session->LastAccount();
        if (!account.empty() && !IsSafeFolderName(account)) {
            m_downloads->Start(std::move(call), "");  // no folder: completes with an error
            return;
        }
        const std::string folder =
            m_config->data_root + (account.empty() ? "" : "/" + account) + "/res";
        m_downloads->Start(std::move(call), folder);
    });
}

SessionSnapshot NetworkThread::SnapshotForTesting() {
    auto promise = std::make_shared<std::promise<SessionSnapshot>>();
    std::future<SessionSnapshot> future = promise->get_future();
    if (!Post([this, promise] {
            m_session->OnClock();
            SessionSnapshot snapshot;
            snapshot.state = m_session->State();
            if (const auto deadline = m_session->Deadline()) {
                snapshot.deadline_in_ms = std::max<int64_t>(0, *deadline - NowMs());
            }
            promise->set_value(snapshot);
        })) {
        return SessionSnapshot{};
    }
    return future.get();
}

void NetworkThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    if (m_thread.joinable()) {
        Wake();
        m_thread.join();
    }
    if (m_clock_waker != 0) {
        RemoveClockWaker(m_clock_waker);
        m_clock_waker = 0;
    }
    m_downloads.reset();  // and its multi handle
    m_session.reset();
    if (m_wake_fd >= 0) {
        ::close(m_wake_fd);
        m_wake_fd = -1;
    }
}

void NetworkThread::Run() {
    // A TLS write (ours or libcurl's) to a peer that has gone raises SIGPIPE, which would end
    // the whole program; on this thread the write fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    m_session->BindToThisThread();
    for (;;) {
        std::vector<std::function<void()>> tasks;
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tasks.swap(m_tasks);
            stopping = m_stopping;
        }
        // Deadlines before the work: work handed over after a clock advance sees its effects.
        m_session->OnClock();
        for (auto& task : tasks) {
            task();
        }
        tasks.clear();
        if (stopping) {
            break;
        }
        Wait();
    }
    m_session->Shutdown();
    m_downloads->Shutdown();
}

void NetworkThread::Wait() {
    // [0] the wake-up eventfd, [1] the endpoint's socket when there is one.
    curl_waitfd waits[2] = {{m_wake_fd, CURL_WAIT_POLLIN, 0}, {}};
    unsigned int count = 1;
    if (m_session->Fd() >= 0) {
        const short events = m_session->Events();
        waits[1].fd = m_session->Fd();
        waits[1].events = static_cast<short>(((events & POLLIN) ? CURL_WAIT_POLLIN : 0) |
                                             ((events & POLLOUT) ? CURL_WAIT_POLLOUT : 0));
        count = 2;
    }
    CURLM* multi = m_downloads->Multi();  // null until the first download
    long curl_wait = -1;
    if (multi != nullptr) {
        curl_multi_timeout(multi, &curl_wait);
    }
    int wait = EarlierWait(WaitMsUntil(m_session->Deadline()), curl_wait);
    if (wait < 0) {
        wait = kMaxWaitMs;
    }
    if (multi != nullptr) {
        const CURLMcode polled = curl_multi_poll(multi, waits, count, wait, nullptr);
        if (polled != CURLM_OK) {
            Log("curl_multi_poll failed: %s", curl_multi_strerror(polled));
        }
    } else {
        // The same wait without libcurl, reporting what libcurl's would (readable, writable).
        pollfd polled[2];
        for (unsigned int i = 0; i < count; ++i) {
            const short events =
                static_cast<short>(((waits[i].events & CURL_WAIT_POLLIN) ? POLLIN : 0) |
                                   ((waits[i].events & CURL_WAIT_POLLOUT) ? POLLOUT : 0));
            polled[i] = pollfd{waits[i].fd, events, 0};
        }
        if (::poll(polled, count, wait) < 0 && errno != EINTR) {
            Log("poll failed: %s", strerror(errno));
        }
        for (unsigned int i = 0; i < count; ++i) {
            waits[i].revents =
                static_cast<short>(((polled[i].revents & POLLIN) ? CURL_WAIT_POLLIN : 0) |
                                   ((polled[i].revents & POLLOUT) ? CURL_WAIT_POLLOUT : 0));
        }
    }
    DrainWake();
    if (count > 1 && waits[1].revents != 0) {
        const short revents =
            static_cast<short>(((waits[1].revents & CURL_WAIT_POLLIN) ? POLLIN : 0) |
                               ((waits[1].revents & CURL_WAIT_POLLOUT) ? POLLOUT : 0));
        m_session->OnSocketReady(revents);
    }
    if (multi == nullptr) {
        return;
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            m_downloads->OnDone(message->easy_handle, message->data.result);
        }
    }
}

}  // namespace imsdk::internal
