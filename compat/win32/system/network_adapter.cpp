// Network adapters from the adapter folders of /sys/class/net.
#include "win32/network_adapter.h"

#include <dirent.h>
#include <errno.h>
#include <net/if_arp.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include "win32/hex_digit.h"
#include "win32/system_calls.h"

namespace {

bool ReadFirstLine(const std::string& path, std::string& line) {
    std::ifstream file(path);
    return static_cast<bool>(file) && static_cast<bool>(std::getline(file, line));
}

// "02:fc:00:00:00:01" → bytes; false for any other shape.
bool ParseHardwareAddress(const std::string& text, std::vector<BYTE>& address) {
    address.clear();
    if (text.empty()) {
        return true;
    }
    for (size_t i = 0;; i += 3) {
        if (i + 2 > text.size()) {
            return false;
        }
        const int high = win32::HexDigitValue(text[i]);
        const int low = win32::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        address.push_back(static_cast<BYTE>(high * 16 + low));
        if (i + 2 == text.size()) {
            return true;
        }
        if (text[i + 2] != ':') {
            return false;
        }
    }
}

DWORD InterfaceTypeOf(unsigned long arpType) {
    switch (arpType) {
        case ARPHRD_ETHER:
            return IF_TYPE_ETHERNET_CSMACD;
        case ARPHRD_LOOPBACK:
            return IF_TYPE_SOFTWARE_LOOPBACK;
        default:
            return IF_TYPE_OTHER;
    }
}

}  // namespace

DWORD GetNetworkAdapters(std::vector<NetworkAdapterInfo>& adapters) {
    adapters.clear();
    const std::string root = win32::CurrentSystemCalls().netClassPath;
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) {
        const DWORD error = win32::ErrorFromErrno(errno);
        SetLastError(error);
        return error;
    }
    while (const dirent* ent = ::readdir(dir)) {
        const std::string name = ent->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string folder = root + "/" + name;
        std::string index;
        std::string type;
        std::string address;
        NetworkAdapterInfo info;
        if (!ReadFirstLine(folder + "/ifindex", index) || !ReadFirstLine(folder + "/type", type)) {
            continue;
        }
        // An adapter without a hardware address (a tunnel) has an empty or missing file.
        ReadFirstLine(folder + "/address", address);
        try {
            info.index = static_cast<DWORD>(std::stoul(index));
            info.type = InterfaceTypeOf(std::stoul(type));
        } catch (const std::exception&) {
            continue;
        }
        if (!ParseHardwareAddress(address, info.address)) {
            continue;
        }
        struct stat st;
        info.physical = ::stat((folder + "/device").c_str(), &st) == 0;
        info.name = name;
        adapters.push_back(std::move(info));
    }
    ::closedir(dir);
    std::sort(
        adapters.begin(), adapters.end(),
        [](const NetworkAdapterInfo& a, const NetworkAdapterInfo& b) { return a.index < b.index; });
    SetLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}
