// The codec's VFS shim over "unix". Every file SQLite opens through it is a CodecFile: the
// shim's state, followed in the same allocation by the lower file. What each kind of file
// gets:
//   main database   pages enciphered under the database key once a key is set; plain before;
//   main journal    page records enciphered under the database's read key;
//   temporary       sub-journals, temporary and VACUUM databases, sorter files: a random key
//                   per file (AES-CTR by offset), as their contents are gone when they close;
//   other           super-journals (file names only) and WAL files of plain databases: as is.
// Keyed databases refuse memory mapping (xFetch gives nothing, the mmap limit stays 0) and WAL
// (the WAL file cannot be opened), so that no page reaches SQLite without the codec.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "client_log.h"
#include "db_codec.h"
#include "db_codec_internal.h"

namespace oxla_codec {
namespace {

enum class FileKind { kOther, kMainDb, kMainJournal, kTemporary };

struct CodecFile {
    sqlite3_file base;  // First: what SQLite sees.
    FileKind kind = FileKind::kOther;
    // kMainDb: the database's codec state (owned).
    std::unique_ptr<PageCodec> codec;
    // kMainJournal: the file of the database it journals (borrowed: SQLite closes a journal
    // before its database). Null when the database was not opened through the shim.
    CodecFile* database = nullptr;
    // kMainJournal: where the page of the record being read or written must start, its page
    // number, and where that record's checksum lies (-1: none expected).
    int64_t recordPageOffset = -1;
    uint32_t recordPage = 0;
    int64_t checksumOffset = -1;
    // What the enciphering added to that record's checksum (see ChecksumSample).
    uint32_t checksumDelta = 0;
    // kTemporary: the random-key cipher and the enciphered copy of a write (owned).
    std::unique_ptr<StreamCipher> stream;
    std::vector<uint8_t> scratch;
};

// The lower file follows the shim's state, 8-byte aligned like every SQLite allocation.
constexpr int kStateSize = (sizeof(CodecFile) + 7) & ~7;

sqlite3_file* Lower(sqlite3_file* file) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kStateSize);
}
CodecFile* Shim(sqlite3_file* file) {
    return reinterpret_cast<CodecFile*>(file);
}

sqlite3_vfs* g_lowerVfs = nullptr;
sqlite3_vfs g_codecVfs;
extern const sqlite3_io_methods kCodecIoMethods;

uint32_t LoadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Page size from a plain page-1 header (its first 18 bytes at least); 0 when not a header.
int HeaderPageSize(const uint8_t* header, int length) {
    static const char kMagic[] = "SQLite format 3";  // 16 bytes with its zero
    if (length < 18 || std::memcmp(header, kMagic, sizeof(kMagic)) != 0)
        return 0;
    const int size = (header[16] << 8) | header[17];
    const int pageSize = size == 1 ? kMaxPageSize : size;
    return IsPageSize(pageSize) ? pageSize : 0;
}

void LearnPageSize(PageCodec* codec, const uint8_t* header, int length) {
    const int pageSize = HeaderPageSize(header, length);
    if (pageSize != 0)
        codec->pageSize = pageSize;
}

// The database's size in pages, from the plain header bytes [start, start + length) of page 1
// when they hold it (offset 28, four bytes, big-endian).
void LearnPageCount(PageCodec* codec, const uint8_t* bytes, int64_t start, int length) {
    if (start <= 28 && start + length >= 32)
        codec->pageCount = LoadBe32(bytes + (28 - start));
}

int LowerFileSize(sqlite3_file* lower, int64_t* size) {
    sqlite3_int64 value = 0;
    const int rc = lower->pMethods->xFileSize(lower, &value);
    *size = value;
    return rc;
}

// Bytes of [offset, offset + amount) that the file holds, after a short read.
int Available(sqlite3_file* lower, int amount, int64_t offset) {
    int64_t size = 0;
    if (LowerFileSize(lower, &size) != SQLITE_OK || size <= offset)
        return 0;
    return static_cast<int>(std::min<int64_t>(amount, size - offset));
}

// ---- Main database ----------------------------------------------------------------------

