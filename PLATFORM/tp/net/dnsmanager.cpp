/*
 * Resolves host names to IPv4 addresses, caching settled CDnsRecord objects by name and joining
 * requests for a name already pending. SyncResolve looks the name up on the calling thread with
 * m_mutex released during the look-up. AsyncResolve queues the record and posts a CResolveMsg, so
 * the resolver thread's RunResolverTurn looks up each new record and hands the answer to
 * FinishLookup. Both paths end in Resolved_l, which settles the record, caches it, drops it from
 * the pending list and tells the name's observers in place or through a posted CObserveMsg. Code
 * that may outlive the manager reaches it only through the shared CLink; the lock order is the
 * link's mutex, then m_mutex.
 */
#include "tp/net/dnsmanager.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <new>

#include "qvbase/logwrapper.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

// Cleared by OnCleanDetached_l and the destructor, so the next Instance call builds a new manager.
CDnsManager* s_instance = nullptr;  // guarded by CCleanBase::Mutex()

// Default look-up: asks getaddrinfo for IPv4 stream entries and appends each s_addr, still in
// network byte order. getaddrinfo errors map to the Windows Sockets numbers, and any unlisted one
// maps to kWsaNoRecovery. A success with no usable entry returns 0 with nothing appended, which
// both callers turn into kWsaNoData.
int SystemResolve(const char* hostName, std::vector<uint32_t>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address
    addrinfo* result = nullptr;
    const int rv = getaddrinfo(hostName, nullptr, &hints, &result);
    if (rv != 0) {
        switch (rv) {
            case EAI_NONAME:
                return CDnsManager::kWsaHostNotFound;
            case EAI_AGAIN:
                return CDnsManager::kWsaTryAgain;
#ifdef EAI_NODATA
            case EAI_NODATA:
                return CDnsManager::kWsaNoData;
#endif
            default:
                return CDnsManager::kWsaNoRecovery;
        }
    }
    // Entries of another family or without an address are skipped.
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            addresses.push_back(
                reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
        }
    }
    freeaddrinfo(result);
    return 0;
}

// Read with load() at every look-up, so a replacement from SetResolveFunctionForTesting applies to
// the next look-up on any thread.
std::atomic<CDnsManager::ResolveFunction> s_resolve{&SystemResolve};

// This platform has no asynchronous resolver window: its look-ups run on a thread of their own.
constexpr bool IsBlockingResolvePlatform() {
    return true;
}

}  // namespace

// Starts kNew with an empty shared snapshot; Settle only ever replaces it with another make_shared
// list, so GetAddressSnapshot never returns null.
CDnsRecord::CDnsRecord(const CStringWrapper& hostName, bool blockingMode)
    : m_hostName(hostName),
      m_blockingMode(blockingMode),
      m_addresses(std::make_shared<const AddressList>()) {}

bool CDnsRecord::IsSettled() const {
    const int32_t state = GetState();
    return state == kResolved || state == kFailed;
}

// The copy needs no lock: a published snapshot is never modified.
CDnsRecord::AddressList CDnsRecord::GetAddresses() const {
    return *GetAddressSnapshot();
}

std::shared_ptr<const CDnsRecord::AddressList> CDnsRecord::GetAddressSnapshot() const {
    CMutexGuardT<CMutexWrapper> guard(m_settleMutex);
    return m_addresses;
}

CTimeValueWrapper CDnsRecord::GetSettledTime() const {
    CMutexGuardT<CMutexWrapper> guard(m_settleMutex);
    return m_settledAt;
}

// A failed result keeps the empty snapshot and ignores `addresses`. A second call returns false
// and changes nothing, so the record and the cache keep the first answer. Reading the state inside
// m_settleMutex makes the check and the final store one step against a concurrent Settle.
bool CDnsRecord::Settle(int result, AddressList addresses, const CTimeValueWrapper& now) {
    CMutexGuardT<CMutexWrapper> guard(m_settleMutex);
    if (IsSettled()) {
        return false;
    }
    if (result == 0) {
        m_addresses = std::make_shared<const AddressList>(std::move(addresses));
    }
    m_settledAt = now;
    // Published last: whoever sees the state settled finds the addresses beside it.
    m_state.store(result != 0 ? kFailed : kResolved, std::memory_order_release);
    return true;
}

