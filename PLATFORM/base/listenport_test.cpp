// The local listening port: random draws and the walk stay in range and skip refused ports.
#include "base/listenport.h"

#include <gtest/gtest.h>

namespace {

// Every refused port at or above 1024, and a usable one, each as the drawn start of the walk and
// as the port after a busy one: neither the draw nor the walk ever lands on a refused port.
TEST(ListenPort, NeitherTheDrawNorTheWalkLandsOnARefusedPort) {
    const struct {
        uint16_t from;
        uint16_t expected;
    } rows[] = {
        {1719, 1721}, {1720, 1721}, {1723, 1724}, {2049, 2050}, {3659, 3660},
        {4045, 4046}, {4190, 4191}, {5060, 5062}, {5061, 5062}, {6000, 6001},
        {6566, 6567}, {6665, 6670}, {6666, 6670}, {6667, 6670}, {6668, 6670},
        {6669, 6670}, {6679, 6680}, {6697, 6698}, {10080, 10081}, {8080, 8080},
        {1, 1024}, {65534, 65534},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.from);
        EXPECT_EQ(NextUsableWebPort(row.from), row.expected);
        SetWebPortDrawForTesting(row.from);
        EXPECT_EQ(DrawUsableWebPort(1), std::max<uint16_t>(row.expected, 1024));
    }
    SetWebPortDrawForTesting(0);
    EXPECT_EQ(NextUsableWebPort(65535), 0);
    for (const uint16_t refused : {6665, 6669, 4045, 5060, 6000, 10080}) {
        EXPECT_TRUE(IsRefusedWebPort(refused)) << refused;
    }
}

TEST(ListenPort, RandomDrawsStayInRangeAndUsable) {
    SetWebPortDrawForTesting(0);
    for (unsigned seed = 0; seed < 20000; ++seed) {
        const uint16_t port = DrawUsableWebPort(seed);
        ASSERT_GE(port, 1024) << seed;
        ASSERT_LE(port, 65534) << seed;
        ASSERT_FALSE(IsRefusedWebPort(port)) << seed;
    }
}

}  // namespace
