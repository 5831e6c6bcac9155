// CDnsManager: host names to IPv4 addresses for the whole player, with a cache of the answers of
// the last seconds, look-ups for names already pending joined rather than repeated, a blocking
// SyncResolve for callers that can wait, and observers told on their own threads. Any thread;
// the manager's lock guards the cache, the pending list and the observer entries and is never held
// during a look-up or while observers are called. A process-wide singleton, built on first use,
// deleted by the clean-up registry; it holds one reference to each cached or pending record and
// borrows its observers and their threads.
//
// On this platform the look-ups run in the manager's blocking mode: a resolver thread of its own
// runs getaddrinfo for one pending record after another, and settles exactly the record it looked
// up (an answer is matched to its request by identity).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "qvbase/cleanbase.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "qvbase/stringwrapper.h"
#include "qvbase/timevalue.h"
#include "tp/msgqueue.h"
#include "tp/timerwrapper.h"

class CThreadWrapper;

// Whoever waits for a process-wide service's answer (name resolution, proxy search).
class IObserver {
public:
    // `topic` names the service ("DnsManager"); for name resolution `data` points at the 32-bit
    // result (0 resolved, else the error).
    virtual void OnObserve(const char* topic, void* data) = 0;
    virtual ~IObserver();
};

// One look-up of one host name. Reference counted across threads; read its addresses once it is
// settled (the manager hands out only settled records).
class CDnsRecord : public CReferenceControlT<CMutexWrapper> {
public:
    enum : int32_t { kNew = 0, kResolving = 1, kResolved = 2, kFailed = 3 };

    explicit CDnsRecord(const CStringWrapper& hostName, bool blockingMode);

    const CStringWrapper& GetHostName() const { return m_hostName; }
    int32_t GetState() const { return m_state; }
    // IPv4 addresses in network byte order, the first one to be used; empty unless resolved.
    const std::vector<uint32_t>& GetAddresses() const { return m_addresses; }
    const CTimeValueWrapper& GetSettledTime() const { return m_settledAt; }

private:
    friend class CDnsManager;

    CStringWrapper m_hostName;
    int32_t m_state = kNew;  // written under the manager's lock
    CTimeValueWrapper m_settledAt;
    bool m_blockingMode;
    std::vector<uint32_t> m_addresses;
};

class CDnsManager : public IMsg, public CTimerWrapperSink, public CCleanBase {
public:
    // The cache keeps a settled record this long after it settled (then 0-3 s more, until the
    // next pass of the cache timer, which runs as often).
    static constexpr int64_t kCacheSeconds = 3;
    // Errors of a look-up, as Windows Sockets numbers them.
    static constexpr int kWsaHostNotFound = 11001;
    static constexpr int kWsaTryAgain = 11002;
    static constexpr int kWsaNoRecovery = 11003;
    static constexpr int kWsaNoData = 11004;

    // Built on first use under the clean-up registry's lock; null without memory.
    static CDnsManager* Instance();

    // Blocks while the name is looked up unless a resolved answer is cached (or `refresh` skips
    // the cache). 0 with a referenced resolved record (the caller releases it); 20002 failed.
    QvResult SyncResolve(CDnsRecord*& out, const char* hostName, bool refresh = false);
    // 0 with a referenced resolved record from the cache; 10010 the look-up runs and `observer`
    // hears once, on `thread` (null: the calling platform thread; a caller that is no platform
    // thread hears on the resolver thread); 10001 the look-up did not start; 10008 no name.
    QvResult AsyncResolve(CDnsRecord*& out, const char* hostName, IObserver* observer,
                          bool refresh = false, CThreadWrapper* thread = nullptr);
    // Cancels the observer's wait. 0; 10011 not registered.
    QvResult RemoveObserver(IObserver* observer);

    // IMsg: run on the resolver thread, looks up the pending records one after another. The
    // manager is not deleted by passing through a queue.
    QvResult OnMsgHandled() override;
    void OnDelete() override {}
    // The cache timer: drops records settled more than kCacheSeconds ago.
    void OnTimer(CTimerWrapper* timer) override;

    // The look-up itself: fills `addresses` (network byte order) and returns 0, or a Windows
    // Sockets error. Tests replace it (null restores getaddrinfo); any thread may call it.
    using ResolveFunction = int (*)(const char* hostName, std::vector<uint32_t>& addresses);
    static void SetResolveFunctionForTesting(ResolveFunction function);

    ~CDnsManager() override;

private:
    struct CObserverEntry {
        IObserver* observer;     // borrowed
        CThreadWrapper* thread;  // borrowed; null: tell on the settling thread
        CStringWrapper hostName;
    };
    // Carries one result to an observer's thread.
    class CObserveMsg;

    CDnsManager();

    // All with the lock held.
    QvResult FindInCache_l(const CStringWrapper& hostName, CDnsRecord*& out);
    QvResult StartResolve_l(CDnsRecord* record);
    int DoGetHostByName_l(CDnsRecord* record);
    void Resolved_l(CDnsRecord* record, int result, bool tellObservers);
    void NotifyObservers_l(int result, const CStringWrapper& hostName);
    QvResult TryAddObserver_l(IObserver* observer, CThreadWrapper* thread,
                              const CStringWrapper& hostName);
    QvResult SpawnDnsThread_l();
    CDnsRecord* FindPending_l(const CStringWrapper& hostName);
    // Removes the observer's entry and, when it was still registered, calls it.
    void Deliver(IObserver* observer, int result);

    CMutexWrapper m_mutex;  // guards m_CacheRecords, m_PendingRecords, m_observers
    std::map<std::string, CDnsRecord*> m_CacheRecords;  // one reference each
    std::list<CDnsRecord*> m_PendingRecords;            // oldest first; one reference each
    std::list<CObserverEntry> m_observers;              // in order of registration
    const bool m_blockingMode;
    CThreadWrapper* m_resolverThread = nullptr;  // owned by the thread manager
    CTimerWrapper m_cacheTimer;
};
