// The player's loop: work posted from other threads runs on the loop's thread in the order
// posted, and a quit ends the loop wherever it comes from, also before the loop runs.
#include "playerloop.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using player::CPlayerLoop;

TEST(PlayerLoop, PathsFromOtherThreadsOpenInOrderOnTheLoopThread) {
    CPlayerLoop loop;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&loop, t] {
            for (int i = 0; i < kEach; ++i) {
                loop.PostOpen(std::to_string(t) + ":" + std::to_string(i));
            }
        });
    }
    const std::thread::id self = std::this_thread::get_id();
    std::vector<int> next(kThreads, 0);
    int seen = 0;
    bool inOrder = true;
    bool onLoopThread = true;
    loop.Run([&](const std::string& path) {
        onLoopThread = onLoopThread && std::this_thread::get_id() == self;
        const int t = std::stoi(path.substr(0, path.find(':')));
        inOrder = inOrder && std::stoi(path.substr(path.find(':') + 1)) == next[t];
        ++next[t];
        if (++seen == kThreads * kEach) {
            loop.PostQuit();
        }
    });
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(seen, kThreads * kEach);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(onLoopThread);
}

TEST(PlayerLoop, QuitFromAnotherThreadEndsTheLoopAndRunsTheQuitHook) {
    CPlayerLoop loop;
    bool hooked = false;
    std::thread quitter;
    loop.PostTask([&] { quitter = std::thread([&loop] { loop.PostQuit(); }); });
    loop.Run([](const std::string&) {}, [&] { hooked = true; });
    quitter.join();
    EXPECT_TRUE(hooked);
}

TEST(PlayerLoop, QuitBeforeRunReturnsAtOnceWithoutOpening) {
    CPlayerLoop loop;
    loop.PostOpen("/r/a.gr");
    loop.PostQuit();  // a signal during start-up
    bool opened = false;
    loop.Run([&](const std::string&) { opened = true; });
    EXPECT_FALSE(opened);
}

}  // namespace
