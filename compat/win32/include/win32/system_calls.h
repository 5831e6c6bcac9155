// The system calls and system file locations under compat_win32_system, as one replaceable
// table, so that tests can make a call fail (EXDEV, EACCES), fix the clock, or point a
// system folder at a temporary one. Read from any thread; replace it only while no other
// thread uses the layer (tests, before they start threads). Holds plain pointers only.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

namespace win32 {

struct SystemCalls {
    int (*makeDir)(const char* path, mode_t mode);
    int (*removeDir)(const char* path);
    int (*unlinkFile)(const char* path);
    // rename() that fails with EEXIST instead of replacing an existing target.
    int (*renameNoReplace)(const char* from, const char* to);
    int (*statPath)(const char* path, struct stat* st);
    int (*statFileSystem)(const char* path, struct statvfs* st);
    int (*clockGetTime)(clockid_t clock, struct timespec* ts);
    const char* selfExePath;   // symbolic link to the running program: "/proc/self/exe"
    const char* mountsPath;    // mount table: "/proc/self/mounts"
    const char* netClassPath;  // one folder per network adapter: "/sys/class/net"
};

// The table of the real system.
const SystemCalls& DefaultSystemCalls();

// The table in use.
const SystemCalls& CurrentSystemCalls();

// Replaces the table in use for the whole process and returns the one it replaced.
SystemCalls SetSystemCallsForTesting(const SystemCalls& calls);

// Replaces the table for one scope.
class ScopedSystemCallsForTesting {
public:
    explicit ScopedSystemCallsForTesting(const SystemCalls& calls)
        : m_previous(SetSystemCallsForTesting(calls)) {}
    ~ScopedSystemCallsForTesting() { SetSystemCallsForTesting(m_previous); }
    ScopedSystemCallsForTesting(const ScopedSystemCallsForTesting&) = delete;
    ScopedSystemCallsForTesting& operator=(const ScopedSystemCallsForTesting&) = delete;

private:
    SystemCalls m_previous;
};

}  // namespace win32
