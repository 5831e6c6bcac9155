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
// up (an answer is matched to its request by identity). The manager stops that thread when it
// goes, waiting a bounded time; a look-up still running then finishes without reaching it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "qvbase/cleanbase.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "qvbase/stringwrapper.h"
#include "qvbase/timevalue.h"
#include "tp/core/msgqueue.h"
#include "tp/core/observer.h"
#include "tp/core/timerwrapper.h"

class CThreadWrapper;

// One look-up of one host name. Reference counted across threads. It settles once (resolved or
// failed): a second look-up that ends after the first keeps nothing of its own. Its addresses are
// an immutable snapshot published when it settles, so holders on any thread read them while
// the manager works on.
class CDnsRecord : public CReferenceControlT<CMutexWrapper> {
public:
    enum : int32_t { kNew = 0, kResolving = 1, kResolved = 2, kFailed = 3 };
    using AddressList = std::vector<uint32_t>;

    explicit CDnsRecord(const CStringWrapper& hostName, bool blockingMode);

    const CStringWrapper& GetHostName() const { return m_hostName; }
    int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    bool IsSettled() const;
    // IPv4 addresses in network byte order, the first one to be used; empty unless resolved.
    // A copy of the snapshot (GetAddressSnapshot shares it without copying).
    AddressList GetAddresses() const;
    std::shared_ptr<const AddressList> GetAddressSnapshot() const;
    // When it settled; zero before. Any thread once settled.
    CTimeValueWrapper GetSettledTime() const;

private:
    friend class CDnsManager;

    // Settles the record unless it has settled before: true when this call settled it.
    bool Settle(int result, AddressList addresses, const CTimeValueWrapper& now);

    const CStringWrapper m_hostName;
    std::atomic<int32_t> m_state{kNew};  // moved on under the manager's lock
    const bool m_blockingMode;
    mutable CMutexWrapper m_settleMutex;  // guards m_addresses and m_settledAt
    std::shared_ptr<const AddressList> m_addresses;
    CTimeValueWrapper m_settledAt;
};

class CDnsManager : public IMsg, public CTimerWrapperSink, public CCleanBase {
public:
    // The cache keeps a settled record this long after it settled (then 0-3 s more, until the
    // next pass of the cache timer, which runs as often).
    static constexpr int64_t kCacheSeconds = 3;
    // How long the destruction waits for the resolver thread to end (ms). A look-up that takes
    // longer is left to finish on its own: it no longer reaches the manager.
    static constexpr uint32_t kResolverJoinMs = 500;
    // Errors of a look-up, as Windows Sockets numbers them.
    static constexpr int kWsaHostNotFound = 11001;
    static constexpr int kWsaTryAgain = 11002;
    static constexpr int kWsaNoRecovery = 11003;
    static constexpr int kWsaNoData = 11004;

    // Built on first use under the clean-up registry's lock; null without memory.
    static CDnsManager* Instance();

    // Blocks while the name is looked up unless a resolved answer is cached (or `refresh` skips
    // the cache). 0 with a referenced resolved record (the caller releases it);
    // QV_ERROR_NETWORK_DNS_FAILURE failed. A pending asynchronous look-up of the name is taken
    // over: its observers hear this result.
    QvResult SyncResolve(CDnsRecord*& out, const char* hostName, bool refresh = false);
    // 0 with a referenced resolved record from the cache; QV_ERROR_WOULD_BLOCK the look-up runs and
    // `observer` hears once, on `thread` (null: the calling platform thread; a caller that is no
    // platform thread hears on the resolver thread); QV_ERROR_FAILURE the look-up did not start;
    // QV_ERROR_INVALID_ARG no name.
    QvResult AsyncResolve(CDnsRecord*& out, const char* hostName, IObserver* observer,
                          bool refresh = false, CThreadWrapper* thread = nullptr);
    // Cancels the observer's wait. 0; QV_ERROR_NOT_FOUND not registered.
    QvResult RemoveObserver(IObserver* observer);

