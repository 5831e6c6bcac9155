#include "heapusage.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "pathsearch/private_file.h"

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
    // The file may lie in a folder other users can write: a file this process made, or a
    // private one of the user's own, never one behind a link (pathsearch/private_file.h). One
    // that cannot be had so is said once.
    std::string why;
    const int fd = pathsearch::OpenPrivateFileToAppend(file, &why);
    if (fd < 0) {
        static std::once_flag said;
        std::call_once(said, [&] {
            std::fprintf(stderr, "TrelixPlayer: the heap report is refused: %s\n", why.c_str());
        });
        return;
    }
    (void)!::write(fd, line, static_cast<size_t>(size));
    ::close(fd);
}

}  // namespace player
