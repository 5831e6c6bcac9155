// The name look-ups: shared look-ups, the cache, failures, cancelled observers and shut-down.
#include "tp/net/dnsmanager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "tp/core/utilobj.h"

namespace {

using tptest::ManualClock;
using tptest::RunOn;
using tptest::TpTest;

// A resolver held at a gate, so a test decides when an answer comes; it counts look-ups per name.
struct Gate {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    bool open = true;
    std::map<std::string, int> lookups;
    int total = 0;

    void WaitForLookups(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        oxla_testing::WaitOn(
            changed, lock, [&] { return total >= count; },
            std::to_string(count) + " look-ups at the gate");
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    int Lookups(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        return lookups[name];
    }
    // Each test counts its own look-ups.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        lookups.clear();
        total = 0;
    }
};
Gate g_gate;

int GatedResolve(const char* host, std::vector<uint32_t>& addresses) {
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    ++g_gate.lookups[host];
    ++g_gate.total;
    g_gate.changed.notify_all();
    oxla_testing::WaitOn(
        g_gate.changed, lock, [] { return g_gate.open; }, "the test to open the resolver's gate");
    if (std::string(host) == "a.example") {
        addresses.push_back(inet_addr("10.0.0.1"));
        return 0;
    }
    return CDnsManager::kWsaHostNotFound;
}

class Observer : public IObserver {
public:
    void OnObserve(const char* topic, void* data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        topics += topic;
        result = *static_cast<int32_t*>(data);
        threadId = tp::GetCurrentThreadId();
        ++calls;
        m_changed.notify_all();
    }
    void WaitForCall() {
        std::unique_lock<std::mutex> lock(m_mutex);
        oxla_testing::WaitOn(
            m_changed, lock, [&] { return calls > 0; }, "the observer's call");
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return calls;
    }

    std::string topics;
    int32_t result = -1;
    uint32_t threadId = 0;
    int calls = 0;

private:
    std::mutex m_mutex;  // guards the fields above
    std::condition_variable m_changed;
};

class TpDnsManager : public TpTest {
protected:
    void SetUp() override {
        TpTest::SetUp();
        g_gate.Reset();
        CDnsManager::SetResolveFunctionForTesting(&GatedResolve);
        manager = CThreadManager::Instance();
        ASSERT_NE(manager, nullptr);
        network = manager->GetDefaultNetworkThread();
        // Built on the network thread, whose loop runs the cache timer.
        ASSERT_EQ(RunOn(network,
                        [&] {
                            dns = CDnsManager::Instance();
                            return QV_OK;
                        }),
                  QV_OK);
        ASSERT_NE(dns, nullptr);
    }
    void TearDown() override {
        g_gate.Open();
        TpTest::TearDown();
        CDnsManager::SetResolveFunctionForTesting(nullptr);
    }
    // AsyncResolve on the network thread; a record handed out is checked and released.
    QvResult ResolveOnNetwork(const char* name, IObserver* observer, uint32_t* address = nullptr) {
        return RunOn(network, [&] {
            CQvRefPtr<CDnsRecord> record;
            const QvResult rv = dns->AsyncResolve(tptest::Adopting(record), name, observer);
            if (record && address != nullptr) {
                *address = record->GetAddresses().front();
            }
            return rv;
        });
    }

    CThreadManager* manager = nullptr;
    CThreadWrapper* network = nullptr;
    CDnsManager* dns = nullptr;
};

TEST_F(TpDnsManager, TwoObserversShareOneLookupAndTheCacheAnswersForThreeSeconds) {
    {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        g_gate.open = false;
    }
    Observer first, second, third;
    EXPECT_EQ(ResolveOnNetwork("a.example", &first), QV_ERROR_WOULD_BLOCK);
    EXPECT_EQ(ResolveOnNetwork("a.example", &second), QV_ERROR_WOULD_BLOCK);
    g_gate.WaitForLookups(1);
    g_gate.Open();
    first.WaitForCall();
    second.WaitForCall();
    EXPECT_EQ(g_gate.Lookups("a.example"), 1);
    EXPECT_EQ(first.topics, "DnsManager");
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(first.threadId, network->GetId());  // told on the thread they registered from

    // Within the cache's time the answer comes at once.
    ManualClock::Advance(2000);
    uint32_t address = 0;
    EXPECT_EQ(ResolveOnNetwork("a.example", &third, &address), QV_OK);
    EXPECT_EQ(address, inet_addr("10.0.0.1"));
    EXPECT_EQ(g_gate.Lookups("a.example"), 1);
    EXPECT_EQ(third.Calls(), 0);

    // Later the cache timer has dropped it: a new look-up.
    ManualClock::Advance(5000);
    ASSERT_EQ(RunOn(network, [] { return QV_OK; }), QV_OK);  // a turn: the timer fires
    EXPECT_EQ(ResolveOnNetwork("a.example", &third), QV_ERROR_WOULD_BLOCK);
    third.WaitForCall();
    EXPECT_EQ(g_gate.Lookups("a.example"), 2);
    EXPECT_EQ(first.Calls(), 1);  // heard once
    EXPECT_EQ(second.Calls(), 1);
}

TEST_F(TpDnsManager, FailedNamesAreLookedUpAgainAndCancelledObserversHearNothing) {
    CQvRefPtr<CDnsRecord> record;
    EXPECT_EQ(dns->SyncResolve(tptest::Adopting(record), "nowhere.example"),
              QV_ERROR_NETWORK_DNS_FAILURE);
    EXPECT_EQ(dns->SyncResolve(tptest::Adopting(record), "nowhere.example"),
              QV_ERROR_NETWORK_DNS_FAILURE);
    EXPECT_EQ(g_gate.Lookups("nowhere.example"), 2);  // a failed entry is no answer
    EXPECT_EQ(record, nullptr);
    EXPECT_TRUE(
        log.Contains("0 CDnsManager::DoGetHostByName_l, gethostbyname() failed. "
                     "host=nowhere.example err=11001"));

    ASSERT_EQ(dns->SyncResolve(tptest::Adopting(record), "a.example"), QV_OK);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetState(), CDnsRecord::kResolved);
    EXPECT_EQ(record->GetAddresses().front(), inet_addr("10.0.0.1"));
    record.Reset();

