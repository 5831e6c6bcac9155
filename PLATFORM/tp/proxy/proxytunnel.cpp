#include "tp/proxy/proxytunnel.h"

#include <strings.h>

#include <cstdlib>
#include <utility>

#include "qvbase/logwrapper.h"
#include "qvbase/qvautobuf.h"
#include "tp/proxy/tunneltransport.h"
#include "tp/net/tpmgr.h"

CProxyTunnelBase::~CProxyTunnelBase() {
    Close();
}

int CProxyTunnelBase::Connect(CProxyInfo* record, const CInetAddress& target) {
    if (!OnOwnerThread() || record == nullptr || m_connector || m_transport) {
        return -1;
    }
    m_record = CQvRefPtr<CProxyInfo>(record);
    m_target = target;
    StartAttempt();
    return Reconnect() ? 0 : -1;
}

bool CProxyTunnelBase::Reconnect() {
    if (m_transport) {
        std::exchange(m_transport, nullptr)->Disconnect(QV_OK);
    }
    ResetHandshake();
    IConnector* made = nullptr;
    if (CTPMgr::Instance()->CreateBaseConnector(TP_CONNECTION_TCP, made, 0) != QV_OK) {
        return false;
    }
    m_connector = CQvRefPtr<IConnector>::Adopt(made);
    CInetAddress proxy;
    const std::string host = m_record->GetHost();
    if (proxy.SetIpAddrByString(host.c_str()) == QV_OK) {
        proxy.SetPort(m_record->GetPort());
    } else {
        proxy.SetUnresolved(host.c_str(), m_record->GetPort());
    }
    if (m_connector->AsyncConnect(this, proxy, nullptr, CStringWrapper(), nullptr) != QV_OK) {
        m_connector->CancelConnect();
        m_connector = nullptr;
        return false;
    }
    return true;
}

void CProxyTunnelBase::Close() {
    EndAttempt();
    if (m_connector) {
        m_connector->CancelConnect();
        m_connector = nullptr;
    }
    if (m_transport) {
        std::exchange(m_transport, nullptr)->Disconnect(QV_OK);
    }
    m_record = nullptr;
}

void CProxyTunnelBase::OnConnectIndication(QvResult result, ITransport* transport,
                                           IAcceptorConnectorId*) {
    if (!OnOwnerThread()) {
        return;
    }
    m_connector = nullptr;
    if (result != QV_OK || transport == nullptr) {
        Finish(QV_ERROR_NETWORK_SOCKET_ERROR);
        return;
    }
    m_transport = CQvRefPtr<ITransport>(transport);
    if (transport->Open(this) != QV_OK) {
        Finish(QV_ERROR_NETWORK_SOCKET_ERROR);
        return;
    }
    StartHandshake();
}

void CProxyTunnelBase::OnReceive(CDataPackage& data, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    const CStringWrapper bytes = data.FlattenPackage();
    OnBytes(bytes.data(), bytes.length());
}

void CProxyTunnelBase::OnDisconnect(QvResult, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    m_transport = nullptr;
    if (KeepWaitingWithoutConnection()) {
        QV_LOG(QV_LOG_INFO,
               "CProxyTunnelBase::OnDisconnect, proxy closed, the attempt waits" << this);
        return;
    }
    Finish(QV_ERROR_NETWORK_SOCKET_ERROR);
}

bool CProxyTunnelBase::Send(const std::string& bytes) {
    if (!m_transport) {
        return false;
    }
    CDataPackage data(static_cast<uint32_t>(bytes.size()), const_cast<char*>(bytes.data()),
                      CDataPackage::DONT_DELETE, static_cast<uint32_t>(bytes.size()));
    // The transport keeps what the socket does not take at once.
    const QvResult rv = m_transport->SendData(data);
    return rv == QV_OK || rv == QV_ERROR_WOULD_BLOCK;
}

void CProxyTunnelBase::Finish(QvResult result, std::string early) {
    IProxyTunnelOwner* owner = m_owner;
    if (result == QV_OK && m_transport) {
        CQvRefPtr<ITransport> inner = std::move(m_transport);
        CQvRefPtr<CTunnelTransport> tunnel(new CTunnelTransport(inner.Get(), m_target,
                                                                std::move(early)));
        // Until the owner opens the tunnel, its bytes wait in the tunnel, not here.
        inner->Open(tunnel.Get());
        Close();
        owner->OnTunnel(QV_OK, tunnel.Get());
        return;
    }
    Close();
    owner->OnTunnel(result == QV_OK ? QV_ERROR_NETWORK_SOCKET_ERROR : result, nullptr);
}

// HTTP CONNECT.

