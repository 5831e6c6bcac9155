// Critical sections: reentry by the owner and exclusion of other threads.
#include "win32/critical_section.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

BOOL TryFromOtherThread(CRITICAL_SECTION* section) {
    BOOL entered = FALSE;
    std::thread other([&] {
        entered = TryEnterCriticalSection(section);
        if (entered) {
            LeaveCriticalSection(section);
        }
    });
    other.join();
    return entered;
}

}  // namespace

TEST(CriticalSectionTest, TheOwnerEntersAgainAndMustLeaveAsOften) {
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 2000));
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_FALSE(TryFromOtherThread(&section));
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    EXPECT_FALSE(TryFromOtherThread(&section));
    LeaveCriticalSection(&section);
    EXPECT_TRUE(TryFromOtherThread(&section));
    DeleteCriticalSection(&section);
}

TEST(CriticalSectionTest, ExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0;  // guarded by section
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&section);
}
