// Internal to qvrecorder. The system calls by which a package reaches the disk and is read back
// (the syncs its counts wait for, the reads that check it, and the calls that put a finished one
// in place and clear its cache folder), as one table that a test may wrap to record them and
// pass them through, or replace to hold or fail them.
// Any thread; the table is swapped only while no download runs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qvrecorder {

struct PackageCalls {
    // The unfinished package's syncs and reads.
    int (*fdatasync)(int fd) = nullptr;
    ssize_t (*pread)(int fd, void* out, size_t length, off_t offset) = nullptr;
    // The finish (packagefinish.h): the whole package's sync (fdatasync), the output folder's
    // (fsync), the rename into place, and the removal of what the cache folder kept.
    int (*finishDatasync)(int fd) = nullptr;
    int (*finishFsync)(int fd) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
    int (*unlink)(const char* path) = nullptr;
};

// The system's own calls.
PackageCalls SystemPackageCalls();

// Syncs the descriptor's data to the disk (EINTR retried). 0, or -1 with errno.
int SyncPackageData(int fd);
// Reads exactly `length` bytes at `offset` (EINTR and short reads retried). False at the file's
// end or on a failed read.
bool ReadPackage(int fd, void* out, size_t length, uint64_t offset);

// The finish's calls in place now, every entry set.
PackageCalls FinishCalls();

// Tests: puts `calls` in place (an entry left null keeps the system's) and returns the table
// that was in place.
PackageCalls SwapPackageCallsForTesting(const PackageCalls& calls);

}  // namespace qvrecorder
