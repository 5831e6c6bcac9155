// Internal to qvrecorder. The small file operations of a record download's cache folder: making
// it and telling a file's size (the files it keeps are opened through ownfile.h). Any thread;
// nothing kept.
#pragma once

#include <cstdint>
#include <string>

namespace qvrecorder {

// Makes the folder and those above it (0700); whether it is a folder then.
bool MakeFolders(const std::string& path);
// The size of the regular file at `path`; -1 when there is none.
int64_t FileSize(const std::string& path);

}  // namespace qvrecorder
