// A program that starts the thread manager from its own start-up: a global's initialiser, which
// runs before those of the platform library's files (they come later on the link line). The
// registry that thread objects register with is installed by the manager as it starts, not by
// an initialiser of its file that has not run yet then (or is not linked at all).
#include <gtest/gtest.h>

#include <vector>

#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

struct EarlyStart {
    CThreadManager* manager = nullptr;
    size_t networkThreads = 0;
};

EarlyStart StartBeforeMain() {
    EarlyStart start;
    start.manager = CThreadManager::Instance();
    if (start.manager != nullptr) {
        std::vector<CThreadWrapper*> threads;
        start.manager->GetNetworkThreads(threads);
        start.networkThreads = threads.size();
    }
    return start;
}

const EarlyStart g_early = StartBeforeMain();

// As the player does before it leaves main: every thread is joined while the rest of the
// program still stands (the manager's exit routine, registered this early, would run only
// after the static objects of the library's files are gone).
class ShutDownBeforeExit : public ::testing::Environment {
public:
    void TearDown() override { CThreadManager::Destroy(); }
};
[[maybe_unused]] ::testing::Environment* const g_shutDown =
    ::testing::AddGlobalTestEnvironment(new ShutDownBeforeExit);

TEST(PlatformStartedBeforeMain, TheManagerStartsWithItsThreadsRegistered) {
    ASSERT_NE(g_early.manager, nullptr) << "the thread manager could not start";
    EXPECT_EQ(g_early.manager, CThreadManager::InstanceIfBuilt());
    EXPECT_NE(g_early.manager->GetMainThread(), nullptr);
    EXPECT_EQ(g_early.networkThreads, 1u);
    EXPECT_NE(g_early.manager->GetDefaultNetworkThread(), nullptr);
}

}  // namespace
