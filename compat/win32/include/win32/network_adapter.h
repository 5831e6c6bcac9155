// The machine's network adapters with their hardware addresses, read from the adapter
// folders of /sys/class/net: what the IP Helper's adapter lists give on Windows. Any
// thread; stateless.
#pragma once

#include <string>
#include <vector>

#include "win32/last_error.h"
#include "win32/types.h"

// Interface types, as the IP Helper numbers them.
inline constexpr DWORD IF_TYPE_OTHER = 1;
inline constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;

struct NetworkAdapterInfo {
    std::string name;    // "eth0"
    DWORD index = 0;     // interface index
    DWORD type = IF_TYPE_OTHER;
    bool physical = false;  // backed by a device (not a bridge, tunnel or other virtual one)
    std::vector<BYTE> address;  // hardware address; empty when the adapter has none
};

// Every adapter, in order of interface index. ERROR_SUCCESS, or the error of reading the
// adapters' folder (an adapter whose files cannot be read is left out).
DWORD GetNetworkAdapters(std::vector<NetworkAdapterInfo>& adapters);
