// The process-wide table of cache folders in use: one download object per folder. Each entry
// names the object that entered it, so only that object takes it out again (a refused second
// object cannot free the first one's folder). Internal to qvsdk; any thread.
#pragma once

#include <string>

namespace qvsdk {

// True when `path` was free (now held by `owner`) or is already held by `owner`.
// `operation` prefixes the lock's log line.
bool EnterCacheFolder(const std::string& path, const void* owner, const char* operation);
// Takes the entry out when `owner` holds it; true when it did.
bool LeaveCacheFolder(const std::string& path, const void* owner, const char* operation);
// Whether anyone holds `path` (tests).
bool IsCacheFolderHeld(const std::string& path);

}  // namespace qvsdk
