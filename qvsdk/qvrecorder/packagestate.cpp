#include "packagestate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "ownfile.h"

namespace qvrecorder {
namespace {

// ".gr" of "/a/b.gr"; empty without an extension.
std::string Extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? std::string()
               : path.substr(dot);
}

// The number right-aligned in `text`'s `width` bytes; -1 when they are not spaces then digits
// (-1 itself, zeros of a field never written, or a damaged one).
int64_t ParseDecimal(const char* text, size_t width) {
    size_t at = 0;
    while (at < width && text[at] == ' ') {
        ++at;
    }
    if (at == width || width - at > 18) {  // empty, or past int64_t
        return -1;
    }
    int64_t value = 0;
    for (; at < width; ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return -1;
        }
        value = value * 10 + (text[at] - '0');
    }
    return value;
}

// A count field's count; -1 when it holds none.
int64_t ParseCount(const char* field) {
    return field[kStateField - 1] == '\n' ? ParseDecimal(field, kStateField - 1) : -1;
}

// A piece field: "LENGTH CRC\n", the CRC in the last eight bytes before the '\n'.
constexpr size_t kSumDigits = 8;
constexpr size_t kLengthWidth = kStateField - kSumDigits - 2;

bool ParsePiece(const char* field, int64_t* length, uint32_t* sum) {
    if (field[kStateField - 1] != '\n' || field[kLengthWidth] != ' ') {
        return false;
    }
    uint32_t value = 0;
    for (size_t at = kLengthWidth + 1; at < kStateField - 1; ++at) {
        const char c = field[at];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            return false;
        }
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    *length = ParseDecimal(field, kLengthWidth);
    *sum = value;
    return *length >= 0;
}

uint32_t Crc32(uint32_t crc, const unsigned char* bytes, size_t length) {
    return static_cast<uint32_t>(::crc32_z(crc, bytes, length));
}

