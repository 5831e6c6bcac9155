#include "httprequest.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

#include "qvbase/datapackage.h"
#include "qvbase/logwrapper.h"
#include "qvbase/qvrefptr.h"
#include "qvnet/threadmanager.h"
#include "transport.h"

namespace {

// A sign-in reply is a small JSON object; anything larger is refused rather than held.
constexpr size_t kMaxReplyBytes = 1024 * 1024;
constexpr long kStallSeconds = 30;

std::atomic<bool> g_createFails{false};

class CHttpRequest : public IHttpRequest, public qvnet::CNetTransfer {
public:
    CHttpRequest() = default;

    int32_t AddReference() override { return ++m_refs; }
    int32_t ReleaseReference() override {
        const int32_t left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    void Cancel() override {
        {
            std::lock_guard<std::mutex> lock(m_sinkMutex);
            m_sink = nullptr;
        }
        if (m_thread == nullptr) {
            return;
        }
        // The message holds a reference until it has run, or lets it go when it is refused.
        static_cast<void>(m_thread->PostFunction(
            [self = CQvRefPtr<CHttpRequest>(this)] { self->DropTransfer_n(); }));
    }

    QvResult Get(const std::string& url, IHttpRequestSink* sink, int timeoutMs) override {
        if (sink == nullptr || !qvrecorder::IsHttpUrl(url)) {
            QV_LOG(QV_LOG_WARN, "CHttpRequest::Get, refused address" << this);
            return QV_ERROR_INVALID_ARG;
        }
        if (m_busy.exchange(true)) {
            return QV_ERROR_WRONG_STATUS;
        }
        // The manager initialises libcurl once for the process before any handle is made.
        m_thread = qvnet::CThreadManager::Instance()->GetDefaultNetworkThread();
        CURL* easy = curl_easy_init();
        if (easy == nullptr) {
            m_busy = false;
            return QV_ERROR_FAILURE;
        }
        // The sign-in address carries passwords: a secure one never falls back to plain http.
        qvrecorder::ApplyCommonOptions(easy, url, qvrecorder::GetTransportSettings(),
                                       kStallSeconds, true);
        if (timeoutMs > 0) {
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
        }
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CHttpRequest::OnData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // No transfer of this object is in flight (m_busy), so nothing reads the sink now; not
        // taking its lock lets a caller hold its own lock around Get while OnRequestEnd, which
        // runs under this one, takes that lock too.
        m_sink = sink;
        // The message carries the transfer's reference to the network thread (a refused one
        // lets it go); the transfer holds it there until it ends or is dropped.
        const QvResult rv =
            m_thread->PostFunction([self = CQvRefPtr<CHttpRequest>(this), easy]() mutable {
                CHttpRequest* request = self.Get();
                request->Start_n(easy, std::move(self));
            });
        if (rv != QV_OK) {
            curl_easy_cleanup(easy);
            m_busy = false;
        }
        return rv;
    }

    void OnTransferDone(CURLcode code) override {
        const CQvRefPtr<CHttpRequest> transfer = std::move(m_transfer);  // let go on return
        CURL* easy = m_easy;
        m_easy = nullptr;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(easy);
        QvResult result = qvrecorder::MapCurlCode(code);
        if (code == CURLE_WRITE_ERROR && m_body.size() >= kMaxReplyBytes) {
            result = QV_ERROR_FAILURE;
        } else if (result == QV_OK && (status < 200 || status > 299)) {
            result = qvrecorder::MapHttpStatus(status);
        }
        std::string body;
        body.swap(m_body);
        {
            std::lock_guard<std::mutex> lock(m_sinkMutex);
            if (m_sink != nullptr) {
                CDataPackage package(static_cast<uint32_t>(body.size()), body.data(),
                                     CDataPackage::DONT_DELETE,
                                     static_cast<uint32_t>(body.size()));
                m_sink->OnRequestEnd(result, static_cast<int>(status), &package);
            }
        }
        m_busy = false;
    }

private:
    ~CHttpRequest() override = default;

    void Start_n(CURL* easy, CQvRefPtr<CHttpRequest> transfer) {
        m_transfer = std::move(transfer);
        m_easy = easy;
        if (m_thread->AddTransfer(easy, this) != QV_OK) {
            OnTransferDone(CURLE_FAILED_INIT);
        }
    }

    // On the network thread: a cancelled transfer leaves the loop and lets its reference go.
    void DropTransfer_n() {
        if (m_easy == nullptr) {
            return;
        }
        m_thread->RemoveTransfer(m_easy);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
        m_body.clear();
        m_busy = false;
        m_transfer.Reset();  // the message running this holds one more
    }

    static size_t OnData(char* data, size_t size, size_t count, void* self) {
        auto* request = static_cast<CHttpRequest*>(self);
        const size_t bytes = size * count;
        if (request->m_body.size() + bytes > kMaxReplyBytes) {
            request->m_body.resize(kMaxReplyBytes);
            return 0;
        }
        request->m_body.append(data, bytes);
        return bytes;
    }

    std::atomic<int32_t> m_refs{1};
    std::atomic<bool> m_busy{false};
    // Guards m_sink against Cancel; held while the sink is called. Get sets m_sink unlocked
    // while no transfer is in flight.
    std::mutex m_sinkMutex;
    IHttpRequestSink* m_sink = nullptr;
    qvnet::CNetThread* m_thread = nullptr;  // set by Get before the first post
    // Network thread only.
    CURL* m_easy = nullptr;
    CQvRefPtr<CHttpRequest> m_transfer;  // the transfer's hold on this request while it runs
    std::string m_body;
};

}  // namespace

IHttpRequest* CreateHttpRequest() {
    if (g_createFails.load()) {
        return nullptr;
    }
    return new CHttpRequest();
}

void SetCreateHttpRequestFailsForTesting(bool fails) {
    g_createFails.store(fails);
}
