#include "packageunzip.h"

#include <errno.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/zipcrypto.h"
#include "grcontainer.h"
#include "qvbase/logwrapper.h"

namespace {

constexpr size_t kChunk = 65536;
constexpr int kMethodStored = 0;
constexpr int kMethodDeflated = 8;
constexpr unsigned long kFlagEncrypted = 1;
constexpr unsigned long kFlagDataDescriptor = 8;
// Deflate can shrink a run of equal bytes about a thousandfold; recordings (video, pictures,
// an XML index) come nowhere near. An entry may declare at most this many times its stored
// bytes, plus a slack that lets small, very regular files through.
constexpr uint64_t kMaxInflateRatio = 200;
constexpr uint64_t kRatioSlack = uint64_t{1} << 20;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct UnzipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

// Opens (creating as needed) the folders of `segments` but the last under `root`, never
// following a symbolic link. -1 on failure.
Fd OpenParent(int root, const std::vector<std::string>& segments, size_t folders) {
    Fd dir(::openat(root, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    for (size_t i = 0; i < folders && dir.get() >= 0; ++i) {
        if (::mkdirat(dir.get(), segments[i].c_str(), 0700) != 0 && errno != EEXIST) {
            return Fd();
        }
        dir = Fd(::openat(dir.get(), segments[i].c_str(),
                          O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    }
    return dir;
}

// Streams one entry's stored bytes through the cipher and the inflater into `out`.
class EntryUnpacker {
public:
    EntryUnpacker(const unz_file_info64& info, const std::string& password, uint64_t budget)
        : m_info(info), m_cipher(password.c_str()), m_budget(budget) {}
    ~EntryUnpacker() {
        if (m_inflating) {
            inflateEnd(&m_stream);
        }
    }

    bool Run(unzFile zip, int out) {
        const bool encrypted = (m_info.flag & kFlagEncrypted) != 0;
        if ((m_info.compression_method != kMethodStored &&
             m_info.compression_method != kMethodDeflated) ||
            m_info.uncompressed_size > m_budget) {
            return false;
        }
        if (m_info.compression_method == kMethodDeflated) {
            if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) {
                return false;
            }
            m_inflating = true;
        }
        int method = 0;
        int level = 0;
        if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) {
            return false;
        }
        bool ok = true;
        size_t headerGot = encrypted ? 0 : CZipCrypto::kHeaderSize;
        std::vector<unsigned char> chunk(kChunk);
        int got = 0;
        while (ok && (got = unzReadCurrentFile(zip, chunk.data(), kChunk)) > 0) {
            unsigned char* data = chunk.data();
            size_t length = static_cast<size_t>(got);
            while (headerGot < CZipCrypto::kHeaderSize && length > 0) {
                m_header[headerGot++] = *data++;
                --length;
                if (headerGot == CZipCrypto::kHeaderSize && !CheckHeader()) {
                    ok = false;
                }
            }
            if (ok && encrypted) {
                m_cipher.Decrypt(data, length);
            }
            ok = ok && Feed(data, length, out);
        }
        ok = unzCloseCurrentFile(zip) == UNZ_OK && ok && got == 0 &&
             headerGot == CZipCrypto::kHeaderSize;
        if (ok && m_inflating) {
            ok = m_ended;  // the deflate stream must end inside the entry
        }
        return ok && m_written == m_info.uncompressed_size && m_crc == m_info.crc;
    }
    uint64_t Written() const { return m_written; }

private:
    bool CheckHeader() {
        const unsigned char check = (m_info.flag & kFlagDataDescriptor) != 0
                                        ? static_cast<unsigned char>(m_info.dosDate >> 8)
                                        : static_cast<unsigned char>(m_info.crc >> 24);
        return m_cipher.CheckHeader(m_header, check);
    }

    bool Feed(const unsigned char* data, size_t length, int out) {
        if (!m_inflating) {
            return Emit(data, length, out);
        }
        m_stream.next_in = const_cast<Bytef*>(data);
        m_stream.avail_in = static_cast<uInt>(length);
        unsigned char buffer[kChunk];
        // Drain until the input is used up and the last output did not fill the buffer (a
        // full buffer may leave output pending inside the inflater).
        do {
            m_stream.next_out = buffer;
            m_stream.avail_out = sizeof buffer;
            const int rv = inflate(&m_stream, Z_NO_FLUSH);
            if (rv != Z_OK && rv != Z_STREAM_END && rv != Z_BUF_ERROR) {
                return false;
            }
            m_ended = rv == Z_STREAM_END;
            if (!Emit(buffer, sizeof buffer - m_stream.avail_out, out)) {
                return false;
            }
            if (rv == Z_BUF_ERROR) {
                break;
            }
        } while (!m_ended && (m_stream.avail_in > 0 || m_stream.avail_out == 0));
        return true;
    }

    // Writes inflated bytes; more than the entry declared is a forged size.
    bool Emit(const unsigned char* data, size_t length, int out) {
        m_written += length;
        if (m_written > m_info.uncompressed_size) {
            return false;
        }
        m_crc = crc32_z(m_crc, data, length);
        while (length > 0) {
            const ssize_t put = ::write(out, data, length);
            if (put <= 0) {
                return false;
            }
            data += put;
            length -= static_cast<size_t>(put);
        }
        return true;
    }

    const unz_file_info64& m_info;
    CZipCrypto m_cipher;
    uint64_t m_budget;
    unsigned char m_header[CZipCrypto::kHeaderSize] = {};
    z_stream m_stream{};
    bool m_inflating = false;
    bool m_ended = false;
    uint64_t m_written = 0;
    uLong m_crc = 0;
};

// Unpacks the current entry below `root`. `budget` shrinks by what it wrote.
bool UnpackEntry(unzFile zip, int root, const std::string& password, uint64_t& budget) {
    unz_file_info64 info{};
    char name[1024];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK ||
        info.size_filename >= sizeof name) {
        return false;
    }
    std::vector<std::string> segments;
    bool isFolder = false;
    if (!SplitPackageEntryName(std::string(name, info.size_filename), segments, isFolder)) {
        QV_LOG(QV_LOG_WARN, "UnzipPackage, refused entry name=" << name);
        return false;
    }
    Fd parent = OpenParent(root, segments, isFolder ? segments.size() : segments.size() - 1);
    if (parent.get() < 0 || isFolder) {
        return parent.get() >= 0;
    }
    const char* leaf = segments.back().c_str();
    Fd out(::openat(parent.get(), leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0644));
    if (out.get() < 0) {
        QV_LOG(QV_LOG_WARN, "UnzipPackage, can't create file=" << name << ", errno=" << errno);
        return false;
    }
    EntryUnpacker unpacker(info, password, budget);
    if (!unpacker.Run(zip, out.get())) {
        ::unlinkat(parent.get(), leaf, 0);
        QV_LOG(QV_LOG_WARN, "UnzipPackage, entry failed, name=" << name);
        return false;
    }
    budget -= unpacker.Written();
    return true;
}

// Bytes the file system of `folder` still gives this user; the cap itself when unknown.
uint64_t FreeBytes(int folder, uint64_t cap) {
    struct statvfs info {};
    if (::fstatvfs(folder, &info) != 0) {
        return cap;
    }
    const uint64_t free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return std::min(cap, free);
}

// Reads the whole directory before anything is written, so that a package that cannot fit
// (its declared sizes over `budget`) or that is a decompression bomb (an entry declaring far
// more than it stores) is refused at once and leaves no file behind. What the directory
// declares is enforced again while unpacking.
bool DirectoryFits(unzFile zip, uint64_t entries, uint64_t budget) {
    if (entries > kMaxPackageEntries) {
        QV_LOG(QV_LOG_WARN, "UnzipPackage, too many entries=" << entries);
        return false;
    }
    uint64_t total = 0;
    int rv = unzGoToFirstFile(zip);
    for (uint64_t i = 0; i < entries; ++i) {
        unz_file_info64 info{};
        if (rv != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            return false;
        }
        const uint64_t size = info.uncompressed_size;
        if (size > kRatioSlack + info.compressed_size * kMaxInflateRatio) {
            QV_LOG(QV_LOG_WARN, "UnzipPackage, refused entry of ratio, size="
                                    << size << ", stored=" << info.compressed_size);
            return false;
        }
        total += size;
        if (size > budget || total > budget) {
            QV_LOG(QV_LOG_WARN, "UnzipPackage, package too large, size=" << total
                                                                         << ", room=" << budget);
            return false;
        }
        rv = unzGoToNextFile(zip);
    }
    return true;
}

}  // namespace

bool SplitPackageEntryName(const std::string& name, std::vector<std::string>& segments,
                           bool& isFolder) {
    segments.clear();
    if (name.empty() || name.find('\0') != std::string::npos ||
        name.find(':') != std::string::npos || name[0] == '/' || name[0] == '\\') {
        return false;  // (absolute names, drive letters and streams have no place here)
    }
    isFolder = name.back() == '/' || name.back() == '\\';
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string segment = name.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        segments.push_back(segment);
        start = end + 1;
    }
    return !segments.empty();
}

QvResult UnzipPackage(const std::string& zipPath, const std::string& folder,
                      const std::string& password, uint64_t cap) {
    if (zipPath.empty()) {
        return QV_ERROR_INVALID_ARG;
    }
    std::unique_ptr<void, UnzipCloser> zip(unzOpen64(zipPath.c_str()));
    if (zip == nullptr) {
        return QV_ERROR_NOT_FOUND;
    }
    unz_global_info64 global{};
    Fd root(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK || root.get() < 0) {
        return QV_ERROR_NULL_POINTER;
    }
    uint64_t budget = FreeBytes(root.get(), cap);
    if (!DirectoryFits(zip.get(), global.number_entry, budget)) {
        return QV_ERROR_FAILURE;
    }
    int rv = unzGoToFirstFile(zip.get());
    for (uint64_t i = 0; i < global.number_entry; ++i) {
        if (rv != UNZ_OK || !UnpackEntry(zip.get(), root.get(), password, budget)) {
            return QV_ERROR_FAILURE;
        }
        rv = unzGoToNextFile(zip.get());
    }
    return QV_OK;
}
