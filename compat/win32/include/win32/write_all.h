// Writing a whole buffer to a file descriptor: the one loop of both programs' file, pipe and
// socket writers. Any thread, and async-signal-safe (it calls only write(2) or send(2) and
// touches only errno): the crash report is written with it from a signal handler, so it must
// stay so. Owns nothing, borrows the descriptor; header only, so that layers without the
// system library (the download kit's base) use it too.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace win32 {

// The call that hands bytes to a descriptor: write(2), or a test's stand-in.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);

namespace write_all_internal {

// Calls `call(data, size)` until every byte has gone; again after EINTR and after a short
// write. 0, or the errno of the call that failed (EIO for a call that wrote nothing and
// reported no error), which is also left in errno.
template <class Call>
int Loop(const void* data, size_t size, Call call) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = call(bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return errno;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace write_all_internal

// Writes all `size` bytes at `data` to `fd` (a file or a pipe). 0, or the errno of the write
// that failed, also left in errno; a failed write may have left part of the bytes written.
inline int WriteAll(int fd, const void* data, size_t size, WriteCall write = &::write) {
    return write_all_internal::Loop(
        data, size, [fd, write](const char* bytes, size_t left) { return write(fd, bytes, left); });
}
inline int WriteAll(int fd, std::string_view data, WriteCall write = &::write) {
    return WriteAll(fd, data.data(), data.size(), write);
}

// The same on a connected socket with send(2) and `flags`. MSG_NOSIGNAL makes a peer that has
// gone an EPIPE for the caller instead of a SIGPIPE that ends the program.
inline int SendAll(int fd, const void* data, size_t size, int flags) {
    return write_all_internal::Loop(data, size, [fd, flags](const char* bytes, size_t left) {
        return ::send(fd, bytes, left, flags);
    });
}
inline int SendAll(int fd, std::string_view data, int flags) {
    return SendAll(fd, data.data(), data.size(), flags);
}

}  // namespace win32
