// Addresses and URLs that every TCP, UDP and HTTP user of the platform starts from: CInetAddress,
// an IPv4 or IPv6 socket address with an optional host-name text, and CHttpUrl, a parsed "http://",
// "https://" or "file://" address. Values of one thread at a time; CInetAddress::Set with a host
// name blocks its caller while the name resolver works. A CHttpUrl is counted without interlocking
// and is shared only among objects of one thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "qvbase/stringwrapper.h"

class CInetAddress {
public:
    // 0.0.0.0, port 0: the empty address.
    CInetAddress();

    // Fills the address from dotted text or IPv6 text, or resolves a host name (the resolver's
    // cache is used; this blocks). NULL or empty text gives 0.0.0.0. `port` in host byte order.
    // 0; the resolver's QV_ERROR_NETWORK_DNS_FAILURE when the name does not resolve to an IPv4
    // address (the address stays 0.0.0.0, family and port set). The host-name text is left empty.
    QvResult Set(const char* host, uint16_t port);
    // Only the address: dotted text (also the shortened forms inet_addr accepts), IPv6 text
    // ("::1", also in brackets "[::1]"; the family becomes IPv6, the port stays), NULL or empty
    // for 0.0.0.0. 0; QV_ERROR_FAILURE not an address (nothing changes).
    QvResult SetIpAddrByString(const char* text);
    // Keeps `host` as the host-name text to be resolved later by a connector, with `port` and
    // address 0.0.0.0. A connector resolves it without blocking its thread.
    void SetUnresolved(const char* host, uint16_t port);

    // The host-name text when one is stored, else the dotted (or IPv6) address.
    CStringWrapper GetHostName() const;
    // GetHostName, ":" and the port in decimal; an IPv6 address is put in brackets first.
    CStringWrapper GetIpDisplayName() const;
    // The stored host-name text (empty for a resolved or dotted address).
    const CStringWrapper& GetHostNameText() const { return m_hostName; }
    bool HasHostName() const { return !m_hostName.empty(); }

    // The socket address of the family, for bind, connect and sendto.
    const sockaddr* GetSockAddr() const { return &m_addr.any; }
    socklen_t GetSockAddrLength() const;
    // AF_INET or AF_INET6.
    int GetFamily() const { return m_addr.any.sa_family; }
    bool IsIpv6() const { return GetFamily() == AF_INET6; }
    // Replaces the socket address (getsockname, getpeername, recvfrom, accept) and empties the
    // text. False (nothing changes) for a family other than IPv4 and IPv6.
    bool SetSockAddr(const sockaddr* addr, socklen_t length);
    void SetSockAddr(const sockaddr_in& addr);
    // Host byte order.
    uint16_t GetPort() const;
    void SetPort(uint16_t port);
    // The IPv4 address in network byte order (0 for an IPv6 address).
    uint32_t GetIpAddr() const { return IsIpv6() ? 0 : m_addr.v4.sin_addr.s_addr; }
    // Makes it the IPv4 address `address` (network byte order), keeping the port.
    void SetIpAddr(uint32_t address);
    // Makes it the any address of `family` (0.0.0.0 or ::), keeping the port.
    void SetAnyAddress(int family);
    // 0.0.0.0 or ::, whatever the port.
    bool IsAnyAddress() const;
    // Family, port and address as the empty address has them.
    bool IsUnspecified() const;

    // Same family, port and address (the text is not compared).
    friend bool operator==(const CInetAddress& a, const CInetAddress& b);

private:
    union {
        sockaddr any;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } m_addr;
    CStringWrapper m_hostName;
};

// Dotted-quad text of an address in network byte order.
CStringWrapper InetAddrToString(uint32_t address);

// A port written in a URL or a setting: digits only, 1 to 65535 ("70000" is refused, never
// wrapped round to another port). False, and `port` unchanged, for anything else (also empty).
bool ParsePortDigits(const char* text, size_t length, uint16_t& port);

class CHttpUrl : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    static const char* const s_schemeHttp;   // "http"
    static const char* const s_schemeHttps;  // "https"
    static const char* const s_schemeFile;   // "file"

    CHttpUrl();
    ~CHttpUrl() override;

    // True when `text` is a URL of the three schemes; on false the object must not be used.
    bool Parse(const char* text);
    // The full text, built once and cached until host, port or path change.
    const CStringWrapper& GetUrl();
    // The host, then ":" and the port when `force` or the port is not the scheme's default.
    CStringWrapper GetHostAndPort(bool force) const;
    // A host, optionally ":" and a port (missing or empty: the scheme's default). False, and
    // nothing changed, for empty text, an empty host, a port that is not 1 to 65535 in digits,
    // or user information ("@").
    bool SetHostAndPort(const char* text);
    // Replaces the path (the HTTP client's SetPath) and empties the cached text.
    void SetPath(const CStringWrapper& path);

    CStringWrapper GetScheme() const { return CStringWrapper(m_scheme); }
    CStringWrapper GetHost() const { return m_host; }
    // Path, query and fragment, as parsed or set.
    CStringWrapper GetPath() const { return m_path; }
    // The path and query that a request line names: the fragment is never sent.
    CStringWrapper GetRequestTarget() const;
    uint16_t GetPort() const { return m_port; }
    // 80, 443, or 0 for any other scheme.
    uint16_t GetDefaultPort() const;

private:
    CStringWrapper m_url;  // cached full text; empty until built
    const char* m_scheme = s_schemeHttp;
    CStringWrapper m_path;
    CStringWrapper m_host;
    uint16_t m_port = 0;
};
