#include "tp/proxy/proxymanager.h"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "qvbase/logwrapper.h"

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> Split(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(separators, pos);
        if (start == std::string::npos) {
            break;
        }
        size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        parts.push_back(text.substr(start, end - start));
        pos = end;
    }
    return parts;
}

}  // namespace

std::vector<ProxyCandidate> ParsePacResult(const std::string& text) {
    std::vector<ProxyCandidate> out;
    // A script's answer is one line of text: NUL, CR or LF in it would reach a host name (and
    // from there a CONNECT head), so such an answer names no proxy at all.
    if (text.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
        return out;
    }
    for (const std::string& entry : Split(text, ";")) {
        const std::vector<std::string> words = Split(entry, " \t");
        if (words.empty()) {
            continue;
        }
        const std::string kind = Lower(words[0]);
        ProxyCandidate candidate;
        if (kind == "direct") {
            out.push_back(candidate);
            continue;
        }
        if (words.size() < 2) {
            continue;
        }
        if (kind == "proxy" || kind == "http") {
            candidate.type = TP_PROXY_HTTP;
        } else if (kind == "https") {
            candidate.type = TP_PROXY_HTTPS;
        } else if (kind == "socks" || kind == "socks4") {
            candidate.type = TP_PROXY_SOCKS4;  // a PAC file's "SOCKS" is version 4
        } else if (kind == "socks5") {
            candidate.type = TP_PROXY_SOCKS5;
        } else {
            continue;
        }
        candidate.hostAndPort = words[1];
        out.push_back(candidate);
    }
    return out;
}

bool IsLoopbackHost(const std::string& rawHost) {
    std::string host = Lower(rawHost);
    if (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0 ||
           (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
}

bool MatchesBypassList(const std::string& bypass, const std::string& rawHost) {
    const std::string host = Lower(rawHost);
    for (std::string pattern : Split(Lower(bypass), ";, \t")) {
        if (pattern == "<local>") {
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) {
                return true;
            }
            continue;
        }
        if (pattern == "*") {
            return true;
        }
        if (pattern.front() == '.') {
            pattern = "*" + pattern;  // ".corp" names every host under corp
        }
        if (fnmatch(pattern.c_str(), host.c_str(), 0) == 0) {
            return true;
        }
        // A bare domain names itself and its hosts (no_proxy's habit).
        if (pattern.find('*') == std::string::npos && host.size() > pattern.size() &&
            host.compare(host.size() - pattern.size(), pattern.size(), pattern) == 0 &&
            host[host.size() - pattern.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

CProxyManager* CProxyManager::Instance() {
    static CProxyManager* manager = new CProxyManager;  // lives until the process ends
    return manager;
}

void CProxyManager::SetSources(std::vector<std::unique_ptr<IProxySource>> sources) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sources = std::move(sources);
    m_destinations.clear();
    // New settings make new records: a kept one would carry the old settings' credentials
    // (records still in use live on through their references).
    m_records.clear();
}

bool CProxyManager::Bypassed_l(const std::string& host, uint16_t port) const {
    if (IsLoopbackHost(host)) {
        return true;
    }
    for (const auto& source : m_sources) {
        if (source->Bypasses(host, port)) {
            return true;
        }
    }
    return false;
}

CQvRefPtr<CProxyInfo> CProxyManager::RecordFor_l(const ProxyCandidate& candidate) {
    CQvRefPtr<CProxyInfo> made(new CProxyInfo);
    if (made->Init(candidate.hostAndPort, candidate.type) != QV_OK) {
        QV_LOG(QV_LOG_ERROR, "CProxyManager::CreateProxyInfo, Init() failed!");
        return nullptr;
    }
    for (const auto& record : m_records) {
        // One record (and its credentials) per proxy: place and kind.
        if (record->IsEqual(made.Get()) && record->GetType() == made->GetType()) {
            return record;
        }
    }
    made->m_userName = candidate.user;
    made->m_password = candidate.password;
    m_records.push_back(made);
    return made;
}

int CProxyManager::GetProxyInfo(const std::string& host, uint16_t port, CProxyInfo*& out) {
    out = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (Bypassed_l(host, port)) {
        return kRecord;  // direct
    }
    Destination& d = m_destinations[Key(host, port)];
    if (d.current) {
        out = CQvRefPtr<CProxyInfo>(d.current).Detach();
        return kRecord;
    }
    if (d.direct) {
        return kRecord;
    }
    while (d.source < m_sources.size()) {
        if (!d.listed) {
            std::vector<ProxyCandidate> candidates;
            const IProxySource::Answer answer = m_sources[d.source]->Find(host, port, candidates);
            if (answer == IProxySource::kPending) {
                return kPending;
            }
            if (answer != IProxySource::kReady) {
                ++d.source;
                continue;
            }
            d.candidates = std::move(candidates);
            d.index = 0;
            d.listed = true;
        }
        while (d.index < d.candidates.size()) {
            const ProxyCandidate& candidate = d.candidates[d.index];
            if (candidate.type == 0) {
                d.direct = true;
                return kRecord;
            }
            d.current = RecordFor_l(candidate);
            if (d.current) {
                out = CQvRefPtr<CProxyInfo>(d.current).Detach();
                QV_LOG(QV_LOG_INFO, "CProxyManager::GetProxyInfo, host=" << host.c_str()
                                        << " port=" << port << " proxy="
                                        << out->GetHost().c_str() << ":" << out->GetPort()
                                        << " type=" << out->GetType()
                                        << " source=" << m_sources[d.source]->Name());
                return kRecord;
            }
            ++d.index;  // a candidate without host: the next one
        }
        ++d.source;
        d.listed = false;
    }
    return kExhausted;
}

QvResult CProxyManager::OnProxyFailed(const std::string& host, uint16_t port) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_destinations.find(Key(host, port));
    if (it == m_destinations.end()) {
        return QV_OK;
    }
    Destination& d = it->second;
    d.current = nullptr;
    d.direct = false;
    ++d.index;
    // Is anything left, in this source's list or a later source?
    if (d.listed && d.index < d.candidates.size()) {
        return QV_ERROR_FOUND;
    }
    if (d.source + 1 < m_sources.size()) {
        ++d.source;
        d.listed = false;
        return QV_ERROR_FOUND;
    }
    m_destinations.erase(it);  // the next attempt starts over
    return QV_OK;
}

QvResult CProxyManager::AddObserver(IObserver* observer) {
    if (observer == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) {
        return QV_ERROR_FOUND;
    }
    m_observers.push_back(observer);
    return QV_OK;
}

QvResult CProxyManager::RemoveObserver(IObserver* observer) {
    if (observer == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it == m_observers.end()) {
        return QV_ERROR_NOT_FOUND;
    }
    m_observers.erase(it);
    return QV_OK;
}

void CProxyManager::OnSourceFinished() {
    std::vector<IObserver*> copy;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        copy = m_observers;
    }
    for (IObserver* observer : copy) {
        if (RemoveObserver(observer) == QV_OK) {
            observer->OnObserve("HttpProxyManager", nullptr);
        }
    }
}
