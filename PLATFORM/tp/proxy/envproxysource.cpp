#include "tp/proxy/envproxysource.h"

#include <strings.h>

#include <cstdlib>

#include "qvbase/logwrapper.h"
#include "win32/percent_decode.h"

namespace {

// Percent-decoding for the user name and password of a URL.
std::string Unescape(const std::string& text) {
    return win32::PercentDecode(text);
}

}  // namespace

bool ParseProxyUrl(const std::string& value, uint32_t defaultType, ProxyCandidate& out) {
    std::string rest = value;
    out = ProxyCandidate{};
    out.type = defaultType;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        const std::string name = rest.substr(0, scheme);
        if (strcasecmp(name.c_str(), "socks4") == 0 || strcasecmp(name.c_str(), "socks4a") == 0) {
            out.type = TP_PROXY_SOCKS4;
        } else if (strncasecmp(name.c_str(), "socks", 5) == 0) {
            out.type = TP_PROXY_SOCKS5;
        } else if (strcasecmp(name.c_str(), "http") != 0 && strcasecmp(name.c_str(), "https") != 0) {
            return false;
        }
        rest = rest.substr(scheme + 3);
    }
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        rest.resize(slash);
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = rest.substr(0, at);
        const size_t colon = credentials.find(':');
        out.user = Unescape(credentials.substr(0, colon));
        if (colon != std::string::npos) {
            out.password = Unescape(credentials.substr(colon + 1));
        }
        rest = rest.substr(at + 1);
    }
    if (rest.empty() || rest[0] == ':') {
        return false;
    }
    out.hostAndPort = rest;
    return true;
}

std::string RedactProxyUrl(const std::string& value) {
    const size_t at = value.rfind('@');
    if (at == std::string::npos) {
        return value;
    }
    const size_t scheme = value.find("://");
    const size_t start = scheme != std::string::npos && scheme < at ? scheme + 3 : 0;
    return value.substr(0, start) + value.substr(at + 1);
}

CEnvProxySource::CEnvProxySource(Lookup lookup) {
    if (!lookup) {
        lookup = [](const char* name) { return std::getenv(name); };
    }
    auto read = [&](const char* lower, const char* upper) {
        const char* value = lookup(lower);
        if (value == nullptr || *value == '\0') {
            value = lookup(upper);
        }
        return std::string(value != nullptr ? value : "");
    };
    m_http = read("http_proxy", "HTTP_PROXY");
    m_https = read("https_proxy", "HTTPS_PROXY");
    m_all = read("all_proxy", "ALL_PROXY");
    m_noProxy = read("no_proxy", "NO_PROXY");
    if (!Empty()) {
        QV_LOG(QV_LOG_INFO, "CEnvProxySource, http_proxy=" << RedactProxyUrl(m_http).c_str()
                                << " https_proxy=" << RedactProxyUrl(m_https).c_str()
                                << " all_proxy=" << RedactProxyUrl(m_all).c_str()
                                << " no_proxy=" << m_noProxy.c_str());
    }
}

IProxySource::Answer CEnvProxySource::Find(const std::string&, uint16_t port,
                                           std::vector<ProxyCandidate>& out) {
    const std::string& value = port == 443 && !m_https.empty() ? m_https
                               : !m_http.empty()                ? m_http
                                                                : m_all;
    ProxyCandidate candidate;
    if (value.empty() || !ParseProxyUrl(value, TP_PROXY_HTTP, candidate)) {
        return kNone;
    }
    out.push_back(candidate);
    return kReady;
}
