// Moving a finished download into place (see down_move.h).
#include "down_move.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/client_log.h"

namespace oxla_download {

namespace fs = std::filesystem;

namespace {

// Syncs the folder that holds `path`, so that a rename into it is on the disk; a failure is
// logged only.
void SyncFolderOf(const std::string& path, SyncFunction syncFile) {
    const std::string folder = fs::path(path).parent_path().string();
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncFile(fd) != 0) {
        const int error = errno;
        LOG_ERROR << "sync failed for folder:[" << folder << "] errno:[" << error << "] "
                  << std::strerror(error);
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

// Whether the file at `path` is synced to the disk.
bool SyncFile(const std::string& path, SyncFunction syncFile) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool synced = fd >= 0 && syncFile(fd) == 0;
    if (fd >= 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return synced;
}

// Copies `from` into a new file beside `to`, syncs it, then renames that onto `to` and syncs the
// folder: `to` is replaced by a whole copy or not at all (an existing file there, or a folder,
// stays as it was). 0 or the errno of the failed step, logged.
int CopyOnto(const std::string& from, const std::string& to, SyncFunction syncFile) {
    std::string part = to + ".XXXXXX";
    const int fd = ::mkostemp(part.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        LOG_ERROR << "mkstemp failed for:[" << part << "] errno:[" << error << "] "
                  << std::strerror(error);
        return error;
    }
    ::close(fd);
    std::error_code error;
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, error);
    if (error) {
        LOG_ERROR << "copy failed from:[" << from << "] to:[" << part << "] errno:["
                  << error.value() << "] " << error.message();
    } else if (!SyncFile(part, syncFile)) {
        error.assign(errno, std::generic_category());
        LOG_ERROR << "sync failed for:[" << part << "] errno:[" << error.value() << "] "
                  << error.message();
    } else if (std::rename(part.c_str(), to.c_str()) != 0) {
        error.assign(errno, std::generic_category());
        LOG_ERROR << "rename failed from:[" << part << "] to:[" << to << "] errno:["
                  << error.value() << "] " << error.message();
    }
    if (error) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return error.value() != 0 ? error.value() : EIO;
    }
    SyncFolderOf(to, syncFile);
    return 0;
}

}  // namespace

int MoveFileReplacing(const std::string& from, const std::string& to, RenameFunction renameFile,
                      SyncFunction syncFile) {
    if (renameFile(from.c_str(), to.c_str()) == 0) {
        SyncFolderOf(to, syncFile);
        return 0;
    }
    const int renameError = errno;
    if (renameError != EXDEV) {
        LOG_ERROR << "rename failed from:[" << from << "] to:[" << to << "] errno:[" << renameError
                  << "] " << std::strerror(renameError);
        return renameError;
    }
    // Another file system: a rename cannot cross it, a copy can.
    if (const int copyError = CopyOnto(from, to, syncFile); copyError != 0) {
        return copyError;
    }
    std::error_code error;
    fs::remove(from, error);
    if (error) {
        // The move did not happen: the source stays the only copy, as on every other failure.
        LOG_ERROR << "remove failed for:[" << from << "] errno:[" << error.value() << "] "
                  << error.message();
        std::error_code ignored;
        fs::remove(to, ignored);
        return error.value() != 0 ? error.value() : EIO;
    }
    return 0;
}

}  // namespace oxla_download
