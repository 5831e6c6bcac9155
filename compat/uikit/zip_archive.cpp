// A zip archive in memory, each entry inflated on its first read (zip_archive.h).
#include "zip_archive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace uikit::internal {
namespace {

using Source = ZipArchive::Source;

// minizip reads the archive through these callbacks from the memory block.
voidpf ZCALLBACK MemOpen(voidpf opaque, const char* /*filename*/, int /*mode*/) {
    // Each open makes a new Source on the heap with the archive's data and size and position 0, so
    // every stream minizip opens keeps its own position; MemClose deletes it.
    auto* source = static_cast<Source*>(opaque);
    return new Source{source->data, source->size, 0};
}

uLong ZCALLBACK MemRead(voidpf /*opaque*/, voidpf stream, void* buf, uLong size) {
    auto* file = static_cast<Source*>(stream);
    // The copy is clamped to what is left. MemSeek keeps pos at or below size, so the subtraction
    // cannot wrap. With size 100 and pos 90, a read of 32 copies 10 bytes and the next read copies
    // 0.
    uLong count = std::min(size, file->size - file->pos);
    std::memcpy(buf, file->data + file->pos, count);
    file->pos += count;
    return count;
}

// Writes always report 0 bytes, because the archive is only read.
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) {
    return 0;
}

long ZCALLBACK MemTell(voidpf /*opaque*/, voidpf stream) {
    return static_cast<long>(static_cast<Source*>(stream)->pos);
}

// An unknown origin is refused with -1 and leaves pos as it was.
long ZCALLBACK MemSeek(voidpf /*opaque*/, voidpf stream, uLong offset, int origin) {
    auto* file = static_cast<Source*>(stream);
    uLong base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = file->pos;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = file->size;
            break;
        default:
            return -1;
    }
    // The target must stay within the data, and std::min keeps the subtraction from wrapping. With
    // size 100, SEEK_CUR, pos 40 and offset 70: 70 > 60, so the seek fails and pos stays 40.
    if (offset > file->size - std::min(base, file->size))
        return -1;
    file->pos = base + offset;
    return 0;
}

int ZCALLBACK MemClose(voidpf /*opaque*/, voidpf stream) {
    delete static_cast<Source*>(stream);
    return 0;
}

int ZCALLBACK MemError(voidpf, voidpf) {
    return 0;
}

}  // namespace

// Backslashes become slashes and ASCII A–Z become lower case; any other byte is kept. Every
// leading "./" is then stripped, followed by every leading "/". "./Images\\Logo.PNG" becomes
// "images/logo.png", and "/login.xml" becomes "login.xml".
std::string NormaliseEntryName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\\')
            c = '/';
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        out.push_back(c);
    }
    while (out.rfind("./", 0) == 0)
        out.erase(0, 2);
    while (!out.empty() && out[0] == '/')
        out.erase(0, 1);
    return out;
}

// m_source starts at position 0. The narrowing cast to uLong is covered by Open refusing sizes
// above 0xFFFFFFFF.
ZipArchive::ZipArchive(const void* data, size_t size, Limits limits)
    : m_source{static_cast<const unsigned char*>(data), static_cast<uLong>(size), 0},
      m_limits(limits) {}

ZipArchive::~ZipArchive() {
    // m_zip stays null when unzOpen2 failed, so there is nothing to close.
    if (m_zip != nullptr)
        unzClose(m_zip);
}

std::unique_ptr<ZipArchive> ZipArchive::Open(const void* data, size_t size, Limits limits) {
    // Null, empty input and input too large for the 32-bit cast are refused before anything is
    // built.
    if (data == nullptr || size == 0 || size > 0xFFFFFFFFu)
        return nullptr;
    std::unique_ptr<ZipArchive> archive(new ZipArchive(data, size, limits));
    if (!archive->ReadDirectory())
        return nullptr;
    return archive;
}

