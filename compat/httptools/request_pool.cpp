// The request registry and the pool of transfer threads; see request_pool.h.
//
// Each pool thread runs one transfer and then that request's completion, so a completion that
// blocks (a cross-thread SendMessageW waits for the UI thread) holds up only its own thread; a
// request posted while no thread is idle starts another, up to the limit. Each thread keeps its
// own multi handle, whose connection cache gives connection reuse. The share handle holds only the
// DNS cache and TLS sessions: libcurl does not support sharing its connection cache between
// threads that run transfers at the same time.
//
// A thread without work waits on an eventfd of its own, which Post and Stop signal, and on the
// connections its multi handle keeps (KeptSockets): when a server closes one of them, the thread
// closes the connections it keeps at once instead of leaving a half-closed socket until its next
// transfer. A busy thread keeps its connections from one request to the next.
//
// A request of the shape the library's own client carries (light_transfer.h) never touches
// libcurl: libcurl's global state, the share handle and a thread's multi handle are made at the
// first request that needs them, so that a program whose first requests are plain GETs (the
// client's version check at start) does not start libcurl for them.
#include "request_pool.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <thread>

#include "curlsocket/cloexec_socket.h"
#include "light_transfer.h"

namespace httptools {

namespace {
// Set on the pool's threads: Init and Uninit called from a callback must not join their own
// thread.
thread_local bool t_on_pool_thread = false;
}  // namespace

struct RequestPool::Worker {
    // Owned; destroyed after the thread has been joined. Made under the pool's m_mutex at the
    // thread's first libcurl request (null until then); replaced by the thread itself while it
    // waits for work (no request of its own is running, so no other thread reads it then).
    CURLM* multi = nullptr;
    CURL* easy = nullptr;  // owned, likewise; lent to each transfer (see TransferSettings)
    int wake_fd = -1;      // owned eventfd, closed after the join; signalled under m_mutex
    bool waiting = false;  // guarded by the pool's m_mutex: waits on wake_fd for work
    KeptSockets sockets;   // the sockets of the connections of `multi`
    KeptLightSlot light;   // the library's own client's kept connection; the thread's alone
    std::thread thread;
};

namespace {
void CleanUpWorkerHandles(CURLM* multi, CURL* easy, int wake_fd) {
    if (multi != nullptr) {
        curl_multi_cleanup(multi);
    }
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
    }
    if (wake_fd >= 0) {
        ::close(wake_fd);
    }
}

void Signal(int wake_fd) {
    const uint64_t one = 1;
    // Cannot fail but for an overflow of the counter, which still leaves it readable.
    while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}
}  // namespace

struct RequestPool::Request {
    int id = 0;
    RequestOptions options;
    State state = State::kCreated;
    // Set (under m_mutex) by Remove and Uninit; read by the transfer without the lock.
    std::atomic<bool> cancelled{false};
    Worker* worker = nullptr;  // while running
    bool light = false;        // while running: carried by the library's own client
};

RequestPool::RequestPool(Settings& settings, std::atomic<int>& last_id)
    : m_settings(settings), m_last_id(last_id) {}

RequestPool::~RequestPool() = default;

void RequestPool::LockShare(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
    auto* pool = static_cast<RequestPool*>(userp);
    pool->m_share_locks[static_cast<size_t>(data)].lock();
}

void RequestPool::UnlockShare(CURL*, curl_lock_data data, void* userp) {
    auto* pool = static_cast<RequestPool*>(userp);
    pool->m_share_locks[static_cast<size_t>(data)].unlock();
}

bool RequestPool::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
    return true;
}

bool RequestPool::StartCurlLocked() {
    if (m_curl_started) {
        return true;
    }
    // Reference-counted by libcurl: harmless when the program has called it too.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        return false;
    }
    CURLSH* share = curl_share_init();
    if (share == nullptr ||
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &LockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &UnlockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        if (share != nullptr) {
            curl_share_cleanup(share);
        }
        curl_global_cleanup();
        return false;
    }
    m_share = share;
    m_curl_started = true;
    return true;
}

bool RequestPool::PrepareCurlLocked(Worker* worker) {
    if (!StartCurlLocked()) {
        return false;
    }
    if (worker->multi == nullptr) {
        worker->multi = curl_multi_init();
        curlsocket::MarkDescriptorsCloseOnExec();  // the multi handle's wake-up pipe
        if (worker->easy == nullptr) {
            worker->easy = curl_easy_init();  // may be null: each transfer then makes its own
        }
    }
    return worker->multi != nullptr;
}

