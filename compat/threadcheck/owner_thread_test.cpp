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

// An owner-only method as a class writes it: the check names it without being told.
struct CQueue {
    bool Post() const { return owner.Check(); }
    OwnerThread owner;
};

TEST(OwnerThreadTest, OwnerPassesOtherThreadIsRefusedAndReportedInRelease) {
    std::vector<std::string> lines;
    g_lines = &lines;
    SetViolationSink(&RecordLine);
    SetViolationModeForTesting(ViolationMode::kLogAndRefuse);
    CQueue queue;
    EXPECT_TRUE(queue.Post());
    bool refused = false;
    std::thread([&] { refused = !queue.Post(); }).join();
    EXPECT_TRUE(refused);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("violation: threadcheck::{anonymous}::CQueue::Post called on thread"),
              std::string::npos)
        << lines[0];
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
    CQueue queue;
    EXPECT_DEATH(std::thread([&] { queue.Post(); }).join(),
                 "CQueue::Post called on thread .*owner thread");
}

// The compiler's spelling of a function, reduced to the name a report shows.
TEST(OwnerThreadTest, CallerNameKeepsTheQualifiedNameOnly) {
    const struct {
        const char* function;
        const char* name;
    } cases[] = {
        {"bool CQueue::Post() const", "CQueue::Post"},
        {"void tp::CTimerQueue::Schedule(uint32_t, std::function<void()>)",
         "tp::CTimerQueue::Schedule"},
        {"QvResult CHttpBase::SendData(CDataPackage&)", "CHttpBase::SendData"},
        {"std::map<int, std::string> A::Get(int)", "A::Get"},
        {"void Outer<int, char>::Run()", "Outer<int, char>::Run"},
        {"CControlUI::SetText(const std::wstring&)::<lambda()>", "CControlUI::SetText"},
        {"main", "main"},
        {"", "?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallerName(c.function), c.name) << c.function;
    }
    EXPECT_EQ(CallerName(nullptr), "?");
}

}  // namespace
}  // namespace threadcheck