// Holds the shared link rather than the manager, so a turn still queued when the manager is
// destroyed finds link->manager null and returns.
class CDnsManager::CResolveMsg : public IMsg {
public:
    explicit CResolveMsg(std::shared_ptr<CLink> link) : m_link(std::move(link)) {}
    QvResult OnMsgHandled() override {
        RunResolverTurn(m_link);
        return QV_OK;
    }

private:
    std::shared_ptr<CLink> m_link;
};

class CDnsManager::CObserveMsg : public IMsg {
public:
    CObserveMsg(std::shared_ptr<CLink> link, IObserver* observer, int result)
        : m_link(std::move(link)), m_observer(observer), m_result(result) {}
    // Removing the entry under the link's lock proves the manager still exists and makes this the
    // observer's only delivery. A cancelled or already told observer is no longer listed and hears
    // nothing.
    QvResult OnMsgHandled() override {
        bool registered = false;
        {
            std::lock_guard<std::mutex> lock(m_link->mutex);
            registered = m_link->manager != nullptr &&
                         m_link->manager->RemoveObserver(m_observer) == QV_OK;
        }
        // Outside the link's lock: the observer may ask the manager (or any singleton) again.
        if (registered) {
            int32_t value = m_result;
            m_observer->OnObserve("DnsManager", &value);
        }
        return QV_OK;
    }

private:
    std::shared_ptr<CLink> m_link;
    IObserver* m_observer;  // compared only, until found registered
    int m_result;
};

// Any thread may call it; a failed allocation returns null and the next call tries again.
CDnsManager* CDnsManager::Instance() {
    CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
    if (s_instance == nullptr) {
        s_instance = new (std::nothrow) CDnsManager;
    }
    return s_instance;
}

void CDnsManager::SetResolveFunctionForTesting(ResolveFunction function) {
    s_resolve.store(function != nullptr ? function : &SystemResolve);
}

CDnsManager::CDnsManager()
    : m_link(std::make_shared<CLink>()), m_blockingMode(IsBlockingResolvePlatform()) {
    // The link is shared so that queued messages and the resolver thread can hold it after the
    // manager is gone.
    m_link->manager = this;
    // The cache timer runs on the building thread; one without timers cannot host it (logged by
    // the timer) and the cache then never expires.
    m_cacheTimer.Schedule(this, CTimeValueWrapper(kCacheSeconds, 0), 0);
}

