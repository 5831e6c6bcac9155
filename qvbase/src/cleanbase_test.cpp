#include "qvbase/cleanbase.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
