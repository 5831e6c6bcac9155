// The player's CQVBufferFile: its own C runtime stream behind a fixed 64 KiB
// buffer. Written bytes go out when the buffer is full, on fflush, fseek and
// fclose; reads are served from 64 KiB reads. Every operation but fclose on a
// closed file logs the assertion "m_fp".
#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "qvbase/logwrapper.h"
#include "qvbase/qvfile.h"

namespace {
std::string DiskPath(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}
}  // namespace

// The player's buffer file has no 5-second rule: nothing reads a clock.
void CQVBufferFile::SetClockForTesting(ClockForTesting) {}

CQVBufferFile::CQVBufferFile() = default;

CQVBufferFile::~CQVBufferFile() {
    fclose();
}

int32_t CQVBufferFile::AddReference() {
    return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference();
}

int32_t CQVBufferFile::ReleaseReference() {
    return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
}

QvResult CQVBufferFile::fopen(const std::string& name, const std::string& mode) {
    if (m_fp != nullptr) {
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "!m_fp");
        return QV_ERROR_WRONG_STATUS;
    }
    m_fp = std::fopen(DiskPath(name).c_str(), (mode + "e").c_str());
    if (m_fp == nullptr) {
        return QV_ERROR_FILE_OPEN;
    }
    m_bReadMode = mode.find('r') != std::string::npos;
    m_strFileName = name;
    m_nReadPos = 0;
    m_nFill = 0;
    return QV_OK;
}

bool CQVBufferFile::WriteOut() {
    const size_t taken = std::fwrite(m_buffer, 1, static_cast<size_t>(m_nFill), m_fp);
    if (static_cast<int64_t>(taken) < m_nFill) {
        // Disk full or similar: keep what the file did not take, report it.
        const int64_t kept = m_nFill - static_cast<int64_t>(taken);
        std::memmove(m_buffer, m_buffer + taken, static_cast<size_t>(kept));
        m_nFill = kept;
        return false;
    }
    m_nFill = 0;
    return true;
}

QvResult CQVBufferFile::fclose() {
    QvResult result = QV_OK;
    if (m_fp != nullptr) {
        if (!m_bReadMode && m_nFill > 0 && !WriteOut()) {
            result = QV_ERROR_FAILURE;
        }
        std::fclose(m_fp);
        m_fp = nullptr;
        m_nReadPos = 0;
        m_nFill = 0;
    }
    return result;
}

QvResult CQVBufferFile::fseek(int64_t offset, int origin) {
    if (m_fp == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "m_fp");
        return QV_ERROR_WRONG_STATUS;
    }
    if (m_nFill > 0) {
        if (fflush() != QV_OK) {
            return QV_ERROR_FAILURE;
        }
        // The stream stands past the bytes read ahead but not yet handed
        // out; a seek from the current position counts from the caller's.
        if (m_bReadMode && origin == 1) {
            offset -= m_nFill - m_nReadPos;
        }
    }
    m_nReadPos = 0;
    m_nFill = 0;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    if (::fseeko(m_fp, static_cast<off_t>(offset), whence) != 0) {
        const int error = errno;
        QV_LOG(QV_LOG_INFO, "CQVBufferFile::fseek, offset=" << static_cast<long long>(offset)
                                                            << ", errrason=" << strerror(error)
                                                            << this);
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

QvResult CQVBufferFile::fflush() {
    if (m_fp == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "m_fp");
        return QV_ERROR_WRONG_STATUS;
    }
    QvResult result = QV_OK;
    if (!m_bReadMode && m_nFill > 0 && !WriteOut()) {
        result = QV_ERROR_FAILURE;
    }
    std::fflush(m_fp);
    return result;
}

int64_t CQVBufferFile::fputs(const std::string& text) {
    return fwrite(text.data(), static_cast<uint32_t>(text.size()));
}

int64_t CQVBufferFile::fwrite(const void* data, uint32_t length) {
    if (m_fp == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "m_fp");
        return -1;
    }
    if (data == nullptr && length > 0) {
        return -1;
    }
    if (m_bReadMode) {
        return static_cast<int64_t>(std::fwrite(data, 1, length, m_fp));
    }
    const char* from = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < length) {
        const int64_t room = m_nBufferSize - m_nFill;
        if (room > 0) {
            const uint32_t step = static_cast<uint32_t>(std::min<int64_t>(room, length - done));
            std::memcpy(m_buffer + m_nFill, from + done, step);
            m_nFill += step;
            done += step;
        }
        if (m_nFill >= m_nBufferSize && !WriteOut()) {
            return -1;
        }
    }
    return length;
}

int64_t CQVBufferFile::fread(void* buffer, uint32_t length) {
    if (m_fp == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "m_fp");
        return -1;
    }
    if (buffer == nullptr && length > 0) {
        return -1;
    }
    if (!m_bReadMode) {
        return static_cast<int64_t>(std::fread(buffer, 1, length, m_fp));
    }
    // Refills until the request is met or the file ends: one call can take a
    // whole file of any size.
    char* to = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        if (m_nReadPos >= m_nFill) {
            m_nReadPos = 0;
            m_nFill = static_cast<int64_t>(
                std::fread(m_buffer, 1, static_cast<size_t>(m_nBufferSize), m_fp));
            if (m_nFill == 0) {
                break;
            }
        }
        const uint32_t step =
            static_cast<uint32_t>(std::min<int64_t>(m_nFill - m_nReadPos, length - done));
        std::memcpy(to + done, m_buffer + m_nReadPos, step);
        m_nReadPos += step;
        done += step;
    }
    return done;
}

int64_t CQVBufferFile::ftell() {
    if (m_fp == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "m_fp");
        return -1;
    }
    const int64_t position = static_cast<int64_t>(::ftello(m_fp));
    if (position < 0) {
        return -1;
    }
    return m_bReadMode ? position - (m_nFill - m_nReadPos) : position + m_nFill;
}

int CQVBufferFile::feof() {
    if (m_fp == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "m_fp");
        return 1;
    }
    if (std::feof(m_fp) == 0) {
        return 0;
    }
    return m_bReadMode && m_nReadPos < m_nFill ? 0 : 1;
}

QvResult CQVBufferFile::freserved(int32_t, int32_t) {
    if (m_fp == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "m_fp");
        return QV_ERROR_INVALID_ARG;
    }
    return QV_OK;
}

const std::string& CQVBufferFile::GetFileName() const {
    return m_strFileName;
}

// The player's buffer is fixed at 64 KiB: m_nBufferSize keeps its initial value.
void CQVBufferFile::SetBufferSize(uint32_t) {}
