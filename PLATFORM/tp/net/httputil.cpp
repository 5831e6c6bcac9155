#include "tp/net/httputil.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvbase/qvrefptr.h"
#include "tp/net/dnsmanager.h"

CInetAddress::CInetAddress() {
    std::memset(&m_addr, 0, sizeof m_addr);
    m_addr.v4.sin_family = AF_INET;
}

QvResult CInetAddress::Set(const char* host, uint16_t port) {
    std::memset(&m_addr, 0, sizeof m_addr);
    m_addr.v4.sin_family = AF_INET;
    m_addr.v4.sin_port = htons(port);
    if (SetIpAddrByString(host) == QV_OK) {
        return QV_OK;
    }
    CDnsManager* resolver = CDnsManager::Instance();
    if (resolver == nullptr) {
        return QV_ERROR_NETWORK_DNS_FAILURE;
    }
    CDnsRecord* resolved = nullptr;
    const QvResult rv = resolver->SyncResolve(resolved, host, false);
    const auto record = CQvRefPtr<CDnsRecord>::Adopt(resolved);
    if (rv != QV_OK) {
        return rv;
    }
    // The resolver hands out only resolved records with at least one address.
    const bool usable =
        record->GetState() == CDnsRecord::kResolved && !record->GetAddresses().empty();
    if (usable) {
        m_addr.v4.sin_addr.s_addr = record->GetAddresses().front();
    }
    m_hostName.clear();
    return usable ? QV_OK : QV_ERROR_NETWORK_DNS_FAILURE;
}

namespace {

// IPv6 text, bare or in brackets, into `out`. False when it is not one.
bool ParseIpv6(const char* text, in6_addr* out) {
    char bare[INET6_ADDRSTRLEN + 2] = {};
    const size_t length = std::strlen(text);
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']') {
        if (length - 2 >= sizeof bare) {
            return false;
        }
        std::memcpy(bare, text + 1, length - 2);
        text = bare;
    }
    return std::strchr(text, ':') != nullptr && inet_pton(AF_INET6, text, out) == 1;
}

}  // namespace

QvResult CInetAddress::SetIpAddrByString(const char* text) {
    uint32_t address = INADDR_ANY;
    if (text != nullptr && *text != '\0') {
        in6_addr v6{};
        if (ParseIpv6(text, &v6)) {
            const uint16_t port = GetPort();
            std::memset(&m_addr, 0, sizeof m_addr);
            m_addr.v6.sin6_family = AF_INET6;
            m_addr.v6.sin6_port = htons(port);
            m_addr.v6.sin6_addr = v6;
            m_hostName.clear();
            return QV_OK;
        }
        address = inet_addr(text);
        if (address == INADDR_NONE && std::strcmp(text, "255.255.255.255") != 0) {
            return QV_ERROR_FAILURE;
        }
    }
    m_hostName.clear();
    SetIpAddr(address);
    return QV_OK;
}

void CInetAddress::SetUnresolved(const char* host, uint16_t port) {
    std::memset(&m_addr, 0, sizeof m_addr);
    m_addr.v4.sin_family = AF_INET;
    m_addr.v4.sin_port = htons(port);
    m_hostName = host;
}

CStringWrapper CInetAddress::GetHostName() const {
    if (!m_hostName.empty()) {
        return m_hostName;
    }
    if (!IsIpv6()) {
        return InetAddrToString(m_addr.v4.sin_addr.s_addr);
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &m_addr.v6.sin6_addr, text, sizeof text) == nullptr) {
        return CStringWrapper();
    }
    return CStringWrapper(text);
}

CStringWrapper CInetAddress::GetIpDisplayName() const {
    char port[16];
    std::snprintf(port, sizeof port, ":%u", static_cast<unsigned>(GetPort()));
    CStringWrapper text;
    if (IsIpv6() && m_hostName.empty()) {
        text = "[";
        text += GetHostName().str();
        text += "]";
    } else {
        text = GetHostName();
    }
    text += port;
    return text;
}

