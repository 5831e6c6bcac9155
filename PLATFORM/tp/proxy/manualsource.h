// The proxies the desktop's settings name directly (a manual list "https=h:p;http=h:p;socks=h:p"
// and its bypass list), and the local file reader the settings and PAC sources share. Plain
// objects; the source is read-only after construction (any thread).
#pragma once

#include <string>
#include <vector>

#include "tp/proxy/proxymanager.h"

// The largest local file read: bytes.
constexpr size_t kMaxLocalFileBytes = 1024 * 1024;
// Reads a whole local file of at most 1 MB. 0; QV_ERROR_NOT_AVAILABLE larger (nothing read);
// QV_ERROR_FAILURE unreadable.
QvResult ReadLocalFile(const std::string& path, std::string& out);

class CManualProxySource : public IProxySource {
public:
    // `mode` 0 (the desktop's own settings): bypass entries are case-sensitive patterns with '*';
    // any other (a Mozilla-family browser): ".domain" suffixes or whole hosts, any case, with an
    // optional ":port".
    CManualProxySource(std::string manualList, const std::string& bypassList, uint32_t mode);

    Answer Find(const std::string& host, uint16_t port, std::vector<ProxyCandidate>& out) override;
    bool Bypasses(const std::string& host, uint16_t port) const override;
    const char* Name() const override { return "manual"; }

private:
    struct BypassEntry {
        std::string text;
        uint16_t port = 0;
    };
    std::string m_list;
    std::vector<BypassEntry> m_bypass;
    uint32_t m_mode;
};
