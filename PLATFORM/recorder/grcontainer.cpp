/*
 * Packs the files of a recording into one container and unpacks it. Each entry is a head followed
 * by its data. On the first entry only, the head starts with two or three lowercase extension
 * letters, a version byte and, for version 1, a big-endian tag. Every head then holds a
 * name-length byte, the name and a big-endian 32-bit data length. The data is XORed with a 64 KiB
 * key stream that restarts every 64 KiB. The key comes from DeriveKey over the first entry's whole
 * head, which EntryHead builds for both writers and ListEntries rebuilds from the bytes it reads.
 * CGRFile appends entries in turn, CGRPlacedFile writes planned entries at fixed offsets in any
 * order, and CGRFileReader lists entries, then copies each out.
 */
#include "grcontainer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "grcipher.h"
#include "qvbase/logwrapper.h"

namespace {

// The writers and the reader all work in pieces of this size, and the key stream is this long;
// XorAt relies on the same size to find where the stream restarts.
constexpr size_t kPiece = 65536;          // bytes enciphered from the IV at a time
// EntryHead refuses a first head longer than this.
constexpr size_t kHeadBuffer = 128;       // the writer's limit on the container's first bytes
// The data-length field is 32 bits.
constexpr uint64_t kMaxEntry = 0xFFFFFFFFu;

// After a failed assertion, the code at each use still returns its error.
#define GR_ASSERT(expr)                                 \
    do {                                                \
        if (!(expr)) {                                  \
            QvAssertFailed(__FILE__, __LINE__, #expr);  \
        }                                               \
    } while (0)

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Big-endian, like every length and tag in the heads; the cipher's own block prefix is
// little-endian.
void PutU32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(value >> shift));
    }
}

uint32_t GetU32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

// Text after the last '/' or '\\' (the client hands over either kind of separator).
std::string BaseName(const std::string& path) {
    // For x/y\z.gr this gives z.gr; a path with no separator is returned whole.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // "out" and "out/" both give "out/a"; an empty folder gives "/a".
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The cipher is a stream cipher restarted from the same IV at every piece, so every piece is
// XORed with the same key stream: the stream of one piece, made once, enciphers (and, the
// transform being its own inverse, deciphers) them all.
std::vector<unsigned char> PieceKeyStream(const std::string& key) {
    // Enciphering zeros in stream mode yields the raw OFB key stream. An empty result is the
    // failure every caller checks for.
    std::vector<unsigned char> stream(kPiece, 0);
    size_t out = 0;
    if (EncryptBuffer(stream.data(), stream.size(), reinterpret_cast<const uint8_t*>(key.data()),
                      key.size(), stream.data(), &out, 1) != QV_OK) {
        stream.clear();
    }
    return stream;
}

void XorInto(unsigned char* data, const unsigned char* stream, size_t length) {
    size_t i = 0;
    // Eight bytes at a time through memcpy, so neither buffer needs to be aligned; the rest is
    // done byte by byte.
    for (; i + 8 <= length; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, stream + i, 8);
        a ^= b;
        std::memcpy(data + i, &a, 8);
    }
    for (; i < length; ++i) {
        data[i] ^= stream[i];
    }
}

// QV_ERROR_INVALID_ARG for an entry the head cannot describe: a name that is empty or of 256 bytes
// or more, or data over 0xFFFFFFFF bytes (`shown` names it in the log).
QvResult CheckEntry(const std::string& name, uint64_t length, const std::string& shown) {
    // The name-length field is one byte, and a zero length ends the reader's list, hence 1 to 255
    // bytes. Only the too-long case asserts.
    if (name.empty() || name.size() >= 256) {
        GR_ASSERT(name.size() < 256);
        return QV_ERROR_INVALID_ARG;
    }
    if (length > kMaxEntry) {
        QV_LOG(QV_LOG_WARN, "CGRFile::AddFile, file too large=" << shown.c_str());
        return QV_ERROR_INVALID_ARG;
    }
    return QV_OK;
}

// Zeroes before clearing, so the capacity that clear keeps holds no key stream.
void Wipe(std::vector<unsigned char>& bytes) {
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
}

}  // namespace