    // IMsg: a turn of the resolver thread, which looks up the pending records one after
    // another. The manager is not deleted by passing through a queue.
    QvResult OnMsgHandled() override;
    void OnDelete() override {}
    // The cache timer: drops records settled more than kCacheSeconds ago.
    void OnTimer(CTimerWrapper* timer) override;

    // The look-up itself: fills `addresses` (network byte order) and returns 0, or a Windows
    // Sockets error. Tests replace it (null restores getaddrinfo); any thread may call it.
    using ResolveFunction = int (*)(const char* hostName, std::vector<uint32_t>& addresses);
    static void SetResolveFunctionForTesting(ResolveFunction function);

    // Forgets every record and observer, then stops the resolver thread and waits for it at
    // most kResolverJoinMs. On the main thread (the clean-up registry at shut-down).
    ~CDnsManager() override;

protected:
    // The clean-up takes it off the registry: no thread is handed it from now on.
    void OnCleanDetached_l() override;

private:
    struct CObserverEntry {
        IObserver* observer;     // borrowed
        CThreadWrapper* thread;  // borrowed; null: tell on the settling thread
        CStringWrapper hostName;
    };
    // What the resolver thread and posted results reach the manager through. Its lock is held
    // while they use the manager; the destructor clears `manager` under it first, so nothing
    // that outlives the manager (a slow look-up, a result still queued) touches it afterwards.
    struct CLink {
        std::mutex mutex;
        CDnsManager* manager;  // guarded by mutex; null once the manager is going
    };
    // Runs a turn of the resolver thread; carries a result to an observer's thread.
    class CResolveMsg;
    class CObserveMsg;

    CDnsManager();

    // A turn of the resolver thread: looks up one new record after another, the look-up itself
    // outside every lock of the manager.
    static void RunResolverTurn(const std::shared_ptr<CLink>& link);
    // Settles (first look-up only) and tells the observers of a look-up that was pending.
    void FinishLookup(CDnsRecord* record, int result, CDnsRecord::AddressList addresses);
    void StopResolverThread();

    // All with the lock held.
    QvResult FindInCache_l(const CStringWrapper& hostName, CDnsRecord*& out);
    QvResult StartResolve_l(CDnsRecord* record);
    // The blocking look-up, with the lock left while it runs. 0 or the error.
    int DoGetHostByName_l(CDnsRecord* record, CDnsRecord::AddressList& addresses);
    // How observers of a settled name hear: not at all; those of the calling thread in place
    // (the others by a posted message); or all by posted messages, for a caller that holds the
    // link's lock and must not call out.
    enum class Tell { kNobody, kInPlace, kPosted };
    void Resolved_l(CDnsRecord* record, int result, CDnsRecord::AddressList addresses, Tell tell);
    void NotifyObservers_l(int result, const CStringWrapper& hostName, Tell tell);
    QvResult TryAddObserver_l(IObserver* observer, CThreadWrapper* thread,
                              const CStringWrapper& hostName);
    QvResult SpawnDnsThread_l();
    CDnsRecord* FindPending_l(const CStringWrapper& hostName);
    // Removes the observer's entry and, when it was still registered, calls it.
    void Deliver(IObserver* observer, int result);
    // Carries `result` to `observer` on `thread` (null: the resolver thread).
    void PostResult(CThreadWrapper* thread, IObserver* observer, int result);

    const std::shared_ptr<CLink> m_link;
    CMutexWrapper m_mutex;  // guards m_CacheRecords, m_PendingRecords, m_observers
    std::map<std::string, CQvRefPtr<CDnsRecord>> m_CacheRecords;
    std::list<CQvRefPtr<CDnsRecord>> m_PendingRecords;  // oldest first
    std::list<CObserverEntry> m_observers;              // in order of registration
    const bool m_blockingMode;
    CThreadWrapper* m_resolverThread = nullptr;  // guarded by m_mutex; see StopResolverThread
    CTimerWrapper m_cacheTimer;
};