// Forgetting the pointer here means Instance builds a new manager rather than handing out one that
// is being cleaned up.
void CDnsManager::OnCleanDetached_l() {
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

// Order matters. Clearing the link first keeps the resolver thread and queued CObserveMsg objects
// out of the manager, so StopResolverThread may give up on a busy thread. The lists are cleared
// afterwards, so a late FinishLookup cannot refill the cache.
CDnsManager::~CDnsManager() {
    {
        // From here on neither the resolver thread nor a queued result reaches the manager.
        std::lock_guard<std::mutex> lock(m_link->mutex);
        m_link->manager = nullptr;
    }
    StopResolverThread();
    {
        CMutexGuardT<CMutexWrapper> guard(m_mutex);
        m_observers.clear();
        m_PendingRecords.clear();
        m_CacheRecords.clear();
    }
    CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

// Only Resolved_l inserts here, and only after a record settled, so any other state is logged as
// an error. A failed entry returns QV_ERROR_NETWORK_DNS_FAILURE, which both resolve calls treat as
// a miss and look the name up again.
QvResult CDnsManager::FindInCache_l(const CStringWrapper& hostName, CDnsRecord*& out) {
    auto it = m_CacheRecords.find(hostName.str());
    if (it == m_CacheRecords.end()) {
        return QV_ERROR_NOT_FOUND;
    }
    CDnsRecord* record = it->second.Get();
    if (record->GetState() == CDnsRecord::kResolved) {
        // The temporary CQvRefPtr adds the caller's reference and Detach hands it over unreleased.
        out = CQvRefPtr<CDnsRecord>(it->second).Detach();
        return QV_OK;
    }
    if (record->GetState() == CDnsRecord::kFailed) {
        return QV_ERROR_NETWORK_DNS_FAILURE;
    }
    QV_LOG(QV_LOG_ERROR, "CDnsManager::FindInCache_l, error state in m_CacheRecords HostName="
                             << hostName.c_str() << " Record=0x" << CLogWrapper::HEX
                             << reinterpret_cast<uintptr_t>(record)
                             << " state=" << record->GetState());
    return QV_ERROR_UNEXPECTED;
}

// Linear search in list order; returns the first match, borrowed, with no reference added.
CDnsRecord* CDnsManager::FindPending_l(const CStringWrapper& hostName) {
    for (const CQvRefPtr<CDnsRecord>& record : m_PendingRecords) {
        if (record->m_hostName == hostName) {
            return record.Get();
        }
    }
    return nullptr;
}

// An empty name fails at once. Under m_mutex the call reuses the name's pending record or makes a
// new one, moves it to the head of the pending list, and looks it up through DoGetHostByName_l.
QvResult CDnsManager::SyncResolve(CDnsRecord*& out, const char* hostName, bool refresh) {
    if (hostName == nullptr || *hostName == '\0') {
        return QV_ERROR_NETWORK_DNS_FAILURE;
    }
    const CStringWrapper name(hostName);
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    if (!refresh && FindInCache_l(name, out) == QV_OK) {
        return QV_OK;
    }
    // Kept across the unlocked look-up.
    CQvRefPtr<CDnsRecord> record(FindPending_l(name));
    // Asynchronous waiters of a record taken over here hear this look-up's result: the resolver
    // thread no longer picks that record up.
    const bool tookOver = static_cast<bool>(record);
    // Taking over does not stop a resolver-thread look-up already running on the record. Both run,
    // and whichever ends second finds the record gone from the pending list and logs it.
    if (tookOver) {
        QV_LOG(QV_LOG_WARN, "CDnsManager::SyncResolve, remove pending for hostname=" << hostName);
        m_PendingRecords.remove(record);  // it goes to the head below
    } else {
        // Without memory no look-up runs and the call fails.
        record.Reset(new (std::nothrow) CDnsRecord(name, m_blockingMode));
        if (!record) {
            return QV_ERROR_NETWORK_DNS_FAILURE;
        }
    }
    m_PendingRecords.push_front(record);
    CDnsRecord::AddressList addresses;
    const int rv = DoGetHostByName_l(record.Get(), addresses);
    Resolved_l(record.Get(), rv, std::move(addresses),
               tookOver ? Tell::kInPlace : Tell::kNobody);
    // The record settles once: when a look-up of the resolver thread ended first, its answer
    // stands (and this one is dropped).
    if (record->GetState() != CDnsRecord::kResolved) {
        return QV_ERROR_NETWORK_DNS_FAILURE;
    }
    out = record.Detach();  // the caller releases it
    return QV_OK;
}

// A null `thread` becomes the calling platform thread. For a caller that is not a platform thread
// it stays null, and the entry is told on the settling thread. A cached resolved record returns
// QV_OK with no observer registered.
QvResult CDnsManager::AsyncResolve(CDnsRecord*& out, const char* hostName, IObserver* observer,
                                   bool refresh, CThreadWrapper* thread) {
    if (hostName == nullptr || *hostName == '\0') {
        return QV_ERROR_INVALID_ARG;
    }
    const CStringWrapper name(hostName);
    if (thread == nullptr) {
        if (CThreadManager* manager = CThreadManager::Instance()) {
            thread = manager->GetCurrentThread();
        }
    }
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    if (!refresh && FindInCache_l(name, out) == QV_OK) {
        return QV_OK;
    }
    // A fresh record on each call. When the name is already pending, StartResolve_l does not keep
    // it and it is released at return; the observer still hears, because observers are matched by
    // name.
    const CQvRefPtr<CDnsRecord> record(new (std::nothrow) CDnsRecord(name, m_blockingMode));
    if (!record) {
        return QV_ERROR_FAILURE;
    }
    const QvResult rv = StartResolve_l(record.Get());
    if (rv == QV_OK) {
        // The registration result is not checked. A null or already registered observer leaves the
        // look-up running but adds no entry.
        TryAddObserver_l(observer, thread, name);
        return QV_ERROR_WOULD_BLOCK;  // the pending list holds the record, or it joined another
    }
    // Resolved_l takes the record off the pending list, where StartResolve_l may already have put
    // it. The nonzero QvResult also settles the record as failed and caches it until the timer
    // drops it or a later look-up replaces it.
    Resolved_l(record.Get(), rv, {}, Tell::kNobody);
    return QV_ERROR_FAILURE;
}

// Appends the record to the pending list, creates the resolver thread on first need, and posts one
// CResolveMsg. One turn looks up every kNew record it finds, so later turns may find nothing. A -1
// return leaves the record in the pending list for the caller to clear.
QvResult CDnsManager::StartResolve_l(CDnsRecord* record) {
    if (record == nullptr) {
        QvAssertFailed("dnsmanager.cpp", 308, "inRecord");
        return -999;
    }
    if (FindPending_l(record->m_hostName) != nullptr) {
        return QV_OK;  // the caller waits for that one
    }
    m_PendingRecords.push_back(CQvRefPtr<CDnsRecord>(record));
    if (m_resolverThread == nullptr) {
        const QvResult rv = SpawnDnsThread_l();
        if (rv != QV_OK) {
            return -1;
        }
    }
    CMsgQueueBase* queue = m_resolverThread->GetMsgQueue();
    auto* turn = new (std::nothrow) CResolveMsg(m_link);
    if (queue == nullptr || turn == nullptr) {
        delete turn;
        return -1;
    }
    if (queue->Post(turn) != QV_OK) {  // a refusing queue has released the message
        return -1;
    }
    return QV_OK;
}

// On failure the pointer is reset to null so the next StartResolve_l tries again; a missing thread
// manager reports QV_ERROR_OUT_OF_MEMORY.
QvResult CDnsManager::SpawnDnsThread_l() {
    CThreadManager* manager = CThreadManager::Instance();
    QvResult rv = QV_ERROR_OUT_OF_MEMORY;
    if (manager != nullptr) {
        rv = manager->CreateTaskThread(m_resolverThread, false, CThreadWrapper::kFlagOwnerDestroys);
    }
    if (rv != QV_OK) {
        m_resolverThread = nullptr;
        QV_LOG(QV_LOG_ERROR, "CDnsManager::SpawnDnsThread_l, create DNS thread failed!");
    }
    return rv;
}

// The compare-exchange marks a kNew record as resolving, so RunResolverTurn, which picks only kNew
// records, leaves it alone; a record already kResolving keeps that state. m_mutex is released for
// the look-up and retaken before return. The caller's reference keeps the record alive meanwhile,
// and anything it read under the lock may have changed.
int CDnsManager::DoGetHostByName_l(CDnsRecord* record, CDnsRecord::AddressList& addresses) {
    int32_t expected = CDnsRecord::kNew;
    record->m_state.compare_exchange_strong(expected, CDnsRecord::kResolving);
    m_mutex.Unlock();
    int rv = s_resolve.load()(record->m_hostName.c_str(), addresses);
    // A name that resolves to no IPv4 address is a failed look-up, not an address of all ones.
    if (rv == 0 && addresses.empty()) {
        rv = kWsaNoData;
    }
    m_mutex.Lock();
    if (rv != 0) {
        QV_LOG(QV_LOG_ERROR, "CDnsManager::DoGetHostByName_l, gethostbyname() failed. host="
                                 << record->m_hostName.c_str() << " err=" << rv);
        addresses.clear();
    }
    return rv;
}

// Settles the record, caches it when this call settled it, takes it off the pending list, and
// tells the name's observers unless `tell` is kNobody.
void CDnsManager::Resolved_l(CDnsRecord* record, int result, CDnsRecord::AddressList addresses,
                             Tell tell) {
    if (record->Settle(result, std::move(addresses), CTimeValueWrapper::GetTimeOfDay())) {
        // operator[] creates an empty entry for a new name, which Reset then fills.
        CQvRefPtr<CDnsRecord>& cached = m_CacheRecords[record->m_hostName.str()];
        if (cached.Get() != record) {
            cached.Reset(record);  // an older answer is released
        }
    }
    bool found = false;
    // The callers hold their own reference: the record outlives its pending entry here.
    for (auto it = m_PendingRecords.begin(); it != m_PendingRecords.end(); ++it) {
        if (it->Get() == record) {
            m_PendingRecords.erase(it);
            found = true;
            break;
        }
    }
    if (!found) {
        QV_LOG(QV_LOG_ERROR,
               "CDnsManager::Resolved_l, can't find pending. maybe it's removed due "
               "to Sync and Aysnc resolve the same hostname. hsotname"
                   << record->m_hostName.c_str());
    }
    // For example, a record an earlier look-up failed with kWsaHostNotFound, told by a later
    // look-up that returned 0, reports kWsaNoRecovery, because the earlier code is not stored.
    if (tell != Tell::kNobody) {
        // What the record settled with, which may be an earlier look-up's answer.
        const int settled = record->GetState() == CDnsRecord::kResolved ? 0
                            : result != 0                               ? result
                                                                        : kWsaNoRecovery;
        NotifyObservers_l(settled, record->m_hostName, tell);
    }
}

// Works on a copy of the entries with m_mutex released, so observers and RemoveObserver can take
// the lock. Deliver and CObserveMsg tell only observers still registered, so an entry removed
// meanwhile hears nothing and each observer hears at most once. Entries are matched by host name,
// not by record.
void CDnsManager::NotifyObservers_l(int result, const CStringWrapper& hostName, Tell tell) {
    std::list<CObserverEntry> entries = m_observers;
    m_mutex.Unlock();
    CThreadManager* manager = CThreadManager::InstanceIfBuilt();
    CThreadWrapper* current = manager != nullptr ? manager->GetCurrentThread() : nullptr;
    for (const CObserverEntry& entry : entries) {
        if (!(entry.hostName == hostName)) {
            continue;
        }
        // An entry without a thread counts as the current thread's. With kPosted even these are
        // posted, to the current thread.
        const bool here = entry.thread == nullptr || entry.thread == current;
        if (here && tell == Tell::kInPlace) {
            Deliver(entry.observer, result);
        } else {
            PostResult(here ? current : entry.thread, entry.observer, result);
        }
    }
    m_mutex.Lock();
}

// With no thread, no queue or no memory, the message is deleted and nothing is posted.
void CDnsManager::PostResult(CThreadWrapper* thread, IObserver* observer, int result) {
    CMsgQueueBase* queue = thread != nullptr ? thread->GetMsgQueue() : nullptr;
    auto* msg = new (std::nothrow) CObserveMsg(m_link, observer, result);
    if (queue != nullptr && msg != nullptr) {
        queue->Post(msg);  // a stopped queue releases it: that observer's thread is ending
    } else {
        delete msg;
    }
}

// Called with m_mutex released, because RemoveObserver takes it. Removing first makes this
// delivery and any posted one for the same observer exclusive.
void CDnsManager::Deliver(IObserver* observer, int result) {
    if (RemoveObserver(observer) != QV_OK) {
        return;  // cancelled meanwhile
    }
    int32_t value = result;
    observer->OnObserve("DnsManager", &value);
}

// An observer has at most one entry across all names: a second registration, even for another
// host, is refused with QV_ERROR_FOUND.
QvResult CDnsManager::TryAddObserver_l(IObserver* observer, CThreadWrapper* thread,
                                       const CStringWrapper& hostName) {
    if (observer == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    for (const CObserverEntry& entry : m_observers) {
        if (entry.observer == observer) {
            QV_LOG(QV_LOG_WARN, "CDnsManager::TryAddObserver_l, observer already exist. Observer=0x"
                                    << CLogWrapper::HEX << reinterpret_cast<uintptr_t>(observer)
                                    << " ThreadListener=0x" << CLogWrapper::HEX
                                    << reinterpret_cast<uintptr_t>(thread));
            return QV_ERROR_FOUND;
        }
    }
    m_observers.push_back(CObserverEntry{observer, thread, hostName});
    return QV_OK;
}

// Takes m_mutex itself, so callers must not hold it; CObserveMsg calls it under the link's lock,
// keeping the link-then-m_mutex order. It erases the observer's single entry.
QvResult CDnsManager::RemoveObserver(IObserver* observer) {
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
        if (it->observer == observer) {
            m_observers.erase(it);
            return QV_OK;
        }
    }
    return QV_ERROR_NOT_FOUND;
}

// Runs a resolver turn through the manager's own link, as CResolveMsg does.
QvResult CDnsManager::OnMsgHandled() {
    RunResolverTurn(m_link);
    return QV_OK;
}

// Static, so it never touches a manager that is gone. Each round checks link->manager under the
// link's lock and marks the first kNew record kResolving under m_mutex. It then looks the record
// up with no lock held and reports through FinishLookup only if the manager is still there. It
// returns once no kNew record is left or the manager is gone.
void CDnsManager::RunResolverTurn(const std::shared_ptr<CLink>& link) {
    for (;;) {
        CQvRefPtr<CDnsRecord> record;
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            CDnsManager* manager = link->manager;
            if (manager == nullptr) {
                return;
            }
            CMutexGuardT<CMutexWrapper> guard(manager->m_mutex);
            // The first record that nobody looks up yet (SyncResolve may be looking one up).
            for (const CQvRefPtr<CDnsRecord>& pending : manager->m_PendingRecords) {
                if (pending->GetState() == CDnsRecord::kNew) {
                    record = pending;
                    break;
                }
            }
            if (!record) {
                return;
            }
            // Marking it before the locks drop keeps a later round or another turn from picking
            // the same record.
            record->m_state.store(CDnsRecord::kResolving, std::memory_order_release);
        }
        // The look-up runs outside every lock: the manager may go meanwhile.
        CDnsRecord::AddressList addresses;
        // The round's reference in `record` keeps the record alive even if the manager drops it
        // meanwhile.
        int rv = s_resolve.load()(record->m_hostName.c_str(), addresses);
        if (rv == 0 && addresses.empty()) {
            rv = kWsaNoData;
        }
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            // A result arriving after the destructor cleared the link is dropped along with the
            // round's reference.
            if (link->manager != nullptr) {
                link->manager->FinishLookup(record.Get(), rv, std::move(addresses));
            }
        }
    }
}