// Reads up to `length` bytes at `offset`; the bytes read (fewer where the file ends).
size_t ReadAt(int fd, char* out, size_t length, off_t offset) {
    size_t done = 0;
    while (fd >= 0 && done < length) {
        const ssize_t got = ::pread(fd, out + done, length - done,
                                    offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace

void HeldBytes::Append(const unsigned char* stored, size_t length) {
    while (length > 0) {
        const int64_t into = count % kCheckedPiece;
        if (into == 0) {
            sums.push_back(Crc32(0, nullptr, 0));
        }
        const size_t take = std::min(length, static_cast<size_t>(kCheckedPiece - into));
        sums.back() = Crc32(sums.back(), stored, take);
        count += static_cast<int64_t>(take);
        stored += take;
        length -= take;
    }
}

CPackageState::CPackageState(const std::string& cacheFolder, const std::string& outputPath)
    : m_statePath(cacheFolder + "/.qvstate"),
      m_packagePath(cacheFolder + "/.qvpackage" + Extension(outputPath)),
      m_outputPath(outputPath) {}

CPackageState::~CPackageState() {
    Close();
}

bool CPackageState::KeptInCache() const {
    const size_t slash = m_outputPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : m_outputPath.substr(0, slash + 1);
    const std::string cache = m_statePath.substr(0, m_statePath.rfind('/') + 1);
    struct stat first {};
    struct stat second {};
    return ::stat(cache.c_str(), &first) == 0 && ::stat(folder.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev;
}

void CPackageState::Layout(const std::vector<RecordFileEntry>& files) {
    m_firstPieceField.clear();
    size_t field = files.size();  // the pieces' fields follow the counts
    for (const auto& file : files) {
        m_firstPieceField.push_back(field);
        field += static_cast<size_t>((std::max<int64_t>(file.size, 0) + kCheckedPiece - 1) /
                                     kCheckedPiece);
    }
    m_saved.assign(files.size(), -1);
}

bool CPackageState::WriteField(size_t field, const char* text) {
    static_assert(4096 % kStateField == 0, "a field never crosses a page");
    return ::pwrite(m_fd, text, kStateField, static_cast<off_t>(field * kStateField)) ==
           static_cast<ssize_t>(kStateField);
}

bool CPackageState::Save(size_t index, const HeldBytes& held) {
    if (index >= m_saved.size()) {
        return false;
    }
    if (m_fd < 0) {
        // Not cut: the fields of the files saved before stay.
        m_fd = OpenOwnFileToWrite(m_statePath);
        if (m_fd < 0) {
            return false;
        }
    }
    char field[kStateField + 1];
    std::snprintf(field, sizeof field, "%*lld\n", static_cast<int>(kStateField - 1),
                  static_cast<long long>(held.count));
    // The count goes first: a process killed before its pieces' fields are written leaves a
    // count whose last pieces read back shorter, or not at all, and Check stops there.
    bool ok = WriteField(index, field);
    // A piece counted whole at the last save is unchanged; the one it stopped in has grown.
    const int64_t saved = m_saved[index];
    const size_t from =
        saved > 0 && held.count >= saved ? static_cast<size_t>(saved / kCheckedPiece) : 0;
    for (size_t k = from; ok && k < held.sums.size(); ++k) {
        const int64_t length =
            std::min(kCheckedPiece, held.count - static_cast<int64_t>(k) * kCheckedPiece);
        std::snprintf(field, sizeof field, "%*lld %08x\n", static_cast<int>(kLengthWidth),
                      static_cast<long long>(length), static_cast<unsigned>(held.sums[k]));
        ok = WriteField(m_firstPieceField[index] + k, field);
    }
    m_saved[index] = ok ? held.count : -1;
    return ok;
}

std::vector<int64_t> CPackageState::Load(const std::vector<RecordFileEntry>& files) const {
    const int fd = OpenOwnFileToRead(m_statePath);
    if (fd < 0) {
        return {};
    }
    std::vector<char> text(files.size() * kStateField);
    const size_t got = ReadAt(fd, text.data(), text.size(), 0);
    ::close(fd);
    std::vector<int64_t> held(files.size(), -1);
    for (size_t i = 0; i < files.size() && (i + 1) * kStateField <= got; ++i) {
        const int64_t value = ParseCount(text.data() + i * kStateField);
        held[i] = value >= 0 && value <= files[i].size ? value : -1;
    }
    return held;
}

std::vector<HeldBytes> CPackageState::Recorded(const std::vector<int64_t>& counts) const {
    const int fd = OpenOwnFileToRead(m_statePath);
    std::vector<HeldBytes> held(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] >= 0) {
            held[i] = RecordedFile(fd, i, counts[i]);
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return held;
}

HeldBytes CPackageState::RecordedFile(int fd, size_t index, int64_t count) const {
    HeldBytes held;
    held.Begin();
    if (index >= m_firstPieceField.size()) {
        return held;
    }
    const auto pieces = static_cast<size_t>((count + kCheckedPiece - 1) / kCheckedPiece);
    std::vector<char> fields(pieces * kStateField);
    const size_t got = ReadAt(fd, fields.data(), fields.size(),
                              static_cast<off_t>(m_firstPieceField[index] * kStateField));
    for (size_t k = 0; k < pieces && (k + 1) * kStateField <= got; ++k) {
        int64_t length = 0;
        uint32_t sum = 0;
        const int64_t most = std::min(kCheckedPiece, count - held.count);
        if (!ParsePiece(fields.data() + k * kStateField, &length, &sum) || length <= 0 ||
            length > most) {
            break;  // never written, or written for bytes the count does not cover
        }
        held.sums.push_back(sum);
        held.count += length;
        if (length < kCheckedPiece) {
            break;
        }
    }
    return held;
}

uint32_t PieceChecksum(const unsigned char* stored, size_t length) {
    return Crc32(0, stored, length);
}

int CPackageState::ReopenPackage() const {
    return ReopenOwnFile(m_packagePath);
}

void CPackageState::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CPackageState::Forget() {
    Close();
    m_saved.assign(m_saved.size(), -1);
    // Whatever has the package's name gives it up (a folder is moved aside whole), so that a
    // package can be made new there.
    SetAside(m_packagePath);
    ::unlink(m_statePath.c_str());
}

}  // namespace qvrecorder
