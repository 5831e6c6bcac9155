/*
 * Opens the files of a download's cache folder only as the user's own files through pathsearch,
 * and frees a name that anything else holds so a new file can be made there. OpenOwn is the shared
 * path for the openers: a failed open other than a missing name is logged, the name goes to
 * SetAside and -1 comes back. This lets OpenOwnFileToWrite go on to create the file itself.
 * ReadOwnFile reads through the same path, and ReplaceOwnFile leaves the writing to
 * pathsearch::ReplaceFileWhole.
 */
#include "ownfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pathsearch/private_file.h"
#include "qvbase/logwrapper.h"

namespace qvrecorder {
namespace {

// Opens `path` with `flags` as a file of the user's own (a private one when `privateOnly`);
// what else has the name is set aside.
int OpenOwn(const std::string& path, int flags, bool privateOnly = true) {
    std::string why;
    const int fd = privateOnly ? pathsearch::OpenOwnPrivateFile(path, flags, &why)
                               : pathsearch::OpenOwnFile(path, flags, &why);
    // ENOENT in errno means nothing has the name, so there is nothing to set aside and -1 is
    // returned as it is; any other failure frees the name for a later create.
    if (fd >= 0 || errno == ENOENT) {
        return fd;
    }
    QV_LOG(QV_LOG_INFO, "OwnFile, set aside: " << why.c_str());
    SetAside(path);
    return -1;
}

}  // namespace

int OpenOwnFileToRead(const std::string& path) {
    return OpenOwn(path, O_RDONLY);
}

int OpenOwnFileToWrite(const std::string& path) {
    const int fd = OpenOwn(path, O_RDWR);
    if (fd >= 0) {
        return fd;
    }
    // Reached both when the name was free and after SetAside; O_EXCL with O_NOFOLLOW makes this
    // fail if something took the name again in between, rather than open it, and 0600 keeps the
    // new file to the user.
    const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) {
        QV_LOG(QV_LOG_WARN, "OwnFile, can't make file=" << path.c_str() << ", errno=" << errno);
    }
    return made;
}

int ReopenOwnFile(const std::string& path) {
    return OpenOwn(path, O_RDWR, false);
}

std::string ReadOwnFile(const std::string& path, size_t most) {
    std::string text;
    const int fd = OpenOwnFileToRead(path);
    if (fd < 0) {
        return text;
    }
    char buffer[8192];
    ssize_t got;
    // Ends at end of file (read returns 0) or once `most` bytes are held; EINTR retries, and any
    // other error keeps what was read so far.
    while (text.size() < most && (got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

bool ReplaceOwnFile(const std::string& path, const std::string& text) {
    std::string why;
    if (!pathsearch::ReplaceFileWhole(path, text, &why)) {
        QV_LOG(QV_LOG_WARN, "OwnFile, can't write: " << why.c_str());
        return false;
    }
    return true;
}

bool SetAside(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // A name already missing counts as free; any other lstat failure leaves it taken.
        return errno == ENOENT;
    }
    if (!S_ISDIR(info.st_mode)) {
        // lstat does not follow a link, so a link is judged as itself and unlink removes only that
        // name.
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    // A folder keeps what it holds: it only moves out of the way, under a name made new.
    std::string aside = path + "-aside-XXXXXX";
    if (::mkdtemp(aside.data()) == nullptr) {
        QV_LOG(QV_LOG_WARN,
               "OwnFile, can't set aside folder=" << path.c_str() << ", errno=" << errno);
        return false;
    }
    const size_t slash = path.rfind('/');
    // The folder keeps its last name inside the new one: "/d/cache" moves to
    // "/d/cache-aside-XXXXXX/cache" with the X's filled in; a path with no slash uses the whole
    // path.
    const std::string moved = aside + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (::rename(path.c_str(), moved.c_str()) != 0) {
        QV_LOG(QV_LOG_WARN,
               "OwnFile, can't set aside folder=" << path.c_str() << ", errno=" << errno);
        ::rmdir(aside.c_str());
        return false;
    }
    QV_LOG(QV_LOG_INFO, "OwnFile, folder=" << path.c_str() << " moved to " << moved.c_str());
    return true;
}

}  // namespace qvrecorder
