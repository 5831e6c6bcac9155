#include "tp/http/httpclient.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "tp/http/httptls.h"
#include "tp/net/httputil.h"
#include "tp/net/tpmgr.h"

namespace {

std::atomic<IHttpCredentialPrompt*> g_prompt{nullptr};

constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)";

}  // namespace

void SetHttpCredentialPrompt(IHttpCredentialPrompt* prompt) {
    g_prompt.store(prompt);
}

IHttpCredentialPrompt* CurrentHttpCredentialPrompt() {
    return g_prompt.load();
}

CHttpClient::CHttpClient(CHttpUrl* url, uint32_t flags, CProxyInfo* proxy)
    : CHttpBase(this),
      m_url(url),
      m_parser(&m_responseHeaders, this, CHttpParserBase::OpenLength::kUntilClose),
      m_flags(flags) {
    m_url->AddReference();
    m_parser.m_maxBody = kMaxBufferedBody;
    if (proxy != nullptr) {
        proxy->AddReference();
        m_proxy = proxy;
        m_firstTryWithoutUser = proxy->m_userName.empty();
        QV_LOG(QV_LOG_INFO, "CHttpClient::CHttpClient, URL=" << m_url->GetUrl().c_str()
                                << " Proxy=" << proxy->GetHost().c_str() << ":"
                                << static_cast<unsigned>(proxy->GetPort()) << this);
    }
    SetRequestMethod("GET");
    m_requestHeaders.SetVersion(11);
    m_requestHeaders.SetHeader(HttpAtoms::Host, m_url->GetHostAndPort(false).str());
    m_requestHeaders.SetHeader(HttpAtoms::Accept, "*/*");
    m_requestHeaders.SetHeader(HttpAtoms::UserAgent, kUserAgent);
}

CHttpClient::~CHttpClient() {
    Disconnect_i(0);
    m_url->ReleaseReference();
    if (m_proxy != nullptr) {
        m_proxy->ReleaseReference();
    }
}

QvResult CHttpClient::AsyncOpen(IHttpClientSink* sink) {
    if (sink == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "inSink");
        return QV_ERROR_INVALID_ARG;
    }
    m_owner.Bind();
    if (sink != m_sink) {
        m_sink = sink;
        if (m_proxy != nullptr && !m_proxy->m_authScheme.empty()) {
            SetAuthorizationHeader(m_proxy->m_authScheme);
        }
    }
    if (m_proxy != nullptr) {
        m_requestHeaders.SetHeader(HttpAtoms::ProxyConnection, "keep-alive");
        m_requestHeaders.SetHeader(HttpAtoms::Connection, "");
    } else {
        m_requestHeaders.SetHeader(HttpAtoms::Connection, "keep-alive");
        m_requestHeaders.SetHeader(HttpAtoms::ProxyConnection, "");
    }
    m_headPending = true;
    return Connect_i();
}

QvResult CHttpClient::Connect_i() {
    const std::string host = m_proxy != nullptr ? m_proxy->GetHost() : m_url->GetHost().str();
    const uint16_t port = m_proxy != nullptr ? m_proxy->GetPort() : m_url->GetPort();
    CInetAddress address;
    if (!host.empty() && address.SetIpAddrByString(host.c_str()) == QV_OK) {
        address.SetPort(port);
    } else {
        address.SetUnresolved(host.c_str(), port);  // the connector resolves without blocking
    }
    QV_LOG(QV_LOG_INFO, "CHttpClient::Connect_i, addr=" << address.GetIpDisplayName().c_str()
                                                        << this);
    CancelConnector();
    QvResult rv = CTPMgr::Instance()->CreateConnector(TP_CONNECTION_TCP, m_connector, 0);
    if (rv != QV_OK) {
        return rv;
    }
    const CTimeValueWrapper timeout(60, 0);
    rv = m_connector->AsyncConnect(this, address, &timeout, CStringWrapper(), nullptr);
    if (rv != QV_OK) {
        CancelConnector();
    }
    return rv;
}

void CHttpClient::CancelConnector() {
    if (m_connector != nullptr) {
        m_connector->CancelConnect();
        m_connector->ReleaseReference();
        m_connector = nullptr;
    }
}

