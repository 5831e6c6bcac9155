#include <errno.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "qvbase/logwrapper.h"
#include "qvbase/qvfile.h"

namespace {
// A write that comes more than this long after the last write-out sends the
// buffer out, so sparse writes do not wait in memory indefinitely.
constexpr int64_t kWriteOutAfterSeconds = 5;

CQVBufferFile::ClockForTesting g_clock = nullptr;

int64_t Now() {
    return g_clock != nullptr ? g_clock() : static_cast<int64_t>(std::time(nullptr));
}
}  // namespace

void CQVBufferFile::SetClockForTesting(ClockForTesting clock) {
    g_clock = clock;
}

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
    if (m_file != nullptr) {
        QvAssertFailed("qvbufferfile.cpp", 21, "m_file.Get() == NULL");
        return QV_ERROR_WRONG_STATUS;
    }
    m_file = new (std::nothrow) CQVFileSimple;
    if (m_file == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    m_file->AddReference();
    // A failed open keeps m_file: the next fopen is refused until fclose.
    const QvResult result = m_file->fopen(name, mode);
    if (result != QV_OK) {
        return result;
    }
    m_bReadMode = mode.find('r') != std::string::npos;
    m_strFileName = name;
    m_nReadPos = 0;
    m_nFill = 0;
    m_nLastWriteOut = Now();
    return QV_OK;
}

bool CQVBufferFile::WriteOut() {
    const int64_t taken = m_file->fwrite(m_buffer, static_cast<uint32_t>(m_nFill));
    if (taken < m_nFill) {
        // Disk full or similar: keep what the file did not take, report it.
        const int64_t kept = m_nFill - std::max<int64_t>(taken, 0);
        std::memmove(m_buffer, m_buffer + (m_nFill - kept), static_cast<size_t>(kept));
        m_nFill = kept;
        return false;
    }
    m_nFill = 0;
    m_nLastWriteOut = Now();
    return true;
}

QvResult CQVBufferFile::fclose() {
    QvResult result = QV_OK;
    if (m_file != nullptr) {
        if (!m_bReadMode && m_nFill > 0 && !WriteOut()) {
            result = QV_ERROR_FAILURE;
        }
        m_file->fclose();
        m_file->ReleaseReference();
        m_file = nullptr;
        m_nReadPos = 0;
        m_nFill = 0;
    }
    return result;
}

QvResult CQVBufferFile::fseek(int64_t offset, int origin) {
    if (m_file == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", 57, "m_file");
        return QV_ERROR_WRONG_STATUS;
    }
    if (m_nFill > 0) {
        if (fflush() != QV_OK) {
            return QV_ERROR_FAILURE;
        }
        // The inner file stands past the bytes read ahead but not yet handed
        // out; a seek from the current position counts from the caller's.
        if (m_bReadMode && origin == 1) {
            offset -= m_nFill - m_nReadPos;
        }
    }
    const QvResult result = m_file->fseek(offset, origin);
    m_nReadPos = 0;
    m_nFill = 0;
    if (result != QV_OK) {
        const int error = errno;
        QV_LOG(QV_LOG_INFO, "offset=" << static_cast<long long>(offset)
                                      << ", errrason=" << strerror(error) << this);
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

QvResult CQVBufferFile::fflush() {
    if (m_file == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", 75, "m_file");
        return QV_ERROR_WRONG_STATUS;
    }
    QvResult result = QV_OK;
    if (!m_bReadMode && m_nFill > 0 && !WriteOut()) {
        result = QV_ERROR_FAILURE;
    }
    m_file->fflush();
    return result;
}

int64_t CQVBufferFile::fputs(const std::string& text) {
    return fwrite(text.data(), static_cast<uint32_t>(text.size()));
}

int64_t CQVBufferFile::fwrite(const void* data, uint32_t length) {
    if (m_file == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", 96, "m_file");
        return -1;
    }
    if (m_bReadMode) {
        return m_file->fwrite(data, length);
    }
    if (data == nullptr && length > 0) {
        return -1;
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
    if (m_nFill > 0 && Now() - m_nLastWriteOut > kWriteOutAfterSeconds && !WriteOut()) {
        return -1;
    }
    return length;
}

int64_t CQVBufferFile::fread(void* buffer, uint32_t length) {
    if (m_file == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", 142, "m_file");
        return -1;
    }
    if (!m_bReadMode) {
        return m_file->fread(buffer, length);
    }
    if (buffer == nullptr && length > 0) {
        return -1;
    }
    char* to = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        if (m_nReadPos >= m_nFill) {
            if (m_file->feof()) {
                return done;
            }
            const int64_t got = m_file->fread(m_buffer, static_cast<uint32_t>(m_nBufferSize));
            m_nReadPos = 0;
            m_nFill = std::max<int64_t>(got, 0);
            if (m_nFill == 0) {
                return done;
            }
        }
        const uint32_t step =
            static_cast<uint32_t>(std::min<int64_t>(m_nFill - m_nReadPos, length - done));
        std::memcpy(to + done, m_buffer + m_nReadPos, step);
        m_nReadPos += step;
        done += step;
    }
    return length;
}

int64_t CQVBufferFile::ftell() {
    if (m_file == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", 182, "m_file");
        return -1;
    }
    const int64_t position = m_file->ftell();
    if (position < 0) {
        return -1;
    }
    return m_bReadMode ? position - (m_nFill - m_nReadPos) : position + m_nFill;
}

int CQVBufferFile::feof() {
    if (m_file == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", 192, "m_file");
        return 1;
    }
    if (!m_file->feof()) {
        return 0;
    }
    if (m_bReadMode && m_nReadPos < m_nFill) {
        return 0;
    }
    return 1;
}

QvResult CQVBufferFile::freserved(int32_t a, int32_t b) {
    if (m_file == nullptr) {
        QvAssertFailed("qvbufferfile.cpp", 206, "m_file");
        return QV_ERROR_INVALID_ARG;
    }
    return m_file->freserved(a, b);
}

const std::string& CQVBufferFile::GetFileName() const {
    return m_strFileName;
}

void CQVBufferFile::SetBufferSize(uint32_t size) {
    const int64_t wanted = static_cast<int32_t>(size);
    m_nBufferSize = std::clamp(wanted, kMinBufferSize, kMaxBufferSize);
}