// Whether the codec keeps page `page` once deciphered (and looks for it among the kept ones):
// page 1, read again whenever another connection's commit made SQLite drop its cache, and every
// page of a file the cache can hold whole. In a larger file no page is kept: SQLite's own cache
// holds the pages read most, and one the codec kept would come back long after, from memory
// gone cold. Comparing and copying it from there (and finding it in the index) took more
// processor time than deciphering the page again, which works on the bytes just read.
bool KeepsPage(const PageCodec* codec, uint32_t page, size_t length) {
    return page == 1 || codec->pageCount <= codec->pages.Capacity(length);
}

// A read of whole page `page` (or of the start of page 1 while the page size is not known).
int ReadPage(PageCodec* codec, sqlite3_file* lower, uint8_t* out, int amount, int64_t offset,
             uint32_t page) {
    int rc = lower->pMethods->xRead(lower, out, amount, offset);
    int length = amount;
    if (rc == SQLITE_IOERR_SHORT_READ) {
        // Past the end SQLite wants zeros. A page cut short can still be deciphered up to its
        // last whole block: that is how page 1 is read with a page size guessed too large.
        const int available = Available(lower, amount, offset);
        length = available - available % kAesBlock;
        std::memset(out + length, 0, static_cast<size_t>(amount - length));
    } else if (rc != SQLITE_OK) {
        return rc;
    }
    const Key16* key = codec->ReadKeyFor(page);
    const bool keeps =
        rc == SQLITE_OK && key != nullptr && KeepsPage(codec, page, static_cast<size_t>(amount));
    if (keeps && codec->pages.Take(page, *key, out, static_cast<size_t>(amount))) {
        ++codec->pagesReused;
    } else if (length > 0) {
        uint8_t* kept =
            keeps ? codec->pages.Admit(page, *key, out, static_cast<size_t>(amount)) : nullptr;
        codec->pagesDeciphered += key != nullptr ? 1 : 0;
        if (codecPagerHook(codec, out, page, 3, length) == nullptr) {
            codec->pages.Drop(page);
            LOG_ERROR << "page " << page << " could not be deciphered";
            return SQLITE_IOERR_READ;
        }
        if (kept != nullptr)
            codec->pages.Fill(page, out, static_cast<size_t>(amount));
    }
    if (page == 1) {
        LearnPageSize(codec, out, length);
        LearnPageCount(codec, out, 0, length);
    }
    return rc;
}

// A read inside page 1 that is not a whole page (the header, the change counter): deciphered
// from the CBC blocks that cover it.
int ReadInPage1(PageCodec* codec, sqlite3_file* lower, uint8_t* out, int amount, int64_t offset) {
    const Key16* key = codec->ReadKeyFor(1);
    if (key == nullptr)
        return lower->pMethods->xRead(lower, out, amount, offset);
    const int64_t first = offset / kAesBlock;
    const int64_t last = (offset + amount - 1) / kAesBlock;
    const int64_t start = first == 0 ? 0 : (first - 1) * kAesBlock;  // with the chaining block
    const int length = static_cast<int>((last + 1) * kAesBlock - start);
    PageCodec::HeaderBlocks& kept = codec->header;
    const bool small = length <= PageCodec::kHeaderBlocksMax;
    uint8_t stackBlocks[PageCodec::kHeaderBlocksMax];
    std::vector<uint8_t> heapBlocks(small ? 0 : static_cast<size_t>(length));
    uint8_t* blocks = small ? stackBlocks : heapBlocks.data();
    const int rc = lower->pMethods->xRead(lower, blocks, length, start);
    if (rc == SQLITE_IOERR_SHORT_READ) {
        // A new, empty file (or one cut inside its header): nothing to decipher.
        std::memset(out, 0, static_cast<size_t>(amount));
        return rc;
    }
    if (rc != SQLITE_OK)
        return rc;
    const int skip = first == 0 ? 0 : kAesBlock;  // the chaining block
    const uint8_t* chain = first == 0 ? nullptr : blocks;
    uint8_t* data = blocks + skip;
    const size_t dataLength = static_cast<size_t>((last - first + 1) * kAesBlock);
    if (small && kept.start == start && kept.length == length && kept.key == *key &&
        std::memcmp(kept.cipher, blocks, static_cast<size_t>(length)) == 0) {
        std::memcpy(data, kept.plain + skip, dataLength);
    } else {
        if (small)
            std::memcpy(kept.cipher, blocks, static_cast<size_t>(length));
        kept.start = -1;
        if (!codec->cipher.DecryptBlocks(*key, 1, chain, data, dataLength)) {
            LOG_ERROR << "page 1 could not be deciphered";
            return SQLITE_IOERR_READ;
        }
        if (small) {
            std::memcpy(kept.plain + skip, data, dataLength);
            kept.start = start;
            kept.length = length;
            kept.key = *key;
        }
    }
    std::memcpy(out, data + (offset - first * kAesBlock), static_cast<size_t>(amount));
    LearnPageCount(codec, out, offset, amount);
    if (offset == 0)
        LearnPageSize(codec, out, amount);
    return SQLITE_OK;
}

