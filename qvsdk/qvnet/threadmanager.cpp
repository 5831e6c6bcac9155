#include "threadmanager.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <system_error>
#include <utility>

#include "curlsocket/cloexec_socket.h"
#include "processend/process_end.h"
#include "qvbase/logwrapper.h"
#include "tp/core/utilobj.h"

namespace qvnet {
namespace {

std::atomic<int> g_refusedThreadStarts{0};  // FailThreadStartsForTesting

// How long the process-end stop waits for each thread to leave its loop (ms): a hang guard; a
// thread still inside a caller's sink after it is left running (and logged).
constexpr std::chrono::milliseconds kStopBound{10000};

// The thread behind a thread object, with its handle and id. Started once, from the owner's
// constructor body after everything the thread's body uses has been built. Kept for the
// process: joined only by the process-end stop (or when the manager's start fails), never by
// a destructor (the objects live as long as the process).
class KeptThread {
public:
    template <class Body>
    void Start(Body body) {
        for (int left = g_refusedThreadStarts.load(); left > 0;) {
            if (g_refusedThreadStarts.compare_exchange_weak(left, left - 1)) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again),
                    "thread start refused for testing");
            }
        }
        m_left = m_leaving.get_future();
        m_thread = std::thread([this, body = std::move(body)]() mutable {
            body();
            m_leaving.set_value();
        });
        m_handle = m_thread.native_handle();
        m_id = m_thread.get_id();
    }
    pthread_t Handle() const { return m_handle; }
    bool IsCurrent() const { return std::this_thread::get_id() == m_id; }
    // Once the body was asked to return: joins the thread when it does within `bound`; else
    // leaves it running (detached) and returns false. Another thread; a second call is a no-op.
    bool Join(std::chrono::milliseconds bound) {
        if (!m_thread.joinable()) {
            return true;
        }
        if (m_left.wait_for(bound) != std::future_status::ready) {
            m_thread.detach();
            return false;
        }
        m_thread.join();
        return true;
    }

private:
    std::promise<void> m_leaving;  // set by the thread as its body returns
    std::future<void> m_left;
    std::thread m_thread;
    pthread_t m_handle{};
    std::thread::id m_id;
};

// Messages run per turn before a network thread looks at its transfers again.
constexpr uint32_t kMsgsPerTurn = 16;
// A network thread with nothing to do wakes at least this often (ms); posts wake it at once.
constexpr int kIdlePollMs = 1000;

std::mutex g_managerMutex;  // guards g_manager, g_netThreadNum and g_stopped
CThreadManager* g_manager = nullptr;  // made once, never deleted (see the header)
uint16_t g_netThreadNum = 1;
bool g_stopped = false;  // StopThreadsAtProcessEnd ran on g_manager

// The message thread: a condition-variable queue drained in posting order.
class CMainThread : public CQvThread {
public:
    CMainThread() {
        m_thread.Start([this] { Run(); });
    }
    CMsgQueueBase* GetMsgQueue() override { return &m_queue; }
    pthread_t GetHandle() const override { return m_thread.Handle(); }
    bool IsCurrent() const override { return m_thread.IsCurrent(); }
    bool StopAndJoin(std::chrono::milliseconds bound) override {
        return PostStop() && m_thread.Join(bound);
    }

private:
    void Run() {
        m_queue.SetOwnerThreadId(tp::GetCurrentThreadId());
        while (m_running) {
            MsgList msgs;
            if (m_queue.PopOrWaitPendingMsgs(msgs, nullptr, kMsgsPerTurn) == QV_OK) {
                CMsgQueueBase::ProcessMsgs(msgs);
            }
        }
    }
    // The messages posted before it run first.
    bool PostStop() { return PostFunction([this] { m_running = false; }) == QV_OK; }

    CCondVariableMsgQueue m_queue;
    bool m_running = true;  // this thread's; cleared by the stop message
    KeptThread m_thread;
};

