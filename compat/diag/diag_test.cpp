// The diagnostic sink: reports reach the sink set last, or standard error without one.
#include "diag/diag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DiagTest, ReportsReachTheSinkSetLastAndStandardErrorWithoutOne) {
    std::vector<std::string> seen;
    diag::SetSink([&seen](std::string_view area, std::string_view text) {
        seen.push_back(std::string(area) + "|" + std::string(text));
    });
    diag::Report("uikit", "skin file \"a.xml\" not found");
    diag::Reportf("uikit", "archive of %u bytes is no zip (%s)", 12u, "why");
    EXPECT_EQ(seen, (std::vector<std::string>{"uikit|skin file \"a.xml\" not found",
                                              "uikit|archive of 12 bytes is no zip (why)"}));

    diag::SetSink({});
    testing::internal::CaptureStderr();
    diag::Reportf("uikit", "%d%%", 50);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "uikit: 50%\n");
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