int MainRead(CodecFile* f, uint8_t* out, int amount, int64_t offset) {
    PageCodec* codec = f->codec.get();
    sqlite3_file* lower = Lower(&f->base);
    if (!codec->encrypted)
        return lower->pMethods->xRead(lower, out, amount, offset);

    // SQLite reads the main file in whole pages, except the header of page 1 (100 bytes at 0,
    // before it knows the page size; 16 bytes at 24, the change counter). Offset 0 is page 1
    // whatever the length: CBC deciphers any prefix of a page. Elsewhere a read is a page when
    // its length is the known page size (or any page size while none is known).
    const bool aligned = IsPageSize(amount) && offset % amount == 0;
    if (aligned && (offset == 0 || codec->pageSize == 0 || codec->pageSize == amount)) {
        return ReadPage(codec, lower, out, amount, offset,
                        static_cast<uint32_t>(offset / amount) + 1);
    }
    if (offset + amount <= std::max(codec->pageSize, kMinPageSize)) {
        return ReadInPage1(codec, lower, out, amount, offset);
    }
    if (aligned) {
        // Another connection changed the page size (VACUUM): the read says the new one.
        return ReadPage(codec, lower, out, amount, offset,
                        static_cast<uint32_t>(offset / amount) + 1);
    }
    LOG_ERROR << "read of " << amount << " bytes at " << offset
              << " is not a page of the encrypted database";
    return SQLITE_IOERR_READ;
}

int MainWrite(CodecFile* f, const uint8_t* data, int amount, int64_t offset) {
    PageCodec* codec = f->codec.get();
    sqlite3_file* lower = Lower(&f->base);
    if (!codec->encrypted)
        return lower->pMethods->xWrite(lower, data, amount, offset);
    if (!IsPageSize(amount) || offset % amount != 0) {
        LOG_ERROR << "partial write of " << amount << " bytes at " << offset
                  << " to an encrypted database";
        return SQLITE_IOERR_WRITE;
    }
    const uint32_t page = static_cast<uint32_t>(offset / amount) + 1;
    // An enciphered page only reads back at the size it was written with. A backup or VACUUM
    // to another page size writes pages of one size that hold pages of another (page 1's
    // header then names a size other than the write's); refused, so that it rolls back.
    const int declared = page == 1 ? HeaderPageSize(data, amount) : 0;
    int64_t size = 0;
    if ((declared != 0 && declared != amount) ||
        (codec->pageSize != 0 && amount != codec->pageSize &&
         (LowerFileSize(lower, &size) != SQLITE_OK || size > 0))) {
        LOG_ERROR << "page size change to " << (declared != 0 ? declared : amount)
                  << " refused for an encrypted database";
        return SQLITE_IOERR_WRITE;
    }
    int mode = 6;
    if (codec->rekeying) {
        // A rollback puts back, under the read key, the page whose record it just read;
        // every other write goes under the write key and is read back with it.
        if (codec->restorePage == page) {
            mode = 7;
            codec->rewritten.erase(page);
        } else {
            codec->rewritten.insert(page);
        }
        codec->restorePage = 0;
    }
    void* out = codecPagerHook(codec, const_cast<uint8_t*>(data), page, mode, amount);
    if (out == nullptr) {
        LOG_ERROR << "page " << page << " could not be enciphered";
        return SQLITE_IOERR_WRITE;
    }
    if (page == 1)
        LearnPageSize(codec, data, amount);
    return lower->pMethods->xWrite(lower, out, amount, offset);
}

