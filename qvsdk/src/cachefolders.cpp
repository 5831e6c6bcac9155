#include "cachefolders.h"

#include <map>
#include <mutex>

#include "qvbase/logwrapper.h"

namespace qvsdk {
namespace {

// The table serves one process: the cache folder of a download is chosen by the program that
// runs it, so a lock shared between processes would guard nothing another process can see.
std::mutex g_mutex;  // guards g_folders
std::map<std::string, const void*> g_folders;

void LogLock(const char* operation) {
    QV_LOG(QV_LOG_WARN, operation << ",CREATE mutext,error=" << 0);
}

}  // namespace

bool EnterCacheFolder(const std::string& path, const void* owner, const char* operation) {
    LogLock(operation);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto [it, added] = g_folders.emplace(path, owner);
    return added || it->second == owner;
}

bool LeaveCacheFolder(const std::string& path, const void* owner, const char* operation) {
    LogLock(operation);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_folders.find(path);
    if (it == g_folders.end() || it->second != owner) {
        return false;
    }
    g_folders.erase(it);
    return true;
}

bool IsCacheFolderHeld(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_folders.count(path) != 0;
}

}  // namespace qvsdk