bool ZipArchive::ReadDirectory() {
    zlib_filefunc_def functions{};
    functions.zopen_file = MemOpen;
    functions.zread_file = MemRead;
    functions.zwrite_file = MemWrite;
    functions.ztell_file = MemTell;
    functions.zseek_file = MemSeek;
    functions.zclose_file = MemClose;
    functions.zerror_file = MemError;
    functions.opaque = &m_source;  // the object does not move: it is only made on the heap
    // The name is only passed through to MemOpen, which ignores it.
    m_zip = unzOpen2("memory", &functions);
    if (m_zip == nullptr)
        return false;
    int rc = UNZ_OK;
    // A name's length is a 16-bit field; minizip ends the name with a zero only when it is
    // shorter than the buffer.
    std::string name(0x10000, '\0');
    // A clean walk ends with UNZ_END_OF_LIST_OF_FILE. Any other stopping code makes ReadDirectory,
    // and so Open, fail.
    for (rc = unzGoToFirstFile(m_zip); rc == UNZ_OK; rc = unzGoToNextFile(m_zip)) {
        unz_file_info info;
        Entry entry;
        if (unzGetCurrentFileInfo(m_zip, &info, name.data(), name.size(), nullptr, 0, nullptr,
                                  0) != UNZ_OK ||
            unzGetFilePos(m_zip, &entry.position) != UNZ_OK)
            return false;
        // c_str() stops at minizip's terminating zero, so path holds just the name and not the 64
        // KiB buffer.
        const std::string path(name.c_str());
        // Empty names and directory entries (those ending in "/") are not listed, so
        // Get("folder/") gives kMissing.
        if (path.empty() || path.back() == '/')
            continue;
        entry.size = info.uncompressed_size;
        entry.compressed = info.compressed_size;
        entry.method = info.compression_method;
        // Names that differ only in case, separator or leading "./" normalise to the same key.
        m_entries[NormaliseEntryName(path)] = std::move(entry);  // a later duplicate wins
    }
    return rc == UNZ_END_OF_LIST_OF_FILE;
}

// Deflate gives at most 1032 bytes for one it reads; a stored entry is its own size.
bool ZipArchive::Fits(const Entry& entry) const {
    // A stored entry may claim at most its compressed size. A deflated one with compressed 100 may
    // claim at most 100*1032+1024 = 104224 bytes, so a claim of 1 GiB fails here before any
    // allocation.
    const uint64_t claimed = entry.size;
    const uint64_t most = entry.method == 0 ? entry.compressed
                                            : uint64_t{entry.compressed} * 1032 + 1024;
    return claimed <= most && claimed <= m_limits.entryBytes &&
           claimed <= m_limits.totalBytes - std::min(m_inflatedBytes, m_limits.totalBytes);
}

// On any failure the entry stays not inflated and nothing is counted, so the next Get tries again
// and again reports kBroken.
bool ZipArchive::Inflate(Entry* entry) {
    if (!Fits(*entry))
        return false;
    // The position saved while reading the directory lets the entry be reached without walking the
    // directory again.
    if (unzGoToFilePos(m_zip, &entry->position) != UNZ_OK || unzOpenCurrentFile(m_zip) != UNZ_OK)
        return false;
    // The buffer is sized from the claimed size only after Fits has bounded it.
    std::string bytes(entry->size, '\0');
    // An empty entry skips the read. A negative result is an error, and a count short of the
    // claimed size also counts as broken in the check below.
    const int read = bytes.empty() ? 0
                                   : unzReadCurrentFile(m_zip, bytes.data(),
                                                        static_cast<unsigned>(bytes.size()));
    // Closing checks the checksum once the whole entry was read.
    const int closed = unzCloseCurrentFile(m_zip);
    // Any one of the three conditions makes the entry broken, and bytes is then dropped.
    if (read < 0 || static_cast<uLong>(read) != entry->size || closed != UNZ_OK)
        return false;
    entry->bytes = std::move(bytes);
    entry->inflated = true;
    ++m_inflated;
    // Kept entries count against totalBytes. With totalBytes 3072 KiB and three 900 KiB entries
    // kept, 372 KiB remain, so a fourth 900 KiB entry fails Fits.
    m_inflatedBytes += entry->size;
    return true;
}

// The lookup name is normalised like the stored keys. *bytes is written only on kFound, and it
// gets a copy of the kept bytes.
ZipArchive::Read ZipArchive::Get(const std::string& name, std::string* bytes) {
    auto it = m_entries.find(NormaliseEntryName(name));
    if (it == m_entries.end())
        return Read::kMissing;
    if (!it->second.inflated && !Inflate(&it->second))
        return Read::kBroken;
    *bytes = it->second.bytes;
    return Read::kFound;
}

}  // namespace uikit::internal
