/*
 * Answers a 401 or 407 for one client by choosing an authenticator from the response's challenge
 * headers and writing the credentials header into the client's request headers. Each Answer call
 * first counts a failed try if the previous handshake already completed. ChooseAuthenticator then
 * picks an authenticator or continues the current one, and ObtainCredentials takes the user name
 * and password from the record, the logged-on user or the prompt. A pending prompt comes back
 * through TakePromptAnswer, which rebuilds the header from the remembered challenge. The
 * authenticator, the try counter and the first-try flag persist across these calls.
 */
#include "tp/http/httpclientauth.h"

#include "qvbase/logwrapper.h"
#include "tp/net/httputil.h"

// The try without a user name is planned only when no record exists or its user name is empty; a
// record that already carries a user name goes straight to its own credentials.
CHttpClientAuth::CHttpClientAuth(CHttpUrl* url, CQvRefPtr<CProxyInfo>& record,
                                 CHttpRequestHeaderMgr& request,
                                 const CHttpResponseHeaderMgr& response,
                                 IHttpCredentialObserver* observer)
    : m_url(url),
      m_record(record),
      m_request(request),
      m_response(response),
      m_firstTryWithoutUser(record == nullptr || record->m_userName.empty()),
      m_ask(observer) {}

void CHttpClientAuth::Preset() {
    // m_authScheme is non-empty only after ChooseAuthenticator met a reusable scheme, so only
    // those credentials are sent before any challenge.
    if (m_record != nullptr && !m_record->m_authScheme.empty()) {
        SetAuthorizationHeader(m_record->m_authScheme);
    }
}

QvResult CHttpClientAuth::Answer() {
    // With no record there is no proxy, so the challenge is the server's. The new record is stored
    // through the client's slot, so on later rounds m_record is no longer null and m_serverAuth
    // stays true.
    if (m_record == nullptr) {
        QV_LOG(QV_LOG_INFO, "CHttpClient::ProcessAuthorization, there is no proxy, should be www "
                            "authorization, url="
                                << m_url->GetUrl().c_str() << this);
        m_record.Reset(new CProxyInfo);
        // The port always: the record decides where the credentials go, and an https address
        // without one means 443, not the record's default of 80.
        m_record->Init(m_url->GetHostAndPort(true).str(), TP_PROXY_HTTP);
        m_serverAuth = true;
    }
    const HttpAtom credentialsHeader =
        m_serverAuth ? HttpAtoms::Authorization : HttpAtoms::ProxyAuthorization;
    // A complete handshake followed by another challenge means the credentials were rejected.
    if (m_auth != nullptr && m_auth->HaveAuthenticateComplete()) {
        // The last attempt was answered by another challenge: it failed.
        m_record->ClearCredentials();
        // Read before the reset below destroys the authenticator.
        const bool wasDefaultTry = m_firstTryWithoutUser && m_auth->AllowsDefaultCredentials();
        m_auth.reset();
        m_request.SetHeader(credentialsHeader, "");
        m_firstTryWithoutUser = false;
        // A failed default-credentials try is never refused here, even at zero, but every failed
        // try still decrements. Starting from 3, failures leave 2, 1 and 0, and the fourth failure
        // returns an error. StopTrying or a refused prompt sets 0, so the next failure stops.
        if (!wasDefaultTry && m_triesLeft <= 0) {
            QV_LOG(QV_LOG_WARN, "CHttpClient::ProcessAuthorization, exceed auth times." << this);
            return QV_ERROR_FAILURE;
        }
        --m_triesLeft;
    }
    std::string challenge;
    QvResult rv = ChooseAuthenticator(challenge);
    if (rv == QV_OK) {
        rv = ObtainCredentials(challenge);
    }
    // The authenticator is kept only on success or a pending prompt. Otherwise the next Answer
    // must not mistake it for a handshake in progress.
    if (rv != QV_OK && rv != QV_ERROR_WOULD_BLOCK) {
        m_auth.reset();
    }
    QV_LOG(QV_LOG_INFO, "CHttpClient::ProcessAuthorization() rv =" << rv << this);
    return rv;
}

bool CHttpClientAuth::TakeNewConnectionWanted() {
    const bool wanted = m_newConnectionWanted;
    m_newConnectionWanted = false;
    return wanted;
}

QvResult CHttpClientAuth::ChooseAuthenticator(std::string& challenge) {
    CStringWrapper all;
    m_response.GetHeader(m_serverAuth ? HttpAtoms::WwwAuthenticate : HttpAtoms::ProxyAuthenticate,
                         all);
    if (m_auth != nullptr) {
        challenge = all.str();  // a handshake in progress: its next challenge
        return QV_OK;
    }
    // Several challenges arrive joined by line feeds: the first supported one wins.
    size_t from = 0;
    // Example: "NTLM\nBasic realm=x". The first pass takes "NTLM" and sets from to 5; if NTLM is
    // unsupported, the second pass takes the rest (lf is npos), and from becomes size+1 to end the
    // loop. An empty header still yields one empty challenge.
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
    m_record->m_authScheme = m_auth->IsSchemeReusable() ? m_auth->GetScheme() : "";
    // Only NTLM asks for a fresh connection; other schemes resend on the current one.
    if (std::string(m_auth->GetScheme()) == "NTLM") {
        // The handshake belongs to one connection: it starts on a new one.
        m_newConnectionWanted = true;
    }
    return QV_OK;
}

