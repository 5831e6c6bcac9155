// The network adapters in index order with their addresses, from a folder tests fill.
#include "win32/network_adapter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "win32/testing/temp_dir.h"
#include "win32/system_calls.h"

namespace {

void AddAdapter(const win32::test::TempDir& dir, const std::string& name, const std::string& index,
                const std::string& type, const std::string& address, bool physical) {
    const std::string folder = dir.Path(name);
    ::mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/ifindex") << index << "\n";
    std::ofstream(folder + "/type") << type << "\n";
    std::ofstream(folder + "/address") << address << "\n";
    if (physical) {
        ::mkdir((folder + "/device").c_str(), 0755);
    }
}

}  // namespace

TEST(NetworkAdapterTest, AdaptersComeInIndexOrderWithTheirAddresses) {
    win32::test::TempDir dir;
    AddAdapter(dir, "lo", "1", "772", "00:00:00:00:00:00", false);
    AddAdapter(dir, "eth1", "3", "1", "02:FC:00:0a:00:01", true);
    AddAdapter(dir, "br0", "2", "1", "ba:ff:0b:ea:42:47", false);
    AddAdapter(dir, "tun0", "4", "65534", "", false);
    AddAdapter(dir, "broken", "x", "1", "aa:bb:cc:dd:ee:ff", true);
    AddAdapter(dir, "odd", "5", "1", "aa-bb-cc-dd-ee-ff", true);
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    const std::string root = dir.Path();
    calls.netClassPath = root.c_str();
    win32::ScopedSystemCallsForTesting fake(calls);

    std::vector<NetworkAdapterInfo> adapters;
    ASSERT_EQ(GetNetworkAdapters(adapters), ERROR_SUCCESS);
    ASSERT_EQ(adapters.size(), 4u);
    EXPECT_EQ(adapters[0].name, "lo");
    EXPECT_EQ(adapters[0].type, IF_TYPE_SOFTWARE_LOOPBACK);
    EXPECT_EQ(adapters[0].address, std::vector<BYTE>(6, 0));
    EXPECT_EQ(adapters[1].name, "br0");
    EXPECT_FALSE(adapters[1].physical);
    EXPECT_EQ(adapters[2].name, "eth1");
    EXPECT_EQ(adapters[2].index, 3u);
    EXPECT_EQ(adapters[2].type, IF_TYPE_ETHERNET_CSMACD);
    EXPECT_TRUE(adapters[2].physical);
    EXPECT_EQ(adapters[2].address, (std::vector<BYTE>{0x02, 0xFC, 0x00, 0x0A, 0x00, 0x01}));
    EXPECT_EQ(adapters[3].name, "tun0");
    EXPECT_EQ(adapters[3].type, IF_TYPE_OTHER);
    EXPECT_TRUE(adapters[3].address.empty());
}

TEST(NetworkAdapterTest, AMissingAdapterFolderIsAnError) {
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    calls.netClassPath = "/nonexistent/net";
    win32::ScopedSystemCallsForTesting fake(calls);
    std::vector<NetworkAdapterInfo> adapters(1);
    EXPECT_EQ(GetNetworkAdapters(adapters), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(adapters.empty());
}
