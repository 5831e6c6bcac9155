#include "heapusage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLAYER_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLAYER_SANITIZER_ALLOCATOR 1
#endif

#ifdef PLAYER_SANITIZER_ALLOCATOR
// The sanitizer runtime's count (sanitizer/allocator_interface.h, whose header the compiler does
// not always ship).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace player {

size_t HeapInUseBytes() {
#ifdef PLAYER_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;  // in the arenas, and in blocks of their own mapping
#endif
}

void AppendHeapReport(const std::string& file, unsigned handOvers) {
    if (file.empty()) {
        return;
    }
    // Measured before anything of its own is allocated; the line is formatted on the stack.
    const size_t bytes = HeapInUseBytes();
    char line[64];
    const int size = std::snprintf(line, sizeof line, "%u %zu\n", handOvers, bytes);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    (void)!::write(fd, line, static_cast<size_t>(size));
    ::close(fd);
}

}  // namespace player