QvResult CHttpClientAuth::ObtainCredentials(const std::string& challenge) {
    // Logged-on user credentials are offered only to a proxy's 407, never to a server's 401.
    const bool defaultAllowed = !m_serverAuth && m_response.GetStatus() == 407;
    if (m_record->HasCredentialsFor(challenge)) {
        return SetAuthorizationHeader(challenge);
    }
    // Credentials of another realm stay where they are, and are not sent here.
    if (m_firstTryWithoutUser && defaultAllowed && m_auth->AllowsDefaultCredentials()) {
        QV_LOG(QV_LOG_INFO, "CHttpClient::ProcessAuthorization, First Try Without User Name"
                                << this);
        return SetAuthorizationHeader(challenge);
    }
    // From here on, no try without a user name is made for this client.
    m_firstTryWithoutUser = false;
    QV_LOG(QV_LOG_WARN, "CHttpClient::ProcessAuthorization, need input user name and "
                        "password."
                            << this);
    // kUnavailable falls to the default case, so a missing prompt is a plain failure.
    switch (m_ask.Ask(challenge, m_record.Get())) {
        case IHttpCredentialPrompt::kGiven:
            return SetAuthorizationHeader(challenge);
        case IHttpCredentialPrompt::kRefused:
            m_triesLeft = 0;
            return QV_ERROR_NETWORK_PROXY_SERVER_UNAVAILABLE;
        case IHttpCredentialPrompt::kPending:
            return QV_ERROR_WOULD_BLOCK;
        default:
            return QV_ERROR_FAILURE;
    }
}

// A null record yields empty user name and password, which the authenticator may still accept (the
// logged-on user's try).
std::string CHttpClientAuth::CredentialsValue(IAuthenticator& auth, const HttpAuthRequest& request,
                                              const std::string& challenge,
                                              const CProxyInfo* record) {
    const std::string user = record != nullptr ? record->m_userName : std::string();
    const std::string password = record != nullptr ? record->m_password : std::string();
    return auth.GenerateCredentials(request, challenge, user, password);
}

QvResult CHttpClientAuth::SetAuthorizationHeader(const std::string& challenge) {
    // No authenticator is present after Preset or TakePromptAnswer; one is built from the
    // challenge's scheme.
    if (m_auth == nullptr) {
        m_auth = IAuthenticator::GetAuthenticatorFromScheme(GetSchemeFromChallenge(challenge));
        if (m_auth == nullptr) {
            return QV_ERROR_NOT_FOUND;
        }
    }
    HttpAuthRequest request;
    request.method = std::string(m_request.GetMethodText());
    request.uri = m_url->GetRequestTarget().str();  // as on the request line
    const std::string value = CredentialsValue(*m_auth, request, challenge, m_record.Get());
    // An empty value leaves the request's existing header untouched.
    if (value.empty()) {
        return QV_ERROR_FAILURE;
    }
    m_request.ReplaceHeader(m_serverAuth ? HttpAtoms::Authorization
                                         : HttpAtoms::ProxyAuthorization,
                            value);
    return QV_OK;
}

QvResult CHttpClientAuth::TakePromptAnswer(bool given) {
    m_ask.TakeAnswer(given, m_record.Get());
    QV_LOG(QV_LOG_INFO, "CHttpClient::OnObserve, Result=" << (given ? 1 : 0) << " UserName="
                            << (m_record != nullptr ? m_record->m_userName.c_str() : "")
                            << " password given="
                            << (m_record != nullptr && !m_record->m_password.empty() ? 1 : 0)
                            << this);
    // A refusal, or a record gone meanwhile, ends the round without a header.
    if (!given || m_record == nullptr) {
        return QV_ERROR_FAILURE;
    }
    // A fresh authenticator starts from the challenge that was asked for, not from any half-done
    // handshake.
    m_auth.reset();
    return SetAuthorizationHeader(m_ask.Challenge());
}

bool CHttpClientAuth::DropDefaultCredentialsTry() {
    // This applies only to a proxy's try without a user name whose authenticator permits default
    // credentials; every other disconnect is left to the caller.
    if (m_record == nullptr || m_serverAuth || !m_firstTryWithoutUser || m_auth == nullptr ||
        !m_auth->AllowsDefaultCredentials()) {
        return false;
    }
    QV_LOG(QV_LOG_WARN, "CHttpClient::OnDisconnect, NTLM again!" << this);
    m_firstTryWithoutUser = false;
    m_auth.reset();
    m_request.SetHeader(HttpAtoms::ProxyAuthorization, "");
    return true;
}