// ---- Main journal -----------------------------------------------------------------------

// A journal record is the page number (4 bytes, big-endian), the page, then a 4-byte checksum,
// each read and written by a call of its own. Header fields and checksums are never taken for
// page numbers: a page must follow its number directly, and the lock-byte page number marks
// the super-journal name, which is not a page.
enum class JournalPart { kOther, kPage, kChecksum };

JournalPart TrackJournal(CodecFile* f, const uint8_t* data, int amount, int64_t offset) {
    const int64_t pageOffset = f->recordPageOffset;
    const int64_t checksumOffset = f->checksumOffset;
    f->recordPageOffset = -1;
    f->checksumOffset = -1;
    if (amount == 4) {
        if (offset == checksumOffset)
            return JournalPart::kChecksum;
        f->recordPage = LoadBe32(data);
        f->recordPageOffset = offset + 4;
        return JournalPart::kOther;
    }
    if (IsPageSize(amount) && offset == pageOffset && f->recordPage != 0 &&
        f->recordPage != LockBytePage(amount)) {
        f->checksumOffset = offset + amount;
        return JournalPart::kPage;
    }
    return JournalPart::kOther;
}

// SQLite's record checksum adds the journal's initial value and every 200th byte of the page
// counted back from its end. It computes it over the plain page; the file holds it over the
// enciphered one, so that a reader without the key (or with a wrong one) still finds the
// records valid and puts back the enciphered bytes unchanged, instead of taking the journal
// for garbage and deleting it.
uint32_t ChecksumSample(const uint8_t* page, int pageSize) {
    uint32_t sum = 0;
    for (int i = pageSize - 200; i > 0; i -= 200)
        sum += page[i];
    return sum;
}