void RequestPool::WakeRunningLocked(const Request& request) {
    if (request.light) {
        Signal(request.worker->wake_fd);
    } else {
        curl_multi_wakeup(request.worker->multi);
    }
}

bool RequestPool::Stop(std::chrono::milliseconds bound) {
    std::vector<std::unique_ptr<Request>> dropped;
    size_t threads = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            return true;
        }
        m_started = false;
        m_stopping = true;
        for (auto it = m_requests.begin(); it != m_requests.end();) {
            Request& request = *it->second;
            if (request.state == State::kRunning) {
                request.cancelled = true;
                WakeRunningLocked(request);
                ++it;
            } else {
                dropped.push_back(std::move(it->second));
                it = m_requests.erase(it);
            }
        }
        m_queue.clear();
        threads = m_workers.size();
        for (const auto& worker : m_workers) {
            Signal(worker->wake_fd);
        }
    }
    for (const auto& request : dropped) {
        m_settings.LogEnd(request->id, request->options, "dropped", 0, "");
        Finish(request->options, nullptr);
    }
    // Running transfers stop at their next wake-up; a completion under way runs to its end, but
    // one that never returns (it waits for the thread calling this) must not hang the caller.
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_worker_ended.wait_for(lock, bound, [&] { return m_ended_workers == threads; })) {
            const size_t stuck = threads - m_ended_workers;
            lock.unlock();
            m_settings.LogEnd(0, RequestOptions{}, "uninit", 0,
                              std::to_string(stuck) + " threads still busy; left running");
            return false;
        }
    }
    // Every thread has left WorkerMain: the joins return at once.
    for (const auto& worker : m_workers) {
        worker->thread.join();
        CleanUpWorkerHandles(worker->multi, worker->easy, worker->wake_fd);
    }
    m_workers.clear();
    JoinAbandonedLookups();
    if (m_curl_started) {
        curl_share_cleanup(m_share);
        m_share = nullptr;
        curl_global_cleanup();
        m_curl_started = false;
    }
    return true;
}

int RequestPool::NextIdLocked() {
    int id = m_last_id.load();
    do {
        id = id == INT_MAX ? 1 : id + 1;
    } while (m_requests.count(id) != 0);
    m_last_id.store(id);
    return id;
}

int RequestPool::Create(RequestOptions options) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) {
        return 0;
    }
    auto request = std::make_unique<Request>();
    request->id = NextIdLocked();
    request->options = std::move(options);
    const int id = request->id;
    m_requests.emplace(id, std::move(request));
    return id;
}

bool RequestPool::Edit(int id, const std::function<bool(RequestOptions&)>& edit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_requests.find(id);
    if (it == m_requests.end() || it->second->state != State::kCreated) {
        return false;
    }
    return edit(it->second->options);
}

bool RequestPool::StartWorkerLocked() {
    auto worker = std::make_unique<Worker>();
    worker->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool started = worker->wake_fd >= 0;
    if (started) {
        try {
            worker->thread = std::thread(&RequestPool::WorkerMain, this, worker.get());
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) {
        CleanUpWorkerHandles(worker->multi, worker->easy, worker->wake_fd);
        return false;
    }
    ++m_idle_workers;
    m_workers.push_back(std::move(worker));
    return true;
}

int RequestPool::Post(int id) {
    std::unique_ptr<Request> refused;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_requests.find(id);
        if (it == m_requests.end() || it->second->state != State::kCreated) {
            return 0;
        }
        it->second->state = State::kQueued;
        m_queue.push_back(id);
        if (m_queue.size() > m_idle_workers && m_workers.size() < m_settings.MaxThreads()) {
            // Without any thread the request could never run: give it back to its owner. With
            // some, it waits for one of them.
            if (!StartWorkerLocked() && m_workers.empty()) {
                m_queue.pop_back();
                refused = std::move(it->second);
                m_requests.erase(it);
            }
        }
        if (!refused) {
            WakeIdleWorkerLocked();
            return id;
        }
    }
    m_settings.LogEnd(id, refused->options, "refused", 0, "no thread");
    Finish(refused->options, nullptr);
    return 0;
}

void RequestPool::Remove(int id) {
    std::unique_ptr<Request> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_requests.find(id);
        if (it == m_requests.end()) {
            return;  // unknown, finished, or its completion is under way
        }
        Request& request = *it->second;
        switch (request.state) {
            case State::kRunning:
                // Its thread sees the flag at the wake-up and releases it there.
                request.cancelled = true;
                WakeRunningLocked(request);
                return;
            case State::kQueued:
                for (auto q = m_queue.begin(); q != m_queue.end(); ++q) {
                    if (*q == id) {
                        m_queue.erase(q);
                        break;
                    }
                }
                break;
            case State::kCreated:
                break;
        }
        removed = std::move(it->second);
        m_requests.erase(it);
    }
    m_settings.LogEnd(id, removed->options, "removed", 0, "");
    Finish(removed->options, nullptr);
}

