// Descriptors that libraries open without close-on-exec (libcurl's wake-up pipes, the web
// engine's random device and memory files) would reach every program the process starts
// without a close of its own in between, as the web engine starts its helper processes. No
// descriptor of ours is meant to be inherited: children get their standard streams only. Any
// thread. Header-only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace descriptors {

// Every descriptor above 2 of the process that lacks close-on-exec gets it. Idempotent; one
// look at /proc/self/fd. The folder is opened with open(2) and then fdopendir(3), not
// opendir(3), so that the descriptor is one ThreadSanitizer sees made (it does not see
// opendir's own).
inline void MarkAllCloseOnExec() {
    const int own = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return;
    }
    DIR* folder = ::fdopendir(own);
    if (folder == nullptr) {
        ::close(own);
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = ::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) {
            continue;
        }
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
    ::closedir(folder);
}

}  // namespace descriptors
