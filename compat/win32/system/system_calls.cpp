// The real system calls behind compat_win32_system, and the table tests may replace.
#include "win32/system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace win32 {
namespace {

int RenameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // Some file systems (older NFS, FUSE) do not know RENAME_NOREPLACE: look first. The
    // gap between the look and the rename is accepted there.
    struct stat st;
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

constexpr SystemCalls kDefaultCalls = {
    [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
    [](const char* path) { return ::rmdir(path); },
    [](const char* path) { return ::unlink(path); },
    &RenameNoReplace,
    [](const char* path, struct stat* st) { return ::stat(path, st); },
    [](const char* path, struct statvfs* st) { return ::statvfs(path, st); },
    [](clockid_t clock, struct timespec* ts) { return ::clock_gettime(clock, ts); },
    "/proc/self/exe",
    "/proc/self/mounts",
    "/sys/class/net",
};

SystemCalls g_calls = kDefaultCalls;

}  // namespace

const SystemCalls& DefaultSystemCalls() {
    return kDefaultCalls;
}

const SystemCalls& CurrentSystemCalls() {
    return g_calls;
}

SystemCalls SetSystemCallsForTesting(const SystemCalls& calls) {
    SystemCalls previous = g_calls;
    g_calls = calls;
    return previous;
}

}  // namespace win32