void RequestPool::WakeIdleWorkerLocked() {
    for (const auto& worker : m_workers) {
        if (worker->waiting) {
            worker->waiting = false;  // the next request wakes another one
            Signal(worker->wake_fd);
            return;
        }
    }
    // None waits: every idle thread looks at the queue before it waits again.
}

void RequestPool::DropKeptConnections(Worker* worker) {
    worker->light.reset();
    if (worker->multi == nullptr) {
        worker->sockets.Clear();
        return;  // libcurl not used by this thread: nothing of it to drop
    }
    CURLM* fresh = curl_multi_init();
    if (fresh == nullptr) {
        // Kept as they are: libcurl finds the closed one dead when a transfer looks at it.
        worker->sockets.Clear();
        return;
    }
    // libcurl cannot close one kept connection alone: closing them all costs the live ones a new
    // handshake (TLS sessions are shared and resume), rarely, as most requests go to one host.
    curl_multi_cleanup(worker->multi);
    worker->multi = fresh;
    curlsocket::MarkDescriptorsCloseOnExec();
    worker->sockets.Clear();
}

void RequestPool::WorkerMain(Worker* worker) {
    t_on_pool_thread = true;
    // A TLS close or write to a server that has gone raises SIGPIPE at the writing thread, which
    // would end the process; blocked here it is only a failed write.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_stopping && m_queue.empty()) {
            worker->waiting = true;
            lock.unlock();
            if (worker->sockets.WaitIdle(worker->wake_fd, KeptLightSocket(worker->light))) {
                DropKeptConnections(worker);
            }
            lock.lock();
            worker->waiting = false;
            continue;
        }
        if (m_stopping) {
            // The last touch of the pool: Stop may free it once every thread got here.
            ++m_ended_workers;
            m_worker_ended.notify_all();
            return;
        }
        const int id = m_queue.front();
        m_queue.pop_front();
        --m_idle_workers;
        Request* request = m_requests.at(id).get();
        request->state = State::kRunning;
        request->worker = worker;
        request->light = FitsLightTransfer(request->options);
        const bool curl_ready = request->light || PrepareCurlLocked(worker);
        TransferSettings settings;
        settings.multi = worker->multi;
        settings.easy = request->options.cookie_file.empty() ? worker->easy : nullptr;
        settings.share = m_share;
        settings.sockets = &worker->sockets;
        m_settings.FillTransferSettings(&settings);
        lock.unlock();

        // Only this thread removes a running request from the registry: `request` stays valid,
        // and its options is no longer written.
        TransferOutcome outcome;
        if (request->light) {
            outcome = RunLightTransfer(request->options, settings, request->cancelled,
                                       worker->wake_fd, worker->light);
        } else if (curl_ready) {
            outcome = RunTransfer(request->options, settings, request->cancelled);
        } else {
            outcome.error = "libcurl cannot start";
        }

        lock.lock();
        std::unique_ptr<Request> finished = std::move(m_requests.at(id));
        m_requests.erase(id);
        // Decided under the lock: a Remove that returned before this point wins, one after it
        // finds nothing and lets the completion run.
        const bool cancelled = finished->cancelled.load();
        lock.unlock();

        m_settings.LogEnd(id, finished->options,
                          cancelled ? "removed" : (outcome.ok ? "completed" : "failed"),
                          outcome.response_code, outcome.error);
        Finish(finished->options, cancelled ? nullptr : &outcome);
        finished.reset();

        lock.lock();
        ++m_idle_workers;
    }
}

void RequestPool::Finish(const RequestOptions& options, const TransferOutcome* outcome) {
    if (outcome != nullptr && options.response_cb != nullptr) {
        options.response_cb(options.user_data, outcome->ok,
                            static_cast<int>(outcome->response_code), outcome->reply.c_str());
    } else if (options.release_cb != nullptr) {
        options.release_cb(options.user_data);
    }
}

bool Settings::SetCaFile(const std::string& path) {
    if (!path.empty()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(path.c_str(), R_OK) != 0) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ca_file = path;
    return true;
}

bool Settings::SetMaxThreads(int count) {
    if (count < 1 || count > 64) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_max_threads = static_cast<size_t>(count);
    return true;
}