void StoreBe32(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

PageCodec* JournalCodec(CodecFile* f) {
    return f->database != nullptr ? f->database->codec.get() : nullptr;
}

int JournalRead(CodecFile* f, uint8_t* out, int amount, int64_t offset) {
    sqlite3_file* lower = Lower(&f->base);
    const int rc = lower->pMethods->xRead(lower, out, amount, offset);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return rc;
    const JournalPart part = TrackJournal(f, out, amount, offset);
    PageCodec* codec = JournalCodec(f);
    if (rc != SQLITE_OK || codec == nullptr)
        return rc;
    if (part == JournalPart::kChecksum) {
        StoreBe32(LoadBe32(out) - f->checksumDelta, out);
    } else if (part == JournalPart::kPage) {
        const uint32_t enciphered = ChecksumSample(out, amount);
        if (codecPagerHook(codec, out, f->recordPage, 2, amount) == nullptr) {
            LOG_ERROR << "journal record of page " << f->recordPage << " could not be deciphered";
            return SQLITE_IOERR_READ;
        }
        f->checksumDelta = enciphered - ChecksumSample(out, amount);
        codec->restorePage = f->recordPage;  // A rollback writes it back next.
    }
    return rc;
}

int JournalWrite(CodecFile* f, const uint8_t* data, int amount, int64_t offset) {
    sqlite3_file* lower = Lower(&f->base);
    const JournalPart part = TrackJournal(f, data, amount, offset);
    PageCodec* codec = JournalCodec(f);
    const void* out = data;
    uint8_t checksum[4];
    if (codec != nullptr && part == JournalPart::kChecksum) {
        StoreBe32(LoadBe32(data) + f->checksumDelta, checksum);
        out = checksum;
    } else if (codec != nullptr && part == JournalPart::kPage) {
        // Mode 7: the page as the file holds it now, under the read key.
        out = codecPagerHook(codec, const_cast<uint8_t*>(data), f->recordPage, 7, amount);
        if (out == nullptr) {
            LOG_ERROR << "journal record of page " << f->recordPage << " could not be enciphered";
            return SQLITE_IOERR_WRITE;
        }
        f->checksumDelta =
            ChecksumSample(static_cast<const uint8_t*>(out), amount) - ChecksumSample(data, amount);
    }
    return lower->pMethods->xWrite(lower, out, amount, offset);
}

// ---- Temporary files --------------------------------------------------------------------

int TemporaryRead(CodecFile* f, uint8_t* out, int amount, int64_t offset) {
    sqlite3_file* lower = Lower(&f->base);
    const int rc = lower->pMethods->xRead(lower, out, amount, offset);
    int length = amount;
    if (rc == SQLITE_IOERR_SHORT_READ) {
        length = Available(lower, amount, offset);  // The zeros past the end stay zeros.
    } else if (rc != SQLITE_OK) {
        return rc;
    }
    if (!f->stream->Apply(out, static_cast<size_t>(length), offset))
        return SQLITE_IOERR_READ;
    return rc;
}

int TemporaryWrite(CodecFile* f, const uint8_t* data, int amount, int64_t offset) {
    sqlite3_file* lower = Lower(&f->base);
    if (f->scratch.size() < static_cast<size_t>(amount))
        f->scratch.resize(amount);
    std::memcpy(f->scratch.data(), data, static_cast<size_t>(amount));
    if (!f->stream->Apply(f->scratch.data(), static_cast<size_t>(amount), offset)) {
        return SQLITE_IOERR_WRITE;
    }
    return lower->pMethods->xWrite(lower, f->scratch.data(), amount, offset);
}

// ---- I/O methods ------------------------------------------------------------------------

int CodecClose(sqlite3_file* file) {
    sqlite3_file* lower = Lower(file);
    int rc = SQLITE_OK;
    if (lower->pMethods != nullptr)
        rc = lower->pMethods->xClose(lower);
    Shim(file)->~CodecFile();
    return rc;
}

int CodecRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    CodecFile* f = Shim(file);
    auto* bytes = static_cast<uint8_t*>(out);
    switch (f->kind) {
        case FileKind::kMainDb:
            return MainRead(f, bytes, amount, offset);
        case FileKind::kMainJournal:
            return JournalRead(f, bytes, amount, offset);
        case FileKind::kTemporary:
            return TemporaryRead(f, bytes, amount, offset);
        case FileKind::kOther:
            break;
    }
    return Lower(file)->pMethods->xRead(Lower(file), out, amount, offset);
}

int CodecWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    CodecFile* f = Shim(file);
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (f->kind) {
        case FileKind::kMainDb:
            return MainWrite(f, bytes, amount, offset);
        case FileKind::kMainJournal:
            return JournalWrite(f, bytes, amount, offset);
        case FileKind::kTemporary:
            return TemporaryWrite(f, bytes, amount, offset);
        case FileKind::kOther:
            break;
    }
    return Lower(file)->pMethods->xWrite(Lower(file), data, amount, offset);
}

int CodecTruncate(sqlite3_file* file, sqlite3_int64 size) {
    CodecFile* f = Shim(file);
    if (f->kind == FileKind::kMainDb && f->codec->rekeying && f->codec->pageSize > 0) {
        // Pages cut off no longer hold anything under any key.
        const int64_t pages = size / f->codec->pageSize;
        std::erase_if(f->codec->rewritten, [pages](uint32_t page) { return page > pages; });
    }
    return Lower(file)->pMethods->xTruncate(Lower(file), size);
}

int CodecSync(sqlite3_file* file, int flags) {
    return Lower(file)->pMethods->xSync(Lower(file), flags);
}

int CodecFileSize(sqlite3_file* file, sqlite3_int64* size) {
    // No bytes are reserved: a file is as long enciphered as in plain.
    return Lower(file)->pMethods->xFileSize(Lower(file), size);
}

int CodecLock(sqlite3_file* file, int level) {
    return Lower(file)->pMethods->xLock(Lower(file), level);
}

int CodecUnlock(sqlite3_file* file, int level) {
    return Lower(file)->pMethods->xUnlock(Lower(file), level);
}

int CodecCheckReservedLock(sqlite3_file* file, int* out) {
    return Lower(file)->pMethods->xCheckReservedLock(Lower(file), out);
}

