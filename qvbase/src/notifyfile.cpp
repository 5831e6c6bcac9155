// The notify file ".notify.svr": a 4-byte little-endian header holding the
// offset of the first unread record, then records appended one after another
// (value1 u32, value2 u32, length u16 + text1, length u16 + text2; all
// little-endian, no padding). Stored and read by other processes: never change
// the layout.
//
// Writers append with O_APPEND and the reader cuts the file back once it has
// read everything. Both hold an exclusive flock while they touch the file, so
// a record appended between the reader's length check and its cut cannot be
// lost, and the reader never meets a half-written record of this writer.
#include "qvbase/notifyfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "processpath.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "win32/write_all.h"

namespace {

constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kFromSavedOffset = 0xFFFFFFFF;
constexpr size_t kRecordFixedSize = 4 + 4 + 2;  // both values and the first length

std::string NotifyFilePath() {
    const char* home = CConfigReader::GetProcRunHome();
    if (home == nullptr || *home == '\0') {
        return {};
    }
    return qvbase::ToDiskPath(home) + "/.notify.svr";
}

void PutLE32(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t GetLE32(const unsigned char* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

uint16_t GetLE16(const unsigned char* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

// True when all `length` bytes at `offset` were read.
bool ReadExactly(int fd, void* buffer, size_t length, uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t done = pread(fd, p, length, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        p += done;
        offset += static_cast<uint64_t>(done);
        length -= static_cast<size_t>(done);
    }
    return true;
}

bool WriteHeader(int fd, uint32_t offset) {
    unsigned char header[kHeaderSize];
    PutLE32(header, offset);
    return pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
}

// Creates the file with its header when it is missing. O_EXCL keeps two
// writers from both creating it (the second would cut the first's record).
void CreateChannelForWriting(const std::string& path) {
    const int fd =
        path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (path.empty() || errno != EEXIST) {
            QvAssertFailed("notifyfile.cpp", 183, "fp");
        }
        return;
    }
    flock(fd, LOCK_EX);
    WriteHeader(fd, kHeaderSize);
    close(fd);
}

// Reads the record at `offset`; false when it is not whole in the file yet.
bool ReadRecord(int fd, uint64_t offset, QVNotifyRecord& record, uint64_t& next) {
    unsigned char fixed[kRecordFixedSize];
    if (!ReadExactly(fd, fixed, sizeof fixed, offset)) {
        return false;
    }
    offset += sizeof fixed;
    record.dwValue1 = GetLE32(fixed);
    record.dwValue2 = GetLE32(fixed + 4);

    std::string& text1 = record.strText1.str();
    text1.resize(GetLE16(fixed + 8));
    if (!ReadExactly(fd, text1.data(), text1.size(), offset)) {
        return false;
    }
    offset += text1.size();

    unsigned char length2[2];
    if (!ReadExactly(fd, length2, sizeof length2, offset)) {
        return false;
    }
    offset += sizeof length2;
    std::string& text2 = record.strText2.str();
    text2.resize(GetLE16(length2));
    if (!ReadExactly(fd, text2.data(), text2.size(), offset)) {
        return false;
    }
    next = offset + text2.size();
    return true;
}

}  // namespace

QVBASE_EXTERN_C QVBASE_API QvResult Notify2Backsvr(uint32_t value1, uint32_t value2,
                                                   const CStringWrapper* text1,
                                                   const CStringWrapper* text2) {
    if (text1 == nullptr || text2 == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    const std::string path = NotifyFilePath();
    CreateChannelForWriting(path);

    const size_t length1 = text1->length() & 0xFFFF;
    const size_t length2 = text2->length() & 0xFFFF;
    if (length2 == 0) {
        QvAssertFailed("notifyfile.cpp", 41, "dwPos > 0");
        return QV_ERROR_INVALID_ARG;
    }

    const int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        QvAssertFailed("notifyfile.cpp", 44, "fp");
        return QV_ERROR_WRONG_STATUS;
    }
    // The whole record goes out in one write so that a reader sees it grow
    // only at its end.
    std::string record(kRecordFixedSize + length1 + 2 + length2, '\0');
    auto* out = reinterpret_cast<unsigned char*>(record.data());
    PutLE32(out, value1);
    PutLE32(out + 4, value2);
    out[8] = static_cast<unsigned char>(length1);
    out[9] = static_cast<unsigned char>(length1 >> 8);
    record.replace(kRecordFixedSize, length1, text1->data(), length1);
    out += kRecordFixedSize + length1;
    out[0] = static_cast<unsigned char>(length2);
    out[1] = static_cast<unsigned char>(length2 >> 8);
    record.replace(kRecordFixedSize + length1 + 2, length2, text2->data(), length2);

    flock(fd, LOCK_EX);
    const bool written = win32::WriteAll(fd, record) == 0;
    close(fd);
    return written ? QV_OK : QV_ERROR_FAILURE;
}

QVBASE_EXTERN_C QVBASE_API QvResult ReadFromNotify(QVNotifyRecordList* records, uint32_t maxCount,
                                                   uint32_t* offset) {
    if (records == nullptr || offset == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    const std::string path = NotifyFilePath();
    if (path.empty()) {
        return QV_ERROR_WRONG_STATUS;
    }
    const bool fromSaved = *offset == kFromSavedOffset;
    const int fd = open(path.c_str(), (fromSaved ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        return QV_ERROR_WRONG_STATUS;
    }
    flock(fd, LOCK_EX);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderSize)) {
        // Missing header: a writer is creating the file right now.
        close(fd);
        return QV_OK;
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);

    uint64_t position;
    if (fromSaved) {
        unsigned char header[kHeaderSize];
        position = ReadExactly(fd, header, sizeof header, 0) ? GetLE32(header) : kHeaderSize;
        if (position < kHeaderSize || position > length) {
            position = kHeaderSize;  // a damaged header: start over
        }
    } else {
        position = *offset;
        if (position < kHeaderSize || position > length) {
            close(fd);
            return QV_ERROR_INVALID_ARG;
        }
        if (position != length) {
            WriteHeader(fd, static_cast<uint32_t>(position));  // the caller's progress
        } else if (position != kHeaderSize) {
            // Everything was read: cut the records off, or the next call from
            // offset 4 would hand them out a second time.
            if (ftruncate(fd, kHeaderSize) == 0) {
                WriteHeader(fd, kHeaderSize);
            }
            *offset = kHeaderSize;
            close(fd);
            return QV_OK;
        }
    }
    *offset = static_cast<uint32_t>(position);

    const uint32_t limit = maxCount & 0xFFFF;
    for (uint32_t count = 0; count < limit && position < length; ++count) {
        auto record = std::make_unique<QVNotifyRecord>();
        uint64_t next = 0;
        if (!ReadRecord(fd, position, *record, next)) {
            break;  // cut short: left for a later call
        }
        records->push_back(record.get());
        record.release();
        position = next;
        *offset = static_cast<uint32_t>(position);
    }
    close(fd);
    return QV_OK;
}
