#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "grcontainer.h"
#include "privatedir.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvbase/util.h"
#include "localrecorder.h"

namespace {

std::mutex g_tempLock;  // guards g_tempPath and g_tempChosen
std::string g_tempPath;
bool g_tempChosen = false;
std::vector<std::string> g_tempRoots;  // empty: the default roots; guarded by g_tempLock

std::string SystemTempFolder() {
    const char* tmp = ::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

namespace {

bool g_tempMade = false;  // this process made the folder g_tempPath names; guarded by g_tempLock
int g_claimFd = -1;         // the folder ClaimTempPath holds locked; guarded by g_tempLock
std::string g_claimedPath;  // its path; guarded by g_tempLock

// The first folder of ours among the candidates in `roots`; `made` tells whether it was made
// here. In each root: "qzncasttmp", "qzncasttmp-<uid>", then a new "qzncasttmp-XXXXXX" whose name
// nobody can take first, so another user's folders in a shared root never stop the unpacking.
std::string ChooseTempFolder(const std::vector<std::string>& roots, bool& made) {
    made = false;
    for (const std::string& root : roots) {
        if (root.empty() || ::access(root.c_str(), W_OK) != 0) {
            continue;
        }
        for (const std::string& name :
             {std::string("qzncasttmp"), "qzncasttmp-" + std::to_string(::getuid())}) {
            const std::string path = Join(root, name);
            if (player::EnsurePrivateDir(path, &made)) {
                return path + "/";
            }
            QV_LOG(QV_LOG_INFO, "CLocalRecorder::GetTempPath, can't create the path="
                                    << path.c_str() << ", error reason=" << ::strerror(errno));
        }
        const std::string fresh = player::MakeTempDir(root, "qzncasttmp-");
        if (!fresh.empty()) {
            made = true;
            return fresh + "/";
        }
    }
    return std::string();
}

}  // namespace

std::string CLocalRecorder::ChooseTempPath(const std::vector<std::string>& roots) {
    bool made = false;
    return ChooseTempFolder(roots, made);
}

std::string CLocalRecorder::GetTempPath() {
    std::lock_guard<std::mutex> lock(g_tempLock);
    if (!g_tempChosen && !g_tempRoots.empty()) {
        g_tempPath = ChooseTempFolder(g_tempRoots, g_tempMade);
        g_tempChosen = !g_tempPath.empty();
    } else if (!g_tempChosen) {
        const char* disk = CUtilAPI::GetMaxFreeSpaceDisk();
        const char* home = CConfigReader::GetProcRunHome();
        g_tempPath = ChooseTempFolder({disk != nullptr ? disk : "", home != nullptr ? home : "",
                                       SystemTempFolder()},
                                      g_tempMade);
        g_tempChosen = !g_tempPath.empty();
    }
    return g_tempPath;
}

std::string CLocalRecorder::ClaimTempPath(
    const std::function<void(const std::string&)>& whenAlone) {
    const std::string temp = GetTempPath();
    if (temp.empty()) {
        return temp;
    }
    std::lock_guard<std::mutex> lock(g_tempLock);
    if (g_claimFd >= 0 && g_claimedPath == temp) {
        return temp;
    }
    if (g_claimFd >= 0) {
        ::close(g_claimFd);  // a folder chosen again: the old one is not ours to hold
        g_claimFd = -1;
    }
    // flock on the folder itself: it lives as long as the descriptor, which no child inherits.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        QV_LOG(QV_LOG_WARN, "CLocalRecorder::ClaimTempPath, can't open " << temp.c_str()
                                                                         << ", errno=" << errno);
        return temp;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (whenAlone) {
            whenAlone(temp);
        }
        // Lowered to shared: other players of the user may now use the folder beside this one.
        ::flock(fd, LOCK_SH | LOCK_NB);
    } else if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        QV_LOG(QV_LOG_WARN, "CLocalRecorder::ClaimTempPath, can't share " << temp.c_str()
                                                                          << ", errno=" << errno);
    }
    g_claimFd = fd;
    g_claimedPath = temp;
    return temp;
}

