#include "base/listenport.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace {

// The fetch standard's list of bad ports, sorted (WebKit's and Chromium's restricted ports).
constexpr uint16_t kRefusedPorts[] = {
    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,
    43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,
    115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,
    514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,  587,  601,  636,  989,
    990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665,
    6666, 6667, 6668, 6669, 6679, 6697, 10080,
};
static_assert(std::is_sorted(std::begin(kRefusedPorts), std::end(kRefusedPorts)));

std::atomic<uint16_t> g_forcedDraw{0};

}  // namespace

bool IsRefusedWebPort(uint32_t port) {
    return std::binary_search(std::begin(kRefusedPorts), std::end(kRefusedPorts), port);
}

uint16_t NextUsableWebPort(uint32_t from) {
    for (uint32_t port = std::max<uint32_t>(from, 1024); port <= 65534; ++port) {
        if (!IsRefusedWebPort(port)) {
            return static_cast<uint16_t>(port);
        }
    }
    return 0;
}

uint16_t DrawUsableWebPort(unsigned seed) {
    uint16_t drawn = g_forcedDraw.load();
    while (drawn == 0) {
        const auto value = static_cast<uint16_t>(::rand_r(&seed));
        if (value >= 1024 && value != 65535) {
            drawn = value;
        } else {
            seed = seed / (value == 0 ? 1u : value) + 1u;  // (a drawn 0 cannot divide)
        }
    }
    const uint16_t usable = NextUsableWebPort(drawn);
    return usable != 0 ? usable : NextUsableWebPort(1024);
}

void SetWebPortDrawForTesting(uint16_t port) {
    g_forcedDraw = port;
}
