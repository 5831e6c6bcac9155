// CProxyInfo: one proxy that HTTP traffic may go through (where it is and what kind), plus the
// user name, password and scheme used with it. Shared between the proxy manager and the clients
// of several threads, so its count is interlocked; its fields are used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"

enum : uint32_t {
    TP_PROXY_HTTP = 1,
    TP_PROXY_HTTPS = 2,
    TP_PROXY_SOCKS4 = 3,
    TP_PROXY_SOCKS5 = 4,
};

class CProxyInfo : public CReferenceControlT<CMutexWrapper> {
public:
    CProxyInfo() = default;

    // "host" or "host:port"; a missing or empty port means the type's default.
    // 0; QV_ERROR_INVALID_ARG (logged, record unchanged) for an empty host, a port that is not 1 to
    // 65535 in digits ("h:70000", "h:abc"), or NUL, CR or LF anywhere.
    QvResult Init(const std::string& hostAndPort, uint32_t type);
    // Blanks around the host are removed. Port 0: 80 for the HTTP types, 1080 for SOCKS.
    // 0; QV_ERROR_INVALID_ARG for an empty host or one with NUL, CR or LF (record unchanged).
    // Empties the scheme.
    QvResult SetProxy(const std::string& host, uint16_t port, uint32_t type);
    // Same record, or same host (byte for byte) and port; credentials are not compared.
    bool IsEqual(const CProxyInfo* other) const;

    const std::string& GetHost() const { return m_host; }
    uint16_t GetPort() const { return m_port; }
    uint32_t GetType() const { return m_type; }

    // Credentials answer a challenge only within their protection space: configured ones (no
    // realm) any challenge of this proxy, typed ones only challenges naming the realm they were
    // typed for. Pre-emptive sending is unaffected: it goes to this proxy only.
    bool HasCredentialsFor(const std::string& challenge) const;
    // The credentials now held were given for `challenge`'s realm.
    void ScopeCredentialsTo(const std::string& challenge);
    // Forgets user name, password and realm.
    void ClearCredentials();

    // Read and written by the HTTP client's authorization and the proxy manager. The password
    // never goes to a log. Credentials set here directly are configured ones (no realm).
    std::string m_userName;
    std::string m_password;
    std::string m_authScheme;
    std::optional<std::string> m_realm;  // the realm m_userName was given for; none: configured

private:
    std::string m_host;
    uint16_t m_port = 0;
    uint32_t m_reserved = 1;  // kept for the proxy manager; nothing reads it yet
    uint32_t m_type = TP_PROXY_HTTP;
};
