// The proxy the shell gives programs: http_proxy, https_proxy (also upper case; lower case
// wins), all_proxy and no_proxy. A value is "[scheme://][user:password@]host[:port][/]"; the
// scheme "socks4", "socks4a", "socks5" or "socks5h" makes a SOCKS proxy. Credentials go into the
// record, never into a log. Values are read once, at construction. Any thread.
#pragma once

#include <functional>
#include <string>

#include "tp/proxy/proxymanager.h"

// One environment value as a candidate; false when it names no host.
bool ParseProxyUrl(const std::string& value, uint32_t defaultType, ProxyCandidate& out);
// The value with "user:password@" removed, for logs.
std::string RedactProxyUrl(const std::string& value);

class CEnvProxySource : public IProxySource {
public:
    using Lookup = std::function<const char*(const char*)>;
    // `lookup` reads a variable (getenv when empty).
    explicit CEnvProxySource(Lookup lookup = {});

    Answer Find(const std::string& host, uint16_t port, std::vector<ProxyCandidate>& out) override;
    bool Bypasses(const std::string& host, uint16_t) const override {
        return MatchesBypassList(m_noProxy, host);
    }
    const char* Name() const override { return "environment"; }
    bool Empty() const { return m_http.empty() && m_https.empty() && m_all.empty(); }

private:
    std::string m_http, m_https, m_all, m_noProxy;
};
