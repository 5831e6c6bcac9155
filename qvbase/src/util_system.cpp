// CUtilAPI: the helpers that ask the system (machine description, local
// address, disks, folder removal, per-thread COM counts, firewall).
#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "processpath.h"
#include "qvbase/logwrapper.h"
#include "qvbase/referencecontrol.h"
#include "qvbase/util.h"

namespace {

std::string ProcessorBrand() {
#if defined(__x86_64__) || defined(__i386__)
    // GCC's <cpuid.h> returns unsigned, clang's int.
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr)) < 0x80000004u) {
        return {};
    }
    char brand[49] = {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf) {
        unsigned int regs[4] = {};
        if (__get_cpuid(0x80000002 + leaf, &regs[0], &regs[1], &regs[2], &regs[3]) == 0) {
            return {};
        }
        std::memcpy(brand + leaf * 16, regs, sizeof regs);
    }
    return std::string(brand);  // up to the first zero byte
#else
    return {};
#endif
}

// ---- COM thread list ----
// Nothing here has COM; the list still counts each thread's unmatched
// CoInitialize calls so that paired callers behave and log as elsewhere.

struct ComThreadEntry {
    pid_t threadId;
    uint16_t count;  // CoInitialize calls not yet matched
};

CMutexWrapper g_comLock;                   // guards g_comThreads
std::vector<ComThreadEntry> g_comThreads;  // guarded by g_comLock

unsigned int CurrentThreadId() {
    return static_cast<unsigned int>(gettid());
}

ComThreadEntry* FindComEntry(pid_t threadId) {
    for (ComThreadEntry& entry : g_comThreads) {
        if (entry.threadId == threadId) {
            return &entry;
        }
    }
    return nullptr;
}

// ---- Disks ----

std::mutex g_diskLock;     // guards g_chosenDisk
std::string g_chosenDisk;  // empty until a disk was chosen

// Only filesystems on a block device count as a fixed disk: this leaves out
// memory, kernel and network filesystems and overlay mounts.
bool IsBlockDeviceMount(const mntent& entry) {
    struct stat st;
    return entry.mnt_fsname != nullptr && entry.mnt_fsname[0] == '/' &&
           stat(entry.mnt_fsname, &st) == 0 && S_ISBLK(st.st_mode);
}

bool ReadFlag(const std::string& file) {
    std::ifstream in(file);
    char c = 0;
    return in.get(c) && c == '1';
}

// ---- Folder removal ----

// Empties the folder open as `fd` (taken over and closed here). Entries are
// reached relative to their folder and links are never followed, so a link
// is removed as a link and what it points at is never touched.
void RemoveEntries(int fd, const std::string& base) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        const std::string full = base + "/" + name;
        struct stat st;
        const bool isFolder =
            fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        if (isFolder) {
            const int childFd =
                openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0) {
                continue;  // cannot be listed: left alone
            }
            RemoveEntries(childFd, full);
            if (unlinkat(dirFd, name, AT_REMOVEDIR) != 0) {
                QV_LOG(QV_LOG_INFO, "ERROR=" << errno);
            }
        } else if (unlinkat(dirFd, name, 0) != 0) {
            const int error = errno;
            QV_LOG(QV_LOG_INFO, "CLocalRecorder::RemoveAllFiles, can't remove the file="
                                    << full.c_str() << ", reason=" << std::strerror(error));
        }
    }
    closedir(dir);
}

}  // namespace

void CUtilAPI::GetMachineInfo(CStringWrapper& processorName, CStringWrapper& systemName,
                              uint32_t& totalMemoryMiB, uint32_t& freeMemoryMiB) {
    processorName = CStringWrapper(ProcessorBrand());

    utsname names;
    if (uname(&names) == 0) {
        systemName = CStringWrapper(std::string(names.sysname) + " " + names.release);
    } else {
        systemName.clear();
    }

    struct sysinfo info;
    if (sysinfo(&info) == 0) {
        const uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
        totalMemoryMiB = static_cast<uint32_t>((static_cast<uint64_t>(info.totalram) * unit) >> 20);
        freeMemoryMiB = static_cast<uint32_t>((static_cast<uint64_t>(info.freeram) * unit) >> 20);
    } else {
        totalMemoryMiB = 0;
        freeMemoryMiB = 0;
    }
}

uint32_t CUtilAPI::GetLocalIP() {
    char host[257] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &answer) != 0 || answer == nullptr) {
        return 0;
    }
    uint32_t address = 0;
    if (answer->ai_addr != nullptr && answer->ai_family == AF_INET) {
        address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr;
    }
    freeaddrinfo(answer);
    return address;
}