    {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        g_gate.open = false;
    }
    Observer cancelled, failing;
    EXPECT_EQ(ResolveOnNetwork("nowhere.example", &cancelled), QV_ERROR_WOULD_BLOCK);
    EXPECT_EQ(ResolveOnNetwork("nowhere.example", &cancelled), QV_ERROR_WOULD_BLOCK);
    EXPECT_TRUE(
        log.Contains("1 CDnsManager::TryAddObserver_l, observer already exist. Observer=0x"));
    EXPECT_EQ(ResolveOnNetwork("nowhere.example", &failing), QV_ERROR_WOULD_BLOCK);
    EXPECT_EQ(dns->RemoveObserver(&cancelled), QV_OK);
    EXPECT_EQ(dns->RemoveObserver(&cancelled), QV_ERROR_NOT_FOUND);
    g_gate.Open();
    failing.WaitForCall();
    EXPECT_EQ(failing.result, CDnsManager::kWsaHostNotFound);
    ASSERT_EQ(RunOn(network, [] { return QV_OK; }), QV_OK);
    EXPECT_EQ(cancelled.Calls(), 0);
    EXPECT_EQ(g_gate.Lookups("nowhere.example"), 3);  // one look-up for both waits
}

// A resolver whose calls end one by one when the test releases them: call n answers 10.0.0.(n+1).
struct Sequencer {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    int calls = 0;
    std::vector<uint32_t> threadIds;  // of each call
    std::set<int> released;
    bool releaseAll = false;

    bool WaitForCalls(int count) {
        return oxla_testing::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return calls >= count;
            },
            std::to_string(count) + " look-ups to start");
    }
    void Release(int call) {
        std::lock_guard<std::mutex> lock(mutex);
        released.insert(call);
        changed.notify_all();
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(mutex);
        releaseAll = true;
        changed.notify_all();
    }
    uint32_t ThreadOf(int call) {
        std::lock_guard<std::mutex> lock(mutex);
        return threadIds.at(static_cast<size_t>(call));
    }
};
Sequencer* g_sequencer = nullptr;

int SequencedResolve(const char*, std::vector<uint32_t>& addresses) {
    Sequencer& s = *g_sequencer;
    std::unique_lock<std::mutex> lock(s.mutex);
    const int call = s.calls++;
    s.threadIds.push_back(tp::GetCurrentThreadId());
    oxla_testing::WaitOn(
        s.changed, lock, [&] { return s.releaseAll || s.released.count(call) != 0; },
        "the test to release look-up " + std::to_string(call));
    addresses.push_back(htonl(0x0A000001u + static_cast<uint32_t>(call)));
    return 0;
}

class TpDnsManagerSequenced : public TpDnsManager {
protected:
    void SetUp() override {
        g_sequencer = &sequencer;
        TpDnsManager::SetUp();
        CDnsManager::SetResolveFunctionForTesting(&SequencedResolve);
    }
    void TearDown() override {
        sequencer.ReleaseAll();
        TpDnsManager::TearDown();
    }
    static bool WaitForCall(Observer& observer, const char* what) {
        return oxla_testing::WaitUntil([&] { return observer.Calls() > 0; }, what);
    }
    // SyncResolve on a thread of its own, as a caller that can wait does.
    std::thread SyncResolveOnOwnThread(const char* name, CQvRefPtr<CDnsRecord>& record,
                                       QvResult& rv) {
        return std::thread(
            [this, name, &record, &rv] { rv = dns->SyncResolve(tptest::Adopting(record), name); });
    }

    Sequencer sequencer;
};

