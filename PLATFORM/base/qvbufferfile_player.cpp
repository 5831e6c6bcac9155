// The player's file behind CQVBufferFile: its own C runtime stream, a fixed 64 KiB buffer, no
// 5-second write-out, and the assertion "m_fp" for every operation but fclose on a closed file.
#include <algorithm>
#include <cstdio>
#include <string>

#include "qvbase/logwrapper.h"
#include "qvbase/qvfile.h"

namespace {

// Paths arrive with "\" or "/"; the disk wants "/".
std::string DiskPath(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

}  // namespace

const bool CQVBufferFile::kPlayerBuild = true;

// The player's buffer file has no 5-second rule: nothing reads a clock.
void CQVBufferFile::SetClockForTesting(ClockForTesting) {}

CQVBufferFile::InnerFile CQVBufferFile::Inner() const {
    return m_fp;
}

QvResult CQVBufferFile::OpenInner(const std::string& name, const std::string& mode) {
    if (m_fp != nullptr) {
        // Named as log readers know the buffered file.
        QvAssertFailed("qvbufferfile.cpp", __LINE__, "!m_fp");
        return QV_ERROR_WRONG_STATUS;
    }
    // "e": the descriptor is not inherited by programs the player starts. A
    // failed open leaves the file closed.
    m_fp = std::fopen(DiskPath(name).c_str(), (mode + "e").c_str());
    return m_fp != nullptr ? QV_OK : QV_ERROR_FILE_OPEN;
}

void CQVBufferFile::CloseInner() {
    std::fclose(m_fp);
    m_fp = nullptr;
}

QvResult CQVBufferFile::ReservedInner(int32_t, int32_t) {
    return QV_OK;
}

void CQVBufferFile::NoteWriteOut() {}

void CQVBufferFile::WriteOutWhenStale() {}

int64_t CQVBufferFile::InnerWrite(InnerFile file, const void* data, uint32_t length) {
    return static_cast<int64_t>(std::fwrite(data, 1, length, file));
}

int64_t CQVBufferFile::InnerRead(InnerFile file, void* buffer, uint32_t length) {
    return static_cast<int64_t>(std::fread(buffer, 1, length, file));
}

bool CQVBufferFile::InnerSeek(InnerFile file, int64_t offset, int origin) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

void CQVBufferFile::InnerFlush(InnerFile file) {
    std::fflush(file);
}

int64_t CQVBufferFile::InnerTell(InnerFile file) {
    return static_cast<int64_t>(::ftello(file));
}

bool CQVBufferFile::InnerAtEnd(InnerFile file) {
    return std::feof(file) != 0;
}

// The player's assertions name the stream and carry the buffering file's own lines.
void CQVBufferFile::AssertClosed(int, int line) {
    QvAssertFailed("qvbufferfile.cpp", line, "m_fp");
}

// The player's buffer is fixed at 64 KiB: m_nBufferSize keeps its initial value.
void CQVBufferFile::SetBufferSize(uint32_t) {}
