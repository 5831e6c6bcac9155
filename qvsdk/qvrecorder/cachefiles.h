// Internal to qvrecorder. The small file operations of a record download's cache folder: making
// it, telling a file's size, and the copy of the index it keeps. Any thread; nothing kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvrecorder {

// Makes the folder and those above it (0700); whether it is a folder then.
bool MakeFolders(const std::string& path);
// The size of the regular file at `path`; -1 when there is none.
int64_t FileSize(const std::string& path);
// The file's first bytes, up to about `most` (never through a link); empty when unreadable.
std::string ReadSmallFile(const std::string& path, size_t most);
// Writes `text` as the whole of the file at `path` (made 0600, never through a link).
bool WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace qvrecorder
