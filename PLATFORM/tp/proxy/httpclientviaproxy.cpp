#include "tp/proxy/httpclientviaproxy.h"

#include "qvbase/logwrapper.h"
#include "tp/net/httputil.h"
#include "tp/core/msgqueue.h"
#include "tp/proxy/proxymanager.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

class CHttpClientViaProxy::CResumeMsg : public IMsg {
public:
    explicit CResumeMsg(CHttpClientViaProxy* owner) : m_owner(owner) {}
    QvResult OnMsgHandled() override {
        // A direct attempt that has connected meanwhile is kept.
        if (m_owner->m_active && !m_owner->m_reported) {
            m_owner->NextProxy();
        }
        return QV_OK;
    }

private:
    CQvRefPtr<CHttpClientViaProxy> m_owner;
};

CHttpClientViaProxy::CHttpClientViaProxy(CHttpUrl* url, uint32_t flags, CProxyManager* manager)
    : m_url(url), m_flags(flags), m_manager(manager) {
    m_host = url->GetHost().str();
    m_port = url->GetPort();
    NewInner(nullptr);
}

CHttpClientViaProxy::~CHttpClientViaProxy() {
    m_directTimer.Cancel();
    DropInner();
}

IHttpClient* CHttpClientViaProxy::Make(CHttpUrl* url, uint32_t flags) {
    return CQvRefPtr<IHttpClient>(new CHttpClientViaProxy(url, flags, CProxyManager::Instance()))
        .Detach();
}

void CHttpClientViaProxy::NewInner(CProxyInfo* proxy) {
    DropInner();
    m_proxy = CQvRefPtr<CProxyInfo>(proxy);
    m_inner = CQvRefPtr<CHttpClient>(new CHttpClient(m_url.Get(), m_flags, proxy));
    for (const auto& [name, value] : m_headers) {
        m_inner->SetRequestHeader(name.c_str(), value.c_str());
    }
    if (m_hasPath) {
        m_inner->SetPath(m_path.c_str());
    }
    if (!m_method.empty()) {
        m_inner->SetRequestMethod(m_method.c_str());  // with a proxy: the full URL
    }
    for (KeptOption& kept : m_options) {
        if (kept.option == HTTP_OPT_CA_FILE) {
            m_inner->SetOption(kept.option, kept.text.data());
        } else {
            m_inner->SetOption(kept.option, &kept.number);
        }
    }
}

QvResult CHttpClientViaProxy::SetOption(uint32_t option, void* value) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const QvResult rv = m_inner->SetOption(option, value);
    if (rv == QV_OK && value != nullptr) {
        KeptOption kept{option, 0, {}};
        if (option == HTTP_OPT_CA_FILE) {
            kept.text = static_cast<const char*>(value);
        } else {
            kept.number = *static_cast<uint32_t*>(value);
        }
        m_options.push_back(std::move(kept));
    }
    return rv;
}

void CHttpClientViaProxy::DropInner() {
    if (m_inner) {
        m_inner->Disconnect(QV_OK);
        m_inner = nullptr;
    }
}

QvResult CHttpClientViaProxy::SetRequestHeader(const char* name, const char* value) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const QvResult rv = m_inner->SetRequestHeader(name, value);
    if (rv == QV_OK) {
        m_headers.emplace_back(name, value != nullptr ? value : "");
    }
    return rv;
}

QvResult CHttpClientViaProxy::SetRequestMethod(const char* method) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const QvResult rv = m_inner->SetRequestMethod(method);
    if (rv == QV_OK) {
        m_method = method;
    }
    return rv;
}

QvResult CHttpClientViaProxy::SetPath(const char* path) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const QvResult rv = m_inner->SetPath(path);
    if (rv == QV_OK) {
        m_path = path != nullptr ? path : "";
        m_hasPath = true;
    }
    return rv;
}

QvResult CHttpClientViaProxy::AsyncOpen(IHttpClientSink* sink) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (sink == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    CThreadManager* threads = CThreadManager::Instance();
    m_thread = threads != nullptr ? threads->GetCurrentThread() : nullptr;
    m_sink = sink;
    m_attempts = 1;
    m_reported = false;
    m_active = true;
    if (m_proxy) {
        NewInner(nullptr);  // a new search starts directly
    }
    m_directTimer.Schedule(this, CTimeValueWrapper(kDirectSeconds, 0), 1);
    m_directRunning = true;
    const QvResult rv = m_inner->AsyncOpen(this);
    if (rv != QV_OK) {
        m_directRunning = false;
    }
    return rv;
}

