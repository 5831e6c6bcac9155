// The desktop host's choice: a named display is used, an unreachable one fails with its reason.
#include "display/host.h"

#include <gtest/gtest.h>

namespace {

using display::ChooseHost;
using display::HostKind;

TEST(DisplayHostChoiceTest, ADisplayIsUsedWhenOneIsNamedAndNotRefused) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* headless;
        HostKind expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, HostKind::kHeadless},
        {"", "", nullptr, HostKind::kHeadless},
        {":0", nullptr, nullptr, HostKind::kDisplay},
        {nullptr, "wayland-0", nullptr, HostKind::kDisplay},  // through XWayland
        {":0", nullptr, "1", HostKind::kHeadless},
        {":0", nullptr, "0", HostKind::kDisplay},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseHost(c.display, c.wayland, c.headless), c.expected)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.headless ? c.headless : "-");
    }
}

TEST(DisplayHostChoiceTest, StartingWithoutAReachableDisplayFailsWithTheReason) {
    std::string error;
    auto host = display::DisplayHost::Start(":65000", &error);
    EXPECT_EQ(host, nullptr);
    EXPECT_NE(error.find("cannot open the display"), std::string::npos) << error;
}

}  // namespace
