// Files written only as files this process made (see private_file.h).
#include "pathsearch/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pathsearch {
namespace {

// `what`, and the system's error when there is one.
void Say(std::string* why, const std::string& what, int error = 0) {
    if (why != nullptr) {
        *why = error != 0 ? what + " (" + ::strerror(error) + ")" : what;
    }
}

bool WriteWhole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            if (wrote == 0) {
                errno = EIO;
            }
            return false;
        }
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

// `path` opened with `flags` when it is a regular file of this user's own with one name, and
// with no access for group or others when `privateOnly`.
int OpenOwn(const std::string& path, int flags, bool privateOnly, std::string* why) {
    // O_NONBLOCK: a FIFO under the name does not hold the open until a peer comes.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT) {
            Say(why, path + " exists and could not be opened without following a link", error);
        }
        errno = error;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (privateOnly && (info.st_mode & 077) != 0) || info.st_nlink != 1) {
        ::close(fd);
        Say(why, path + " exists and is not a " + (privateOnly ? "private " : "") +
                     "file of this user's own with one name");
        errno = EPERM;
        return -1;
    }
    // Reads and writes of the regular file block as usual once the flag is off.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

bool ReplaceFileWhole(const std::string& path, std::string_view text, std::string* why) {
    const std::string part = path + ".part";
    // A name left there (by an earlier run, or planted) goes as a name: unlink never follows a
    // link. Where it cannot go (another user's in a sticky folder, a folder) the open below
    // finds it and fails.
    ::unlink(part.c_str());
    const int fd =
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        Say(why, part + " could not be made new", error);
        return false;
    }
    const bool written = WriteWhole(fd, text);
    int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        error = written ? errno : error;
        Say(why, part + " could not be written", error);
        ::unlink(part.c_str());
        return false;
    }
    if (::rename(part.c_str(), path.c_str()) != 0) {
        error = errno;
        Say(why, path + " could not be replaced", error);
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

int OpenPrivateFileToAppend(const std::string& path, std::string* why) {
    const int fd =
        ::open(path.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    if (const int error = errno; error != EEXIST) {
        Say(why, path + " could not be made", error);
        return -1;
    }
    const int own = OpenOwnPrivateFile(path, O_WRONLY | O_APPEND, why);
    if (own < 0 && errno == ENOENT) {
        Say(why, path + " went away while it was opened", ENOENT);
    }
    return own;
}

int OpenOwnPrivateFile(const std::string& path, int flags, std::string* why) {
    return OpenOwn(path, flags, true, why);
}

int OpenOwnFile(const std::string& path, int flags, std::string* why) {
    return OpenOwn(path, flags, false, why);
}

}  // namespace pathsearch