socklen_t CInetAddress::GetSockAddrLength() const {
    return IsIpv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool CInetAddress::SetSockAddr(const sockaddr* addr, socklen_t length) {
    if (addr == nullptr) {
        return false;
    }
    if (addr->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        std::memset(&m_addr, 0, sizeof m_addr);
        std::memcpy(&m_addr.v4, addr, sizeof(sockaddr_in));
    } else if (addr->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        std::memset(&m_addr, 0, sizeof m_addr);
        std::memcpy(&m_addr.v6, addr, sizeof(sockaddr_in6));
    } else {
        return false;
    }
    m_hostName.clear();
    return true;
}

void CInetAddress::SetSockAddr(const sockaddr_in& addr) {
    SetSockAddr(reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

uint16_t CInetAddress::GetPort() const {
    return ntohs(IsIpv6() ? m_addr.v6.sin6_port : m_addr.v4.sin_port);
}

void CInetAddress::SetPort(uint16_t port) {
    if (IsIpv6()) {
        m_addr.v6.sin6_port = htons(port);
    } else {
        m_addr.v4.sin_port = htons(port);
    }
}

void CInetAddress::SetIpAddr(uint32_t address) {
    if (IsIpv6()) {
        const uint16_t port = m_addr.v6.sin6_port;
        std::memset(&m_addr, 0, sizeof m_addr);
        m_addr.v4.sin_family = AF_INET;
        m_addr.v4.sin_port = port;
    }
    m_addr.v4.sin_addr.s_addr = address;
}

void CInetAddress::SetAnyAddress(int family) {
    const uint16_t port = GetPort();
    std::memset(&m_addr, 0, sizeof m_addr);
    m_addr.any.sa_family = static_cast<sa_family_t>(family == AF_INET6 ? AF_INET6 : AF_INET);
    SetPort(port);
}

bool CInetAddress::IsAnyAddress() const {
    return IsIpv6() ? IN6_IS_ADDR_UNSPECIFIED(&m_addr.v6.sin6_addr) != 0
                    : m_addr.v4.sin_addr.s_addr == INADDR_ANY;
}

bool CInetAddress::IsUnspecified() const {
    return !IsIpv6() && m_addr.v4.sin_port == 0 && m_addr.v4.sin_addr.s_addr == INADDR_ANY;
}

bool operator==(const CInetAddress& a, const CInetAddress& b) {
    if (a.GetFamily() != b.GetFamily()) {
        return false;
    }
    if (a.IsIpv6()) {
        return a.m_addr.v6.sin6_port == b.m_addr.v6.sin6_port &&
               a.m_addr.v6.sin6_scope_id == b.m_addr.v6.sin6_scope_id &&
               std::memcmp(&a.m_addr.v6.sin6_addr, &b.m_addr.v6.sin6_addr, sizeof(in6_addr)) == 0;
    }
    return a.m_addr.v4.sin_port == b.m_addr.v4.sin_port &&
           a.m_addr.v4.sin_addr.s_addr == b.m_addr.v4.sin_addr.s_addr;
}

CStringWrapper InetAddrToString(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    if (inet_ntop(AF_INET, &value, text, sizeof text) == nullptr) {
        return CStringWrapper();
    }
    return CStringWrapper(text);
}

// ---------------------------------------------------------------------------------------------
// CHttpUrl

const char* const CHttpUrl::s_schemeHttp = "http";
const char* const CHttpUrl::s_schemeHttps = "https";
const char* const CHttpUrl::s_schemeFile = "file";

CHttpUrl::CHttpUrl() = default;

CHttpUrl::~CHttpUrl() = default;

uint16_t CHttpUrl::GetDefaultPort() const {
    if (m_scheme == s_schemeHttp) {
        return 80;
    }
    if (m_scheme == s_schemeHttps) {
        return 443;
    }
    return 0;
}

bool CHttpUrl::Parse(const char* text) {
    if (text == nullptr) {
        return false;
    }
    while (*text == ' ') {
        ++text;
    }
    if (*text == '\0') {
        return false;
    }
    const char* rest = nullptr;
    if (strncasecmp(text, "http://", 7) == 0) {
        m_scheme = s_schemeHttp;
        rest = text + 7;
    } else if (strncasecmp(text, "https://", 8) == 0) {
        m_scheme = s_schemeHttps;
        rest = text + 8;
    } else if (strncasecmp(text, "file://", 7) == 0) {
        m_scheme = s_schemeFile;
        rest = text + 7;
    } else {
        return false;
    }
    const char* slash = std::strchr(rest, '/');
    if (m_scheme != s_schemeFile) {
        // The host goes into "Host" and the path into the request line: a blank, CR, LF or any
        // other control byte there would split or extend the request.
        for (const char* c = rest; *c != '\0'; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            if (byte <= 0x20 || byte == 0x7f) {
                return false;
            }
        }
        const CStringWrapper authority =
            slash != nullptr ? CStringWrapper(rest, static_cast<size_t>(slash - rest))
                             : CStringWrapper(rest);
        if (!SetHostAndPort(authority.c_str())) {
            return false;
        }
        m_path = CStringWrapper(slash != nullptr ? slash : "/");  // a path starts at its "/"
        m_url.clear();
        return true;
    }
    const char* start = rest;
    if (slash != nullptr) {
        const bool driveLetter = slash - rest >= 2 && slash[-1] == ':' &&
                                 std::isalpha(static_cast<unsigned char>(slash[-2])) != 0;
        start = driveLetter ? slash - 2 : slash + 1;
    }
    m_path = start;
    for (size_t i = 0; i < m_path.length(); ++i) {
        if (m_path[i] == '/') {
            m_path[i] = '\\';
        }
    }
    m_url.clear();
    return true;
}

bool ParsePortDigits(const char* text, size_t length, uint16_t& port) {
    if (text == nullptr || length == 0) {
        return false;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        if (value > 65535) {
            return false;
        }
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

bool CHttpUrl::SetHostAndPort(const char* text) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte == 0x7f || *c == '/' || *c == '?' || *c == '#') {
            return false;  // nothing that could leave the "Host" value
        }
        if (*c == '@') {
            // User information: "http://user@host/" is host "host" to every other reader, and
            // a host named "user@host" would be looked up, proxied and asked for by that name.
            return false;
        }
    }
    const char* colon = std::strchr(text, ':');
    uint16_t port = 0;
    // Empty means the default (RFC 3986).
    if (colon != nullptr && colon[1] != '\0' &&
        !ParsePortDigits(colon + 1, std::strlen(colon + 1), port)) {
        return false;
    }
    const CStringWrapper host =
        colon != nullptr ? CStringWrapper(text, static_cast<size_t>(colon - text))
                         : CStringWrapper(text);
    if (host.empty()) {
        return false;
    }
    m_host = host;
    m_port = port != 0 ? static_cast<uint16_t>(port) : GetDefaultPort();
    m_url.clear();
    return true;
}

CStringWrapper CHttpUrl::GetRequestTarget() const {
    const size_t hash = m_path.str().find('#');
    return hash == std::string::npos ? m_path : CStringWrapper(m_path.str().substr(0, hash));
}

void CHttpUrl::SetPath(const CStringWrapper& path) {
    m_path = path;
    m_url.clear();
}

CStringWrapper CHttpUrl::GetHostAndPort(bool force) const {
    CStringWrapper text = m_host;
    if (force || m_port != GetDefaultPort()) {
        char port[16];
        std::snprintf(port, sizeof port, ":%hu", m_port);
        text += port;
    }
    return text;
}

const CStringWrapper& CHttpUrl::GetUrl() {
    if (m_url.empty()) {
        CStringWrapper url;
        url.reserve(64);
        url += m_scheme;
        url += "://";
        url += GetHostAndPort(false).str();
        if (m_path.empty()) {
            url += "/";
        } else {
            if (m_path[0] != '/') {
                url += "/";
            }
            url += m_path.str();
        }
        m_url = url;
    }
    return m_url;
}
