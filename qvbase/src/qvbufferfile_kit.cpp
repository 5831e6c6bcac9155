// The kit's file behind CQVBufferFile: an inner CQVFileSimple over a file descriptor, a buffer
// of 1024 to 65536 bytes, and a write-out when a write comes more than 5 seconds after the last.
#include <algorithm>
#include <ctime>
#include <new>
#include <string>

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

const bool CQVBufferFile::kPlayerBuild = false;

void CQVBufferFile::SetClockForTesting(ClockForTesting clock) {
    g_clock = clock;
}

CQVBufferFile::InnerFile CQVBufferFile::Inner() const {
    return m_file.Get();
}

QvResult CQVBufferFile::OpenInner(const std::string& name, const std::string& mode) {
    if (m_file != nullptr) {
        QvAssertFailed("qvbufferfile.cpp", 21, "m_file.Get() == NULL");
        return QV_ERROR_WRONG_STATUS;
    }
    auto* created = new (std::nothrow) CQVFileSimple;
    if (created == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    m_file.Reset(created);
    // A failed open keeps m_file: the next fopen is refused until fclose.
    const QvResult result = m_file->fopen(name, mode);
    if (result != QV_OK) {
        return result;
    }
    m_nLastWriteOut = Now();
    return QV_OK;
}

void CQVBufferFile::CloseInner() {
    m_file->fclose();
    m_file.Reset();
}

QvResult CQVBufferFile::ReservedInner(int32_t a, int32_t b) {
    return m_file->freserved(a, b);
}

void CQVBufferFile::NoteWriteOut() {
    m_nLastWriteOut = Now();
}

void CQVBufferFile::WriteOutWhenStale() {
    // All of the last call's bytes are in the buffer: a refused write-out here shows at the next
    // write-out, flush or close.
    if (m_nFill > 0 && Now() - m_nLastWriteOut > kWriteOutAfterSeconds) {
        WriteOut();
    }
}

int64_t CQVBufferFile::InnerWrite(InnerFile file, const void* data, uint32_t length) {
    return file->fwrite(data, length);
}

int64_t CQVBufferFile::InnerRead(InnerFile file, void* buffer, uint32_t length) {
    return file->fread(buffer, length);
}

bool CQVBufferFile::InnerSeek(InnerFile file, int64_t offset, int origin) {
    return file->fseek(offset, origin) == QV_OK;
}

void CQVBufferFile::InnerFlush(InnerFile file) {
    file->fflush();
}

int64_t CQVBufferFile::InnerTell(InnerFile file) {
    return file->ftell();
}

bool CQVBufferFile::InnerAtEnd(InnerFile file) {
    return file->feof() != 0;
}

// The kit's assertion lines are fixed numbers that log readers know.
void CQVBufferFile::AssertClosed(int kitLine, int) {
    QvAssertFailed("qvbufferfile.cpp", kitLine, "m_file");
}

void CQVBufferFile::SetBufferSize(uint32_t size) {
    const int64_t wanted = static_cast<int32_t>(size);
    m_nBufferSize = std::clamp(wanted, kMinBufferSize, kMaxBufferSize);
}
