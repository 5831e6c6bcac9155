// CProxyManager: the process-wide choice of proxy per destination. Sources (IProxySource: the
// environment, the desktop's settings, a PAC script...) are asked in order for the candidates of
// a destination; the manager keeps, per (host, port), which candidate is current and moves to
// the next when told that it failed. Loopback destinations, and those the bypass list names, are
// always reached directly. Any thread: every operation takes the manager's lock, except that
// observers are told outside it, on the thread of the source that finished.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "tp/http/proxyinfo.h"
#include "tp/core/observer.h"

// One way to reach a destination: type 0 is "direct", else a TP_PROXY_* type and its address.
struct ProxyCandidate {
    uint32_t type = 0;
    std::string hostAndPort;
    std::string user;      // from the source's settings; never logged
    std::string password;  // never logged
    bool operator==(const ProxyCandidate& o) const {
        return type == o.type && hostAndPort == o.hostAndPort;
    }
};

// "PROXY h:p; SOCKS h:p; SOCKS5 h:p; DIRECT" (a PAC answer) as candidates, in order; "SOCKS"
// is SOCKS 4. Unknown entries are skipped; an answer holding NUL, CR or LF gives none.
std::vector<ProxyCandidate> ParsePacResult(const std::string& text);
// Whether `host` is named by the bypass list ("*.corp", ".corp", "corp.example", "10.*",
// "<local>" for names without a dot; separated by ';', ',' or blanks). Case-insensitive.
bool MatchesBypassList(const std::string& bypass, const std::string& host);
// 127.0.0.0/8, ::1 and "localhost" (any case, with or without a trailing dot).
bool IsLoopbackHost(const std::string& host);

class IProxySource {
public:
    enum Answer { kReady = 0, kNone = 1, kPending = 2 };
    virtual ~IProxySource() = default;
    // kReady with the candidates for `host`:`port`; kNone when this source has nothing to say;
    // kPending when it is still working (it calls CProxyManager::OnSourceFinished when done).
    virtual Answer Find(const std::string& host, uint16_t port,
                        std::vector<ProxyCandidate>& out) = 0;
    // Whether this source says to reach `host`:`port` directly (its bypass list).
    virtual bool Bypasses(const std::string& host, uint16_t port) const = 0;
    virtual const char* Name() const = 0;
};

class CProxyManager {
public:
    enum GetAnswer { kRecord = 0, kExhausted = 1, kPending = 2 };

    // The process-wide instance (made on first use, with no sources).
    static CProxyManager* Instance();
    CProxyManager() = default;

    // Replaces the sources (start-up, or a test). Clears every per-destination state and the
    // records made for the old sources.
    void SetSources(std::vector<std::unique_ptr<IProxySource>> sources);

    // kRecord: `out` is the record to use (one reference for the caller), or null for "direct".
    // kPending: a source is working; register an observer. kExhausted: no candidate left.
    int GetProxyInfo(const std::string& host, uint16_t port, CProxyInfo*& out);
    // The current proxy of `host`:`port` failed. QV_ERROR_FOUND when another candidate is left (ask
    // again); 0 when none is: the destination starts over from the first source next time.
    QvResult OnProxyFailed(const std::string& host, uint16_t port);

    // 0; QV_ERROR_INVALID_ARG null; QV_ERROR_FOUND already registered.
    QvResult AddObserver(IObserver* observer);
    // 0; QV_ERROR_INVALID_ARG null; QV_ERROR_NOT_FOUND not registered.
    QvResult RemoveObserver(IObserver* observer);
    // A counted observer (a connector or client that must live until it hears the outcome) held
    // by its registration. The list keeps a plain IObserver*, so the registration's reference is
    // taken here and given back by whoever ends the registration: the observer's OnObserve
    // through TakeRegistration, or a cancel through RemoveCountedObserver. Same results as
    // AddObserver and RemoveObserver.
    template <class T>
    QvResult AddCountedObserver(T* observer) {
        CQvRefPtr<T> registration(observer);
        const QvResult rv = AddObserver(observer);
        if (rv == QV_OK) {
            (void)registration.Detach();  // the list's entry stands for it now
        }
        return rv;
    }
    template <class T>
    QvResult RemoveCountedObserver(T* observer) {
        const QvResult rv = RemoveObserver(observer);
        if (rv == QV_OK) {
            TakeRegistration(observer).Reset();
        }
        return rv;
    }
    // In OnObserve of a counted observer (the manager has removed it): its registration's
    // reference, now the caller's.
    template <class T>
    static CQvRefPtr<T> TakeRegistration(T* observer) {
        return CQvRefPtr<T>::Adopt(observer);
    }
    // A pending source finished: every registered observer is removed and told once
    // ("HttpProxyManager"), outside the lock.
    void OnSourceFinished();

private:
    struct Destination {
        size_t source = 0;       // the source whose candidates are in use
        bool listed = false;     // `candidates` came from `source`
        std::vector<ProxyCandidate> candidates;
        size_t index = 0;        // the current candidate
        CQvRefPtr<CProxyInfo> current;
        bool direct = false;     // the current candidate is "direct"
    };
    using Key = std::pair<std::string, uint16_t>;

    bool Bypassed_l(const std::string& host, uint16_t port) const;
    CQvRefPtr<CProxyInfo> RecordFor_l(const ProxyCandidate& candidate);

    std::recursive_mutex m_mutex;  // guards everything below
    std::vector<std::unique_ptr<IProxySource>> m_sources;
    std::map<Key, Destination> m_destinations;
    std::vector<CQvRefPtr<CProxyInfo>> m_records;  // every record made, shared by destinations
    std::vector<IObserver*> m_observers;           // borrowed; each removes itself before it goes
};
