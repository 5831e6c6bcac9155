// Files and folders: create, remove, attributes, delete, move, path tests.
#include "win32/fileapi.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "native_path.h"
#include "win32/system_calls.h"

namespace {

// Copies a regular file for a move across file systems: contents, permission bits,
// access and modification times. The target must not exist yet (O_EXCL); a partial
// target is removed. Returns 0 or an errno value.
int CopyFileForMove(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    struct stat st;
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                err = errno;
                break;
            }
            done += put;
        }
        if (err != 0) {
            break;
        }
    }
    if (err == 0) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);  // best effort, as the times are not the file's content
    }
    if (::close(out) != 0 && err == 0) {
        err = errno;  // a delayed write error (NFS, full disk) shows only here
    }
    ::close(in);
    if (err != 0) {
        ::unlink(to.c_str());
    }
    return err;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES /*attributes*/) {
    std::string native;
    if (!win32::ToNativePath(path, native)) {
        return FALSE;
    }
    if (win32::CurrentSystemCalls().makeDir(native.c_str(), 0777) != 0) {
        // mkdir's ENOENT always means a missing parent folder.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win32::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    std::string native;
    if (!win32::ToNativePath(path, native)) {
        return FALSE;
    }
    if (win32::CurrentSystemCalls().removeDir(native.c_str()) != 0) {
        win32::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    std::string native;
    if (!win32::ToNativePath(path, native)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st;
    if (win32::CurrentSystemCalls().statPath(native.c_str(), &st) != 0) {
        win32::SetLastErrorFromErrno(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if ((st.st_mode & S_IWUSR) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

BOOL DeleteFileW(LPCWSTR path) {
    std::string native;
    if (!win32::ToNativePath(path, native)) {
        return FALSE;
    }
    if (win32::CurrentSystemCalls().unlinkFile(native.c_str()) != 0) {
        win32::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileW(LPCWSTR existingPath, LPCWSTR newPath) {
    std::string from;
    std::string to;
    if (!win32::ToNativePath(existingPath, from) || !win32::ToNativePath(newPath, to)) {
        return FALSE;
    }
    const win32::SystemCalls& calls = win32::CurrentSystemCalls();
    if (calls.renameNoReplace(from.c_str(), to.c_str()) == 0) {
        return TRUE;
    }
    if (errno != EXDEV) {
        win32::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    // Another file system: a file is copied and its source deleted; Windows moves no
    // folder across volumes either.
    struct stat st;
    if (calls.statPath(from.c_str(), &st) != 0) {
        win32::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    if (const int err = CopyFileForMove(from, to); err != 0) {
        win32::SetLastErrorFromErrno(err);
        return FALSE;
    }
    if (calls.unlinkFile(from.c_str()) != 0) {
        // Keep one copy only: undo the copy rather than leave the file twice.
        const int err = errno;
        ::unlink(to.c_str());
        win32::SetLastErrorFromErrno(err);
        return FALSE;
    }
    return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

BOOL PathIsDirectoryW(LPCWSTR path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return FALSE;
    }
    return static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY);
}