const char* CUtilAPI::GetMaxFreeSpaceDisk() {
    std::lock_guard<std::mutex> guard(g_diskLock);
    if (!g_chosenDisk.empty()) {
        return g_chosenDisk.c_str();
    }
    FILE* mounts = setmntent("/proc/self/mounts", "r");
    if (mounts == nullptr) {
        return nullptr;
    }
    std::string best;
    uint64_t bestFree = 0;
    mntent entry;
    char text[4096];
    while (getmntent_r(mounts, &entry, text, sizeof text) != nullptr) {
        if (!IsBlockDeviceMount(entry)) {
            continue;
        }
        std::string root = entry.mnt_dir;
        if (root.empty() || root.back() != '/') {
            root += '/';
        }
        if (IsUSBDisk(root.c_str()) || !CanAccess(root.c_str())) {
            continue;
        }
        struct statvfs fs;
        if (statvfs(root.c_str(), &fs) != 0) {
            continue;
        }
        const uint64_t freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        // Strictly more: on a tie the earlier mount stays.
        if (best.empty() || freeBytes > bestFree) {
            best = root;
            bestFree = freeBytes;
        }
    }
    endmntent(mounts);
    if (best.empty()) {
        return nullptr;
    }
    g_chosenDisk = best;
    return g_chosenDisk.c_str();
}

int CUtilAPI::IsUSBDisk(const char* root) {
    struct stat st;
    if (root == nullptr || stat(root, &st) != 0 || major(st.st_dev) == 0) {
        return 0;
    }
    const std::string link = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                             std::to_string(minor(st.st_dev));
    char resolved[PATH_MAX];
    if (realpath(link.c_str(), resolved) == nullptr) {
        return 0;
    }
    const std::string device(resolved);
    if (device.find("/usb") != std::string::npos) {
        return 1;
    }
    // A partition has no flag of its own; its disk, one folder up, has.
    const std::string ownFlag = device + "/removable";
    const std::string flag =
        access(ownFlag.c_str(), F_OK) == 0 ? ownFlag : qvbase::FolderPart(device) + "/removable";
    return ReadFlag(flag) ? 1 : 0;
}

int CUtilAPI::CanAccess(const char* root) {
    if (root == nullptr) {
        return 0;
    }
    const std::string probe = std::string(root) + "qzncasttmp";
    if (mkdir(probe.c_str(), 0700) == 0) {
        rmdir(probe.c_str());
        return 1;
    }
    return errno == EEXIST ? 1 : 0;
}

QvResult CUtilAPI::RemoveAllFiles(const CStringWrapper& path, int removeFolder) {
    if (path.length() == 0) {
        QvAssertFailed("util.cpp", 1024, "strPath.length() > 0");
        return QV_ERROR_INVALID_ARG;
    }
    std::string folder = qvbase::ToDiskPath(path.str());
    // Without its final separator, so that O_NOFOLLOW sees a link as a link.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return QV_OK;  // cannot be listed: left alone
    }
    RemoveEntries(fd, folder == "/" ? std::string() : folder);
    if (removeFolder != 0 && rmdir(folder.c_str()) != 0) {
        QV_LOG(QV_LOG_INFO, "ERROR=" << errno);
    }
    return QV_OK;
}

QvResult CUtilAPI::CoInitialize() {
    const unsigned int threadId = CurrentThreadId();
    QV_LOG(QV_LOG_INFO, "CoInitialize begin, threadid=" << threadId);
    CMutexGuardT<CMutexWrapper> guard(g_comLock);
    if (ComThreadEntry* entry = FindComEntry(static_cast<pid_t>(threadId))) {
        ++entry->count;
        return QV_OK;
    }
    // The thread's initialisation cannot fail here: there is nothing to start.
    g_comThreads.push_back({static_cast<pid_t>(threadId), 1});
    QV_LOG(QV_LOG_INFO, "CoInitialize, threadid=" << threadId);
    return QV_OK;
}

void CUtilAPI::CoUninitialize() {
    const unsigned int threadId = CurrentThreadId();
    QV_LOG(QV_LOG_INFO, "CoUninitialize begin, threadid=" << threadId);
    CMutexGuardT<CMutexWrapper> guard(g_comLock);
    ComThreadEntry* entry = FindComEntry(static_cast<pid_t>(threadId));
    if (entry == nullptr) {
        return;
    }
    if (--entry->count == 0) {
        g_comThreads.erase(g_comThreads.begin() + (entry - g_comThreads.data()));
        QV_LOG(QV_LOG_INFO, "CoUninitialize, threadid=" << threadId);
    }
}

uint32_t CUtilAPI::CoInitializeCountForTesting() {
    CMutexGuardT<CMutexWrapper> guard(g_comLock);
    const ComThreadEntry* entry = FindComEntry(gettid());
    return entry == nullptr ? 0 : entry->count;
}

void CUtilAPI::EnableApplication(const wchar_t* path, const wchar_t* name) {
    // The argument checks come first: with no firewall to start they would
    // otherwise never be reached, and a caller's mistake deserves its own code.
    FW_ERROR_CODE error = FW_NOERROR;
    if (path == nullptr || name == nullptr) {
        error = FW_ERR_NULL_ARGUMENT;
    } else if (*path == L'\0' || *name == L'\0') {
        error = FW_ERR_EMPTY_ARGUMENT;
    }
    if (error != FW_NOERROR) {
        QV_LOG(QV_LOG_INFO,
               "CUtilAPI::EnableApplication, can't add appliaction to  the firewall, nErr="
                   << static_cast<int>(error));
        return;
    }
    // No system firewall keeps a list of authorised programs here.
    QV_LOG(QV_LOG_INFO, "CUtilAPI::EnableApplication, can't init the firewall, nErr="
                            << static_cast<int>(FW_ERR_NOT_STARTED));
}
