// The clean-up registry: order, objects kept off the list, locking and late registrants.
#include "qvbase/cleanbase.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "oxla_testing/bounded_wait.h"

namespace {

std::string g_order;

class Named : public CCleanBase {
public:
    explicit Named(char name) : m_name(name) {}

protected:
    void Clean() override {
        g_order += m_name;
        CCleanBase::Clean();  // deletes
    }

private:
    char m_name;
};

// A registrant that outlives CleanAll: Clean only marks it.
class Kept : public CCleanBase {
public:
    bool cleaned = false;
    ~Kept() override = default;

protected:
    void Clean() override { cleaned = true; }
};

TEST(CleanBase, CleanAllRunsNewestFirstAndEmptiesTheList) {
    g_order.clear();
    new Named('A');
    new Named('B');
    new Named('C');
    CCleanBase::CleanAll();
    EXPECT_EQ(g_order, "CBA");
    EXPECT_EQ(CCleanBase::s_header, nullptr);

    CCleanBase::CleanAll();  // a second run finds nothing
    EXPECT_EQ(g_order, "CBA");
}

TEST(CleanBase, CleanThatDoesNotDeleteKeepsTheObjectOffTheList) {
    Kept kept;
    EXPECT_EQ(CCleanBase::s_header, &kept);
    CCleanBase::CleanAll();
    EXPECT_TRUE(kept.cleaned);
    EXPECT_EQ(CCleanBase::s_header, nullptr);
}

// A registered service whose destructor takes the service's own lock, as a port table does.
std::mutex g_serviceLock;
oxla_testing::BoundedEvent g_destroying;

class LockingService : public CCleanBase {
public:
    ~LockingService() override {
        g_destroying.Signal();
        std::lock_guard<std::mutex> lock(g_serviceLock);
    }
};

// Scenario: a worker holds the service's lock and asks for a singleton (the registry's lock)
// while the clean-up destroys the service. With the registry's lock held across Clean the two
// wait on each other for ever.
TEST(CleanBase, CleanUpDoesNotHoldTheRegistryLockWhileDestroying) {
    new LockingService;
    oxla_testing::BoundedEvent holding;
    oxla_testing::BoundedEvent workerDone;
    std::thread worker([&] {
        std::lock_guard<std::mutex> service(g_serviceLock);
        holding.Signal();
        g_destroying.WaitFor(1, "the clean-up to start destroying the service");
        CMutexGuardT<CRecursiveMutexWrapper> registry(CCleanBase::Mutex());  // Instance()
        workerDone.Signal();
    });
    ASSERT_TRUE(holding.WaitFor(1, "the worker to take the service's lock"));
    oxla_testing::BoundedEvent cleaned;
    std::thread cleaner([&] {
        CCleanBase::CleanAll();
        cleaned.Signal();
    });
    const bool finished = cleaned.WaitFor(
        1, "the clean-up while a worker holds the service's lock and asks for the registry's");
    if (!finished) {
        // Deadlocked: the threads cannot be ended; leave them so the failure is reported.
        worker.detach();
        cleaner.detach();
        return;
    }
    cleaner.join();
    worker.join();
    EXPECT_EQ(workerDone.Count(), 1);
    EXPECT_EQ(CCleanBase::s_header, nullptr);
}

// A singleton's instance slot is cleared under the registry's lock before it is destroyed, and
// what a Clean registers is cleaned by the same run.
CCleanBase* g_slot = nullptr;  // guarded by CCleanBase::Mutex()

class Singleton : public CCleanBase {
protected:
    void OnCleanDetached_l() override {
        if (g_slot == this) {
            g_slot = nullptr;
        }
    }
    void Clean() override {
        CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
        forgotten = g_slot == nullptr;
        new Named('L');  // registered during the run
        delete this;
    }

public:
    static bool forgotten;
};
bool Singleton::forgotten = false;

TEST(CleanBase, SingletonIsForgottenBeforeItsCleanAndLateRegistrantsAreCleaned) {
    g_order.clear();
    {
        CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
        g_slot = new Singleton;
    }
    CCleanBase::CleanAll();
    EXPECT_TRUE(Singleton::forgotten);
    EXPECT_EQ(g_order, "L");
    EXPECT_EQ(CCleanBase::s_header, nullptr);
}

}  // namespace

// Built by this file's initialiser, which may run before the list's own file is initialised:
// it registers all the same, and the first clean-up of the program cleans it.
Kept g_builtBeforeMain;

TEST(CleanBase, AnObjectBuiltByAnotherFilesInitialiserIsRegisteredAndCleaned) {
    CCleanBase::CleanAll();  // an earlier test's clean-up may have cleaned it already
    EXPECT_TRUE(g_builtBeforeMain.cleaned);
    EXPECT_EQ(CCleanBase::s_header, nullptr);
}
