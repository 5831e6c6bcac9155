// The reference-counting pointer: copies, moves, resets, adoption and self-assignment.
#include "qvbase/qvrefptr.h"

#include <gtest/gtest.h>

#include "qvbase/referencecontrol.h"

namespace {

// A counted object that tells when it is deleted.
class Counted : public IReferenceControl, public CReferenceControlT<CMutexWrapper> {
public:
    explicit Counted(bool* deleted) : m_deleted(deleted) {}
    ~Counted() override { *m_deleted = true; }
    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }

private:
    bool* m_deleted;
};

class Derived : public Counted {
public:
    using Counted::Counted;
};

TEST(QvRefPtr, HoldsOneReferenceThroughCopiesMovesAndResets) {
    bool deleted = false;
    auto* object = new Counted(&deleted);
    {
        CQvRefPtr<Counted> first(object);
        EXPECT_EQ(object->GetReference(), 1);
        CQvRefPtr<Counted> copy = first;
        EXPECT_EQ(object->GetReference(), 2);
        CQvRefPtr<Counted> moved = std::move(copy);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(object->GetReference(), 2);
        moved = first;  // the same object: still two
        EXPECT_EQ(object->GetReference(), 2);
        first.Reset();
        EXPECT_EQ(object->GetReference(), 1);
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);  // the last holder went
}

TEST(QvRefPtr, AdoptTakesOverAndDetachHandsOnWithoutCounting) {
    bool deleted = false;
    auto* object = new Counted(&deleted);
    object->AddReference();  // as a creator hands it out
    CQvRefPtr<Counted> adopted = CQvRefPtr<Counted>::Adopt(object);
    EXPECT_EQ(object->GetReference(), 1);
    Counted* out = adopted.Detach();
    EXPECT_FALSE(adopted);
    EXPECT_EQ(out->GetReference(), 1);
    EXPECT_FALSE(deleted);
    out->ReleaseReference();
    EXPECT_TRUE(deleted);
}

TEST(QvRefPtr, SelfAssignmentAndDerivedPointersKeepTheCountRight) {
    bool deleted = false;
    CQvRefPtr<Derived> derived(new Derived(&deleted));
    CQvRefPtr<Counted> base = derived;
    EXPECT_EQ(base->GetReference(), 2);
    auto& alias = base;
    base = alias;
    EXPECT_EQ(base->GetReference(), 2);
    derived.Reset();
    base.Reset(base.Get());  // re-holding the object it holds must not delete it first
    EXPECT_FALSE(deleted);
    EXPECT_EQ(base->GetReference(), 1);
    base = nullptr;
    EXPECT_TRUE(deleted);
}

}  // namespace
