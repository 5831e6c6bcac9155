// Drives and their free space from the mount table and statvfs.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <iterator>
#include <string>

#include "win32/testing/temp_dir.h"
#include "win32/fileapi.h"
#include "win32/system_calls.h"

namespace {

// A mount table with pseudo file systems, an escaped blank, and a second mount over the
// same point (the later one is the one in force).
const char kMounts[] =
    "proc /proc proc rw,relatime 0 0\n"
    "/dev/vda / ext4 rw,relatime 0 0\n"
    "tmpfs /dev/shm tmpfs rw 0 0\n"
    "/dev/vdb /data\\040disk xfs rw 0 0\n"
    "server:/x /mnt/nfs nfs4 rw 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
    "/dev/sr0 /media/cd iso9660 ro 0 0\n"
    "/dev/vdc /data\\040disk ext4 rw 0 0\n";

// Each test gets a private mount table: SetUp writes kMounts into a temporary file and points a
// copy of the default system-call table at it. A test puts m_calls in force only while a
// ScopedSystemCallsForTesting object is alive, so later changes to m_calls matter only if they are
// made before that object is created.
class DiskSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ofstream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before any test reads it.
        std::ofstream(m_dir.Path("mounts")) << kMounts;
        m_mountsPath = m_dir.Path("mounts");
        m_calls = win32::DefaultSystemCalls();
        // mountsPath keeps a raw pointer into m_mountsPath. The string is a member so that it
        // outlives every use of m_calls.
        m_calls.mountsPath = m_mountsPath.c_str();
    }

    win32::test::TempDir m_dir;
    std::string m_mountsPath;
    win32::SystemCalls m_calls{};
};

// Ignores the path and reports 100 blocks of 4096 bytes, with 20 free and 10 available. The free
// and available counts differ so a test can tell which statvfs field each output comes from.
int FakeStatvfs(const char*, struct statvfs* st) {
    *st = {};
    st->f_bsize = 4096;
    st->f_frsize = 4096;
    st->f_blocks = 100;
    st->f_bfree = 20;
    st->f_bavail = 10;
    return 0;
}

// Gives 2^33 blocks, more than a DWORD holds. Plain truncation would give a total cluster count of
// 0, so the test can tell truncation from clamping.
int HugeStatvfs(const char* path, struct statvfs* st) {
    FakeStatvfs(path, st);
    st->f_blocks = 1ULL << 33;
    return 0;
}

}  // namespace

TEST_F(DiskSpaceTest, DrivesAreTheMountPointsOfRealFileSystems) {
    win32::ScopedSystemCallsForTesting fake(m_calls);
    wchar_t buffer[256];
    const DWORD length = GetLogicalDriveStringsW(256, buffer);
    // Expected list: every kMounts entry except proc and cgroup2, with "\040" turned into a blank,
    // each entry ending in a slash and its own NUL, in sorted order. /data disk is listed once
    // although it is mounted twice. The size minus one drops the literal's implicit final NUL.
    static const wchar_t kList[] = L"/\0/data disk/\0/dev/shm/\0/media/cd/\0/mnt/nfs/\0";
    const std::wstring expected(kList, std::size(kList) - 1);
    // The returned length counts each entry's NUL but not the extra NUL that ends the list; that
    // one is checked next.
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(std::wstring(buffer, length), expected);
    EXPECT_EQ(buffer[length], L'\0');

    // Too small: the length needed, final NUL included, and nothing written.
    wchar_t small[4] = {L'k', L'k', L'k', L'k'};
    // When the buffer is too small, the call returns the full size including the list's final NUL
    // (here one more than on success) and writes nothing.
    EXPECT_EQ(GetLogicalDriveStringsW(4, small), expected.size() + 1);
    EXPECT_EQ(small[0], L'k');
}

TEST_F(DiskSpaceTest, DriveTypeFollowsTheFileSystemMountedThere) {
    win32::ScopedSystemCallsForTesting fake(m_calls);
    EXPECT_EQ(GetDriveTypeW(L"/"), DRIVE_FIXED);
    // A backslash is taken as the root separator.
    EXPECT_EQ(GetDriveTypeW(L"\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(L"/data disk"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(L"/dev/shm/"), DRIVE_RAMDISK);
    EXPECT_EQ(GetDriveTypeW(L"/mnt/nfs/"), DRIVE_REMOTE);
    EXPECT_EQ(GetDriveTypeW(L"/media/cd/"), DRIVE_CDROM);
    // /proc is mounted, but as a pseudo file system it gets the same answer as the unmounted
    // /home.
    EXPECT_EQ(GetDriveTypeW(L"/proc/"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeW(L"/home/"), DRIVE_NO_ROOT_DIR);
}

TEST_F(DiskSpaceTest, FreeSpaceComesFromStatvfs) {
    m_calls.statFileSystem = &FakeStatvfs;
    win32::ScopedSystemCallsForTesting fake(m_calls);
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    ULARGE_INTEGER free;
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"/data", &available, &total, &free));
    // Available bytes are f_bavail times the block size, 10 × 4096 = 40960. Free bytes use f_bfree
    // (20) instead.
    EXPECT_EQ(available.QuadPart, 10u * 4096);
    EXPECT_EQ(total.QuadPart, 100u * 4096);
    EXPECT_EQ(free.QuadPart, 20u * 4096);
    // Any output pointer may be null.
    EXPECT_TRUE(GetDiskFreeSpaceExW(L"/data", nullptr, nullptr, &free));

    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(L"/", &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                  &totalClusters));
    // One 4096-byte block is reported as 8 sectors of 512 bytes. Cluster counts are block counts,
    // and the free count comes from f_bfree.
    EXPECT_EQ(sectorsPerCluster, 8u);
    EXPECT_EQ(bytesPerSector, 512u);
    EXPECT_EQ(freeClusters, 20u);
    EXPECT_EQ(totalClusters, 100u);

    m_calls.statFileSystem = &HugeStatvfs;
    win32::ScopedSystemCallsForTesting huge(m_calls);
    // The 2^33 total is clamped to the largest DWORD.
    ASSERT_TRUE(GetDiskFreeSpaceW(L"/", nullptr, nullptr, nullptr, &totalClusters));
    EXPECT_EQ(totalClusters, 0xFFFFFFFFu);
}

// No fake table here: this test reads the machine's real mount table and statvfs.
TEST(DiskSpaceRealTest, TheRootIsADriveWithSpace) {
    wchar_t buffer[4096];
    const DWORD length = GetLogicalDriveStringsW(4096, buffer);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 4096u);
    // std::wstring(buffer) stops at the first NUL, so only the first entry is compared.
    EXPECT_EQ(std::wstring(buffer), L"/");  // sorted: "/" comes first

    ULARGE_INTEGER total;
    ULARGE_INTEGER free;
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"/tmp", nullptr, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(free.QuadPart, total.QuadPart);

    // A path that does not exist fails, and its ENOENT is reported as ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(GetDiskFreeSpaceExW(L"/no/such/folder", nullptr, &total, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