// Entered with the link's lock held and then takes m_mutex; a failure clears the addresses as
// DoGetHostByName_l does.
void CDnsManager::FinishLookup(CDnsRecord* record, int result,
                               CDnsRecord::AddressList addresses) {
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    if (result != 0) {
        QV_LOG(QV_LOG_ERROR, "CDnsManager::DoGetHostByName_l, gethostbyname() failed. host="
                                 << record->m_hostName.c_str() << " err=" << result);
        addresses.clear();
    }
    // Under the link's lock: every observer hears through a message.
    Resolved_l(record, result, std::move(addresses), Tell::kPosted);
}

// Swaps the pointer out under m_mutex, then stops, joins and destroys the thread with no manager
// lock held. A second call finds null and returns.
void CDnsManager::StopResolverThread() {
    CThreadWrapper* thread = nullptr;
    {
        CMutexGuardT<CMutexWrapper> guard(m_mutex);
        thread = m_resolverThread;
        m_resolverThread = nullptr;
    }
    if (thread == nullptr) {
        return;
    }
    thread->Stop();
    // A look-up that outlasts the wait keeps the thread, which then ends on its own (Join
    // detaches it and Destory leaves its deletion to its end): it no longer reaches the manager.
    if (thread->Join(kResolverJoinMs) == QV_ERROR_TIMEOUT) {
        QV_LOG(QV_LOG_WARN, "CDnsManager::~CDnsManager, resolver thread still busy, left to end "
                            "on its own. threadid="
                                << thread->GetId());
    }
    thread->Destory(0);
}

// Runs every kCacheSeconds, as scheduled in the constructor. With 3 s, a record settled at 10.2 s
// is kept at a pass at 13.0 s (2.8 s old) and dropped at 16.0 s (5.8 s old). Records still held by
// callers outlive their entry, and the pending list is not touched.
void CDnsManager::OnTimer(CTimerWrapper*) {
    const CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
    const CTimeValueWrapper keep(kCacheSeconds, 0);
    std::vector<CQvRefPtr<CDnsRecord>> dropped;  // released after the lock
    // Declared after `dropped`, the guard is destroyed first, so the records' last releases run
    // with m_mutex already unlocked.
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    for (auto it = m_CacheRecords.begin(); it != m_CacheRecords.end();) {
        const CDnsRecord* record = it->second.Get();
        if (record->IsSettled() && now - record->GetSettledTime() > keep) {
            dropped.push_back(std::move(it->second));
            it = m_CacheRecords.erase(it);
        } else {
            ++it;
        }
    }
}