namespace grcontainer {

// Example: container rec.GR, version 1, tag 0x0A0B0C0D and a first entry a.txt of 10 bytes give
// 'g' 'r' 01, 01, 0A 0B 0C 0D, 05, "a.txt", 00 00 00 0A, which is 18 bytes. Later entries get only
// the last three fields.
QvResult EntryHead(const std::string& container, uint32_t tag, uint8_t version, bool first,
                   const std::string& name, uint64_t length, std::string* head) {
    head->clear();
    const QvResult checked = CheckEntry(name, length, name);
    if (checked != QV_OK) {
        return checked;
    }
    if (first) {
        const std::string base = BaseName(container);
        const size_t dot = base.rfind('.');
        if (dot == std::string::npos) {
            return QV_ERROR_FAILURE;
        }
        std::string ext = base.substr(dot + 1);
        if (ext.size() < 2 || ext.size() > 3) {
            return QV_ERROR_FAILURE;  // the head holds two or three letters
        }
        // Lowercases ASCII letters only, so "GR" and "gr" give the same head.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
        *head = ext;
        // A two-letter extension is padded to three bytes with 0x01, the pad the reader and
        // IsGRFile expect.
        if (head->size() < 3) {
            head->push_back('\x01');
        }
        head->push_back(static_cast<char>(version));
        // Version 0 heads carry no tag.
        if (version != 0) {
            PutU32(*head, tag);
        }
    }
    head->push_back(static_cast<char>(name.size()));
    *head += name;
    PutU32(*head, static_cast<uint32_t>(length));
    // Checked after the head is built, so `head` is left filled on this failure.
    if (first && head->size() > kHeadBuffer) {
        QV_LOG(QV_LOG_WARN, "CGRFile::AddFile, first name too long, len=" << name.size());
        return QV_ERROR_INVALID_ARG;
    }
    return QV_OK;
}

// Loops until `length` bytes are read at `offset` without moving the descriptor's position. EINTR
// is retried, and a read of 0 bytes fails rather than looping.
bool ReadAt(int fd, void* out, size_t length, uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (length > 0) {
        const ssize_t got = ::pread(fd, bytes, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;  // a failure, or the file ends first
        }
        bytes += got;
        length -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace grcontainer

// Refuses names that could reach outside a folder: either separator, ':' and an embedded NUL. The
// set is built with an explicit length of 4 so that the NUL is included.
bool IsBareFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// ---- writer ----

CGRFile::~CGRFile() { Close(); }

// Zeroes the key and its stream before dropping them; clearing the name lets Init run again.
void CGRFile::Close() {
    std::fill(m_key.begin(), m_key.end(), '\0');
    m_key.clear();
    Wipe(m_keyStream);
    m_strFileName.clear();
}

QvResult CGRFile::Init(const std::string& strSaveFileName, uint32_t tag, uint8_t version) {
    if (strSaveFileName.empty()) {
        GR_ASSERT(strSaveFileName.length() > 0);
        return QV_ERROR_INVALID_ARG;
    }
    // A second Init without Close is refused; a non-empty name doubles as the initialized flag.
    if (!m_strFileName.empty()) {
        GR_ASSERT(m_strFileName.empty());
        return QV_ERROR_WRONG_STATUS;
    }
    m_strFileName = strSaveFileName;
    m_tag = tag;
    m_version = version;
    return QV_OK;
}

QvResult CGRFile::AddFile(const std::string& path) {
    if (m_strFileName.empty()) {
        GR_ASSERT(!m_strFileName.empty());
        return QV_ERROR_WRONG_STATUS;
    }
    // stat follows links, so a link to a regular file is packed as that file.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        QV_LOG(QV_LOG_WARN, "CGRFile::AddFile, can't read file=" << path.c_str()
                                                                 << ", errno=" << errno);
        return QV_ERROR_FAILURE;
    }
    const std::string name = BaseName(path);
    QvResult rv = CheckEntry(name, static_cast<uint64_t>(info.st_size), path);
    if (rv != QV_OK) {
        return rv;
    }
    // An empty `m_key` marks the next entry as the container's first, and WriteEntry passes that
    // on to EntryHead.
    rv = WriteEntry(path, name, static_cast<uint64_t>(info.st_size));
    if (rv != QV_OK) {
        // A container cut off inside an entry could not be read past it: drop it whole.
        ::unlink(m_strFileName.c_str());
        // Clearing the key makes the next AddFile start a new container with a first head, since
        // the old file was just deleted.
        std::fill(m_key.begin(), m_key.end(), '\0');
        m_key.clear();
        Wipe(m_keyStream);
    }
    return rv;
}

QvResult CGRFile::WriteEntry(const std::string& path, const std::string& name, uint64_t length) {
    std::string head;
    const QvResult planned =
        grcontainer::EntryHead(m_strFileName, m_tag, m_version, m_key.empty(), name, length, &head);
    if (planned != QV_OK) {
        return planned;
    }
    // The 'e' mode flag opens with close-on-exec. The target is opened for append, so entries
    // follow one another in call order.
    File source(std::fopen(path.c_str(), "rbe"));
    File target(std::fopen(m_strFileName.c_str(), "abe"));
    if (source == nullptr || target == nullptr) {
        QV_LOG(QV_LOG_WARN, "CGRFile::AddFile, can't open file=" << path.c_str() << ", errno="
                                                                  << errno);
        return QV_ERROR_FAILURE;
    }
    // The key comes from the first entry's head, the same bytes the reader reassembles in
    // ListEntries, and is reused for every later entry.
    if (m_key.empty()) {
        m_key = grcontainer::DeriveKey(head);
        m_keyStream = PieceKeyStream(m_key);
        if (m_keyStream.empty()) {
            return QV_ERROR_FAILURE;
        }
    }
    if (std::fwrite(head.data(), 1, head.size(), target.get()) != head.size()) {
        return QV_ERROR_FAILURE;
    }
    std::vector<unsigned char> piece(kPiece);
    // Each piece is XORed from the start of the key stream, which matches XorAt's restart at every
    // 64 KiB of an entry's data.
    for (uint64_t left = length; left > 0;) {
        // A stop asked through m_keepGoing returns QV_ERROR_NOT_AVAILABLE, and AddFile then
        // deletes the container.
        if (m_keepGoing && !m_keepGoing()) {
            QV_LOG(QV_LOG_INFO, "CGRFile::AddFile, stopped, file=" << path.c_str());
            return QV_ERROR_NOT_AVAILABLE;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
        if (std::fread(piece.data(), 1, want, source.get()) != want) {
            QV_LOG(QV_LOG_WARN, "CGRFile::AddFile, short read of file=" << path.c_str());
            return QV_ERROR_FAILURE;  // the file shrank under us
        }
        XorInto(piece.data(), m_keyStream.data(), want);
        if (std::fwrite(piece.data(), 1, want, target.get()) != want) {
            return QV_ERROR_FAILURE;
        }
        left -= want;
    }
    // Closing explicitly catches a failed final flush; on earlier returns the unique_ptr closes
    // both files unchecked.
    return std::fclose(target.release()) == 0 ? QV_OK : QV_ERROR_FAILURE;
}

// Init fails with QV_ERROR_WRONG_STATUS if this object already holds a container, including one
// from an earlier successful AddFolder, since nothing here calls Close.
QvResult CGRFile::AddFolder(const std::string& strSaveFileName, const std::string& folder,
                            uint32_t tag, uint8_t version) {
    ::unlink(strSaveFileName.c_str());
    QvResult rv = Init(strSaveFileName, tag, version);
    if (rv != QV_OK) {
        return rv;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        QV_LOG(QV_LOG_WARN, "CGRFile::AddFolder, can't open folder=" << folder.c_str()
                                                                     << ", errno=" << errno);
        return QV_ERROR_NOT_FOUND;
    }
    // Name order, so that the same folder always gives the same container.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    // No container file exists yet at this point: only AddFile creates it.
    if (names.empty()) {
        return QV_ERROR_NOT_FOUND;  // an empty recording is not a package
    }
    for (const std::string& name : names) {
        const std::string path = JoinPath(folder, name);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            // Checked per name after sorting, so earlier regular files may already be packed; the
            // container is then removed below.
            rv = QV_ERROR_NOT_IMPLEMENTED;  // sub-folders are not packed
        } else {
            rv = AddFile(path);
        }
        if (rv != QV_OK) {
            ::unlink(strSaveFileName.c_str());
            return rv;
        }
    }
    return QV_OK;
}

// ---- reader ----

CGRFileReader::~CGRFileReader() { Close(); }

// Also drops the entry list, so Open can run again.
void CGRFileReader::Close() {
    std::fill(m_key.begin(), m_key.end(), '\0');
    m_key.clear();
    Wipe(m_keyStream);
    m_strFileName.clear();
    m_entries.clear();
}

QvResult CGRFileReader::Open(const std::string& strFileName) {
    if (strFileName.empty()) {
        GR_ASSERT(strFileName.length());
        return QV_ERROR_INVALID_ARG;
    }
    if (!m_strFileName.empty()) {
        GR_ASSERT(m_strFileName.empty());
        return QV_ERROR_WRONG_STATUS;
    }
    File file(std::fopen(strFileName.c_str(), "rbe"));
    if (file == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    m_entries.clear();
    unsigned char bytes[4];
    // Only a head that starts with "gr", the two-letter pad and a version byte of 0 or 1 is
    // accepted.
    if (std::fread(bytes, 1, 4, file.get()) != 4 || bytes[0] != 'g' || bytes[1] != 'r' ||
        bytes[2] != 0x01 || bytes[3] > 1) {
        return QV_ERROR_FAILURE;
    }
    // These bytes are kept to rebuild the first entry's full head for the key.
    std::string head(reinterpret_cast<const char*>(bytes), 4);
    m_tag = 0;
    if (bytes[3] == 1) {
        if (std::fread(bytes, 1, 4, file.get()) != 4) {
            return QV_ERROR_FAILURE;
        }
        m_tag = GetU32(bytes);
        head.append(reinterpret_cast<const char*>(bytes), 4);
    }
    // On failure the partial list is dropped and m_strFileName stays empty, so the reader is still
    // unopened.
    const QvResult rv = ListEntries(file.get(), head);
    if (rv != QV_OK) {
        m_entries.clear();
        return rv;
    }
    m_strFileName = strFileName;
    return QV_OK;
}

// Walks the entries from the first one's header on. A head cut short after the first entry
// ends the list; a name that could leave the target folder fails the whole container.
QvResult CGRFileReader::ListEntries(FILE* file, const std::string& head) {
    for (bool first = true;; first = false) {
        // A name-length byte of 0 counts as an incomplete head, like the end of the file.
        unsigned char length = 0;
        unsigned char size[4];
        char name[256];
        const bool whole = std::fread(&length, 1, 1, file) == 1 && length != 0 &&
                           std::fread(name, 1, length, file) == length &&
                           std::fread(size, 1, 4, file) == 4;
        if (!whole) {
            return first ? QV_ERROR_FAILURE : QV_OK;
        }
        // Checked before adding, so at most kMaxPackageEntries entries are listed.
        if (m_entries.size() >= kMaxPackageEntries) {
            QV_LOG(QV_LOG_WARN, "CGRFileReader::Open, too many entries, max="
                                    << kMaxPackageEntries);
            return QV_ERROR_FAILURE;
        }
        auto entry = std::make_unique<GRFileInfo>();
        entry->name.assign(name, length);
        entry->length = GetU32(size);
        if (!IsBareFileName(entry->name)) {
            QV_LOG(QV_LOG_WARN, "CGRFileReader::Open, refused entry name, len=" << length);
            return QV_ERROR_FAILURE;
        }
        if (first) {
            std::string full = head;
            full.push_back(static_cast<char>(length));
            full += entry->name;
            full.append(reinterpret_cast<const char*>(size), 4);
            // The same bytes the writer used: the header bytes, then the first entry's name
            // length, name and data length. The old key stream is wiped so SaveFile2Path rebuilds
            // it from this key.
            m_key = grcontainer::DeriveKey(full);
            Wipe(m_keyStream);
        }
        const off_t at = ftello(file);
        // Seeking past the end succeeds, so data that is cut short is found only when
        // SaveFile2Path reads it.
        if (at < 0 || fseeko(file, static_cast<off_t>(entry->length), SEEK_CUR) != 0) {
            return QV_ERROR_FAILURE;
        }
        entry->offset = static_cast<uint64_t>(at);
        m_entries.push_back(std::move(entry));
    }
}

// Extracts entries in list order and stops at the first failure, leaving the files already
// written. An empty folder is refused only after Open, so the reader is then left open.
QvResult CGRFileReader::Parse2Path(const std::string& strFileName, const std::string& folder) {
    QvResult rv = Open(strFileName);
    if (rv != QV_OK) {
        return rv;
    }
    if (folder.empty()) {
        return QV_ERROR_INVALID_ARG;
    }
    for (auto& entry : m_entries) {
        rv = SaveFile2Path(entry.get(), folder);
        QV_LOG(QV_LOG_INFO, "CGRFileReader::Parse2Path, FILE=" << entry->name.c_str()
                                                                << ", rv=" << rv);
        if (rv != QV_OK) {
            return rv;
        }
    }
    // After success the container stays open, since m_strFileName is kept; only the list is
    // cleared.
    m_entries.clear();
    return QV_OK;
}

QvResult CGRFileReader::SaveFile2Path(const GRFileInfo* pFileInfo, const std::string& folder) {
    if (pFileInfo == nullptr) {
        GR_ASSERT(pFileInfo);
        return QV_ERROR_INVALID_ARG;
    }
    if (m_strFileName.empty()) {
        GR_ASSERT(m_strFileName.length() > 0);
        return QV_ERROR_WRONG_STATUS;
    }
    if (!IsBareFileName(pFileInfo->name) || folder.empty()) {
        return QV_ERROR_INVALID_ARG;
    }
    // Opens the container afresh for each entry, so extractions share no stream position.
    File source(std::fopen(m_strFileName.c_str(), "rbe"));
    if (source == nullptr) {
        QV_LOG(QV_LOG_WARN, "CGRFileReader::SaveFile2Path, can't open the file="
                                << m_strFileName.c_str() << this);
        return QV_ERROR_FAILURE;
    }
    if (m_keyStream.empty()) {
        m_keyStream = PieceKeyStream(m_key);
        if (m_keyStream.empty()) {
            return QV_ERROR_FAILURE;
        }
    }
    const std::string path = JoinPath(folder, pFileInfo->name);
    // O_NOFOLLOW makes a link at the final name fail instead of being written through; O_TRUNC
    // replaces an existing file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    File target(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
    if (target == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        QV_LOG(QV_LOG_WARN, "CGRFileReader::SaveFile2Path, can't open write file="
                                << path.c_str() << this);
        return QV_ERROR_FAILURE;
    }
    bool ok = fseeko(source.get(), static_cast<off_t>(pFileInfo->offset), SEEK_SET) == 0;
    std::vector<unsigned char> piece(kPiece);
    // A write error clears `ok`, which ends the loop at its next test.
    for (uint32_t left = pFileInfo->length; ok && left > 0;) {
        const size_t want = std::min<size_t>(left, kPiece);
        const size_t got = std::fread(piece.data(), 1, want, source.get());
        if (got != want) {
            QV_LOG(QV_LOG_WARN, "CGRFileReader::SaveFile2Path, read error, dwRead="
                                    << got << ", dwNeedRead=" << want << ", dwLeave=" << left
                                    << ", filelen=" << pFileInfo->length << this);
            ok = false;
            break;
        }
        XorInto(piece.data(), m_keyStream.data(), want);
        const size_t put = std::fwrite(piece.data(), 1, want, target.get());
        if (put != want) {
            QV_LOG(QV_LOG_WARN, "CGRFileReader::SaveFile2Path, write error, dwWrite="
                                    << put << ", dwNeedWrite=" << want << this);
            ok = false;
        }
        left -= static_cast<uint32_t>(want);
    }
    // Any failure, including one at close, removes the partial output file.
    ok = std::fclose(target.release()) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

// ---- header test ----

int IsGRFile(const std::string& strGRFile, const char* extension, uint32_t* tag) {
    if (strGRFile.empty()) {
        GR_ASSERT(strGRFile.length());
        return 0;
    }
    std::string ext;
    // An explicit extension takes precedence over the file name's; a leading dot is stripped
    // either way.
    if (extension != nullptr) {
        ext = extension;
    } else {
        const std::string base = BaseName(strGRFile);
        const size_t dot = base.rfind('.');
        if (dot == std::string::npos) {
            return 0;
        }
        ext = base.substr(dot + 1);
    }
    if (!ext.empty() && ext[0] == '.') {
        ext.erase(0, 1);
    }
    unsigned char bytes[8];
    size_t got = 0;
    // Up to 8 bytes: the 4-byte head and, for version 1, the tag.
    if (File file{std::fopen(strGRFile.c_str(), "rbe")}) {
        got = std::fread(bytes, 1, sizeof bytes, file.get());
    } else {
        return 0;
    }
    if (got < 4) {
        return 0;
    }
    if (ext.size() > 3) {
        GR_ASSERT(ext.size() <= 3);
        return 0;
    }
    // Bytes are compared as given, and the writer stores them lowercased. A two-letter extension
    // must be followed by the 0x01 pad, and the version byte must be 0 or 1.
    if (ext.size() < 2 || std::memcmp(bytes, ext.data(), ext.size()) != 0 ||
        (ext.size() == 2 && bytes[2] != 0x01) || bytes[3] > 1) {
        return 0;
    }
    // Version 1 always carries its tag: one without it is as broken as the reader finds it.
    if (bytes[3] == 1 && got < 8) {
        return 0;
    }
    if (tag != nullptr) {
        *tag = bytes[3] == 1 ? GetU32(bytes + 4) : 0;
    }
    return 1;
}

// ---- writer of planned entries ----

namespace {

// XORs `length` bytes that start `offset` bytes into an entry with the piece key stream, which
// restarts at every 64 KiB of the entry.
void XorAt(unsigned char* data, size_t length, uint64_t offset, const unsigned char* stream) {
    // Example: offset 65530 and length 10 XOR 6 bytes from stream position 65530, then 4 bytes
    // from position 0.
    while (length > 0) {
        const size_t at = static_cast<size_t>(offset % kPiece);
        const size_t run = std::min(length, kPiece - at);
        XorInto(data, stream + at, run);
        data += run;
        length -= run;
        offset += run;
    }
}

// Like ReadAt, these positioned writes leave the descriptor's offset alone, so entries can be
// written in any order. EINTR is retried, and a write of 0 bytes fails.
bool WriteAt(int fd, const void* data, size_t length, uint64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t wrote = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        bytes += wrote;
        length -= static_cast<size_t>(wrote);
        offset += static_cast<uint64_t>(wrote);
    }
    return true;
}

}  // namespace

CGRPlacedFile::~CGRPlacedFile() {
    // Passes keep as false, so a container still open when this object is destroyed is deleted.
    Close(false);
}

// Builds every head and its offset: entry i's head starts after all earlier heads and data. For
// example, an 18-byte first head with 10 bytes of data puts the second head at 28. Fails if a file
// is already open, for no entries or too many, or for any head EntryHead refuses. The key is
// zeroed once its stream is made.
bool CGRPlacedFile::Plan(const std::string& path, uint32_t tag, uint8_t version,
                         const std::vector<GREntryPlan>& entries) {
    if (m_fd >= 0 || path.empty() || entries.empty() || entries.size() > kMaxPackageEntries) {
        return false;
    }
    m_heads.clear();
    m_headOffsets.clear();
    m_lengths.clear();
    uint64_t at = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string head;
        if (grcontainer::EntryHead(path, tag, version, i == 0, entries[i].name, entries[i].length,
                                   &head) != QV_OK) {
            return false;
        }
        m_headOffsets.push_back(at);
        m_lengths.push_back(entries[i].length);
        at += head.size() + entries[i].length;
        m_heads.push_back(std::move(head));
    }
    std::string key = grcontainer::DeriveKey(m_heads.front());
    m_keyStream = PieceKeyStream(key);
    std::fill(key.begin(), key.end(), '\0');
    return !m_keyStream.empty();
}

bool CGRPlacedFile::Create(const std::string& path, uint32_t tag, uint8_t version,
                           const std::vector<GREntryPlan>& entries) {
    if (!Plan(path, tag, version, entries)) {
        return false;
    }
    ::unlink(path.c_str());
    // After the unlink, an existing file or link under the name is replaced by a new file rather
    // than truncated in place. O_NOFOLLOW makes the open fail if a link is found at the name.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (m_fd < 0) {
        QV_LOG(QV_LOG_WARN,
               "CGRPlacedFile::Create, can't create file=" << path.c_str() << ", errno=" << errno);
        Wipe(m_keyStream);
        return false;
    }
    m_path = path;
    return true;
}

