#include "qvnet/threadmanager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "oxla_testing/bounded_wait.h"

namespace {

// Messages posted to the message thread run there, one poster's in its posting order, and the
// thread count is fixed by the first Instance().
TEST(QvnetThreadManager, MainThreadRunsEachPostersMessagesInOrder) {
    EXPECT_EQ(qvnet::CThreadManager::SetNetThreadNum(3), 0);
    qvnet::CThreadManager* manager = qvnet::CThreadManager::Instance();
    EXPECT_EQ(qvnet::CThreadManager::SetNetThreadNum(5), QV_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(manager->GetNetworkThreadCount(), 3u);
    EXPECT_EQ(manager, qvnet::CThreadManager::Instance());

    constexpr int kPosters = 4;
    constexpr int kEach = 500;
    std::mutex mutex;  // guards seen and offThread
    std::vector<std::vector<int>> seen(kPosters);
    bool offThread = false;
    oxla_testing::BoundedEvent done;
    qvnet::CQvThread* main = manager->GetMainThread();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_EQ(main->PostFunction([&, p, i] {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        seen[p].push_back(i);
                        offThread = offThread || !main->IsCurrent();
                    }
                    done.Signal();
                }),
                          QV_OK);
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(done.WaitFor(kPosters * kEach, "every posted message to run"));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(offThread);
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(order[i], i);
        }
    }
}

TEST(QvnetThreadManager, NetworkThreadsTakeTransfersOnlyOnTheirOwnThread) {
    qvnet::CNetThread* net = qvnet::CThreadManager::Instance()->GetDefaultNetworkThread();
    EXPECT_FALSE(net->IsCurrent());
    CURL* easy = curl_easy_init();
    EXPECT_EQ(net->AddTransfer(easy, nullptr), QV_ERROR_THREAD_NOT_MATCH);
    oxla_testing::BoundedEvent ran;
    bool onThread = false;
    net->PostFunction([&] {
        onThread = net->IsCurrent();
        ran.Signal();
    });
    ASSERT_TRUE(ran.WaitFor(1, "a message on the network thread"));
    EXPECT_TRUE(onThread);
    curl_easy_cleanup(easy);
}

}  // namespace
