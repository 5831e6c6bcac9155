// The adapter (MAC) address and the critical-section lock.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base_util.h"
#include "win32/network_adapter.h"

namespace {

bool IsUsableAddress(const NetworkAdapterInfo& adapter) {
    return adapter.type != IF_TYPE_SOFTWARE_LOOPBACK && adapter.address.size() == 6 &&
           std::any_of(adapter.address.begin(), adapter.address.end(),
                       [](BYTE b) { return b != 0; });
}

}  // namespace

bool GetMacAddress(std::string& address) {
    std::vector<NetworkAdapterInfo> adapters;
    if (GetNetworkAdapters(adapters) == ERROR_SUCCESS) {
        // (1) a physical Ethernet adapter, as a network card's own address identifies the
        // machine best; (2) any other adapter with an address (bridges, virtual ones).
        auto chosen = std::find_if(adapters.begin(), adapters.end(), [](const auto& adapter) {
            return IsUsableAddress(adapter) && adapter.physical &&
                   adapter.type == IF_TYPE_ETHERNET_CSMACD;  // (1)
        });
        if (chosen == adapters.end()) {
            chosen = std::find_if(adapters.begin(), adapters.end(), IsUsableAddress);  // (2)
        }
        if (chosen != adapters.end()) {
            const std::vector<BYTE>& a = chosen->address;
            char text[18];
            std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2],
                          a[3], a[4], a[5]);
            address = text;
            return true;
        }
    }
    address = "unknowuser00";
    return false;
}

CriticalSectionLock::CriticalSectionLock() {
    // Cannot fail on Linux short of a broken system; then stop rather than run unlocked.
    if (!InitializeCriticalSectionAndSpinCount(&m_section, 2000)) {
        std::abort();
    }
}

CriticalSectionLock::~CriticalSectionLock() {
    DeleteCriticalSection(&m_section);
}

void CriticalSectionLock::Lock() {
    EnterCriticalSection(&m_section);
}

void CriticalSectionLock::Unlock() {
    LeaveCriticalSection(&m_section);
}