// Scenario: an asynchronous look-up of a name is running when a blocking one takes the same
// record over; the blocking one ends first and hands the record out. The resolver thread's
// answer, arriving later, must not rewrite what the holder reads.
TEST_F(TpDnsManagerSequenced, RecordSettlesOnceAndItsHolderKeepsTheFirstAnswer) {
    Observer waiter;
    EXPECT_EQ(ResolveOnNetwork("b.example", &waiter), QV_ERROR_WOULD_BLOCK);
    ASSERT_TRUE(sequencer.WaitForCalls(1));  // call 0: the resolver thread's

    CQvRefPtr<CDnsRecord> record;
    QvResult rv = -1;
    std::thread sync = SyncResolveOnOwnThread("b.example", record, rv);
    ASSERT_TRUE(sequencer.WaitForCalls(2));  // call 1: SyncResolve's own
    sequencer.Release(1);
    sync.join();
    ASSERT_EQ(rv, QV_OK);
    ASSERT_NE(record, nullptr);
    const std::vector<uint32_t> first{inet_addr("10.0.0.2")};
    EXPECT_EQ(record->GetAddresses(), first);
    const auto snapshot = record->GetAddressSnapshot();
    ASSERT_TRUE(WaitForCall(waiter, "the waiter to hear the blocking look-up's answer"));
    EXPECT_EQ(waiter.result, 0);

    sequencer.Release(0);
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return log.Contains("CDnsManager::Resolved_l, can't find pending."); },
        "the resolver thread to finish its look-up of the taken-over record"));
    EXPECT_EQ(record->GetState(), CDnsRecord::kResolved);
    EXPECT_EQ(record->GetAddresses(), first);
    EXPECT_EQ(*snapshot, first);
    EXPECT_EQ(waiter.Calls(), 1);

    CQvRefPtr<CDnsRecord> cached;
    ASSERT_EQ(dns->SyncResolve(tptest::Adopting(cached), "b.example"), QV_OK);
    EXPECT_EQ(cached, record);
}

// Scenario: a name waits behind another look-up when a blocking look-up takes it over. Its
// asynchronous waiter must still hear, as the resolver thread no longer picks the record up.
TEST_F(TpDnsManagerSequenced, BlockingLookUpTakingOverAWaitingNameTellsItsWaiter) {
    Observer ahead, waiter;
    EXPECT_EQ(ResolveOnNetwork("x.example", &ahead), QV_ERROR_WOULD_BLOCK);
    ASSERT_TRUE(sequencer.WaitForCalls(1));
    EXPECT_EQ(ResolveOnNetwork("b.example", &waiter), QV_ERROR_WOULD_BLOCK);

    CQvRefPtr<CDnsRecord> record;
    QvResult rv = -1;
    std::thread sync = SyncResolveOnOwnThread("b.example", record, rv);
    ASSERT_TRUE(sequencer.WaitForCalls(2));
    sequencer.Release(1);
    sync.join();
    ASSERT_EQ(rv, QV_OK);
    record.Reset();
    ASSERT_TRUE(WaitForCall(waiter, "the waiting name's observer"));
    EXPECT_EQ(waiter.result, 0);
    EXPECT_EQ(waiter.threadId, network->GetId());

    sequencer.Release(0);
    ASSERT_TRUE(WaitForCall(ahead, "the first name's observer"));
    EXPECT_EQ(sequencer.calls, 2);  // the taken-over name was not looked up again
}

// Scenario: the player shuts down while a look-up hangs. The shut-down must not wait for it, and
// the look-up, when it ends, must not reach the destroyed manager (ASan reports it if it does).
TEST_F(TpDnsManagerSequenced, ShutDownDuringALookUpCompletesAndTheLookUpEndsAlone) {
    Observer observer;
    EXPECT_EQ(ResolveOnNetwork("slow.example", &observer), QV_ERROR_WOULD_BLOCK);
    ASSERT_TRUE(sequencer.WaitForCalls(1));
    const std::string resolverId = ", thread id=" + std::to_string(sequencer.ThreadOf(0));

    // Should the shut-down hang, the watchdog ends the look-up so the test fails, not hangs.
    oxla_testing::BoundedEvent shutDown;
    std::thread watchdog([&] {
        if (!shutDown.WaitFor(1, "the shut-down during a hanging look-up")) {
            sequencer.ReleaseAll();
        }
    });
    CThreadManager::Destroy();
    shutDown.Signal();
    watchdog.join();

    // The resolver thread's object, from its start line "begin,<address>, thread id=<id>".
    std::string address;
    for (const std::string& line : log.Lines()) {
        const size_t begin = line.find("CThreadWrapper::ThreadProc, begin,");
        const size_t id = line.find(resolverId);
        if (begin != std::string::npos && id != std::string::npos) {
            const size_t from = begin + std::string("CThreadWrapper::ThreadProc, begin,").size();
            address = line.substr(from, id - from);
        }
    }
    ASSERT_FALSE(address.empty());
    sequencer.Release(0);
    EXPECT_TRUE(oxla_testing::WaitUntil(
        [&] { return log.Contains("CThreadWrapper::ThreadProc, quit ..." + address); },
        "the resolver thread to end after its look-up"));
    EXPECT_EQ(observer.Calls(), 0);
}

}  // namespace