bool CGRPlacedFile::Reopen(int fd, const std::string& path, uint32_t tag, uint8_t version,
                           const std::vector<GREntryPlan>& entries) {
    // Takes ownership of `fd` in every case: it is closed when the plan fails.
    if (fd < 0 || !Plan(path, tag, version, entries)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

QvResult CGRPlacedFile::WriteHead(size_t index) const {
    if (m_fd < 0 || index >= m_heads.size()) {
        return QV_ERROR_FAILURE;
    }
    const std::string& head = m_heads[index];
    return WriteAt(m_fd, head.data(), head.size(), m_headOffsets[index]) ? QV_OK : QV_ERROR_FAILURE;
}

// Returns 0 for an index out of range; a valid index never gives 0, since every head has at least
// six bytes.
uint64_t CGRPlacedFile::DataOffset(size_t index) const {
    return index < m_heads.size() ? m_headOffsets[index] + m_heads[index].size() : 0;
}

// Lets a caller check that a head already on disk matches the plan.
bool CGRPlacedFile::HeadInPlace(size_t index) const {
    if (m_fd < 0 || index >= m_heads.size()) {
        return false;
    }
    const std::string& head = m_heads[index];
    std::string stored(head.size(), '\0');
    return grcontainer::ReadAt(m_fd, stored.data(), stored.size(), m_headOffsets[index]) &&
           stored == head;
}

bool CGRPlacedFile::ReadStored(size_t index, uint64_t offset, unsigned char* out,
                               size_t length) const {
    // Written as two comparisons so that offset + length cannot overflow.
    if (m_fd < 0 || index >= m_heads.size() || offset > m_lengths[index] ||
        length > m_lengths[index] - offset) {
        return false;
    }
    return grcontainer::ReadAt(m_fd, out, length, DataOffset(index) + offset);
}

QvResult CGRPlacedFile::WriteData(size_t index, uint64_t offset, unsigned char* data,
                                  size_t length) const {
    if (m_fd < 0 || index >= m_heads.size()) {
        return QV_ERROR_FAILURE;
    }
    if (offset > m_lengths[index] || length > m_lengths[index] - offset) {
        return QV_ERROR_INVALID_ARG;
    }
    // Enciphers the caller's buffer in place: on return `data` holds the stored bytes.
    XorAt(data, length, offset, m_keyStream.data());
    const uint64_t place = DataOffset(index) + offset;
    return WriteAt(m_fd, data, length, place) ? QV_OK : QV_ERROR_FAILURE;
}

QvResult CGRPlacedFile::WriteEntryFrom(size_t index, const std::string& path,
                                       const std::function<bool()>& keepGoing) const {
    if (index >= m_heads.size()) {
        return QV_ERROR_FAILURE;
    }
    File source(std::fopen(path.c_str(), "rbe"));
    struct stat info {};
    // The source must have exactly the planned length, since the heads already fix every offset.
    if (source == nullptr || ::fstat(::fileno(source.get()), &info) != 0 ||
        static_cast<uint64_t>(info.st_size) != m_lengths[index]) {
        QV_LOG(QV_LOG_WARN, "CGRPlacedFile::WriteEntryFrom, can't read file=" << path.c_str());
        return QV_ERROR_FAILURE;
    }
    // The head is rewritten on each call, so a partial entry can be redone from the start.
    QvResult rv = WriteHead(index);
    std::vector<unsigned char> piece(kPiece);
    for (uint64_t done = 0; rv == QV_OK && done < m_lengths[index];) {
        if (keepGoing && !keepGoing()) {
            return QV_ERROR_NOT_AVAILABLE;
        }
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(m_lengths[index] - done, kPiece));
        if (std::fread(piece.data(), 1, want, source.get()) != want) {
            return QV_ERROR_FAILURE;  // the file shrank under us
        }
        rv = WriteData(index, done, piece.data(), want);
        done += want;
    }
    return rv;
}

// When `keep` is false or the close fails, the file is deleted. Returns true only when an open
// file was closed and kept. The key stream is wiped even when no file is open.
bool CGRPlacedFile::Close(bool keep) {
    Wipe(m_keyStream);
    if (m_fd < 0) {
        return false;
    }
    bool ok = ::close(m_fd) == 0;
    m_fd = -1;
    if (!keep || !ok) {
        ::unlink(m_path.c_str());
        ok = false;
    }
    m_path.clear();
    return ok;
}
