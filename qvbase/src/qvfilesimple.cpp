#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "qvbase/logwrapper.h"
#include "qvbase/qvfile.h"

namespace {
// Paths arrive with "\" or "/"; the disk wants "/".
std::string DiskPath(const std::string& name) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
}  // namespace

CQVFileSimple::CQVFileSimple() = default;

CQVFileSimple::~CQVFileSimple() {
    fclose();
}

int32_t CQVFileSimple::AddReference() {
    return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference();
}

int32_t CQVFileSimple::ReleaseReference() {
    return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
}

QvResult CQVFileSimple::fopen(const std::string& name, const std::string& mode) {
    if (m_fd != -1) {
        QvAssertFailed("qvfilesimple.cpp", 42, "m_file == INVALID_HANDLE_VALUE");
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    m_strFileName = name;
    // Writing modes create a missing file but neither empty an existing one
    // nor move to its end: the caller seeks where it wants to write.
    const bool writing = mode.find('w') != std::string::npos || mode.find('a') != std::string::npos;
    const int flags = writing ? (O_WRONLY | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    int fd;
    do {
        fd = ::open(DiskPath(name).c_str(), flags, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        const int error = errno;
        QV_LOG(QV_LOG_WARN, "CQVFileSimple::fopen,file=" << name.c_str() << ",flag=" << mode.c_str()
                                                         << ",err=" << strerror(error));
        errno = error;
        return QV_ERROR_FILE_OPEN;
    }
    m_fd = fd;
    return QV_OK;
}

QvResult CQVFileSimple::fclose() {
    if (m_fd != -1) {
        ::close(m_fd);  // never retried on EINTR: the descriptor is gone either way
        m_fd = -1;
    }
    return QV_OK;
}

QvResult CQVFileSimple::fseek(int64_t offset, int origin) {
    if (m_fd == -1) {
        return QV_ERROR_WRONG_STATUS;
    }
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    if (::lseek(m_fd, offset, whence) == -1) {
        return QV_ERROR_FAILURE;  // errno tells why
    }
    return QV_OK;
}

QvResult CQVFileSimple::fflush() {
    if (m_fd == -1) {
        return QV_ERROR_WRONG_STATUS;
    }
    ::fsync(m_fd);
    return QV_OK;
}

int64_t CQVFileSimple::fputs(const std::string& text) {
    return fwrite(text.data(), static_cast<uint32_t>(text.size()));
}

int64_t CQVFileSimple::fwrite(const void* data, uint32_t length) {
    if (m_fd == -1) {
        return 0;
    }
    // write() may take a part (signals, file size limits, a full disk): go on
    // until everything is taken or the system refuses the rest.
    const char* from = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, from + done, length - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
        } else if (n == -1 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

int64_t CQVFileSimple::fread(void* buffer, uint32_t length) {
    if (m_fd == -1) {
        return 0;
    }
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, length);
    } while (n == -1 && errno == EINTR);
    return n > 0 ? n : 0;
}

int64_t CQVFileSimple::ftell() {
    if (m_fd == -1) {
        return -1;
    }
    return ::lseek(m_fd, 0, SEEK_CUR);
}

// The whole 64-bit position against the 64-bit size: files pass 4 GiB.
int CQVFileSimple::feof() {
    if (m_fd == -1) {
        return 1;
    }
    struct stat info;
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position == -1 || ::fstat(m_fd, &info) != 0) {
        return 1;
    }
    return position >= info.st_size ? 1 : 0;
}

QvResult CQVFileSimple::freserved(int32_t, int32_t) {
    return QV_OK;
}

const std::string& CQVFileSimple::GetFileName() const {
    return m_strFileName;
}

void CQVFileSimple::SetBufferSize(uint32_t) {}