void CHttpClient::OnConnectIndication(QvResult result, ITransport* transport,
                                      IAcceptorConnectorId*) {
    if (!CheckOwner("OnConnectIndication")) {
        return;
    }
    if (m_connector != nullptr) {
        m_connector->ReleaseReference();
        m_connector = nullptr;
    }
    if (result != QV_OK) {
        QV_LOG(QV_LOG_WARN, "CHttpClient::OnConnectIndication, reason=" << result << this);
    } else if (IsHttps()) {
        result = StartTls(transport);
        if (result == QV_OK) {
            return;  // OnTlsDone follows
        }
    } else {
        SetTransport(transport);
        result = transport->Open(this);
        if (result != QV_OK) {
            SetTransport(nullptr);
        }
    }
    ConnectFinished(result);
}

bool CHttpClient::IsHttps() const {
    return m_url->GetScheme().str() == CHttpUrl::s_schemeHttps &&
           m_requestHeaders.GetMethodAtom() != HttpAtoms::MethodConnect;
}

QvResult CHttpClient::StartTls(ITransport* transport) {
    m_pendingTls = new (std::nothrow) CTlsTransport(transport, m_url->GetHost().str(), m_caFile);
    if (m_pendingTls == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    m_pendingTls->AddReference();
    const QvResult rv = m_pendingTls->StartHandshake([this](QvResult r) { OnTlsDone(r); });
    if (rv != QV_OK && m_pendingTls != nullptr) {
        m_pendingTls->Disconnect(0);
        m_pendingTls->ReleaseReference();
        m_pendingTls = nullptr;
    }
    return rv;
}

void CHttpClient::OnTlsDone(QvResult result) {
    CTlsTransport* tls = m_pendingTls;
    m_pendingTls = nullptr;
    if (tls == nullptr) {
        return;
    }
    if (result == QV_OK) {
        SetTransport(tls);
        result = tls->Open(this);
    } else {
        tls->Disconnect(0);  // not one byte of the request went out
    }
    if (result != QV_OK) {
        SetTransport(nullptr);
    }
    // The handshake runs inside the TLS transport's own receive call, which holds it alive.
    tls->ReleaseReference();
    ConnectFinished(result);
}

void CHttpClient::ConnectFinished(QvResult result) {
    m_responsesDue = 0;  // a new connection owes nothing yet
    if (m_reconnectForAuth) {
        // A connection made for the handshake: the request goes again by itself.
        m_reconnectForAuth = false;
        if (result == QV_OK) {
            SendSavedRequest();
        } else {
            DropConnection(result);
        }
        return;
    }
    if (m_sink != nullptr) {
        ClientSink()->OnConnect(result, this);
    }
}

QvResult CHttpClient::SendData(CDataPackage& data) {
    if (!CheckOwner("SendData")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_transport == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "m_transport");
        return QV_ERROR_NOT_INITIALIZED;
    }
    if (!m_headPending) {
        return data.GetPackageLength() == 0 ? QV_ERROR_INVALID_ARG : SendData_i(data);
    }
    if (data.GetPackageLength() > 0 && m_savedBody.empty()) {
        m_savedBody = data.FlattenPackage().str();
    }
    m_parser.m_noBodyExpected = m_requestHeaders.GetMethodAtom() == HttpAtoms::MethodHead;
    ++m_responsesDue;
    return SendHeadAndBody(m_requestHeaders, data, "CHttpClient");
}

void CHttpClient::SendSavedRequest() {
    m_parser.Reset();
    m_newMessage = false;
    m_headPending = true;
    std::string body = m_savedBody;
    CDataPackage data(static_cast<uint32_t>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                      static_cast<uint32_t>(body.size()));
    const QvResult rv = SendData(data);
    QV_LOG(QV_LOG_INFO, "CHttpClient::DoAuthorizationOpen_i() Send Data rv = " << rv << this);
}

