// The pointer helpers of the private X server the desktop tests drive.
#include "oxla_testing/xvfb.h"

#include <gtest/gtest.h>

#include <future>

#include "oxla_testing/bounded_wait.h"

namespace {

// A move to where the pointer already is returns at once: xdotool's synchronous move waits
// there for a motion that never comes (15 s), which a test clicking twice at one place paid.
TEST(XvfbServerTest, AMoveToWhereThePointerIsReturnsAtOnce) {
    if (!oxla_testing::XvfbServer::Installed())
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    oxla_testing::XvfbServer x;
    std::string error;
    ASSERT_TRUE(x.Start(&error)) << error;
    x.MoveTo(120, 80);
    int atX = -1, atY = -1;
    ASSERT_TRUE(x.PointerAt(&atX, &atY));
    EXPECT_EQ(atX, 120);
    EXPECT_EQ(atY, 80);

    auto again = std::async(std::launch::async, [&] { x.MoveTo(120, 80); });
    EXPECT_EQ(again.wait_for(oxla_testing::kLocalWaitBound), std::future_status::ready)
        << "the second move to the same place still running after "
        << oxla_testing::kLocalWaitBound.count() << " ms";
    again.wait();

    x.MoveTo(300, 200);  // and a real move still arrives
    ASSERT_TRUE(x.PointerAt(&atX, &atY));
    EXPECT_EQ(atX, 300);
    EXPECT_EQ(atY, 200);
}

}  // namespace
