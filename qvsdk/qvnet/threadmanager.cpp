#include "threadmanager.h"

#include <pthread.h>

#include <atomic>
#include <system_error>
#include <utility>

#include "qvbase/logwrapper.h"
#include "tp/core/utilobj.h"

namespace qvnet {
namespace {

std::atomic<int> g_refusedThreadStarts{0};  // FailThreadStartsForTesting

// The detached thread behind a thread object, with its handle and id. Started once, from the
// owner's constructor body after everything the thread's body uses has been built.
class DetachedThread {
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
        std::thread thread(std::move(body));
        m_handle = thread.native_handle();
        m_id = thread.get_id();
        thread.detach();
    }
    pthread_t Handle() const { return m_handle; }
    bool IsCurrent() const { return std::this_thread::get_id() == m_id; }

private:
    pthread_t m_handle{};
    std::thread::id m_id;
};

// Messages run per turn before a network thread looks at its transfers again.
constexpr uint32_t kMsgsPerTurn = 16;
// A network thread with nothing to do wakes at least this often (ms); posts wake it at once.
constexpr int kIdlePollMs = 1000;

std::mutex g_managerMutex;  // guards g_manager and g_netThreadNum
CThreadManager* g_manager = nullptr;  // made once, never deleted (see the header)
uint16_t g_netThreadNum = 1;

// The message thread: a condition-variable queue drained in posting order.
class CMainThread : public CQvThread {
public:
    CMainThread() {
        m_thread.Start([this] { Run(); });
    }
    CMsgQueueBase* GetMsgQueue() override { return &m_queue; }
    pthread_t GetHandle() const override { return m_thread.Handle(); }
    bool IsCurrent() const override { return m_thread.IsCurrent(); }

private:
    void Run() {
        m_queue.SetOwnerThreadId(tp::GetCurrentThreadId());
        for (;;) {
            MsgList msgs;
            if (m_queue.PopOrWaitPendingMsgs(msgs, nullptr, kMsgsPerTurn) == QV_OK) {
                CMsgQueueBase::ProcessMsgs(msgs);
            }
        }
    }

    CCondVariableMsgQueue m_queue;
    DetachedThread m_thread;
};

// A network thread's queue: a post wakes the thread's libcurl loop.
class CCurlWakeQueue : public CMsgQueueBase {
public:
    explicit CCurlWakeQueue(CURLM* multi) : m_multi(multi) {}

protected:
    void OnMsgPosted_i(uint32_t) override { curl_multi_wakeup(m_multi); }

private:
    CURLM* m_multi;  // outlives the queue (both live as long as the process)
};

class CNetThreadImpl : public CNetThread {
public:
    CNetThreadImpl() : m_multi(curl_multi_init()), m_queue(m_multi) {
        m_thread.Start([this] { Run(); });
    }
    CMsgQueueBase* GetMsgQueue() override { return &m_queue; }
    pthread_t GetHandle() const override { return m_thread.Handle(); }
    bool IsCurrent() const override { return m_thread.IsCurrent(); }

    QvResult AddTransfer(CURL* easy, CNetTransfer* transfer) override {
        if (!IsCurrent()) {
            QV_LOG(QV_LOG_ERROR, "CNetThread::AddTransfer, not on the network thread" << this);
            return QV_ERROR_THREAD_NOT_MATCH;
        }
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
        return curl_multi_add_handle(m_multi, easy) == CURLM_OK ? QV_OK : QV_ERROR_FAILURE;
    }
    void RemoveTransfer(CURL* easy) override {
        if (IsCurrent() && easy != nullptr) {
            curl_multi_remove_handle(m_multi, easy);
        }
    }

private:
    void Run() {
        m_queue.SetOwnerThreadId(tp::GetCurrentThreadId());
        for (;;) {
            MsgList msgs;
            if (m_queue.PopPendingMsgsWithLock(msgs, kMsgsPerTurn) == QV_OK) {
                CMsgQueueBase::ProcessMsgs(msgs);
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            DispatchFinished();
            if (m_queue.GetPendingNum() == 0) {
                curl_multi_poll(m_multi, nullptr, 0, kIdlePollMs, nullptr);
            }
        }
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
            curl_multi_remove_handle(m_multi, easy);
            if (priv != nullptr) {
                static_cast<CNetTransfer*>(priv)->OnTransferDone(code);
            }
        }
    }

    CURLM* m_multi;
    CCurlWakeQueue m_queue;
    DetachedThread m_thread;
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
    }
    return g_manager;
}

CThreadManager::CThreadManager(uint16_t netThreads) {
    m_net.reserve(netThreads);  // no allocation between a started thread and its owner
    try {
        m_main = std::make_unique<CMainThread>();
        for (uint16_t i = 0; i < netThreads; ++i) {
            m_net.push_back(std::make_unique<CNetThreadImpl>());
        }
    } catch (...) {
        // A thread that started runs on its object for ever: those objects are left alive,
        // and the failure goes to the caller (a later Instance() tries again).
        QV_LOG(QV_LOG_ERROR, "CThreadManager, a thread could not be started");
        static_cast<void>(m_main.release());
        for (std::unique_ptr<CNetThread>& net : m_net) {
            static_cast<void>(net.release());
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
