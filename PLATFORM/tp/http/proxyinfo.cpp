#include "tp/http/proxyinfo.h"

#include <cstdlib>

#include "tp/http/httpauth.h"
#include "tp/http/httpheader.h"

QvResult CProxyInfo::Init(const std::string& hostAndPort, uint32_t type) {
    const size_t colon = hostAndPort.find(':');
    uint16_t port = 0;
    if (colon != std::string::npos) {
        port = static_cast<uint16_t>(std::atoi(hostAndPort.c_str() + colon + 1));
    }
    return SetProxy(hostAndPort.substr(0, colon), port, type);
}

QvResult CProxyInfo::SetProxy(const std::string& host, uint16_t port, uint32_t type) {
    m_host = host;
    TrimLeftBlanks(m_host);
    TrimRightBlanks(m_host);
    if (m_host.empty()) {
        return QV_ERROR_INVALID_ARG;
    }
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
