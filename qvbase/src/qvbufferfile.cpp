// CQVBufferFile for both builds: the buffering is the same; what differs is
// the file behind the buffer. The kit holds an inner CQVFileSimple (over a
// file descriptor); the player's build (QVBASE_PLAYER_BUILD) holds its own C
// runtime stream, has a fixed 64 KiB buffer, no 5-second write-out, and logs
// the assertion "m_fp" for every operation but fclose on a closed file.
#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "qvbase/logwrapper.h"
#include "qvbase/qvfile.h"

namespace {
#if QVBASE_PLAYER_BUILD
constexpr bool kPlayer = true;

// Paths arrive with "\" or "/"; the disk wants "/".
std::string DiskPath(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

int64_t InnerWrite(std::FILE* fp, const void* data, uint32_t length) {
    return static_cast<int64_t>(std::fwrite(data, 1, length, fp));
}

int64_t InnerRead(std::FILE* fp, void* buffer, uint32_t length) {
    return static_cast<int64_t>(std::fread(buffer, 1, length, fp));
}

bool InnerSeek(std::FILE* fp, int64_t offset, int origin) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::fseeko(fp, static_cast<off_t>(offset), whence) == 0;
}

void InnerFlush(std::FILE* fp) {
    std::fflush(fp);
}

int64_t InnerTell(std::FILE* fp) {
    return static_cast<int64_t>(::ftello(fp));
}

bool InnerAtEnd(std::FILE* fp) {
    return std::feof(fp) != 0;
}

// The player's assertions name the stream and carry this file's own lines.
void AssertClosed(int, int line) {
    QvAssertFailed("qvbufferfile.cpp", line, "m_fp");
}
#else
constexpr bool kPlayer = false;

// A write that comes more than this long after the last write-out sends the
// buffer out, so sparse writes do not wait in memory indefinitely.
constexpr int64_t kWriteOutAfterSeconds = 5;

CQVBufferFile::ClockForTesting g_clock = nullptr;

int64_t Now() {
    return g_clock != nullptr ? g_clock() : static_cast<int64_t>(std::time(nullptr));
}

int64_t InnerWrite(CQVFileSimple* file, const void* data, uint32_t length) {
    return file->fwrite(data, length);
}

int64_t InnerRead(CQVFileSimple* file, void* buffer, uint32_t length) {
    return file->fread(buffer, length);
}

bool InnerSeek(CQVFileSimple* file, int64_t offset, int origin) {
    return file->fseek(offset, origin) == QV_OK;
}

void InnerFlush(CQVFileSimple* file) {
    file->fflush();
}

int64_t InnerTell(CQVFileSimple* file) {
    return file->ftell();
}

bool InnerAtEnd(CQVFileSimple* file) {
    return file->feof() != 0;
}

// The kit's assertion lines are fixed numbers that log readers know.
void AssertClosed(int kitLine, int) {
    QvAssertFailed("qvbufferfile.cpp", kitLine, "m_file");
}
#endif
}  // namespace

#if QVBASE_PLAYER_BUILD
// The player's buffer file has no 5-second rule: nothing reads a clock.
void CQVBufferFile::SetClockForTesting(ClockForTesting) {}
#else
void CQVBufferFile::SetClockForTesting(ClockForTesting clock) {
    g_clock = clock;
}
#endif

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

CQVBufferFile::InnerFile CQVBufferFile::Inner() const {
#if QVBASE_PLAYER_BUILD
    return m_fp;
#else
    return m_file;
#endif
}

QvResult CQVBufferFile::fopen(const std::string& name, const std::string& mode) {
#if QVBASE_PLAYER_BUILD
    if (m_fp != nullptr) {
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "!m_fp");
        return QV_ERROR_WRONG_STATUS;
    }
    // "e": the descriptor is not inherited by programs the player starts. A
    // failed open leaves the file closed.
    m_fp = std::fopen(DiskPath(name).c_str(), (mode + "e").c_str());
    if (m_fp == nullptr) {
        return QV_ERROR_FILE_OPEN;
    }
#else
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
    m_nLastWriteOut = Now();
#endif
    m_bReadMode = mode.find('r') != std::string::npos;
    m_strFileName = name;
    m_nReadPos = 0;
    m_nFill = 0;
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
#if !QVBASE_PLAYER_BUILD
    m_nLastWriteOut = Now();
#endif
    return true;
}

QvResult CQVBufferFile::fclose() {
    QvResult result = QV_OK;
    if (Inner() != nullptr) {
        if (!m_bReadMode && m_nFill > 0 && !WriteOut()) {
            result = QV_ERROR_FAILURE;
        }
#if QVBASE_PLAYER_BUILD
        std::fclose(m_fp);
        m_fp = nullptr;
#else
        m_file->fclose();
        m_file->ReleaseReference();
        m_file = nullptr;
#endif
        m_nReadPos = 0;
        m_nFill = 0;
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
    if (!moved) {
        const int error = errno;
        QV_LOG(QV_LOG_INFO, (kPlayer ? "CQVBufferFile::fseek, offset=" : "offset=")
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
    if (kPlayer && data == nullptr && length > 0) {
        return -1;
    }
    if (m_bReadMode) {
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
#if !QVBASE_PLAYER_BUILD
    // All of this call's bytes are in the buffer: a refused write-out here shows at the next
    // write-out, flush or close.
    if (m_nFill > 0 && Now() - m_nLastWriteOut > kWriteOutAfterSeconds) {
        WriteOut();
    }
#endif
    return length;
}

int64_t CQVBufferFile::fread(void* buffer, uint32_t length) {
    if (Inner() == nullptr) {
        AssertClosed(142, __LINE__);
        return -1;
    }
    if (kPlayer && buffer == nullptr && length > 0) {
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
            if (!kPlayer && InnerAtEnd(Inner())) {
                return done;
            }
            const int64_t got = InnerRead(Inner(), m_buffer, static_cast<uint32_t>(m_nBufferSize));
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
    const int64_t position = InnerTell(Inner());
    if (position < 0) {
        return -1;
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
#if QVBASE_PLAYER_BUILD
    (void)a;
    (void)b;
    return QV_OK;
#else
    return m_file->freserved(a, b);
#endif
}

const std::string& CQVBufferFile::GetFileName() const {
    return m_strFileName;
}

#if QVBASE_PLAYER_BUILD
// The player's buffer is fixed at 64 KiB: m_nBufferSize keeps its initial value.
void CQVBufferFile::SetBufferSize(uint32_t) {}
#else
void CQVBufferFile::SetBufferSize(uint32_t size) {
    const int64_t wanted = static_cast<int32_t>(size);
    m_nBufferSize = std::clamp(wanted, kMinBufferSize, kMaxBufferSize);
}
#endif
