// Internal to qvrecorder. The system calls by which an unfinished package reaches the disk and is
// read back (its syncs, and the reads that check it), as one table that a test may wrap to
// record them and pass them through, or replace to hold or fail them.
// Any thread; the table is swapped only while no download runs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qvrecorder {

struct PackageCalls {
    int (*fdatasync)(int fd) = nullptr;
    ssize_t (*pread)(int fd, void* out, size_t length, off_t offset) = nullptr;
};

// The system's own calls (fdatasync, pread).
PackageCalls SystemPackageCalls();

// Syncs the descriptor's data to the disk (EINTR retried). 0, or -1 with errno.
int SyncPackageData(int fd);
// Reads exactly `length` bytes at `offset` (EINTR and short reads retried). False at the file's
// end or on a failed read.
bool ReadPackage(int fd, void* out, size_t length, uint64_t offset);

// Tests: puts `calls` in place (an entry left null keeps the system's) and returns the table
// that was in place.
PackageCalls SwapPackageCallsForTesting(const PackageCalls& calls);

}  // namespace qvrecorder
