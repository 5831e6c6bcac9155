// The download library's threads: count, errors, and messages on their own threads.
#include "qvnet/threadmanager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "curllazy/curl_lazy.h"
#include "oxla_testing/bounded_wait.h"
#include "qvsdk/qvsdk.h"

namespace {

// The thread count is fixed by the first Instance(). The manager lives as long as the process,
// and other tests of this program make it first: the check runs in a fresh process of this
// program (gtest's "threadsafe" style runs the statement in a new run of this test alone).
TEST(QvnetThreadManager, TheFirstInstanceFixesTheThreadCount) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool set = qvnet::CThreadManager::SetNetThreadNum(3) == 0;
            qvnet::CThreadManager* manager = qvnet::CThreadManager::Instance();
            const bool refused = qvnet::CThreadManager::SetNetThreadNum(5) ==
                                 QV_ERROR_ALREADY_INITIALIZED;
            const bool three = manager->GetNetworkThreadCount() == 3u;
            const bool same = manager == qvnet::CThreadManager::Instance();
            std::fprintf(stderr, "set=%d refused=%d three=%d same=%d\n", set, refused, three,
                         same);
            std::_Exit(set && refused && three && same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "set=1 refused=1 three=1 same=1");
}

// A thread the system refuses to start is a result code of InitVodDownloadEnv, not an
// exception through the C boundary (which ends the process); the next call starts the threads.
// In a fresh process, like the test above, so that the manager is not made yet.
TEST(QvnetThreadManager, ARefusedThreadIsAnErrorCodeOfInitVodDownloadEnv) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qvnet::FailThreadStartsForTesting(1);
            const int refused = InitVodDownloadEnv();
            const int again = InitVodDownloadEnv();
            IVodDownload* download = CreateVodDownload();
            DestroyVodDownload(download);
            std::fprintf(stderr, "refused=%d again=%d object=%d\n", refused, again,
                         download != nullptr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "refused=10001 again=0 object=1");
}

// The client starts the library's threads at its start, long before a download: that loads no
// libcurl; a network thread's first transfer does, and runs. In a fresh process, like the tests
// above, so that nothing has loaded libcurl yet.
TEST(QvnetThreadManager, TheThreadsStartWithoutLibcurlAndTheFirstTransferLoadsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int started = InitVodDownloadEnv();
            const bool atStart = curllazy::IsLoaded();
            struct Done : qvnet::CNetTransfer {
                void OnTransferDone(CURLcode result) override {
                    code = result;
                    event.Signal();
                }
                CURLcode code = CURLE_FAILED_INIT;
                oxla_testing::BoundedEvent event;
            } done;
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, "file:///dev/null");
            qvnet::CNetThread* net = qvnet::CThreadManager::Instance()->GetDefaultNetworkThread();
            net->PostFunction([net, easy, &done] { net->AddTransfer(easy, &done); });
            const bool finished = done.event.WaitFor(1, "the transfer's end");
            std::fprintf(stderr, "started=%d atStart=%d finished=%d code=%d\n", started, atStart,
                         finished, static_cast<int>(done.code));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "started=0 atStart=0 finished=1 code=0");
}

bool ThreadRuns(pid_t tid) {
    return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// A test program's end stops the kit's threads, which the kit otherwise keeps for the process:
// the stop refuses to run on a thread of the kit's own (it would join itself), lets what was
// posted before it run, joins all of them, and a second stop is harmless. In a fresh process,
// like the tests above, so that the threads it ends belong to this case alone.
TEST(QvnetThreadManager, TheProcessEndStopJoinsEveryThreadAfterWhatWasPostedBeforeIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qvnet::CThreadManager::SetNetThreadNum(3);
            qvnet::CThreadManager* manager = qvnet::CThreadManager::Instance();
            std::vector<qvnet::CQvThread*> threads{manager->GetMainThread()};
            for (size_t i = 0; i < manager->GetNetworkThreadCount(); ++i) {
                threads.push_back(manager->GetNextNetworkThread());
            }
            // Each thread's id, told by the thread itself.
            std::mutex mutex;  // guards tids
            std::vector<pid_t> tids;
            oxla_testing::BoundedEvent told;
            for (qvnet::CQvThread* thread : threads) {
                thread->PostFunction([&] {
                    std::lock_guard<std::mutex> lock(mutex);
                    tids.push_back(::gettid());
                    told.Signal();
                });
            }
            const bool allTold = told.WaitFor(static_cast<int>(threads.size()), "the ids");
            oxla_testing::BoundedEvent refusedOnOwnThread;
            manager->GetMainThread()->PostFunction([&] {
                qvnet::CThreadManager::StopThreadsAtProcessEnd();
                refusedOnOwnThread.Signal();
            });
            const bool refused = refusedOnOwnThread.WaitFor(1, "the stop on the kit's thread");
            std::atomic<int> ranBefore{0};
            for (qvnet::CQvThread* thread : threads) {
                thread->PostFunction([&] { ++ranBefore; });
            }
            qvnet::CThreadManager::StopThreadsAtProcessEnd();
            qvnet::CThreadManager::StopThreadsAtProcessEnd();
            const bool ended = oxla_testing::WaitUntil(
                [&] {
                    std::lock_guard<std::mutex> lock(mutex);
                    return std::none_of(tids.begin(), tids.end(), ThreadRuns);
                },
                "the kit's threads to end");
            std::fprintf(stderr, "told=%d refused=%d ran=%d ended=%d\n",
                         allTold ? static_cast<int>(tids.size()) : -1, refused, ranBefore.load(),
                         ended);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "told=4 refused=1 ran=4 ended=1");
}

// Messages posted to the message thread run there, one poster's in its posting order.
TEST(QvnetThreadManager, MainThreadRunsEachPostersMessagesInOrder) {
    qvnet::CThreadManager* manager = qvnet::CThreadManager::Instance();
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