void CLocalRecorder::RemoveTempPathIfEmpty() {
    std::lock_guard<std::mutex> lock(g_tempLock);
    if (g_tempChosen && g_tempMade && ::rmdir(g_tempPath.c_str()) == 0) {
        g_tempChosen = false;  // chosen (and made) again on next use
        g_tempMade = false;
        g_tempPath.clear();
    }
}

void CLocalRecorder::SetTempRoots(std::vector<std::string> roots) {
    std::lock_guard<std::mutex> lock(g_tempLock);
    g_tempRoots = std::move(roots);
}

void CLocalRecorder::SetTempPathForTesting(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_tempLock);
    g_tempPath = path;
    g_tempChosen = !path.empty();
    g_tempMade = false;
}

QvResult CLocalRecorder::RemoveAllFiles(const std::string& folder, bool removeFolder) {
    if (folder.empty()) {
        QvAssertFailed(__FILE__, __LINE__, "strPath.length() > 0");
        return QV_ERROR_INVALID_ARG;
    }
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path = Join(folder, name);
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                RemoveAllFiles(path, true);
            } else if (::unlink(path.c_str()) != 0) {
                QV_LOG(QV_LOG_INFO, "CLocalRecorder::RemoveAllFiles, can't remove the file="
                                        << path.c_str() << ", reason=" << ::strerror(errno));
            }
        }
        ::closedir(dir);
    }
    if (removeFolder && ::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        QV_LOG(QV_LOG_INFO, "ERROR=" << errno);
    }
    return QV_OK;
}

std::string CLocalRecorder::RecordMarkerPath() {
    const char* home = CConfigReader::GetProcRunHome();
    return Join(home != nullptr ? home : ".", "reelmaker.rec");
}

QvResult CLocalRecorder::ReadRecordMarker(std::string& text) {
    FILE* file = std::fopen(RecordMarkerPath().c_str(), "re");
    if (file == nullptr) {
        return QV_ERROR_FAILURE;
    }
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) {
        return QV_ERROR_FAILURE;
    }
    text = line;
    return QV_OK;
}

QvResult CLocalRecorder::RemoveRecordFolder(const std::string& folder) {
    if (!folder.empty()) {
        RemoveAllFiles(folder, true);
    }
    ::unlink(RecordMarkerPath().c_str());
    return QV_OK;
}

QvResult CLocalRecorder::PackRecordFolder(const std::string& folder, const std::string& target) {
    if (folder.empty() || target.empty()) {
        return QV_ERROR_INVALID_ARG;
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const size_t dot = base.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
    // Beside the target, so that the rename is atomic; named with the container's extension,
    // which the writer's header takes from the file name.
    std::string temp = Join(dir, ".temp" + std::to_string(static_cast<unsigned>(::time(nullptr))) +
                                     "-XXXXXX" + ext);
    const int fd = ::mkostemps(temp.data(), static_cast<int>(ext.size()), O_CLOEXEC);
    if (fd < 0) {
        QV_LOG(QV_LOG_WARN, "CLocalRecorder::PackRecordFolder, can't create a file in "
                                << dir.c_str() << ", errno=" << errno);
        return QV_ERROR_FAILURE;
    }
    ::close(fd);
    CGRFile writer;
    QvResult rv = writer.AddFolder(temp, folder, 0, 1);
    if (rv == QV_OK && ::rename(temp.c_str(), target.c_str()) != 0) {
        QV_LOG(QV_LOG_WARN, "CLocalRecorder::PackRecordFolder, can't rename to "
                                << target.c_str() << ", errno=" << errno);
        rv = QV_ERROR_FAILURE;
    }
    if (rv != QV_OK) {
        ::unlink(temp.c_str());
    }
    QV_LOG(QV_LOG_INFO, "CLocalRecorder::PackRecordFolder, target=" << target.c_str()
                                                                    << ", rv=" << rv);
    return rv;
}
