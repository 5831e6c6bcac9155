// The owner-thread rule: the owner passes, others are refused and reported, or abort in tests.
#include "threadcheck/owner_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace threadcheck {
namespace {

std::vector<std::string>* g_lines = nullptr;
void RecordLine(const std::string& line) { g_lines->push_back(line); }

TEST(OwnerThreadTest, OwnerPassesOtherThreadIsRefusedAndReportedInRelease) {
    std::vector<std::string> lines;
    g_lines = &lines;
    SetViolationSink(&RecordLine);
    SetViolationModeForTesting(ViolationMode::kLogAndRefuse);
    OwnerThread owner;
    EXPECT_TRUE(owner.Check("CQueue", "Post"));
    bool refused = false;
    std::thread([&] { refused = !owner.Check("CQueue", "Post"); }).join();
    EXPECT_TRUE(refused);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("CQueue::Post"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("owner thread"), std::string::npos) << lines[0];
    SetViolationSink(nullptr);
    SetViolationModeForTesting(ViolationMode::kAbort);  // the test build's own mode again
}

TEST(OwnerThreadTest, BindMovesOwnership) {
    OwnerThread owner;
    std::thread([&] { owner.Bind(); }).join();
    EXPECT_FALSE(owner.IsCurrent());
    owner.Bind();
    EXPECT_TRUE(owner.IsCurrent());
}

TEST(OwnerThreadDeathTest, TestBuildsAbortNamingObjectAndThreads) {
    ASSERT_EQ(GetViolationMode(), ViolationMode::kAbort);
    OwnerThread owner;
    EXPECT_DEATH(std::thread([&] { owner.Check("CTimerQueue", "Schedule"); }).join(),
                 "CTimerQueue::Schedule called on thread .*owner thread");
}

}  // namespace
}  // namespace threadcheck