QvResult CHttpClient::SetOption(uint32_t option, void* value) {
    if (value == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (option == HTTP_OPT_CA_FILE) {
        m_caFile = static_cast<const char*>(value);
        return QV_OK;
    }
    const uint32_t number = *static_cast<uint32_t*>(value);
    switch (option) {
        case HTTP_OPT_IGNORE_CONTENT_LENGTH:
            m_parser.m_ignoreLength = number != 0;
            return QV_OK;
        case HTTP_OPT_PART_CALLBACK:
            m_parser.m_bPartCallback = number != 0;
            // Bodies handed on as they arrive are not collected: no cap needed.
            m_parser.m_maxBody = number != 0 ? 0 : kMaxBufferedBody;
            return QV_OK;
        default:
            return SetOption_i(option, value);
    }
}

QvResult CHttpClient::GetOption(uint32_t option, void* value) {
    if (value == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    auto* out = static_cast<uint32_t*>(value);
    switch (option) {
        case HTTP_OPT_IGNORE_CONTENT_LENGTH:
            *out = m_parser.m_ignoreLength ? 1 : 0;
            return QV_OK;
        case HTTP_OPT_PART_CALLBACK:
            *out = m_parser.m_bPartCallback ? 1 : 0;
            return QV_OK;
        case HTTP_OPT_KEEP_ALIVE: {
            CStringWrapper connection;
            *out = m_responseHeaders.GetHeader(HttpAtoms::Connection, connection) != 0 &&
                           connection.str() == "close"
                       ? 0
                       : 1;
            return QV_OK;
        }
        default:
            return GetOption_i(option, value);
    }
}

QvResult CHttpClient::Disconnect(QvResult reason) {
    if (!CheckOwner("Disconnect")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_savedBody.clear();
    return Disconnect_i(reason);
}

QvResult CHttpClient::Disconnect_i(QvResult reason) {
    CancelConnector();
    if (m_pendingTls != nullptr) {
        m_pendingTls->Disconnect(0);
        m_pendingTls->ReleaseReference();
        m_pendingTls = nullptr;
    }
    if (m_waitingForAnswer) {
        m_waitingForAnswer = false;
        if (IHttpCredentialPrompt* prompt = g_prompt.load()) {
            prompt->Cancel(this);
        }
    }
    m_authorizing = false;
    m_reconnectForAuth = false;
    return CHttpBase::Disconnect_i(reason);
}

QvResult CHttpClient::GetUrl(CHttpUrl*& out) {
    m_url->AddReference();
    out = m_url;
    return QV_OK;
}

QvResult CHttpClient::SetRequestHeader(const char* name, const char* value) {
    return m_requestHeaders.ReplaceUserHeader(name, value, "CHttpClient::SetRequestHeader", this);
}

QvResult CHttpClient::SetRequestMethod(const char* method) {
    HttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(method != nullptr ? method : "", false);
    if (atom == nullptr) {
        return QV_ERROR_NOT_FOUND;
    }
    std::string uri;
    if (atom == HttpAtoms::MethodConnect) {
        uri = m_url->GetHostAndPort(true).str();
    } else {
        uri = m_proxy != nullptr ? m_url->GetUrl().str() : m_url->GetPath().str();
    }
    uri = uri.substr(0, uri.find('#'));  // the fragment is never sent
    if (m_requestHeaders.SetMethod(atom) == 0) {
        return QV_ERROR_FAILURE;
    }
    m_requestHeaders.SetRequestUri(uri);
    return QV_OK;
}

QvResult CHttpClient::SetPath(const char* path) {
    if (path == nullptr || *path == '\0') {
        QvAssertFailed(__FILE__, __LINE__, "!inPath.empty()");
        return QV_ERROR_NOT_FOUND;
    }
    if (HasLineBreak(path) || std::strchr(path, ' ') != nullptr) {
        return QV_ERROR_FAILURE;  // would break the request line
    }
    m_url->SetPath(CStringWrapper(path));
    if (m_requestHeaders.GetMethodAtom() == HttpAtoms::MethodConnect) {
        QV_LOG(QV_LOG_INFO, "CHttpClient::SetPath, in connect, it should be wrong" << this);
        m_requestHeaders.SetRequestUri(path);
    } else {
        m_requestHeaders.SetRequestUri(m_proxy != nullptr ? m_url->GetUrl().str() : path);
    }
    return QV_OK;
}

QvResult CHttpClient::GetRequestMethod(CStringWrapper& out) {
    out = CStringWrapper(std::string(m_requestHeaders.GetMethodText()));
    return out.empty() ? QV_ERROR_FAILURE : QV_OK;
}

QvResult CHttpClient::GetResponseStatus(int32_t& out) {
    out = m_responseHeaders.GetStatus();
    return out == -1 ? QV_ERROR_FAILURE : QV_OK;
}

QvResult CHttpClient::GetResponseHeader(const char* name, CStringWrapper& out) {
    const std::string_view text = name != nullptr ? name : "";
    if (text.find_first_not_of(' ') == std::string_view::npos) {
        QvAssertFailed(__FILE__, __LINE__, "atHead.get()");
        return QV_ERROR_NOT_FOUND;
    }
    return m_responseHeaders.GetHeaderByName(text, out) != 0 ? QV_OK : QV_ERROR_FAILURE;
}
