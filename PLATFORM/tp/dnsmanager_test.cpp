#include "tp/dnsmanager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tp/tp_test_support.h"
#include "tp/utilobj.h"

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
        changed.wait(lock, [&] { return total >= count; });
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
};
Gate g_gate;

int GatedResolve(const char* host, std::vector<uint32_t>& addresses) {
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    ++g_gate.lookups[host];
    ++g_gate.total;
    g_gate.changed.notify_all();
    g_gate.changed.wait(lock, [] { return g_gate.open; });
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
        m_changed.wait(lock, [&] { return calls > 0; });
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
            CDnsRecord* record = nullptr;
            const QvResult rv = dns->AsyncResolve(record, name, observer);
            if (record != nullptr) {
                if (address != nullptr) {
                    *address = record->GetAddresses().front();
                }
                record->ReleaseReference();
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
    CDnsRecord* record = nullptr;
    EXPECT_EQ(dns->SyncResolve(record, "nowhere.example"), QV_ERROR_NETWORK_DNS_FAILURE);
    EXPECT_EQ(dns->SyncResolve(record, "nowhere.example"), QV_ERROR_NETWORK_DNS_FAILURE);
    EXPECT_EQ(g_gate.Lookups("nowhere.example"), 2);  // a failed entry is no answer
    EXPECT_EQ(record, nullptr);
    EXPECT_TRUE(
        log.Contains("0 CDnsManager::DoGetHostByName_l, gethostbyname() failed. "
                     "host=nowhere.example err=11001"));

    ASSERT_EQ(dns->SyncResolve(record, "a.example"), QV_OK);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetState(), CDnsRecord::kResolved);
    EXPECT_EQ(record->GetAddresses().front(), inet_addr("10.0.0.1"));
    record->ReleaseReference();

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

}  // namespace
