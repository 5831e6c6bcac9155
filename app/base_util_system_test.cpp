// The machine address the client sends, chosen among the adapters, and the reentrant lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "base_util.h"
#include "oxla_testing/temp_dir.h"
#include "win32/system_calls.h"

namespace {

// A /sys/class/net of our own in a temporary folder.
class FakeAdapters {
public:
    // Only netClassPath differs from the defaults. It points the adapter listing at the temporary
    // folder.
    FakeAdapters() {
        m_calls = win32::DefaultSystemCalls();
        m_calls.netClassPath = m_root.c_str();
    }
    // Writes ifindex, type and address files for one adapter. The physical flag is expressed only
    // by a device subfolder.
    void Add(const std::string& name, int index, int type, const std::string& address,
             bool physical) {
        const std::string folder = m_root + "/" + name;
        ::mkdir(folder.c_str(), 0755);
        std::ofstream(folder + "/ifindex") << index << "\n";
        std::ofstream(folder + "/type") << type << "\n";
        std::ofstream(folder + "/address") << address << "\n";
        if (physical) {
            ::mkdir((folder + "/device").c_str(), 0755);
        }
    }
    const win32::SystemCalls& calls() const { return m_calls; }

private:
    oxla_testing::TempDir m_dir{"oxla_app_net"};
    // m_dir is declared before m_root, so the folder exists when m_root reads its path.
    std::string m_root = m_dir.Path();
    win32::SystemCalls m_calls{};
};

constexpr int kEther = 1;
constexpr int kLoopback = 772;

}  // namespace

TEST(MacAddressTest, APhysicalEthernetAdapterComesFirst) {
    FakeAdapters net;
    net.Add("lo", 1, kLoopback, "00:00:00:00:00:00", false);
    net.Add("docker0", 2, kEther, "02:42:AC:11:00:02", false);
    // wlan0 is a physical Ethernet adapter, but its all-zero address makes it unusable. docker0
    // has an address but is not physical, and lo is loopback, so eth0 wins.
    net.Add("wlan0", 3, kEther, "00:00:00:00:00:00", true);  // no address yet
    net.Add("eth0", 4, kEther, "3C:7C:3F:0A:B1:FE", true);
    win32::ScopedSystemCallsForTesting fake(net.calls());
    std::string address;
    EXPECT_TRUE(GetMacAddress(address));
    // The chosen address comes out in lower case with hyphens.
    EXPECT_EQ(address, "3c-7c-3f-0a-b1-fe");
}

TEST(MacAddressTest, OtherwiseAnyAdapterWithAnAddressButLoopback) {
    FakeAdapters net;
    // lo is rejected for its type even though its address is non-zero.
    net.Add("lo", 1, kLoopback, "01:00:00:00:00:00", false);
    // ib0's address is longer than six bytes, so it is not usable.
    net.Add("ib0", 2, 32, "80:00:00:48:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01", true);
    net.Add("br1", 4, kEther, "ba:ff:0b:ea:42:47", false);
    net.Add("br0", 3, kEther, "02:00:00:00:00:09", false);
    win32::ScopedSystemCallsForTesting fake(net.calls());
    std::string address;
    EXPECT_TRUE(GetMacAddress(address));
    // br0, with ifindex 3, is expected although br1, with ifindex 4, was added first.
    EXPECT_EQ(address, "02-00-00-00-00-09");
}

TEST(MacAddressTest, NoAdapterGivesThePlaceholder) {
    FakeAdapters net;
    net.Add("lo", 1, kLoopback, "00:00:00:00:00:00", false);
    {
        win32::ScopedSystemCallsForTesting fake(net.calls());
        std::string address = "old";
        EXPECT_FALSE(GetMacAddress(address));
        // On failure the old content is overwritten with the placeholder.
        EXPECT_EQ(address, "unknowuser00");
    }
    win32::SystemCalls missing = win32::DefaultSystemCalls();
    // A folder that does not exist gives the placeholder as well.
    missing.netClassPath = "/nonexistent/net";
    win32::ScopedSystemCallsForTesting fake(missing);
    std::string address;
    EXPECT_FALSE(GetMacAddress(address));
    EXPECT_EQ(address, "unknowuser00");
}

TEST(MacAddressTest, TheMachineAddressHasTheClientsFormat) {
    std::string address;
    // On a real machine either outcome can occur, so each outcome is checked for its own format.
    if (GetMacAddress(address)) {
        EXPECT_TRUE(std::regex_match(address, std::regex("([0-9a-f]{2}-){5}[0-9a-f]{2}")))
            << address;
    } else {
        EXPECT_EQ(address, "unknowuser00");
    }
}

TEST(CriticalSectionLockTest, TheOwnerMayLockAgainAndOthersWait) {
    CriticalSectionLock lock;
    lock.Lock();
    lock.Lock();
    // The owner locked twice and unlocked once, so the lock is still held.
    lock.Unlock();
    // Still held once: a second thread's lock must wait until the last Unlock.
    int shared = 0;  // guarded by lock
    std::thread other([&] {
        lock.Lock();
        shared = 2;
        lock.Unlock();
    });
    // shared is set to 1 while the lock is still held. If the other thread did not wait, it could
    // write 2 first and be overwritten with 1.
    shared = 1;
    lock.Unlock();
    other.join();
    // 2 shows the other thread ran only after the last Unlock.
    EXPECT_EQ(shared, 2);
}
