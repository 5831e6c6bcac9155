#include "tp/http/httpclient.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "tp/http/httptls.h"
#include "tp/net/httputil.h"
#include "tp/net/tpmgr.h"

namespace {

constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)";

}  // namespace

CHttpClient::CHttpClient(CHttpUrl* url, uint32_t flags, CProxyInfo* proxy)
    : CHttpBase(this),
      m_proxy(proxy),
      m_url(url),
      m_parser(&m_responseHeaders, this, CHttpParserBase::OpenLength::kUntilClose),
      m_auth(url, m_proxy, m_requestHeaders, m_responseHeaders, this),
      m_flags(flags) {
    m_parser.m_maxBody = kMaxBufferedBody;
    if (proxy != nullptr) {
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
}

QvResult CHttpClient::AsyncOpen(IHttpClientSink* sink) {
    if (sink == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "inSink");
        return QV_ERROR_INVALID_ARG;
    }
    m_owner.Bind();
    if (sink != m_sink) {
        m_sink = sink;
        m_auth.Preset();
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
    IConnector* made = nullptr;
    QvResult rv = CTPMgr::Instance()->CreateConnector(TP_CONNECTION_TCP, made, 0);
    if (rv != QV_OK) {
        return rv;
    }
    m_connector = CQvRefPtr<IConnector>::Adopt(made);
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
        m_connector = nullptr;
    }
}

