// CQVBufferFile's buffering, the same in both builds; what differs is the file behind the buffer
// (qvbufferfile_kit.cpp for the kit, PLATFORM/base/qvbufferfile_player.cpp for the player).
#include <errno.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "qvbase/logwrapper.h"
#include "qvbase/qvfile.h"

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
    const QvResult opened = OpenInner(name, mode);
    if (opened != QV_OK) {
        return opened;
    }
    m_bReadMode = mode.find('r') != std::string::npos;
    m_bReadOnly = m_bReadMode && mode.find('+') == std::string::npos;
    m_strFileName = name;
    m_nReadPos = 0;
    m_nFill = 0;
    m_nInnerPos = m_bReadOnly ? 0 : -1;
    return QV_OK;
}

bool CQVBufferFile::WriteOut() {
    const int64_t taken = InnerWrite(Inner(), m_buffer, static_cast<uint32_t>(m_nFill));
    if (taken < m_nFill) {
        // Disk full or similar: keep what the file did not take, report it.
        const int64_t kept = m_nFill - std::max<int64_t>(taken, 0);
        std::memmove(m_buffer, m_buffer + (m_nFill - kept), static_cast<size_t>(kept));
        m_nFill = kept;
        return false;
    }
    m_nFill = 0;
    NoteWriteOut();
    return true;
}

QvResult CQVBufferFile::fclose() {
    QvResult result = QV_OK;
    if (Inner() != nullptr) {
        if (!m_bReadMode && m_nFill > 0 && !WriteOut()) {
            result = QV_ERROR_FAILURE;
        }
        CloseInner();
        m_nReadPos = 0;
        m_nFill = 0;
        m_nInnerPos = -1;
    }
    return result;
}

QvResult CQVBufferFile::fseek(int64_t offset, int origin) {
    if (Inner() == nullptr) {
        AssertClosed(57, __LINE__);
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
    const bool moved = InnerSeek(Inner(), offset, origin);
    m_nReadPos = 0;
    m_nFill = 0;
    // A place from the start is known; any other is asked for at the next ftell.
    m_nInnerPos = moved && origin == 0 && m_bReadOnly ? offset : -1;
    if (!moved) {
        const int error = errno;
        QV_LOG(QV_LOG_INFO, (kPlayerBuild ? "CQVBufferFile::fseek, offset=" : "offset=")
                                << static_cast<long long>(offset)
                                << ", errrason=" << strerror(error) << this);
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

QvResult CQVBufferFile::fflush() {
    if (Inner() == nullptr) {
        AssertClosed(75, __LINE__);
        return QV_ERROR_WRONG_STATUS;
    }
    QvResult result = QV_OK;
    if (!m_bReadMode && m_nFill > 0 && !WriteOut()) {
        result = QV_ERROR_FAILURE;
    }
    InnerFlush(Inner());
    return result;
}

int64_t CQVBufferFile::fputs(const std::string& text) {
    return fwrite(text.data(), static_cast<uint32_t>(text.size()));
}

int64_t CQVBufferFile::fwrite(const void* data, uint32_t length) {
    if (Inner() == nullptr) {
        AssertClosed(96, __LINE__);
        return -1;
    }
    // The player refuses a missing buffer before anything else; the kit
    // hands it to the inner file in read mode, which takes nothing.
    if (kPlayerBuild && data == nullptr && length > 0) {
        return -1;
    }
    if (m_bReadMode) {
        m_nInnerPos = -1;
        return InnerWrite(Inner(), data, length);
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
        // A refused write-out keeps the buffered bytes, this call's among them: they count as
        // taken, so that a caller retrying the rest never writes them twice. Only a call that
        // took nothing reports -1.
        if (m_nFill >= m_nBufferSize && !WriteOut()) {
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
    }
    WriteOutWhenStale();
    return length;
}

int64_t CQVBufferFile::fread(void* buffer, uint32_t length) {
    if (Inner() == nullptr) {
        AssertClosed(142, __LINE__);
        return -1;
    }
    if (kPlayerBuild && buffer == nullptr && length > 0) {
        return -1;
    }
    if (!m_bReadMode) {
        return InnerRead(Inner(), buffer, length);
    }
    if (buffer == nullptr && length > 0) {
        return -1;
    }
    // Refills until the request is met or the file ends: one call can take a
    // whole file of any size.
    char* to = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        if (m_nReadPos >= m_nFill) {
            // The player's stream is asked again even past its end.
            if (!kPlayerBuild && InnerAtEnd(Inner())) {
                return done;
            }
            const int64_t got = InnerRead(Inner(), m_buffer, static_cast<uint32_t>(m_nBufferSize));
            if (m_nInnerPos >= 0) {
                m_nInnerPos = got >= 0 ? m_nInnerPos + got : -1;
            }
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
    if (Inner() == nullptr) {
        AssertClosed(182, __LINE__);
        return -1;
    }
    // A file opened for reading only knows its inner file's place from the bytes it read since
    // it was opened or placed; the inner file is asked only when that is not known.
    int64_t position = m_nInnerPos;
    if (position < 0) {
        position = InnerTell(Inner());
        if (position < 0) {
            return -1;
        }
        if (m_bReadOnly) {
            m_nInnerPos = position;
        }
    }
    return m_bReadMode ? position - (m_nFill - m_nReadPos) : position + m_nFill;
}

int CQVBufferFile::feof() {
    if (Inner() == nullptr) {
        AssertClosed(192, __LINE__);
        return 1;
    }
    if (!InnerAtEnd(Inner())) {
        return 0;
    }
    return m_bReadMode && m_nReadPos < m_nFill ? 0 : 1;
}

QvResult CQVBufferFile::freserved(int32_t a, int32_t b) {
    if (Inner() == nullptr) {
        AssertClosed(206, __LINE__);
        return QV_ERROR_INVALID_ARG;
    }
    m_nInnerPos = -1;
    return ReservedInner(a, b);
}

const std::string& CQVBufferFile::GetFileName() const {
    return m_strFileName;
}
