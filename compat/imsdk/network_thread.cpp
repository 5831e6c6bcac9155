// The network thread's loop: take the handed-over work, act on passed deadlines, run the work,
// then wait in curl_multi_poll for the endpoint's socket, the transfers, the clock or a wake-up.
#include "network_thread.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <future>

#include "clock.h"
#include "curlsocket/cloexec_socket.h"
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
    m_multi = curl_multi_init();
    curlsocket::MarkDescriptorsCloseOnExec();  // the multi handle's wake-up pipe
    if (m_multi == nullptr) {
        Log("curl_multi_init failed: the SDK cannot reach the network");
        m_stopping = true;
        return;
    }
    m_session = std::make_unique<Session>(config, dispatcher);
    m_downloads = std::make_unique<Downloads>(config, m_multi, dispatcher);
    CURLM* multi = m_multi;
    m_clock_waker = AddClockWaker([multi] { curl_multi_wakeup(multi); });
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
    }
    curl_multi_wakeup(m_multi);
    return true;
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
        curl_multi_wakeup(m_multi);
        m_thread.join();
    }
    if (m_clock_waker != 0) {
        RemoveClockWaker(m_clock_waker);
        m_clock_waker = 0;
    }
    m_downloads.reset();
    m_session.reset();
    if (m_multi != nullptr) {
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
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
    curl_waitfd socket_wait{};
    unsigned int count = 0;
    if (m_session->Fd() >= 0) {
        const short events = m_session->Events();
        socket_wait.fd = m_session->Fd();
        socket_wait.events = static_cast<short>(((events & POLLIN) ? CURL_WAIT_POLLIN : 0) |
                                                ((events & POLLOUT) ? CURL_WAIT_POLLOUT : 0));
        count = 1;
    }
    long curl_wait = -1;
    curl_multi_timeout(m_multi, &curl_wait);
    int wait = EarlierWait(WaitMsUntil(m_session->Deadline()), curl_wait);
    if (wait < 0) {
        wait = kMaxWaitMs;
    }
    const CURLMcode polled =
        curl_multi_poll(m_multi, count > 0 ? &socket_wait : nullptr, count, wait, nullptr);
    if (polled != CURLM_OK) {
        Log("curl_multi_poll failed: %s", curl_multi_strerror(polled));
    }
    if (count > 0 && socket_wait.revents != 0) {
        const short revents =
            static_cast<short>(((socket_wait.revents & CURL_WAIT_POLLIN) ? POLLIN : 0) |
                               ((socket_wait.revents & CURL_WAIT_POLLOUT) ? POLLOUT : 0));
        m_session->OnSocketReady(revents);
    }
    int running = 0;
    curl_multi_perform(m_multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            m_downloads->OnDone(message->easy_handle, message->data.result);
        }
    }
}

}  // namespace imsdk::internal