size_t HeadEnd(const std::string& text) {
    // Lines end in LF, with or without CR before it (RFC 9112 2.2); the head ends at an empty
    // line.
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
        if (lf + 1 < text.size() && text[lf + 1] == '\n') {
            return lf + 2;
        }
        if (lf + 2 < text.size() && text[lf + 1] == '\r' && text[lf + 2] == '\n') {
            return lf + 3;
        }
    }
    return std::string::npos;
}

std::string WithCrLf(const std::string& head) {
    std::string out;
    out.reserve(head.size() + 16);
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) {
            out += '\r';
        }
        out += head[i];
    }
    // One line ending for the last header line: the empty line is dropped.
    if (out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0) {
        out.resize(out.size() - 2);
    }
    return out;
}

int ParseProxyStatus(const std::string& head) {
    if (head.compare(0, 5, "HTTP/") != 0) {
        return 0;
    }
    const size_t blank = head.find(' ');
    if (blank == std::string::npos) {
        return 0;
    }
    return std::atoi(head.c_str() + blank + 1);
}

std::vector<std::string> HeaderValues(const std::string& head, const std::string& name) {
    std::vector<std::string> values;
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const size_t start = pos + 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
            size_t v = colon + 1;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) {
                ++v;
            }
            values.push_back(line.substr(v));
        }
        pos = end;
    }
    return values;
}

CHttpProxyConnector::~CHttpProxyConnector() {
    EndAttempt();
}

void CHttpProxyConnector::StartAttempt() {
    EndAttempt();
    m_head.clear();
    m_auth.reset();
    m_challenge.clear();
    m_authorization.clear();
    m_authLeft = kAuthTries;
    if (m_record && !m_record->m_userName.empty() &&
        (!m_record->m_realm || strcasecmp(m_record->m_authScheme.c_str(), "Basic") == 0)) {
        // Configured credentials, and typed ones this proxy took as Basic, go with the first
        // request (RFC 7617 allows it pre-emptively); typed for Digest they never go as Basic.
        m_auth = IAuthenticator::GetAuthenticatorFromScheme("Basic");
        if (m_auth) {
            m_challenge = "Basic";
            m_authorization = CHttpClientAuth::CredentialsValue(
                *m_auth, HttpAuthRequest{"CONNECT", TargetText()}, m_challenge, m_record.Get());
        }
    }
}

void CHttpProxyConnector::EndAttempt() {
    m_ask.Cancel();
}

std::string CHttpProxyConnector::TargetText() const {
    const CStringWrapper host = m_target.GetHostName();
    return std::string(host.c_str()) + ":" + std::to_string(m_target.GetPort());
}

std::string CHttpProxyConnector::BuildRequest() {
    const std::string target = TargetText();
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                          "\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\n";
    if (!m_authorization.empty()) {
        request += "Proxy-Authorization: " + m_authorization + "\r\n";
    }
    request += "Proxy-Connection: keep-alive\r\n\r\n";
    return request;
}

bool CHttpProxyConnector::StartHandshake() {
    m_head.clear();
    if (!Send(BuildRequest())) {
        Finish(QV_ERROR_NETWORK_SOCKET_ERROR);
        return false;
    }
    return true;
}

void CHttpProxyConnector::OnBytes(const char* data, size_t size) {
    if (m_ask.IsWaiting()) {
        return;  // the rest of a 407's body
    }
    m_head.append(data, size);
    const size_t end = HeadEnd(m_head);
    if (end == std::string::npos) {
        if (m_head.size() > kMaxHead) {
            QV_LOG(QV_LOG_WARN, "CHttpProxyConnector::OnBytes, answer head too long" << this);
            Finish(QV_ERROR_FAILURE);
        }
        return;
    }
    std::string early = m_head.substr(end);
    const std::string head = WithCrLf(m_head.substr(0, end));
    m_head.clear();
    const int status = ParseProxyStatus(head);
    QV_LOG(QV_LOG_INFO, "CHttpProxyConnector::OnReceive, len=" << head.size()
                                                               << " lState=" << status << this);
    if (status == 200) {
        Finish(QV_OK, std::move(early));  // (the target's first bytes go to the tunnel first)
        return;
    }
    if (status == 407) {
        const QvResult rv = Answer407(head);
        if (rv != QV_OK) {
            Finish(rv);
        }
        return;
    }
    QV_LOG(QV_LOG_WARN, "CHttpProxyConnector::OnReceive, status=" << status << this);
    Finish(status >= 500 && status <= 599 ? QV_ERROR_NETWORK_PROXY_SERVER_UNAVAILABLE
                                          : QV_ERROR_FAILURE);
}

