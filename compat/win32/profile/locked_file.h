// Whole-file reads and crash-safe replacement of small text files (INI profiles, the
// registry store, autostart entries). Internal to compat/win32: not for app code.
// Any thread; writers of one file serialise on an flock of "<file>.lock" beside it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace compat_win32 {

// The system calls whose failure tests need to provoke. Every member must be set.
struct FileSysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*flock)(int fd, int operation);
};

// Replaces the table for the whole process; nullptr restores the real calls. Call it before
// the threads under test start.
void SetFileSysCallsForTesting(const FileSysCalls* calls);

// Reads a whole file. Returns 0, or the errno of the failure (ENOENT when it is missing).
int ReadWholeFile(const std::string& path, std::string* content);

// Writes `content` to a new file beside `path` and renames it over `path`, so that a reader
// sees the old file or the new one whole, never a part. An existing file keeps its mode.
// Returns 0 or an errno; on failure `path` is untouched and the temporary file is gone.
int ReplaceFile(const std::string& path, std::string_view content);

// Read-modify-write of `path` while holding an exclusive flock on "<path>.lock", so that
// concurrent writers (threads or processes) never lose each other's changes. `edit` gets the
// current content (empty when the file is missing) and whether the file existed; it returns
// false to leave the file as it is. Returns 0 or an errno.
using FileEdit = std::function<bool(std::string* content, bool existed)>;
int EditFileLocked(const std::string& path, const FileEdit& edit);

// mkdir -p. Returns 0 or an errno.
int MakeDirectories(const std::string& path, mode_t mode);

}  // namespace compat_win32
