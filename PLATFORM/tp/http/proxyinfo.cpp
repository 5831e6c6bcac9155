#include "tp/http/proxyinfo.h"

#include "qvbase/logwrapper.h"
#include "tp/http/httpauth.h"
#include "tp/http/httpheader.h"
#include "tp/net/httputil.h"

namespace {

// NUL, CR or LF in a proxy's host would reach a CONNECT head or a log line: whatever source the
// text came from (settings, environment, browser, script), such a proxy is no proxy.
bool HasForbiddenByte(const std::string& text) {
    return text.find_first_of(std::string("\0\r\n", 3)) != std::string::npos;
}

}  // namespace

QvResult CProxyInfo::Init(const std::string& hostAndPort, uint32_t type) {
    if (HasForbiddenByte(hostAndPort)) {
        QV_LOG(QV_LOG_ERROR, "CProxyInfo::Init, proxy refused: NUL, CR or LF in its address");
        return QV_ERROR_INVALID_ARG;
    }
    const size_t colon = hostAndPort.find(':');
    uint16_t port = 0;
    // Empty after the colon: the type's default, as in a URL.
    if (colon != std::string::npos && colon + 1 < hostAndPort.size() &&
        !ParsePortDigits(hostAndPort.c_str() + colon + 1, hostAndPort.size() - colon - 1, port)) {
        QV_LOG(QV_LOG_ERROR, "CProxyInfo::Init, proxy refused: its port is not 1 to 65535, entry="
                                 << hostAndPort.c_str());
        return QV_ERROR_INVALID_ARG;
    }
    return SetProxy(hostAndPort.substr(0, colon), port, type);
}

QvResult CProxyInfo::SetProxy(const std::string& host, uint16_t port, uint32_t type) {
    std::string trimmed = host;
    TrimLeftBlanks(trimmed);
    TrimRightBlanks(trimmed);
    if (trimmed.empty() || HasForbiddenByte(trimmed)) {
        return QV_ERROR_INVALID_ARG;
    }
    m_host = std::move(trimmed);
    m_type = type;
    m_port = port != 0 ? port : (type <= TP_PROXY_HTTPS ? 80 : 1080);
    m_authScheme.clear();
    (void)m_reserved;
    return QV_OK;
}

bool CProxyInfo::IsEqual(const CProxyInfo* other) const {
    return other == this || (other != nullptr && other->m_host == m_host && other->m_port == m_port);
}

bool CProxyInfo::HasCredentialsFor(const std::string& challenge) const {
    return !m_userName.empty() && (!m_realm || *m_realm == ChallengeRealm(challenge));
}

void CProxyInfo::ScopeCredentialsTo(const std::string& challenge) {
    m_realm = ChallengeRealm(challenge);
}

void CProxyInfo::ClearCredentials() {
    m_userName.clear();
    m_password.clear();
    m_realm.reset();
}