QvResult CHttpProxyConnector::Answer407(const std::string& head) {
    if (--m_authLeft < 0) {
        return QV_ERROR_FAILURE;
    }
    // The strongest scheme offered that we speak.
    std::string basic, digest;
    for (const std::string& value : HeaderValues(head, "Proxy-Authenticate")) {
        const std::string scheme = GetSchemeFromChallenge(value);
        if (strcasecmp(scheme.c_str(), "Digest") == 0 && digest.empty()) {
            digest = value;
        } else if (strcasecmp(scheme.c_str(), "Basic") == 0 && basic.empty()) {
            basic = value;
        }
    }
    m_challenge = !digest.empty() ? digest : basic;
    if (m_challenge.empty()) {
        return QV_ERROR_FAILURE;
    }
    m_auth = IAuthenticator::GetAuthenticatorFromScheme(GetSchemeFromChallenge(m_challenge));
    if (!m_auth) {
        return QV_ERROR_FAILURE;
    }
    if (!m_authorization.empty()) {
        // The credentials we sent were refused: ask again.
        m_authorization.clear();
        m_record->ClearCredentials();
    }
    // Credentials typed for another realm of this proxy are not sent for this one.
    if (!m_record->HasCredentialsFor(m_challenge)) {
        const IHttpCredentialPrompt::Answer answer = m_ask.Ask(m_challenge, m_record.Get());
        if (answer == IHttpCredentialPrompt::kPending) {
            return QV_OK;  // the answer comes through OnCredentials
        }
        if (answer != IHttpCredentialPrompt::kGiven) {
            return QV_ERROR_NETWORK_PROXY_SERVER_UNAVAILABLE;  // refused: no other proxy asked
        }
        KeepScheme();
    }
    return SetCredentials();
}

void CHttpProxyConnector::KeepScheme() {
    // Digest's leaves none.
    m_record->m_authScheme = m_auth && m_auth->IsSchemeReusable() ? m_auth->GetScheme() : "";
}

QvResult CHttpProxyConnector::SetCredentials() {
    m_authorization = CHttpClientAuth::CredentialsValue(
        *m_auth, HttpAuthRequest{"CONNECT", TargetText()}, m_challenge, m_record.Get());
    if (m_authorization.empty()) {
        return QV_ERROR_FAILURE;
    }
    // A new connection: the 407's body and its keep-alive state need not be followed.
    return Reconnect() ? QV_OK : QV_ERROR_NETWORK_SOCKET_ERROR;
}

void CHttpProxyConnector::OnCredentials(bool given) {
    if (!m_record || !m_ask.TakeAnswer(given, m_record.Get())) {
        return;  // an answer for an attempt that has ended
    }
    if (given) {
        KeepScheme();
    }
    const QvResult rv = given ? SetCredentials() : QV_ERROR_NETWORK_PROXY_SERVER_UNAVAILABLE;
    if (rv != QV_OK) {
        Finish(rv);
    }
}

// SOCKS.

socks::Target CSocksProxyConnector::MakeTarget() const {
    socks::Target target;
    target.port = m_target.GetPort();
    if (m_target.HasHostName()) {
        target.host = m_target.GetHostNameText().c_str();  // the proxy resolves it
    } else {
        target.ipv4 = m_target.GetIpAddr();
    }
    return target;
}

bool CSocksProxyConnector::StartHandshake() {
    m_greeted = false;
    std::string request;
    if (m_record->GetType() == TP_PROXY_SOCKS4) {
        m_reader.Reset(socks::ReplyReader::Stage::kSocks4Connect);
        request = socks::BuildSocks4Request(MakeTarget());
    } else {
        m_reader.Reset(socks::ReplyReader::Stage::kSocks5Method);
        request = socks::BuildSocks5Greeting();
    }
    if (request.empty() || !Send(request)) {
        Finish(request.empty() ? QV_ERROR_FAILURE : QV_ERROR_NETWORK_SOCKET_ERROR);
        return false;
    }
    return true;
}

void CSocksProxyConnector::OnBytes(const char* data, size_t size) {
    using R = socks::ReplyReader::Result;
    const R result = m_reader.Feed(data, size);
    if (result == R::kNeedMore) {
        return;
    }
    if (result == R::kRefused) {
        QV_LOG(QV_LOG_WARN, "CSocksProxyConnector::OnReceive, refused, code="
                                << static_cast<int>(m_reader.Code()) << this);
        Finish(QV_ERROR_NETWORK_SOCKET_ERROR);
        return;
    }
    std::string early = m_reader.Leftover();
    if (m_record->GetType() != TP_PROXY_SOCKS4 && !m_greeted) {
        m_greeted = true;
        m_reader.Reset(socks::ReplyReader::Stage::kSocks5Connect);
        const std::string request = socks::BuildSocks5Request(MakeTarget());
        if (request.empty() || !Send(request)) {
            Finish(QV_ERROR_FAILURE);
            return;
        }
        if (!early.empty()) {
            OnBytes(early.data(), early.size());
        }
        return;
    }
    Finish(QV_OK, std::move(early));
}