bool Settings::SetMaxReplySize(int64_t bytes) {
    if (bytes < 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_max_reply_bytes =
        bytes == 0 ? size_t{NIM_HTTP_DEFAULT_MAX_REPLY_BYTES} : static_cast<size_t>(bytes);
    return true;
}

bool Settings::SetLogFile(const std::string& path) {
    FILE* file = nullptr;
    if (!path.empty()) {
        file = std::fopen(path.c_str(), "ae");
        if (file == nullptr) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_log_mutex);
    if (m_log != nullptr) {
        std::fclose(m_log);
    }
    m_log = file;
    return true;
}

bool Settings::IsLogOn() {
    std::lock_guard<std::mutex> lock(m_log_mutex);
    return m_log != nullptr;
}

void Settings::LogEnd(int id, const RequestOptions& options, const char* result, long code,
                      const std::string& error) {
    std::lock_guard<std::mutex> lock(m_log_mutex);
    if (m_log == nullptr) {
        return;
    }
    char stamp[32] = "";
    struct timespec now {};
    struct tm utc {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::gmtime_r(&now.tv_sec, &utc) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    const char* method = options.post && options.kind == RequestKind::kPlain ? "POST" : "GET";
    std::fprintf(m_log, "%s id=%d %s %s %s code=%ld%s%s\n", stamp, id, method,
                 UrlForLog(options.url).c_str(), result, code,
                 error.empty() ? "" : " error=", error.c_str());
    std::fflush(m_log);
}

size_t Settings::MaxThreads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_max_threads;
}

void Settings::FillTransferSettings(TransferSettings* settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    settings->ca_file = m_ca_file;
    settings->max_reply_bytes = m_max_reply_bytes;
}

void Settings::Release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string().swap(m_ca_file);
    }
    std::lock_guard<std::mutex> lock(m_log_mutex);
    if (m_log != nullptr) {
        std::fclose(m_log);
        m_log = nullptr;
    }
}

Library& Library::Instance() {
    // Built in static storage and never destroyed: a pool thread left running at exit may still
    // use it. What it holds on the heap is freed by Uninit and ReleaseIfStopped.
    alignas(Library) static unsigned char storage[sizeof(Library)];
    static Library* library = new (storage) Library();
    return *library;
}

std::shared_ptr<RequestPool> Library::Current() {
    std::lock_guard<std::mutex> lock(m_current_mutex);
    return m_current;
}

void Library::Init() {
    if (t_on_pool_thread) {
        return;  // the pool is running (or stopping): nothing to start
    }
    std::lock_guard<std::mutex> lifecycle(m_lifecycle_mutex);
    if (Current() != nullptr) {
        return;
    }
    auto pool = std::make_shared<RequestPool>(m_settings, m_last_id);
    if (!pool->Start()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_current_mutex);
    m_current = std::move(pool);
}

void Library::Uninit() {
    if (t_on_pool_thread) {
        return;  // a thread cannot join itself
    }
    std::lock_guard<std::mutex> lifecycle(m_lifecycle_mutex);
    std::shared_ptr<RequestPool> pool;
    {
        std::lock_guard<std::mutex> lock(m_current_mutex);
        pool.swap(m_current);  // from now on calls find the library stopped
    }
    if (pool == nullptr) {
        return;
    }
    if (!pool->Stop(kStopBound)) {
        // Its threads still use it: kept for the process's life, reachable from here.
        static std::shared_ptr<RequestPool>* busy = nullptr;
        busy = new std::shared_ptr<RequestPool>(std::move(pool));
        (void)busy;
    }
    // Otherwise freed here, or by the last call still under way on another thread.
}

void Library::ReleaseIfStopped() {
    std::lock_guard<std::mutex> lifecycle(m_lifecycle_mutex);
    if (Current() == nullptr) {
        m_settings.Release();
    }
}

int Library::Create(RequestOptions options) {
    const std::shared_ptr<RequestPool> pool = Current();
    return pool != nullptr ? pool->Create(std::move(options)) : 0;
}

bool Library::Edit(int id, const std::function<bool(RequestOptions&)>& edit) {
    const std::shared_ptr<RequestPool> pool = Current();
    return pool != nullptr && pool->Edit(id, edit);
}

int Library::Post(int id) {
    const std::shared_ptr<RequestPool> pool = Current();
    return pool != nullptr ? pool->Post(id) : 0;
}

void Library::Remove(int id) {
    if (const std::shared_ptr<RequestPool> pool = Current()) {
        pool->Remove(id);
    }
}

namespace {
// Runs when the library is unloaded (or at exit): after nim_http_uninit nothing it allocated
// stays behind. With a pool still running it leaves everything as it is.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() { Library::Instance().ReleaseIfStopped(); }
} g_release_at_unload;
}  // namespace

}  // namespace httptools