// A network thread's queue: a post signals the thread's eventfd, which its wait watches. (Not
// curl_multi_wakeup: the thread replaces its multi handle when it drops its kept connections,
// and a post may come from any thread at any time.)
class CEventFdWakeQueue : public CMsgQueueBase {
public:
    explicit CEventFdWakeQueue(int wakeFd) : m_wakeFd(wakeFd) {}

protected:
    void OnMsgPosted_i(uint32_t) override {
        const uint64_t one = 1;
        while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

private:
    int m_wakeFd;  // the thread's eventfd; lives as long as the process
};

// The network thread's loop. Its connections' sockets are opened close-on-exec through
// libcurl's open and close callbacks (no program started later inherits one) and recorded: a
// thread with no transfer also watches the connections its multi handle keeps for reuse, and
// when a server closes one, the thread closes every kept connection at once (libcurl would
// notice only at its next transfer, leaving the socket half-closed in CLOSE-WAIT until then).
// A busy thread keeps its connections from one transfer to the next.
class CNetThreadImpl : public CNetThread {
public:
    // The multi handle is made at the thread's first transfer, not here: the threads start with
    // the library's environment at the program's start, and libcurl is loaded only when
    // something is downloaded (compat/curllazy).
    CNetThreadImpl()
        : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_queue(m_wakeFd) {
        m_thread.Start([this] { Run(); });
    }
    CMsgQueueBase* GetMsgQueue() override { return &m_queue; }
    pthread_t GetHandle() const override { return m_thread.Handle(); }
    bool IsCurrent() const override { return m_thread.IsCurrent(); }
    bool StopAndJoin(std::chrono::milliseconds bound) override {
        return PostFunction([this] { m_running = false; }) == QV_OK && m_thread.Join(bound);
    }

    QvResult AddTransfer(CURL* easy, CNetTransfer* transfer) override {
        if (!IsCurrent()) {
            QV_LOG(QV_LOG_ERROR, "CNetThread::AddTransfer, not on the network thread" << this);
            return QV_ERROR_THREAD_NOT_MATCH;
        }
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CNetThreadImpl::OpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CNetThreadImpl::CloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        if (m_multi == nullptr) {
            m_multi = curl_multi_init();
            curlsocket::MarkDescriptorsCloseOnExec();  // the multi handle's wake-up pipe
        }
        if (m_multi == nullptr || curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
            return QV_ERROR_FAILURE;
        }
        m_added.insert(easy);
        return QV_OK;
    }
    void RemoveTransfer(CURL* easy) override {
        if (IsCurrent() && easy != nullptr && m_added.erase(easy) > 0) {
            curl_multi_remove_handle(m_multi, easy);
        }
    }

private:
    // libcurl's socket callbacks, on this thread (inside the multi handle's calls).
    static curl_socket_t OpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
        const curl_socket_t fd = curlsocket::OpenCloseOnExecSocket(address);
        if (fd != CURL_SOCKET_BAD) {
            static_cast<CNetThreadImpl*>(self)->m_sockets.push_back(fd);
        }
        return fd;
    }
    static int CloseSocket(void* self, curl_socket_t socket) {
        std::vector<curl_socket_t>& open = static_cast<CNetThreadImpl*>(self)->m_sockets;
        open.erase(std::remove(open.begin(), open.end(), socket), open.end());
        return ::close(socket);
    }

    void Run() {
        m_queue.SetOwnerThreadId(tp::GetCurrentThreadId());
        for (;;) {
            MsgList msgs;
            if (m_queue.PopPendingMsgsWithLock(msgs, kMsgsPerTurn) == QV_OK) {
                CMsgQueueBase::ProcessMsgs(msgs);
            }
            if (!m_running) {
                break;
            }
            if (m_multi != nullptr) {
                int running = 0;
                curl_multi_perform(m_multi, &running);
                DispatchFinished();
            }
            if (m_queue.GetPendingNum() == 0) {
                Wait();
            }
        }
        // The process ends: the connections kept for reuse are closed; a transfer still added
        // stays its owner's.
        if (m_multi != nullptr && m_added.empty()) {
            curl_multi_cleanup(m_multi);
            m_multi = nullptr;
        }
    }

    // Waits for a post, libcurl's sockets and timers while transfers run, or, without one, for a
    // post or a kept connection's end (then dropped).
    void Wait() {
        if (!m_added.empty()) {
            curl_waitfd wake{m_wakeFd, CURL_WAIT_POLLIN, 0};
            curl_multi_poll(m_multi, &wake, 1, kIdlePollMs, nullptr);
            DrainWake();
            return;
        }
        std::vector<pollfd> watched;
        watched.reserve(m_sockets.size() + 1);
        watched.push_back(pollfd{m_wakeFd, POLLIN, 0});
        for (curl_socket_t socket : m_sockets) {
            // Only the peer's close or an error: data on a kept connection is libcurl's business.
            watched.push_back(pollfd{socket, POLLRDHUP, 0});
        }
        if (::poll(watched.data(), watched.size(), kIdlePollMs) <= 0) {
            return;
        }
        DrainWake();
        if (std::any_of(watched.begin() + 1, watched.end(),
                        [](const pollfd& entry) { return entry.revents != 0; })) {
            DropKeptConnections();
        }
    }