QvResult CHttpClientViaProxy::SendData(CDataPackage& data) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return m_inner->SendData(data);
}

QvResult CHttpClientViaProxy::Disconnect(QvResult reason) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_active = false;
    m_directTimer.Cancel();
    m_manager->RemoveCountedObserver(this);  // the caller holds its own reference
    m_sink = nullptr;
    return m_inner ? m_inner->Disconnect(reason) : QV_OK;
}

void CHttpClientViaProxy::OnTimer(CTimerWrapper*) {
    if (!OnOwnerThread() || !m_active || m_attempts != 1) {
        return;
    }
    QV_LOG(QV_LOG_INFO, "CHttpClientViaProxy::OnTimer" << this);
    // The direct attempt goes on until the manager names a proxy to use instead.
    NextProxy();
}

void CHttpClientViaProxy::NextProxy() {
    if (!OnOwnerThread()) {
        return;
    }
    CQvRefPtr<CHttpClientViaProxy> self(this);
    while (m_active && m_attempts < kMaxAttempts) {
        CProxyInfo* raw = nullptr;
        const int answer = m_manager->GetProxyInfo(m_host, m_port, raw);
        const auto record = CQvRefPtr<CProxyInfo>::Adopt(raw);
        if (answer == CProxyManager::kPending) {
            m_manager->AddCountedObserver(this);  // let go in OnObserve or Disconnect
            return;
        }
        if ((answer != CProxyManager::kRecord || !record) && m_directRunning) {
            QV_LOG(QV_LOG_INFO,
                   "CHttpClientViaProxy::NextProxy, no proxy: the direct attempt "
                   "goes on"
                       << this);
            return;
        }
        if (answer != CProxyManager::kRecord || !record) {
            QV_LOG(QV_LOG_WARN, "CHttpClientViaProxy::AsyncOpen, GetProxyInfo() none. addr="
                                    << m_host.c_str() << " port=" << m_port);
            Report(m_attempts > 1 ? QV_ERROR_NOT_FOUND : QV_ERROR_FAILURE);
            return;
        }
        ++m_attempts;
        m_directRunning = false;  // given up for the proxy
        NewInner(record.Get());
        if (m_inner->AsyncOpen(this) == QV_OK) {
            return;
        }
        // Failed at once: the manager hears of it before the next candidate.
        if (m_manager->OnProxyFailed(m_host, m_port) != QV_ERROR_FOUND) {
            Report(QV_ERROR_NOT_FOUND);
            return;
        }
    }
    if (m_active) {
        Report(QV_ERROR_NOT_FOUND);
    }
}

void CHttpClientViaProxy::OnObserve(const char*, void*) {
    const CQvRefPtr<CHttpClientViaProxy> registration = CProxyManager::TakeRegistration(this);
    if (m_thread != nullptr) {
        m_thread->GetMsgQueue()->Post(new CResumeMsg(this));
    }
}

void CHttpClientViaProxy::OnConnect(QvResult result, IHttpClient*) {
    if (!OnOwnerThread() || !m_active) {
        return;
    }
    m_directTimer.Cancel();
    m_directRunning = false;
    if (result == QV_OK) {
        Report(QV_OK);
        return;
    }
    if (m_attempts > 1) {
        if (result == QV_ERROR_NETWORK_PROXY_SERVER_UNAVAILABLE) {
            Report(result);
            return;
        }
        if (m_manager->OnProxyFailed(m_host, m_port) != QV_ERROR_FOUND) {
            Report(QV_ERROR_NOT_FOUND);
            return;
        }
    }
    NewInner(nullptr);
    NextProxy();
}

void CHttpClientViaProxy::Report(QvResult result) {
    if (m_reported) {
        return;
    }
    m_reported = true;
    if (result != QV_OK) {
        m_active = false;
    }
    if (m_sink != nullptr) {
        m_sink->OnConnect(result, this);
    }
}

void CHttpClientViaProxy::OnReceive(CDataPackage& data, ITransport*) {
    if (OnOwnerThread() && m_sink != nullptr) {
        m_sink->OnReceive(data, this);
    }
}

void CHttpClientViaProxy::OnSend(ITransport*) {
    if (OnOwnerThread() && m_sink != nullptr) {
        m_sink->OnSend(this);
    }
}

void CHttpClientViaProxy::OnDisconnect(QvResult reason, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    if (!m_reported) {
        OnConnect(reason != QV_OK ? reason : QV_ERROR_NETWORK_SOCKET_ERROR, nullptr);
        return;
    }
    if (m_sink != nullptr) {
        m_sink->OnDisconnect(reason, this);
    }
}
