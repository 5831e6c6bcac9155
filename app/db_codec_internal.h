// Internal to the database page codec (app/db_codec_*.cpp and their tests); callers use
// db_codec.h. Holds the key derivation, the page cipher and the codec state of one database
// file. A PageCodec is used under its connection's mutex only (one thread at a time); it owns
// its cipher contexts and page buffer and borrows the connection pointer it records.
#pragma once

#include <openssl/evp.h>
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace oxla_codec {

using Key16 = std::array<uint8_t, 16>;

// Salt of every page key: four ASCII letters, the same for every page and every database.
// Stored in every enciphered file: never change it, or existing databases stop opening.
inline constexpr uint8_t kPageKeySalt[4] = {'o', 'X', 'd', 'B'};

// SQLite's page sizes: powers of two from 512 to 65536 bytes.
inline constexpr int kMinPageSize = 512;
inline constexpr int kMaxPageSize = 65536;
inline constexpr int kAesBlock = 16;

bool IsPageSize(int64_t bytes);

// The page that holds SQLite's lock byte (offset 1 GiB) for a page size; it is never read or
// written, and the journal uses its number to mark a super-journal name.
uint32_t LockBytePage(int pageSize);

// One step of L'Ecuyer's generator: 40692 * z mod 2147483399, in 64-bit arithmetic.
uint32_t LecuyerNext(uint64_t z);

// MD5 of a buffer. `ctx` is reused between calls (kept per file so no page allocates).
bool codecMd5(EVP_MD_CTX* ctx, const void* data, size_t length, uint8_t out[16]);

// RC4 over `data` in place with a fresh state keyed by `key`.
void codecRc4(const uint8_t* key, size_t keyLength, uint8_t* data, size_t length);

// Password to 16-byte key: the PDF standard security handler's padding, 51 MD5 rounds of the
// owner pad, 20 RC4 passes over the user pad, then 51 MD5 rounds of both pads. Only the first
// 32 password bytes count. Returns nullopt when the digest is unavailable.
std::optional<Key16> codecDeriveKey(const void* password, int length);

// Initialisation vector of page `page`: MD5 of four successive generator values seeded with
// page + 1, each stored least significant byte first.
bool codecPageIv(uint32_t page, uint8_t iv[16]);

// Key of page `page` under `key`: MD5(key || page LE32 || salt).
bool codecPageKey(const Key16& key, uint32_t page, uint8_t out[16]);

// Both of the above in one pass (the two digests side by side): what a page read needs.
bool codecPageKeyAndIv(const Key16& key, uint32_t page, uint8_t pageKey[16], uint8_t iv[16]);

// Whether the processor has the AES instructions (x86 AES-NI); checked once.
bool codecHasAesNi();
// Whether it also has them in AVX's encodings, and on 256-bit registers (VAES with AVX2: two
// blocks an instruction).
bool codecHasAvxAes();
bool codecHasWideAes();

// The decryption round keys of one AES-128 key for those instructions (key material: wiped by
// its owner).
struct AesNiDecryptKeys {
    alignas(16) uint8_t bytes[11 * 16];
};
// Which of the processor's roads deciphers: the widest it has; 128-bit registers only (in AVX's
// encodings where it has them); SSE's encodings only. Tests compare them.
enum class AesNiRoad { kWidest, kNarrow, kSse };

// Expands `key` into `out`; false (nothing done) without the AES instructions.
bool codecAesNiDecryptKeys(const uint8_t key[16], AesNiDecryptKeys* out);
// AES-128-CBC deciphering in place of `length` bytes (a multiple of 16) from `iv` under
// expanded keys. Blocks are deciphered eight (or sixteen, on the wide road) side by side: each
// depends only on its own ciphertext and the one before.
void codecAesNiCbcDecryptWith(const AesNiDecryptKeys& keys, const uint8_t iv[16], uint8_t* data,
                              size_t length, AesNiRoad road = AesNiRoad::kWidest);
// The same under `key` itself. False (nothing done) without the instructions or for a partial
// block.
bool codecAesNiCbcDecrypt(const uint8_t key[16], const uint8_t iv[16], uint8_t* data, size_t length,
                          AesNiRoad road = AesNiRoad::kWidest);

// AES-128-CBC over one page at a time under the page's own key and vector. Holds its EVP
// context for its whole life (algorithm and no padding set once), so a page costs a key
// schedule, two small digests and one pass (reads through the processor's AES instructions,
// where it has them, without EVP's per-key set-up);
// the digests of recently used pages are kept (see PageKeys).
class AesCbcCipher {
public:
    AesCbcCipher();
    ~AesCbcCipher();
    AesCbcCipher(const AesCbcCipher&) = delete;
    AesCbcCipher& operator=(const AesCbcCipher&) = delete;

    // False when OpenSSL could not give the contexts; every call below then fails.
    bool valid() const { return m_cipher != nullptr && m_pageKeys; }

    // Enciphers / deciphers `length` bytes (a multiple of 16) from the start of page `page`.
    bool EncryptPage(const Key16& key, uint32_t page, uint8_t* data, size_t length);
    bool DecryptPage(const Key16& key, uint32_t page, uint8_t* data, size_t length);

    // Deciphers whole blocks of page `page` that do not start at the page's beginning:
    // `chain` is the ciphertext block before `data` (null when `data` is the first block).
    bool DecryptBlocks(const Key16& key, uint32_t page, const uint8_t* chain, uint8_t* data,
                       size_t length);

    // Tests: decipher through EVP even where the AES instructions are there.
    void UseEvpOnlyForTesting() { m_evpOnlyForTesting = true; }

private:
    // Page key and vector of one page under one database key. A page that is read, journalled
    // and written back in a transaction needs them three times, and pages near the root of a
    // tree in every transaction: kept in a small table indexed by page number, checked against
    // the database key so that a new key never meets an old entry. Holds key material: wiped
    // when the cipher goes.
    struct PageKeys {
        uint32_t page = 0;  // 0: empty (pages count from 1)
        Key16 key{};
        uint8_t pageKey[16] = {};
        uint8_t iv[16] = {};
    };
    static constexpr size_t kPageKeysSlots = 256;

    // The entry of `page` under `key`, computed when missing; null when a digest failed.
    const PageKeys* PageKeysFor(const Key16& key, uint32_t page);
    bool Run(bool encrypt, const Key16& key, uint32_t page, const uint8_t* iv, uint8_t* data,
             size_t length);

    EVP_CIPHER_CTX* m_cipher = nullptr;
    const bool m_aesNi = codecHasAesNi();
    bool m_evpOnlyForTesting = false;
    std::unique_ptr<PageKeys[]> m_pageKeys;
    // The page key whose schedule m_cipher holds, and its direction (key material: wiped).
    bool m_scheduled = false;
    bool m_scheduledEncrypt = false;
    uint8_t m_scheduledKey[16] = {};
    // The decryption round keys of the last page key read through the AES instructions: a
    // page whose first block was deciphered alone (to tell its kind) is then deciphered whole
    // under the same keys, and page 1's header is read at every transaction (wiped).
    bool m_hasDecryptKeys = false;
    uint8_t m_decryptKeysOf[16] = {};
    AesNiDecryptKeys m_decryptKeys{};
};

// AES-128-CTR keyed at random per file, positioned by file offset, for the files that live only
// while a connection runs (sub-journals, temporary and VACUUM databases). Any byte range can be
// read or written, as the memory journal spills in arbitrary chunks.
class StreamCipher {
public:
    StreamCipher();
    ~StreamCipher();
    StreamCipher(const StreamCipher&) = delete;
    StreamCipher& operator=(const StreamCipher&) = delete;

    bool valid() const { return m_ctx != nullptr; }
    // XORs the key stream at file offset `offset` into `data`.
    bool Apply(uint8_t* data, size_t length, int64_t offset);

private:
    EVP_CIPHER_CTX* m_ctx = nullptr;
    Key16 m_key{};
};

// Pages deciphered from a main database file, each kept with the ciphertext and the key it came
// from, so that a page SQLite reads again (its own cache let it go, or another connection's
// commit made it drop its cache) is copied instead of deciphered again, and only while the file
// still holds the very same bytes under the same key: a page changed on disk, by a writer or
// by anyone else, is deciphered anew and meets SQLite's checks as any other page does. Sized
// like SQLite's page cache (its cache_size: pages, or KiB when negative; 2000 KiB unless the
// connection sets another). Interior b-tree pages, which every search passes, are kept before
// leaves. The plain pages are wiped when they leave (an eviction excepted, where the next page's
// bytes overwrite them), when the size changes and when the cache goes.
class PageCache {
public:
    PageCache();
    ~PageCache();
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

    // SQLite's cache_size value for the connection; drops every page.
    void SetCacheSize(int64_t cacheSize);
    // `data` holds page `page` as just read from the file (`length` bytes). When the cache
    // holds it with the same ciphertext under `key`, copies the kept plain page over `data`.
    bool Take(uint32_t page, const Key16& key, uint8_t* data, size_t length);
    // Before `cipher` is deciphered: keeps it for `page` under `key`; Fill then keeps the plain
    // page. Null when the page is not kept.
    uint8_t* Admit(uint32_t page, const Key16& key, const uint8_t* cipher, size_t length);
    void Fill(uint32_t page, const uint8_t* plain, size_t length);
    // Forgets the page (it could not be deciphered).
    void Drop(uint32_t page);
    // Forgets (and wipes) every page.
    void Clear();
    // How many pages of `pageSize` bytes it holds at most.
    size_t Capacity(size_t pageSize) const;

private:
    struct Slot {
        uint32_t page = 0;  // 0: empty
        bool interior = false;
        int prev = -1;
        int next = -1;
        Key16 key{};
        std::unique_ptr<uint8_t[]> bytes;  // the ciphertext, then the plain page
    };
    struct List {
        int head = -1;  // most recently read
        int tail = -1;
        size_t count = 0;
    };
    bool Prepare(size_t pageSize);
    void Unlink(int slot);
    void PushFront(int slot, bool interior);
    void PushBack(int slot);  // to the leaves' end: the next to go

    int64_t m_cacheSize;
    size_t m_pageSize = 0;
    std::vector<Slot> m_slots;
    size_t m_used = 0;  // slots handed out at least once
    std::vector<int> m_free;
    size_t m_interiorLimit = 0;
    std::unordered_map<uint32_t, int> m_index;
    List m_lists[2];  // [0] leaves and other pages, [1] interior pages
};

// Codec state of one main database file (its pager's pages). The page hook's modes: 0 and 3
// decipher a page read from the file, 2 one read back from the journal; 6 enciphers a page for
// the file; 7 enciphers a page for the journal (under the read key: the key the file had when
// the transaction began).
struct PageCodec {
    PageCodec();
    ~PageCodec();

    bool encrypted = false;
    bool hasReadKey = false;
    Key16 readKey{};
    bool hasWriteKey = false;
    Key16 writeKey{};
    AesCbcCipher cipher;
    // Pages deciphered from the file, kept while the file holds the same bytes.
    PageCache pages;
    // Pages deciphered from the file, and of them those taken from `pages` instead (tests and
    // benchmarks count them).
    uint64_t pagesDeciphered = 0;
    uint64_t pagesReused = 0;
    // The enciphered copy of a page being written (64 KiB, made on first use).
    std::vector<uint8_t> pageBuffer;

    // Page size learned from page 1's header (0 while unknown). SQLite reads the header before
    // it knows the page size; reads inside page 1 use it to tell a page from a header read.
    int pageSize = 0;
    // The database's size in pages as the header last read said (0 while unknown).
    uint32_t pageCount = 0;

    // Rekey in progress: pages already rewritten under the write key (they are read back with
    // it), and the page whose journal record was just read back during a rollback (its next
    // write restores it under the read key).
    bool rekeying = false;
    std::unordered_set<uint32_t> rewritten;
    uint32_t restorePage = 0;

    // The last small read inside page 1 (SQLite reads the change counter at every
    // transaction): its blocks as read, and deciphered. The same bytes under the same key
    // decipher the same, so an unchanged header is not deciphered again. Key wiped with the
    // state.
    static constexpr int kHeaderBlocksMax = 128;
    struct HeaderBlocks {
        int64_t start = -1;  // -1: empty
        int length = 0;
        Key16 key{};
        uint8_t cipher[kHeaderBlocksMax] = {};
        uint8_t plain[kHeaderBlocksMax] = {};
    } header;

    // The lower file that holds the pages (borrowed: it lives as long as this state).
    sqlite3_file* file = nullptr;

    // The connection whose main database this is (recorded when the connection opens, for
    // PRAGMA rekey); null for attached databases. Borrowed: the connection outlives its file.
    sqlite3* db = nullptr;

    // Both keys set to `key` (sqlite3_key / PRAGMA key).
    void SetKey(const Key16& key);
    // Key under which page `page` is stored now (null: in plain).
    const Key16* ReadKeyFor(uint32_t page) const;
    // `codecCopyKey`: write key = read key (toWrite) or read key = write key.
    void codecCopyKey(bool toWrite);
    // Back to a plain file: no keys, no rekey.
    void Clear();
};

// `codecPagerHook`: returns the data to use: `data` itself (deciphered in place, or unchanged)
// or the codec's page buffer (an enciphered copy); null when the cipher failed.
void* codecPagerHook(PageCodec* codec, void* data, uint32_t page, int mode, int length);

// The codec file behind a schema of a connection. Returns null and sets *inMemory when the
// database has no file (in memory, or not yet spilled), null alone when the file was opened
// by another VFS.
PageCodec* FindPageCodec(sqlite3* db, const char* schema, bool* inMemory);

// Reads and deciphers `length` bytes at `offset` of page 1 of the file behind `codec` (the
// change counter, say) under the current keys. SQLite result code.
int ReadPage1Bytes(PageCodec* codec, uint8_t* out, int length, int64_t offset);

// SQLITE_FCNTL_PRAGMA of a main database file: "key", "hexkey", "rekey", "hexrekey" and a
// refused "journal_mode=WAL". SQLITE_NOTFOUND for any other pragma.
int HandleCodecPragma(PageCodec* codec, char** args);

// Makes SQLite read page 1 again once a key is set: it read the header when the connection
// opened, in ciphertext, and took its page size and flags from noise. The result is ignored: a
// wrong key shows at the caller's first statement.
void ReloadHeader(sqlite3* db);

// Hex text to bytes; nullopt when the text is not an even number of hex digits.
std::optional<std::string> DecodeHexKey(const char* text);

}  // namespace oxla_codec
