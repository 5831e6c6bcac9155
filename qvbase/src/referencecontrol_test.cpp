// Reference counts across threads, the recursive mutex and the atomic operations.
#include "qvbase/referencecontrol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts deletions so a test can see that exactly one delete happened.
template <class MutexType>
class Counted : public IReferenceControl, public CReferenceControlT<MutexType> {
public:
    explicit Counted(std::atomic<int>* deletes) : m_deletes(deletes) {}
    ~Counted() override { m_deletes->fetch_add(1); }
    int32_t AddReference() override { return CReferenceControlT<MutexType>::AddReference(); }
    int32_t ReleaseReference() override {
        return CReferenceControlT<MutexType>::ReleaseReference();
    }

private:
    std::atomic<int>* m_deletes;
};

TEST(ReferenceControl, OneAddAndOneReleaseDestroysOnce) {
    std::atomic<int> deletes{0};
    IReferenceControl* object = new Counted<CSingleThreadMutexWrapper>(&deletes);
    EXPECT_EQ(object->AddReference(), 1);
    EXPECT_EQ(object->ReleaseReference(), 0);
    EXPECT_EQ(deletes.load(), 1);
}

TEST(ReferenceControl, TwoThreadsEndInExactlyOneDelete) {
    std::atomic<int> deletes{0};
    auto* object = new Counted<CMutexWrapper>(&deletes);
    object->AddReference();  // the test's own reference

    std::atomic<bool> go{false};
    auto churn = [&] {
        while (!go.load()) {
        }
        for (int i = 0; i < 100000; ++i) {
            object->AddReference();
            object->ReleaseReference();
        }
    };
    std::thread a(churn), b(churn);
    go = true;
    a.join();
    b.join();

    EXPECT_EQ(object->GetReference(), 1);
    EXPECT_EQ(deletes.load(), 0);

    // Both threads hold one reference each and race to release it last.
    object->AddReference();
    object->AddReference();
    object->ReleaseReference();  // drop the test's reference
    std::thread c([&] { object->ReleaseReference(); });
    std::thread d([&] { object->ReleaseReference(); });
    c.join();
    d.join();
    EXPECT_EQ(deletes.load(), 1);
}

class CustomDestroy : public CReferenceControlT<CMutexWrapper> {
public:
    explicit CustomDestroy(int* calls) : m_calls(calls) {}

protected:
    void OnReferenceDestroy() override { ++*m_calls; }  // frees nothing: the test owns it

private:
    int* m_calls;
};

TEST(ReferenceControl, OnReferenceDestroyRunsOnceAtZero) {
    int calls = 0;
    CustomDestroy object(&calls);
    object.AddReference();
    object.AddReference();
    EXPECT_EQ(object.ReleaseReference(), 1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(object.ReleaseReference(), 0);
    EXPECT_EQ(calls, 1);
}

TEST(RecursiveMutex, ExcludesOtherThreadsUntilTheLastUnlock) {
    CRecursiveMutexWrapper mutex;
    std::atomic<int> stage{0};
    std::atomic<bool> otherHolds{false};

    mutex.Lock();
    mutex.Lock();
    mutex.Lock();

    std::thread other([&] {
        stage = 1;
        mutex.Lock();
        otherHolds = true;
        mutex.Unlock();
    });
    while (stage.load() != 1) {
    }
    // The other thread is (or soon will be) blocked; it cannot get past Lock
    // while this thread still holds any nesting level.
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_FALSE(otherHolds.load());
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(otherHolds.load());

    // Free again: this thread can take and leave it.
    mutex.Lock();
    mutex.Unlock();
}

TEST(MutexWrapper, IsReentrantLikeACriticalSection) {
    CMutexWrapper mutex;
    mutex.Lock();
    mutex.Lock();
    mutex.Unlock();
    mutex.Unlock();
    // Both levels were left: another thread can take it.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        mutex.Lock();
        taken = true;
        mutex.Unlock();
    });
    other.join();
    EXPECT_TRUE(taken.load());
}

TEST(AtomicOperation, ExchangeAddChoosesItsFormByProcessorCount) {
    using Atomic = CAtomicOperationT<CMutexWrapper>;
    struct Case {
        long processors;
        bool locked;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{8, true}}) {
        Atomic::InitFunctionsForTesting(c.processors);
        EXPECT_EQ(Atomic::IsExchangeAddLocked(), c.locked) << c.processors;
        int32_t value = 10;
        EXPECT_EQ(Atomic::Call(Atomic::kExchangeAdd, &value, 5), 10);
        EXPECT_EQ(value, 15);
        for (int i = 0; i < Atomic::kExchangeAdd; ++i) {
            EXPECT_EQ(Atomic::Call(i, &value, 1), -1);
        }
        EXPECT_EQ(value, 15);
    }
    Atomic::InitFunctions();
    int32_t value = 1;
    EXPECT_EQ(Atomic::Call(Atomic::kExchangeAdd, &value, -1), 1);
    EXPECT_EQ(value, 0);
}

}  // namespace