bool Keyed(CodecFile* f) {
    return f->kind == FileKind::kTemporary ||
           (f->kind == FileKind::kMainDb && f->codec->encrypted) ||
           (f->kind == FileKind::kMainJournal && JournalCodec(f) != nullptr &&
            JournalCodec(f)->encrypted);
}

int CodecFileControl(sqlite3_file* file, int op, void* arg) {
    CodecFile* f = Shim(file);
    if (op == SQLITE_FCNTL_PRAGMA && f->kind == FileKind::kMainDb) {
        const int rc = HandleCodecPragma(f->codec.get(), static_cast<char**>(arg));
        if (rc != SQLITE_NOTFOUND)
            return rc;
    } else if (op == SQLITE_FCNTL_MMAP_SIZE && Keyed(f)) {
        // A mapped page would reach SQLite enciphered: the limit stays 0.
        sqlite3_int64 none = 0;
        Lower(file)->pMethods->xFileControl(Lower(file), op, &none);
        *static_cast<sqlite3_int64*>(arg) = 0;
        return SQLITE_OK;
    }
    return Lower(file)->pMethods->xFileControl(Lower(file), op, arg);
}

int CodecSectorSize(sqlite3_file* file) {
    return Lower(file)->pMethods->xSectorSize(Lower(file));
}

int CodecDeviceCharacteristics(sqlite3_file* file) {
    return Lower(file)->pMethods->xDeviceCharacteristics(Lower(file));
}

int CodecShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    sqlite3_file* lower = Lower(file);
    if (lower->pMethods->iVersion < 2)
        return SQLITE_IOERR_SHMMAP;
    return lower->pMethods->xShmMap(lower, region, size, extend, out);
}

int CodecShmLock(sqlite3_file* file, int offset, int count, int flags) {
    sqlite3_file* lower = Lower(file);
    if (lower->pMethods->iVersion < 2)
        return SQLITE_IOERR_SHMLOCK;
    return lower->pMethods->xShmLock(lower, offset, count, flags);
}

void CodecShmBarrier(sqlite3_file* file) {
    sqlite3_file* lower = Lower(file);
    if (lower->pMethods->iVersion >= 2)
        lower->pMethods->xShmBarrier(lower);
}

int CodecShmUnmap(sqlite3_file* file, int deleteFlag) {
    sqlite3_file* lower = Lower(file);
    if (lower->pMethods->iVersion < 2)
        return SQLITE_OK;
    return lower->pMethods->xShmUnmap(lower, deleteFlag);
}

int CodecFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* lower = Lower(file);
    if (Keyed(Shim(file)) || lower->pMethods->iVersion < 3) {
        *out = nullptr;  // SQLite then reads the page through xRead.
        return SQLITE_OK;
    }
    return lower->pMethods->xFetch(lower, offset, amount, out);
}

int CodecUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* lower = Lower(file);
    if (lower->pMethods->iVersion < 3)
        return SQLITE_OK;
    return lower->pMethods->xUnfetch(lower, offset, page);
}

const sqlite3_io_methods kCodecIoMethods = {
    3,                           // iVersion
    CodecClose,                  // xClose
    CodecRead,                   // xRead
    CodecWrite,                  // xWrite
    CodecTruncate,               // xTruncate
    CodecSync,                   // xSync
    CodecFileSize,               // xFileSize
    CodecLock,                   // xLock
    CodecUnlock,                 // xUnlock
    CodecCheckReservedLock,      // xCheckReservedLock
    CodecFileControl,            // xFileControl
    CodecSectorSize,             // xSectorSize
    CodecDeviceCharacteristics,  // xDeviceCharacteristics
    CodecShmMap,                 // xShmMap
    CodecShmLock,                // xShmLock
    CodecShmBarrier,             // xShmBarrier
    CodecShmUnmap,               // xShmUnmap
    CodecFetch,                  // xFetch
    CodecUnfetch,                // xUnfetch
};

// ---- VFS methods ------------------------------------------------------------------------

FileKind KindOf(int flags) {
    if (flags & SQLITE_OPEN_MAIN_DB)
        return FileKind::kMainDb;
    if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        return FileKind::kMainJournal;
    if (flags & (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_TEMP_JOURNAL |
                 SQLITE_OPEN_SUBJOURNAL)) {
        return FileKind::kTemporary;
    }
    return FileKind::kOther;  // Super-journal, WAL.
}

