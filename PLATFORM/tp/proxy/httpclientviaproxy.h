// CHttpClientViaProxy: the HTTP client for "http" addresses that look for a proxy. It tries the
// server directly first; when that fails, or has not connected within 5 seconds, it asks the
// proxy manager for the destination's proxy (waiting while a source still works), connects
// through it, and moves to the next candidate when a proxy connection fails. A slow direct
// attempt is given up only for a proxy: when the manager answers "direct" or has none, it goes
// on. To its user it is
// one IHttpClient with one OnConnect for the whole search. Each attempt is a CHttpClient of its
// own, given the request settings made so far. Used on the thread that calls AsyncOpen (calls
// and callbacks on others are refused; settings before it may come from any one thread); the
// manager's notice is posted to it. The sink is borrowed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "qvbase/referencecontrol.h"
#include "tp/http/httpclient.h"
#include "tp/core/observer.h"
#include "tp/core/timerwrapper.h"
#include "tp/net/tpowner.h"

class CProxyManager;
class CThreadWrapper;

class CHttpClientViaProxy : public IHttpClient,
                            public IHttpClientSink,
                            public IObserver,
                            public CTimerWrapperSink,
                            public CReferenceControlT<CMutexWrapper> {
public:
    static constexpr int kDirectSeconds = 5;
    static constexpr int kMaxAttempts = 8;

    CHttpClientViaProxy(CHttpUrl* url, uint32_t flags, CProxyManager* manager);
    ~CHttpClientViaProxy() override;

    // The maker CHttpManager::CreateClient uses once installed (proxysupport).
    static IHttpClient* Make(CHttpUrl* url, uint32_t flags);

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }

    QvResult AsyncOpen(IHttpClientSink* sink) override;
    QvResult GetUrl(CHttpUrl*& out) override { return m_inner->GetUrl(out); }
    QvResult SetRequestHeader(const char* name, const char* value) override;
    QvResult SetRequestMethod(const char* method) override;
    QvResult SetPath(const char* path) override;
    QvResult GetRequestMethod(CStringWrapper& out) override { return m_inner->GetRequestMethod(out); }
    QvResult GetResponseStatus(int32_t& out) override { return m_inner->GetResponseStatus(out); }
    QvResult GetResponseHeader(const char* name, CStringWrapper& out) override {
        return m_inner->GetResponseHeader(name, out);
    }
    QvResult Open(ITransportSink*) override { return QV_ERROR_UNEXPECTED; }
    ITransportSink* GetSink() override { return m_sink; }
    QvResult SendData(CDataPackage& data) override;
    QvResult SendDataByUDP(CDataPackage& data, void*, int32_t) override { return SendData(data); }
    // Options the attempt's client takes are kept and given to every later attempt's client.
    QvResult SetOption(uint32_t option, void* value) override;
    QvResult GetOption(uint32_t option, void* value) override { return m_inner->GetOption(option, value); }
    QvResult Disconnect(QvResult reason) override;

    // From the attempt's client.
    void OnConnect(QvResult result, IHttpClient* client) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(QvResult reason, ITransport* transport) override;
    // The direct attempt took too long.
    void OnTimer(CTimerWrapper* timer) override;
    // Any thread: the manager's search ended.
    void OnObserve(const char* topic, void* data) override;

    // 1 before AsyncOpen, 1 during the direct attempt, more for each proxy attempt.
    int Attempts() const { return m_attempts; }
    // The proxy of the current attempt, or null (direct).
    CProxyInfo* CurrentProxy() const { return m_proxy.Get(); }

private:
    class CResumeMsg;
    // Replaces the attempt's client: direct for null, else through `proxy`.
    void NewInner(CProxyInfo* proxy);
    void DropInner();
    // Asks the manager and starts the next proxy attempt; reports when none is left.
    void NextProxy();
    void Report(QvResult result);
    // The owner thread: bound by the first AsyncOpen; every later call and callback on it.
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const {
        return m_owner.CheckIfBound(where);
    }

    CQvRefPtr<CHttpUrl> m_url;
    uint32_t m_flags;
    CProxyManager* m_manager;  // process-wide
    std::string m_host;
    uint16_t m_port = 0;
    IHttpClientSink* m_sink = nullptr;
    CQvRefPtr<CHttpClient> m_inner;
    CQvRefPtr<CProxyInfo> m_proxy;
    std::vector<std::pair<std::string, std::string>> m_headers;
    // Options taken so far, in order: HTTP_OPT_CA_FILE keeps its text, the others a number.
    struct KeptOption {
        uint32_t option;
        uint32_t number;
        std::string text;
    };
    std::vector<KeptOption> m_options;
    bool m_directRunning = false;  // the first, direct attempt has not ended
    std::string m_method;
    std::string m_path;
    bool m_hasPath = false;
    int m_attempts = 0;
    bool m_reported = false;
    bool m_active = false;
    CThreadWrapper* m_thread = nullptr;
    CTimerWrapper m_directTimer;
    tp::CFirstUseOwner m_owner;
};
