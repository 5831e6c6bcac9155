/*
 * Turns the two texts of a manual proxy setting into a proxy source. The constructor splits the
 * bypass list into entries once, Bypasses tests a host and port against those entries, and Find
 * reads the proxy list again on every call. The mode fixed at construction decides the bypass
 * rules: mode 0 uses '*' patterns, and any other mode uses suffixes or whole hosts with an
 * optional port. ReadLocalFile is a separate helper that loads a small file whole into a string.
 */
#include "tp/proxy/manualsource.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "qvbase/logwrapper.h"
#include "tp/net/httputil.h"

// Finds the size by seeking to the end, then reads the file in one call. An empty file gives an
// empty string and QV_OK, and a file of exactly kMaxLocalFileBytes is still accepted.
QvResult ReadLocalFile(const std::string& path, std::string& out) {
    out.clear();
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        QV_LOG(QV_LOG_ERROR, "CHttpFile::Init, fileName=" << path.c_str());
        return QV_ERROR_FAILURE;
    }
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        length = std::ftell(file);
    }
    // A failed seek or ftell leaves length at -1, which is reported as too large, with 0 logged.
    if (length < 0 || static_cast<unsigned long>(length) > kMaxLocalFileBytes) {
        QV_LOG(QV_LOG_ERROR, "CHttpFile::OnTimer, the file size must be less than 1M. len="
                                 << (length < 0 ? 0 : length));
        std::fclose(file);
        return QV_ERROR_NOT_AVAILABLE;
    }
    std::rewind(file);
    out.resize(static_cast<size_t>(length));
    const size_t got = std::fread(out.data(), 1, out.size(), file);
    // A short read counts as failure, and out is cleared so the caller never sees part of a file.
    const bool failed = std::ferror(file) != 0 || got != out.size();
    std::fclose(file);
    if (failed) {
        out.clear();
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

namespace {

// '*' any run (also empty); every other character itself, case counted.
bool StarMatch(const char* pattern, const char* text) {
    if (*pattern == '\0') {
        return *text == '\0';
    }
    // Each '*' first tries to match nothing, then takes one more character: "*.corp" against
    // "a.corp" fails with the empty run, then succeeds once 'a' is taken.
    if (*pattern == '*') {
        return StarMatch(pattern + 1, text) || (*text != '\0' && StarMatch(pattern, text + 1));
    }
    return *text == *pattern && StarMatch(pattern + 1, text + 1);
}

// The value after the first `key` up to ';' or the end.
std::string ValueOf(const std::string& list, const char* key) {
    // The whole list is searched, so a key in the middle is found:
    // ValueOf("https=h:443;http=p:80", "http=") gives "p:80".
    const size_t at = list.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + std::string(key).size();
    const size_t end = list.find(';', start);
    return list.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

CManualProxySource::CManualProxySource(std::string manualList, const std::string& bypassList,
                                       uint32_t mode)
    : m_list(std::move(manualList)), m_mode(mode) {
    size_t pos = 0;
    const char* separators = ",; \t\r\n";
    while ((pos = bypassList.find_first_not_of(separators, pos)) != std::string::npos) {
        size_t end = bypassList.find_first_of(separators, pos);
        if (end == std::string::npos) {
            end = bypassList.size();
        }
        BypassEntry entry;
        entry.text = bypassList.substr(pos, end - pos);
        const size_t colon = entry.text.rfind(':');
        pos = end;
        // Mode 0 keeps the whole text, colon included, as its pattern. Other modes split off the
        // port at the last colon: "localhost:8080" becomes "localhost" with port 8080, while "h:"
        // becomes "h" with port 0, which matches any port.
        if (colon != std::string::npos && m_mode != 0) {
            // Digits 1 to 65535 or nothing: "h:70000" must not wrap round to another port, and
            // "h:abc" must not mean every port. Such an entry is left out, the others stay.
            if (colon + 1 < entry.text.size() &&
                !ParsePortDigits(entry.text.c_str() + colon + 1, entry.text.size() - colon - 1,
                                 entry.port)) {
                QV_LOG(QV_LOG_ERROR, "CManualProxySource, bypass entry ignored: its port is not "
                                     "1 to 65535, entry="
                                         << entry.text.c_str());
                continue;
            }
            entry.text.resize(colon);
        }
        m_bypass.push_back(entry);
    }
}

bool CManualProxySource::Bypasses(const std::string& host, uint16_t port) const {
    for (const BypassEntry& entry : m_bypass) {
        if (m_mode == 0) {
            if (StarMatch(entry.text.c_str(), host.c_str())) {
                return true;
            }
            continue;
        }
        // An entry port of 0 matches any port. A host shorter than the entry can match neither
        // test below.
        if ((entry.port != 0 && entry.port != port) || host.empty() ||
            host.size() < entry.text.size()) {
            continue;
        }
        const std::string tail = host.substr(host.size() - entry.text.size());
        // A leading '.' makes the entry a suffix: ".example.com" matches "a.example.com" and
        // "A.EXAMPLE.COM". Any entry also matches a host equal to it, ignoring case.
        if ((entry.text[0] == '.' && strcasecmp(tail.c_str(), entry.text.c_str()) == 0) ||
            strcasecmp(host.c_str(), entry.text.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

IProxySource::Answer CManualProxySource::Find(const std::string&, uint16_t,
                                              std::vector<ProxyCandidate>& out) {
    // Host and port are ignored, so every call appends the same candidates, in the order HTTPS,
    // HTTP, SOCKS. A "socks=" value is taken as SOCKS4 and wins over any "socks5=" value.
    const std::string https = ValueOf(m_list, "https=");
    const std::string http = ValueOf(m_list, "http=");
    std::string socks = ValueOf(m_list, "socks=");
    uint32_t socksType = TP_PROXY_SOCKS4;
    if (socks.empty()) {
        socks = ValueOf(m_list, "socks5=");
        socksType = TP_PROXY_SOCKS5;
    }
    if (!https.empty()) {
        out.push_back(ProxyCandidate{TP_PROXY_HTTPS, https, {}, {}});
    }
    if (!http.empty()) {
        out.push_back(ProxyCandidate{TP_PROXY_HTTP, http, {}, {}});
    }
    if (!socks.empty()) {
        out.push_back(ProxyCandidate{socksType, socks, {}, {}});
    }
    return out.empty() ? kNone : kReady;
}