CodecFile* DatabaseOf(const char* name) {
    if (name == nullptr)
        return nullptr;
    sqlite3_file* database = sqlite3_database_file_object(name);
    if (database == nullptr || database->pMethods != &kCodecIoMethods)
        return nullptr;
    return Shim(database);
}

// A key given in the file's URI ("file:x.db?hexkey=..."): the way to attach an encrypted
// database, whose schema ATTACH reads at once.
void KeyFromUri(PageCodec* codec, const char* name) {
    std::optional<Key16> key;
    if (const char* hex = sqlite3_uri_parameter(name, "hexkey"); hex != nullptr) {
        if (std::optional<std::string> bytes = DecodeHexKey(hex); bytes && !bytes->empty()) {
            key = codecDeriveKey(bytes->data(), static_cast<int>(bytes->size()));
            OPENSSL_cleanse(bytes->data(), bytes->size());
        }
    } else if (const char* text = sqlite3_uri_parameter(name, "key"); text && *text) {
        key = codecDeriveKey(text, static_cast<int>(std::strlen(text)));
    }
    if (key) {
        codec->SetKey(*key);
        OPENSSL_cleanse(key->data(), key->size());
    }
}

int CodecOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    CodecFile* f = new (file) CodecFile();
    f->base.pMethods = nullptr;
    f->kind = KindOf(flags);
    if (f->kind == FileKind::kMainJournal || (flags & SQLITE_OPEN_WAL)) {
        f->database = DatabaseOf(name);
    }
    auto fail = [&](int rc) {
        sqlite3_file* lower = Lower(file);
        if (lower->pMethods != nullptr)
            lower->pMethods->xClose(lower);
        f->~CodecFile();
        file->pMethods = nullptr;
        return rc;
    };
    if ((flags & SQLITE_OPEN_WAL) && f->database != nullptr && f->database->codec->encrypted) {
        LOG_ERROR << "WAL refused for an encrypted database";
        Lower(file)->pMethods = nullptr;
        return fail(SQLITE_CANTOPEN);
    }
    if (f->kind == FileKind::kMainDb) {
        f->codec = std::make_unique<PageCodec>();
        if (!f->codec->cipher.valid()) {
            Lower(file)->pMethods = nullptr;
            return fail(SQLITE_NOMEM);
        }
    } else if (f->kind == FileKind::kTemporary) {
        f->stream = std::make_unique<StreamCipher>();
        if (!f->stream->valid()) {
            Lower(file)->pMethods = nullptr;
            return fail(SQLITE_NOMEM);
        }
    }
    sqlite3_file* lower = Lower(file);
    lower->pMethods = nullptr;
    const int rc = g_lowerVfs->xOpen(g_lowerVfs, name, lower, flags, outFlags);
    if (rc != SQLITE_OK)
        return fail(rc);
    if (f->kind == FileKind::kMainDb) {
        f->codec->file = lower;
        KeyFromUri(f->codec.get(), name);
    }
    file->pMethods = &kCodecIoMethods;
    return SQLITE_OK;
}

int CodecDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_lowerVfs->xDelete(g_lowerVfs, name, syncDir);
}
int CodecAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_lowerVfs->xAccess(g_lowerVfs, name, flags, out);
}
int CodecFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_lowerVfs->xFullPathname(g_lowerVfs, name, size, out);
}
void* CodecDlOpen(sqlite3_vfs*, const char* name) {
    return g_lowerVfs->xDlOpen(g_lowerVfs, name);
}
void CodecDlError(sqlite3_vfs*, int size, char* out) {
    g_lowerVfs->xDlError(g_lowerVfs, size, out);
}
void (*CodecDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_lowerVfs->xDlSym(g_lowerVfs, handle, symbol);
}
void CodecDlClose(sqlite3_vfs*, void* handle) {
    g_lowerVfs->xDlClose(g_lowerVfs, handle);
}
int CodecRandomness(sqlite3_vfs*, int size, char* out) {
    return g_lowerVfs->xRandomness(g_lowerVfs, size, out);
}
int CodecSleep(sqlite3_vfs*, int microseconds) {
    return g_lowerVfs->xSleep(g_lowerVfs, microseconds);
}
int CodecCurrentTime(sqlite3_vfs*, double* out) {
    return g_lowerVfs->xCurrentTime(g_lowerVfs, out);
}
int CodecGetLastError(sqlite3_vfs*, int size, char* out) {
    return g_lowerVfs->xGetLastError(g_lowerVfs, size, out);
}
int CodecCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_lowerVfs->xCurrentTimeInt64(g_lowerVfs, out);
}
int CodecSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return g_lowerVfs->xSetSystemCall(g_lowerVfs, name, call);
}
sqlite3_syscall_ptr CodecGetSystemCall(sqlite3_vfs*, const char* name) {
    return g_lowerVfs->xGetSystemCall(g_lowerVfs, name);
}
const char* CodecNextSystemCall(sqlite3_vfs*, const char* name) {
    return g_lowerVfs->xNextSystemCall(g_lowerVfs, name);
}

// Auto extension: remembers each connection on its main file's codec, for PRAGMA rekey (a
// file control gets the file, not the connection).
int RecordConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    bool inMemory = false;
    if (PageCodec* codec = FindPageCodec(db, "main", &inMemory))
        codec->db = db;
    return SQLITE_OK;
}

int Register() {
    sqlite3_vfs* lower = sqlite3_vfs_find("unix");
    if (lower == nullptr)
        return SQLITE_ERROR;
    g_lowerVfs = lower;
    g_codecVfs = sqlite3_vfs{};
    g_codecVfs.iVersion = std::min(lower->iVersion, 3);
    g_codecVfs.szOsFile = kStateSize + lower->szOsFile;
    g_codecVfs.mxPathname = lower->mxPathname;
    g_codecVfs.zName = kCodecVfsName;
    g_codecVfs.xOpen = CodecOpen;
    g_codecVfs.xDelete = CodecDelete;
    g_codecVfs.xAccess = CodecAccess;
    g_codecVfs.xFullPathname = CodecFullPathname;
    g_codecVfs.xDlOpen = CodecDlOpen;
    g_codecVfs.xDlError = CodecDlError;
    g_codecVfs.xDlSym = CodecDlSym;
    g_codecVfs.xDlClose = CodecDlClose;
    g_codecVfs.xRandomness = CodecRandomness;
    g_codecVfs.xSleep = CodecSleep;
    g_codecVfs.xCurrentTime = CodecCurrentTime;
    g_codecVfs.xGetLastError = CodecGetLastError;
    if (g_codecVfs.iVersion >= 2)
        g_codecVfs.xCurrentTimeInt64 = CodecCurrentTimeInt64;
    if (g_codecVfs.iVersion >= 3) {
        g_codecVfs.xSetSystemCall = CodecSetSystemCall;
        g_codecVfs.xGetSystemCall = CodecGetSystemCall;
        g_codecVfs.xNextSystemCall = CodecNextSystemCall;
    }
    int rc = sqlite3_vfs_register(&g_codecVfs, 1);
    if (rc == SQLITE_OK) {
        rc = sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(RecordConnection));
    }
    return rc;
}

}  // namespace

PageCodec* FindPageCodec(sqlite3* db, const char* schema, bool* inMemory) {
    *inMemory = false;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr) {
        return nullptr;
    }
    if (file->pMethods == nullptr) {
        *inMemory = true;  // In memory, or a temporary database not yet written out.
        return nullptr;
    }
    if (file->pMethods != &kCodecIoMethods)
        return nullptr;
    CodecFile* f = Shim(file);
    if (f->kind == FileKind::kTemporary)
        *inMemory = true;  // Already under a random key.
    return f->kind == FileKind::kMainDb ? f->codec.get() : nullptr;
}

int ReadPage1Bytes(PageCodec* codec, uint8_t* out, int length, int64_t offset) {
    return ReadInPage1(codec, codec->file, out, length, offset);
}

}  // namespace oxla_codec

int RegisterCodecVfs() {
    // Idempotent; a failed registration is not retried.
    static const int rc = oxla_codec::Register();
    return rc;
}
