// What the player's heap holds, for the tests and benchmarks that watch it over many hand-overs:
// the bytes of live allocations as the allocator in use counts them (the C library's, or the
// sanitizer's in test builds, whose freed blocks wait in a quarantine that the process's
// resident size would count). Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace player {

// The bytes allocated and not yet freed.
size_t HeapInUseBytes();
// Appends "<hand-overs> <HeapInUseBytes()>\n" to `file`, made private to the user when new; an
// existing one only when it is a private file of the user's own, never through a link
// (pathsearch::OpenPrivateFileToAppend). A file that cannot be had so is skipped, said once on
// standard error. Nothing when `file` is empty.
void AppendHeapReport(const std::string& file, unsigned handOvers);

}  // namespace player
