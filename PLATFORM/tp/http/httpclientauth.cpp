// CHttpClient's authorization: choosing an authenticator for a challenge, taking credentials
// from the proxy record or the credential prompt, and sending the request again. The logged-on
// user's credentials (NTLM's try without a user name) are offered to a proxy's 407 only, never to
// a server's 401. Passwords never reach the log.
#include <string>

#include "qvbase/logwrapper.h"
#include "tp/http/httpclient.h"
#include "tp/net/httputil.h"

QvResult CHttpClient::ProcessAuthorization() {
    if (m_proxy == nullptr) {
        QV_LOG(QV_LOG_INFO, "CHttpClient::ProcessAuthorization, there is no proxy, should be www "
                            "authorization, url="
                                << m_url->GetUrl().c_str() << this);
        m_proxy = new CProxyInfo;
        m_proxy->AddReference();
        // The port always: the record decides where the credentials go, and an https address
        // without one means 443, not the record's default of 80.
        m_proxy->Init(m_url->GetHostAndPort(true).str(), TP_PROXY_HTTP);
        m_serverAuth = true;
    }
    const HttpAtom credentialsHeader =
        m_serverAuth ? HttpAtoms::Authorization : HttpAtoms::ProxyAuthorization;
    if (m_auth != nullptr && m_auth->HaveAuthenticateComplete()) {
        // The last attempt was answered by another challenge: it failed.
        m_proxy->ClearCredentials();
        const bool wasDefaultTry = m_firstTryWithoutUser && m_auth->AllowsDefaultCredentials();
        m_auth.reset();
        m_requestHeaders.SetHeader(credentialsHeader, "");
        m_firstTryWithoutUser = false;
        if (!wasDefaultTry && m_authLeft <= 0) {
            QV_LOG(QV_LOG_WARN, "CHttpClient::ProcessAuthorization, exceed auth times." << this);
            return QV_ERROR_FAILURE;
        }
        --m_authLeft;
    }
    std::string challenge;
    QvResult rv = ChooseAuthenticator(challenge);
    if (rv == QV_OK) {
        rv = ObtainCredentials(challenge);
    }
    if (rv != QV_OK && rv != QV_ERROR_WOULD_BLOCK) {
        m_auth.reset();
    }
    QV_LOG(QV_LOG_INFO, "CHttpClient::ProcessAuthorization() rv =" << rv << this);
    return rv;
}

QvResult CHttpClient::ChooseAuthenticator(std::string& challenge) {
    CStringWrapper all;
    m_responseHeaders.GetHeader(m_serverAuth ? HttpAtoms::WwwAuthenticate
                                             : HttpAtoms::ProxyAuthenticate,
                                all);
    if (m_auth != nullptr) {
        challenge = all.str();  // a handshake in progress: its next challenge
        return QV_OK;
    }
    // Several challenges arrive joined by line feeds: the first supported one wins.
    size_t from = 0;
    while (from <= all.size() && m_auth == nullptr) {
        const size_t lf = all.str().find('\n', from);
        challenge = all.str().substr(from, lf - from);
        m_auth = IAuthenticator::GetAuthenticatorFromScheme(GetSchemeFromChallenge(challenge));
        from = lf == std::string::npos ? all.size() + 1 : lf + 1;
    }
    if (m_auth == nullptr) {
        QV_LOG(QV_LOG_ERROR, "CHttpClient::ProcessAuthorization, unknown strChallengeAll="
                                 << all.c_str() << this);
        return QV_ERROR_NOT_FOUND;
    }
    // The next request goes pre-emptively only with a reusable scheme (Basic): credentials now
    // asked for by another scheme must never go out as Basic.
    m_proxy->m_authScheme = m_auth->IsSchemeReusable() ? m_auth->GetScheme() : "";
    m_authScheme = m_auth->GetScheme();
    if (m_authScheme == "NTLM") {
        // The handshake belongs to one connection: it starts on a new one.
        CancelConnector();
        CloseTransport();
    }
    return QV_OK;
}

QvResult CHttpClient::ObtainCredentials(const std::string& challenge) {
    const bool defaultAllowed = !m_serverAuth && m_responseHeaders.GetStatus() == 407;
    if (m_proxy->HasCredentialsFor(challenge)) {
        return SetAuthorizationHeader(challenge);
    }
    // Credentials of another realm stay where they are, and are not sent here.
    if (m_firstTryWithoutUser && defaultAllowed && m_auth->AllowsDefaultCredentials()) {
        QV_LOG(QV_LOG_INFO, "CHttpClient::ProcessAuthorization, First Try Without User Name"
                                << this);
        return SetAuthorizationHeader(challenge);
    }
    m_firstTryWithoutUser = false;
    QV_LOG(QV_LOG_WARN, "CHttpClient::ProcessAuthorization, need input user name and "
                        "password."
                            << this);
    IHttpCredentialPrompt* prompt = CurrentHttpCredentialPrompt();
    const int answer = prompt != nullptr ? prompt->GetAuthInfo(challenge, m_proxy, this)
                                         : IHttpCredentialPrompt::kUnavailable;
    switch (answer) {
        case IHttpCredentialPrompt::kGiven:
            m_proxy->ScopeCredentialsTo(challenge);
            return SetAuthorizationHeader(challenge);
        case IHttpCredentialPrompt::kRefused:
            m_authLeft = 0;
            return QV_ERROR_NETWORK_PROXY_SERVER_UNAVAILABLE;
        case IHttpCredentialPrompt::kPending:
            m_pendingChallenge = challenge;
            return QV_ERROR_WOULD_BLOCK;
        default:
            return QV_ERROR_FAILURE;
    }
}

QvResult CHttpClient::SetAuthorizationHeader(const std::string& challenge) {
    if (m_auth == nullptr) {
        m_auth = IAuthenticator::GetAuthenticatorFromScheme(GetSchemeFromChallenge(challenge));
        if (m_auth == nullptr) {
            return QV_ERROR_NOT_FOUND;
        }
    }
    HttpAuthRequest request;
    request.method = std::string(m_requestHeaders.GetMethodText());
    request.uri = m_url->GetPath().str();
    const std::string user = m_proxy != nullptr ? m_proxy->m_userName : std::string();
    const std::string password = m_proxy != nullptr ? m_proxy->m_password : std::string();
    const std::string value = m_auth->GenerateCredentials(request, challenge, user, password);
    if (value.empty() || HasLineBreak(value)) {
        return QV_ERROR_FAILURE;
    }
    m_requestHeaders.ReplaceHeader(m_serverAuth ? HttpAtoms::Authorization
                                                : HttpAtoms::ProxyAuthorization,
                                   value);
    return QV_OK;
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
    if (!CheckOwner("OnCredentials") || !m_waitingForAnswer) {
        return;
    }
    m_waitingForAnswer = false;
    QV_LOG(QV_LOG_INFO, "CHttpClient::OnObserve, Result=" << (given ? 1 : 0) << " UserName="
                            << (m_proxy != nullptr ? m_proxy->m_userName.c_str() : "")
                            << " password given="
                            << (m_proxy != nullptr && !m_proxy->m_password.empty() ? 1 : 0)
                            << this);
    QvResult rv = QV_ERROR_FAILURE;
    if (given && m_proxy != nullptr) {
        m_proxy->ScopeCredentialsTo(m_pendingChallenge);
        m_auth.reset();
        rv = SetAuthorizationHeader(m_pendingChallenge);
        if (rv == QV_OK) {
            rv = DoAuthorizationOpen_i();
        }
    }
    if (rv != QV_OK) {
        DropConnection(rv);
    }
}
