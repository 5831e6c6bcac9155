// Internal to qvrecorder. The system calls that put a finished package in place and clear what
// its download kept (packagefinish.cpp), in a table that tests replace to record or fail them;
// by default each is the system's own call. Set while no download runs; read on any thread.
#pragma once

namespace qvrecorder {

struct FinishCalls {
    int (*datasync)(int fd) = nullptr;  // fdatasync
    int (*sync)(int fd) = nullptr;      // fsync
    int (*rename)(const char* from, const char* to) = nullptr;
    int (*unlink)(const char* path) = nullptr;
};

// Tests: the calls from now on; a null member is the system's call (FinishCalls{}: all of them).
void SetFinishCallsForTesting(const FinishCalls& calls);

}  // namespace qvrecorder
