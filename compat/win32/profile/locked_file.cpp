#include "locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "win32/write_all.h"

namespace compat_win32 {
namespace {

int RealOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

constexpr FileSysCalls kRealCalls = {&RealOpen, &::write, &::fsync, &::rename, &::flock};

std::atomic<const FileSysCalls*> g_calls{&kRealCalls};

const FileSysCalls& Sys() {
    return *g_calls.load(std::memory_order_acquire);
}

// Closes a descriptor on every path out of a function.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

void SetFileSysCallsForTesting(const FileSysCalls* calls) {
    g_calls.store(calls != nullptr ? calls : &kRealCalls, std::memory_order_release);
}

int ReadWholeFile(const std::string& path, std::string* content) {
    content->clear();
    ScopedFd fd(Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd.get() < 0) {
        return errno;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        content->append(buffer, static_cast<size_t>(n));
    }
}

int ReplaceFile(const std::string& path, std::string_view content) {
    // A name unique across threads and processes: writers of unrelated files never need the
    // lock, and a temporary file left by a crash never blocks the next write.
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    int err = 0;
    {
        ScopedFd fd(Sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            return errno;
        }
        struct stat old_stat;
        if (::stat(path.c_str(), &old_stat) == 0) {
            ::fchmod(fd.get(), old_stat.st_mode & 07777);
        }
        err = win32::WriteAll(fd.get(), content, Sys().write);
        // Without the flush a crash right after the rename could leave an empty file in
        // place of both the old and the new content.
        if (err == 0 && Sys().fsync(fd.get()) != 0) {
            err = errno;
        }
    }
    if (err == 0 && Sys().rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(temp.c_str());
    }
    return err;
}

int EditFileLocked(const std::string& path, const FileEdit& edit) {
    const std::string lock_path = path + ".lock";
    ScopedFd lock(Sys().open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (lock.get() < 0) {
        return errno;
    }
    // flock locks belong to the open file description, so two threads of this process that
    // each opened the lock file exclude each other just like two processes do.
    while (Sys().flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    std::string content;
    const int read_err = ReadWholeFile(path, &content);
    if (read_err != 0 && read_err != ENOENT) {
        return read_err;
    }
    if (!edit(&content, read_err == 0)) {
        return 0;
    }
    // The lock is released when `lock` closes, after the rename.
    return ReplaceFile(path, content);
}

int MakeDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) {
        return ENOENT;
    }
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        const size_t next = path.find('/', pos + 1);
        partial = path.substr(0, next);
        pos = next;
        if (partial.empty() || partial == "/") {
            continue;
        }
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace compat_win32
