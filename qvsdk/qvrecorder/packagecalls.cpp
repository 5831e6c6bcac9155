/*
 * Keeps the package's system calls in atomic function pointers that start as the system's own, so
 * the sync and read helpers and the finish go through whatever a test has swapped in.
 * SyncPackageData and ReadPackage load their pointer on each call. FinishCalls copies the four
 * finish entries as they stand, leaving fdatasync and pread null in the table it returns.
 */
#include "packagecalls.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qvrecorder {
namespace {

// A swap takes effect at each helper's next load; a call already running keeps the function it
// loaded.
std::atomic<int (*)(int)> g_fdatasync{&::fdatasync};
std::atomic<ssize_t (*)(int, void*, size_t, off_t)> g_pread{&::pread};
std::atomic<int (*)(int)> g_finishDatasync{&::fdatasync};
std::atomic<int (*)(int)> g_finishFsync{&::fsync};
std::atomic<int (*)(const char*, const char*)> g_rename{&::rename};
std::atomic<int (*)(const char*)> g_unlink{&::unlink};

}  // namespace

PackageCalls SystemPackageCalls() {
    PackageCalls calls;
    calls.fdatasync = &::fdatasync;
    calls.pread = &::pread;
    calls.finishDatasync = &::fdatasync;
    calls.finishFsync = &::fsync;
    calls.rename = &::rename;
    calls.unlink = &::unlink;
    return calls;
}

PackageCalls FinishCalls() {
    PackageCalls calls;
    calls.finishDatasync = g_finishDatasync.load();
    calls.finishFsync = g_finishFsync.load();
    calls.rename = g_rename.load();
    calls.unlink = g_unlink.load();
    return calls;
}

int SyncPackageData(int fd) {
    int rv;
    do {
        rv = g_fdatasync.load()(fd);
    } while (rv != 0 && errno == EINTR);
    return rv;
}

bool ReadPackage(int fd, void* out, size_t length, uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < length) {
        // A short read moves `done` on and asks again for the rest at offset + done.
        const ssize_t got = g_pread.load()(fd, bytes + done, length - done,
                                           static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the offset is past the file's end, so the loop ends with false instead of asking
        // forever.
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

PackageCalls SwapPackageCallsForTesting(const PackageCalls& calls) {
    const PackageCalls system = SystemPackageCalls();
    PackageCalls was;
    // A null entry puts the system's call in place, not the one already there; the returned table
    // has every entry set, so passing it back restores the earlier state.
    was.fdatasync = g_fdatasync.exchange(calls.fdatasync ? calls.fdatasync : system.fdatasync);
    was.pread = g_pread.exchange(calls.pread ? calls.pread : system.pread);
    was.finishDatasync = g_finishDatasync.exchange(
        calls.finishDatasync ? calls.finishDatasync : system.finishDatasync);
    was.finishFsync =
        g_finishFsync.exchange(calls.finishFsync ? calls.finishFsync : system.finishFsync);
    was.rename = g_rename.exchange(calls.rename ? calls.rename : system.rename);
    was.unlink = g_unlink.exchange(calls.unlink ? calls.unlink : system.unlink);
    return was;
}

}  // namespace qvrecorder
