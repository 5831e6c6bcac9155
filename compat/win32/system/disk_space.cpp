// Drives and free space: the mount table stands in for Windows' drive letters, statvfs
// for the volume queries.
#include <errno.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "native_path.h"
#include "win32/fileapi.h"
#include "win32/system_calls.h"
#include "win32/utf16.h"

namespace {

struct Mount {
    std::string point;  // with a trailing "/"
    std::string type;
};

// /proc/self/mounts writes blanks, tabs, newlines and backslashes of a mount point as
// three-digit octal escapes ("\040").
std::string DecodeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

UINT DriveTypeOf(const std::string& type) {
    static const char* const kDisk[] = {
        "ext2",    "ext3", "ext4",  "xfs",  "btrfs", "zfs",     "f2fs",    "jfs",    "reiserfs",
        "overlay", "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "hfsplus", "nilfs2", "bcachefs"};
    static const char* const kRemote[] = {"nfs", "nfs4", "cifs",      "smb3",      "smbfs",
                                          "9p",  "ceph", "glusterfs", "fuse.sshfs"};
    static const char* const kMemory[] = {"tmpfs", "ramfs"};
    static const char* const kOptical[] = {"iso9660", "udf"};
    auto in = [&type](const auto& list) {
        return std::any_of(std::begin(list), std::end(list),
                           [&type](const char* name) { return type == name; });
    };
    if (in(kDisk)) {
        return DRIVE_FIXED;
    }
    if (in(kRemote)) {
        return DRIVE_REMOTE;
    }
    if (in(kMemory)) {
        return DRIVE_RAMDISK;
    }
    if (in(kOptical)) {
        return DRIVE_CDROM;
    }
    return DRIVE_UNKNOWN;
}

// Kernel file systems that hold no user files: never drives.
bool IsPseudoFileSystem(const std::string& type) {
    static const char* const kPseudo[] = {
        "proc",       "sysfs",      "devtmpfs",  "devpts",  "cgroup",      "cgroup2",
        "mqueue",     "securityfs", "debugfs",   "tracefs", "pstore",      "bpf",
        "configfs",   "fusectl",    "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs",
        "rpc_pipefs", "nsfs",       "selinuxfs", "squashfs"};
    return std::any_of(std::begin(kPseudo), std::end(kPseudo),
                       [&type](const char* name) { return type == name; });
}

// The mount table in mount order, one entry per mount point (the last mount over a point
// is the one visible there). False with the last error set when it cannot be read.
bool ReadMounts(std::vector<Mount>& mounts) {
    mounts.clear();
    std::ifstream file(win32::CurrentSystemCalls().mountsPath);
    if (!file) {
        win32::SetLastErrorFromErrno(errno != 0 ? errno : ENOENT);
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string point;
        std::string type;
        if (!(fields >> device >> point >> type)) {
            continue;
        }
        point = DecodeMountField(point);
        if (point.empty() || point.back() != '/') {
            point.push_back('/');
        }
        auto same = std::find_if(mounts.begin(), mounts.end(),
                                 [&point](const Mount& m) { return m.point == point; });
        if (same != mounts.end()) {
            mounts.erase(same);
        }
        mounts.push_back({point, type});
    }
    return true;
}

bool StatFileSystem(LPCWSTR path, struct statvfs& st) {
    std::string native;
    if (!win32::ToNativePath(path, native)) {
        return false;
    }
    if (win32::CurrentSystemCalls().statFileSystem(native.c_str(), &st) != 0) {
        win32::SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

DWORD CapToDword(unsigned long long value) {
    return value > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<DWORD>(value);
}

}  // namespace

DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer) {
    std::vector<Mount> mounts;
    if (!ReadMounts(mounts)) {
        return 0;
    }
    std::sort(mounts.begin(), mounts.end(),
              [](const Mount& a, const Mount& b) { return a.point < b.point; });
    std::wstring list;
    for (const Mount& mount : mounts) {
        std::wstring root;
        if (IsPseudoFileSystem(mount.type) || !win32::Utf8ToUtf16(mount.point, root)) {
            continue;
        }
        list += root;
        list.push_back(L'\0');
    }
    const auto needed = static_cast<DWORD>(list.size() + 1);
    if (buffer == nullptr || bufferLength < needed) {
        return needed;
    }
    std::copy(list.begin(), list.end(), buffer);
    buffer[list.size()] = L'\0';
    return static_cast<DWORD>(list.size());
}

UINT GetDriveTypeW(LPCWSTR rootPath) {
    std::string root;
    if (!win32::ToNativePath(rootPath, root)) {
        return DRIVE_NO_ROOT_DIR;
    }
    if (root.back() != '/') {
        root.push_back('/');
    }
    std::vector<Mount> mounts;
    if (!ReadMounts(mounts)) {
        return DRIVE_UNKNOWN;
    }
    for (const Mount& mount : mounts) {
        if (mount.point == root && !IsPseudoFileSystem(mount.type)) {
            return DriveTypeOf(mount.type);
        }
    }
    return DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes) {
    struct statvfs st;
    if (!StatFileSystem(directory, st)) {
        return FALSE;
    }
    const ULONGLONG unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    if (freeBytesAvailableToCaller != nullptr) {
        freeBytesAvailableToCaller->QuadPart = static_cast<ULONGLONG>(st.f_bavail) * unit;
    }
    if (totalBytes != nullptr) {
        totalBytes->QuadPart = static_cast<ULONGLONG>(st.f_blocks) * unit;
    }
    if (totalFreeBytes != nullptr) {
        totalFreeBytes->QuadPart = static_cast<ULONGLONG>(st.f_bfree) * unit;
    }
    return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters) {
    struct statvfs st;
    if (!StatFileSystem(rootPath, st)) {
        return FALSE;
    }
    const ULONGLONG unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    const bool whole = unit >= 512 && unit % 512 == 0;
    if (sectorsPerCluster != nullptr) {
        *sectorsPerCluster = whole ? static_cast<DWORD>(unit / 512) : 1;
    }
    if (bytesPerSector != nullptr) {
        *bytesPerSector = whole ? 512 : static_cast<DWORD>(unit);
    }
    if (numberOfFreeClusters != nullptr) {
        *numberOfFreeClusters = CapToDword(st.f_bfree);
    }
    if (totalNumberOfClusters != nullptr) {
        *totalNumberOfClusters = CapToDword(st.f_blocks);
    }
    return TRUE;
}