void CHttpClient::OnConnectIndication(QvResult result, ITransport* transport,
                                      IAcceptorConnectorId*) {
    if (!OnOwnerThread()) {
        return;
    }
    m_connector = nullptr;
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
    m_pendingTls.Reset(
        new (std::nothrow) CTlsTransport(transport, m_url->GetHost().str(), m_caFile));
    if (m_pendingTls == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const QvResult rv = m_pendingTls->StartHandshake([this](QvResult r) { OnTlsDone(r); });
    if (rv != QV_OK && m_pendingTls != nullptr) {
        m_pendingTls->Disconnect(0);
        m_pendingTls = nullptr;
    }
    return rv;
}

void CHttpClient::OnTlsDone(QvResult result) {
    // The handshake runs inside the TLS transport's own receive call, which holds it alive.
    const CQvRefPtr<CTlsTransport> tls = std::exchange(m_pendingTls, nullptr);
    if (tls == nullptr) {
        return;
    }
    if (result == QV_OK) {
        SetTransport(tls.Get());
        result = tls->Open(this);
    } else {
        tls->Disconnect(0);  // not one byte of the request went out
    }
    if (result != QV_OK) {
        SetTransport(nullptr);
    }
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
    if (!OnOwnerThread()) {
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
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_savedBody.clear();
    return Disconnect_i(reason);
}

QvResult CHttpClient::Disconnect_i(QvResult reason) {
    CancelConnector();
    if (m_pendingTls != nullptr) {
        m_pendingTls->Disconnect(0);
        m_pendingTls = nullptr;
    }
    m_auth.CancelPrompt();
    m_reconnectForAuth = false;
    return CHttpBase::Disconnect_i(reason);
}

QvResult CHttpClient::GetUrl(CHttpUrl*& out) {
    out = CQvRefPtr<CHttpUrl>(m_url).Detach();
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
    if (m_requestHeaders.SetMethod(atom) == 0) {
        return QV_ERROR_FAILURE;
    }
    m_requestHeaders.SetRequestUri(atom == HttpAtoms::MethodConnect
                                       ? m_url->GetHostAndPort(true).str()
                                       : RequestTarget());
    return QV_OK;
}

std::string CHttpClient::RequestTarget() {
    // The fragment is never sent: it is no part of a request-target (RFC 9112 3.2).
    if (m_proxy == nullptr) {
        return m_url->GetRequestTarget().str();
    }
    const std::string& url = m_url->GetUrl().str();
    return url.substr(0, url.find('#'));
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
        m_requestHeaders.SetRequestUri(RequestTarget());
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

// The receive path: responses parsed, challenges answered, bodies handed on.

QvResult CHttpClient::OnReceive_i(CDataPackage& data) {
    while (true) {
        if (m_newMessage && m_responsesDue > 0) {
            m_newMessage = false;
            m_parser.Reset();
            m_deliveredAny = false;
        }
        if (m_parser.IsFinished() || m_auth.IsWaitingForPrompt()) {
            // No request is waiting for these bytes; they are no response of ours.
            QV_LOG(QV_LOG_WARN, "CHttpClient::ParserHttpProtocol_t, dropped unexpected bytes, len="
                                    << data.GetPackageLength() << this);
            data.AdvancePackageReadPtr(data.GetPackageLength());
            return QV_OK;
        }
        if (!m_parser.HaveAllHeaders()) {
            const QvResult rv = m_parser.ParseHead(data);
            if (rv != QV_OK) {
                return rv;
            }
            if (!m_parser.HaveAllHeaders()) {
                return QV_ERROR_PARTIAL_DATA;
            }
        }
        const int status = m_responseHeaders.GetStatus();
        const bool challenge = status == 401 || status == 407;
        const QvResult rv = m_parser.HandleContent(data);
        if (challenge && rv != QV_ERROR_FAILURE && m_parser.IsUntilClose()) {
            // A challenge whose body only ends with the connection: answered at once on a new
            // connection.
            data.AdvancePackageReadPtr(data.GetPackageLength());
            CloseTransport();
            return Authorize();
        }
        if (rv != QV_OK) {
            return rv;
        }
        const bool finished = m_parser.IsFinished();
        if (status >= 100 && status < 200) {
            continue;  // an interim response; the real one follows
        }
        if (finished && m_responsesDue > 0) {
            --m_responsesDue;
        }
        if (challenge) {
            if (!finished) {
                return QV_ERROR_PARTIAL_DATA;  // the challenge's body is not handed on
            }
            if (status == 401) {
                QV_LOG(QV_LOG_INFO, "CHttpClient::ParserHttpProtocol_t, status=" << status << this);
            }
            return Authorize();
        }
        const QvResult delivered = Deliver(finished);
        if (delivered != QV_OK || m_transport == nullptr || data.GetPackageLength() == 0) {
            return delivered;
        }
        // Bytes past the body while no second request waits: dropped at the loop's top.
    }
}

QvResult CHttpClient::Deliver(bool finished) {
    const int status = m_responseHeaders.GetStatus();
    if (!m_deliveredAny) {
        if (status == 501 || status == 502 || status == 503 || status == 505) {
            m_auth.StopTrying();
            QV_LOG(QV_LOG_WARN, "CHttpClient::ParserHttpProtocol_t status="
                                    << status << " text=" << m_responseHeaders.GetReason().c_str()
                                    << this);
        } else if (status != 200 && status != 206) {
            QV_LOG(QV_LOG_WARN, "CHttpClient::ParserHttpProtocol_t unhandled status="
                                    << status << " text=" << m_responseHeaders.GetReason().c_str()
                                    << this);
        }
    }
    std::string& content = m_parser.Content();
    if (content.empty() && !(finished && !m_deliveredAny)) {
        return QV_OK;  // part-callback: nothing new
    }
    CDataPackage body(static_cast<uint32_t>(content.size()), content.data(),
                      CDataPackage::DONT_DELETE, static_cast<uint32_t>(content.size()));
    m_deliveredAny = true;
    if (m_sink != nullptr) {
        m_sink->OnReceive(body, this);
    }
    if (m_parser.m_bPartCallback) {
        content.clear();
    }
    return QV_OK;
}

void CHttpClient::OnDisconnect(QvResult reason, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_auth.DropDefaultCredentialsTry() && DoAuthorizationOpen_i() == QV_OK) {
        // The proxy closed the connection on the try with the logged-on user's credentials.
        return;
    }
    if (m_auth.IsWaitingForPrompt()) {
        QV_LOG(QV_LOG_WARN,
               "CHttpClient::OnDisconnect, dialog auth, don't callback OnDisconnect()." << this);
        CancelConnector();
        CloseTransport();
        return;
    }
    // A body of open length ends with the connection.
    if (m_parser.HaveAllHeaders() && m_parser.IsUntilClose() && !m_parser.IsFinished() &&
        !m_parser.Content().empty()) {
        Deliver(true);
    }
    DropConnection(reason);
}

QvResult CHttpClient::Authorize() {
    CQvRefPtr<CHttpClient> self(this);
    QvResult rv = m_auth.Answer();
    if (m_auth.TakeNewConnectionWanted()) {
        CancelConnector();
        CloseTransport();
    }
    if (m_sink == nullptr) {
        QV_LOG(QV_LOG_WARN, "CHttpClient::ParserHttpProtocol_t, channel is closed when dialog."
                                << this);
        m_auth.CancelPrompt();  // nobody would hear its answer
        rv = QV_ERROR_PARTIAL_DATA;
    } else if (rv == QV_ERROR_WOULD_BLOCK) {
        rv = QV_ERROR_PARTIAL_DATA;  // the prompt's answer comes through OnCredentials
    } else if (rv != QV_OK) {
        if (m_proxy != nullptr) {
            m_proxy->ClearCredentials();
        }
    } else {
        rv = DoAuthorizationOpen_i();
        rv = rv == QV_OK ? QV_ERROR_PARTIAL_DATA : rv;
    }
    return rv;
}

QvResult CHttpClient::DoAuthorizationOpen_i() {
    QV_LOG(QV_LOG_INFO, "CHttpClient::DoAuthorizationOpen_i()" << this);
    // The challenge's own "Connection" is read before the reset empties its headers.
    CStringWrapper connection;
    const bool closing = m_responseHeaders.GetHeader(HttpAtoms::Connection, connection) != 0 &&
                         EqualsNoCase(connection.str(), "close");
    m_parser.Reset();
    m_newMessage = false;
    m_headPending = true;
    uint32_t alive = 0;
    if (m_transport != nullptr && !closing &&
        m_transport->GetOption(TP_OPT_TRANSPORT_SOCK_ALIVE, &alive) == QV_OK && alive != 0) {
        SendSavedRequest();
        return QV_OK;
    }
    CancelConnector();
    CloseTransport();
    m_reconnectForAuth = true;
    const QvResult rv = Connect_i();
    if (rv != QV_OK) {
        m_reconnectForAuth = false;
    }
    return rv;
}

void CHttpClient::OnCredentials(bool given) {
    if (!OnOwnerThread() || !m_auth.IsWaitingForPrompt()) {
        return;
    }
    QvResult rv = m_auth.TakePromptAnswer(given);
    if (rv == QV_OK) {
        rv = DoAuthorizationOpen_i();
    }
    if (rv != QV_OK) {
        DropConnection(rv);
    }
}