    void DrainWake() {
        uint64_t signals = 0;
        while (::read(m_wakeFd, &signals, sizeof signals) > 0) {
        }
    }

    // libcurl cannot close one kept connection alone: a fresh multi handle replaces the one that
    // keeps them, whose cleanup closes them all (through CloseSocket). No transfer runs.
    void DropKeptConnections() {
        CURLM* fresh = curl_multi_init();
        if (fresh == nullptr) {
            return;  // kept: libcurl finds the closed one dead at its next look
        }
        curl_multi_cleanup(m_multi);
        m_multi = fresh;
        curlsocket::MarkDescriptorsCloseOnExec();  // its wake-up pipe
    }

    // Finished transfers leave the loop before their owner hears of them, so the owner may
    // start the next one (or be released) from inside OnTransferDone.
    void DispatchFinished() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result;
            void* priv = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
            m_added.erase(easy);
            curl_multi_remove_handle(m_multi, easy);
            if (priv != nullptr) {
                static_cast<CNetTransfer*>(priv)->OnTransferDone(code);
            }
        }
    }

    CURLM* m_multi = nullptr;             // this thread's, from its first transfer; replaced
                                          // by DropKeptConnections
    std::set<CURL*> m_added;              // this thread's: the transfers in m_multi
    std::vector<curl_socket_t> m_sockets;  // this thread's: every open socket of m_multi
    int m_wakeFd;                         // signalled by posts; lives as long as the process
    CEventFdWakeQueue m_queue;
    bool m_running = true;                // this thread's; cleared by the stop message
    KeptThread m_thread;
};

}  // namespace

int CThreadManager::SetNetThreadNum(uint16_t count) {
    std::lock_guard<std::mutex> lock(g_managerMutex);
    if (g_manager != nullptr) {
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    g_netThreadNum = count == 0 ? 1 : count;
    return QV_OK;
}

CThreadManager* CThreadManager::Instance() {
    std::lock_guard<std::mutex> lock(g_managerMutex);
    if (g_manager == nullptr) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        g_manager = new CThreadManager(g_netThreadNum);
        processend::OfferStop(&CThreadManager::StopThreadsAtProcessEnd);
    }
    return g_manager;
}

void CThreadManager::StopThreadsAtProcessEnd() {
    std::lock_guard<std::mutex> lock(g_managerMutex);
    if (g_manager == nullptr || g_stopped) {
        return;
    }
    std::vector<CQvThread*> threads{g_manager->m_main.get()};
    for (const std::unique_ptr<CNetThread>& net : g_manager->m_net) {
        threads.push_back(net.get());
    }
    for (CQvThread* thread : threads) {
        if (thread->IsCurrent()) {
            QV_LOG(QV_LOG_ERROR, "CThreadManager::StopThreadsAtProcessEnd, on a thread of its own");
            return;
        }
    }
    g_stopped = true;
    for (CQvThread* thread : threads) {
        if (!thread->StopAndJoin(kStopBound)) {
            QV_LOG(QV_LOG_ERROR, "CThreadManager::StopThreadsAtProcessEnd, a thread did not end");
        }
    }
}

CThreadManager::CThreadManager(uint16_t netThreads) {
    m_net.reserve(netThreads);  // no allocation between a started thread and its owner
    try {
        m_main = std::make_unique<CMainThread>();
        for (uint16_t i = 0; i < netThreads; ++i) {
            m_net.push_back(std::make_unique<CNetThreadImpl>());
        }
    } catch (...) {
        // The threads that started have run nothing yet: they are stopped and joined, and the
        // failure goes to the caller (a later Instance() tries again). One that does not end
        // within the bound runs on its object for ever: that object is left alive.
        QV_LOG(QV_LOG_ERROR, "CThreadManager, a thread could not be started");
        if (m_main != nullptr && !m_main->StopAndJoin(kStopBound)) {
            static_cast<void>(m_main.release());
        }
        for (std::unique_ptr<CNetThread>& net : m_net) {
            if (!net->StopAndJoin(kStopBound)) {
                static_cast<void>(net.release());
            }
        }
        throw;
    }
}

void FailThreadStartsForTesting(int count) {
    g_refusedThreadStarts.store(count);
}

CNetThread* CThreadManager::GetNextNetworkThread() {
    return m_net[m_nextNet.fetch_add(1, std::memory_order_relaxed) % m_net.size()].get();
}

}  // namespace qvnet
