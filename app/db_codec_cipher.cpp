// Page cipher (AES-128-CBC under the page key and vector), the random-key stream cipher of
// short-lived files, the codec state and the page hook.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "db_codec_internal.h"

namespace oxla_codec {
namespace {

// Fetched once per process (see Md5Algorithm); never freed.
const EVP_CIPHER* AesCbc() {
    static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    return cipher;
}

const EVP_CIPHER* AesCtr() {
    static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    return cipher;
}

// Whether two 16-byte keys are equal, in time that does not depend on where they differ.
bool SameKey(const uint8_t a[16], const uint8_t b[16]) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace

// ---- AesCbcCipher ------------------------------------------------------------------------

AesCbcCipher::AesCbcCipher() {
    m_pageKeys.reset(new (std::nothrow) PageKeys[kPageKeysSlots]);
    m_cipher = EVP_CIPHER_CTX_new();
    // The algorithm and the padding (none: pages are whole blocks) are set once; each page then
    // only sets its key and vector.
    if (m_cipher != nullptr &&
        (AesCbc() == nullptr ||
         EVP_CipherInit_ex2(m_cipher, AesCbc(), nullptr, nullptr, 1, nullptr) != 1 ||
         EVP_CIPHER_CTX_set_padding(m_cipher, 0) != 1)) {
        EVP_CIPHER_CTX_free(m_cipher);
        m_cipher = nullptr;
    }
}

AesCbcCipher::~AesCbcCipher() {
    if (m_pageKeys)
        OPENSSL_cleanse(m_pageKeys.get(), sizeof(PageKeys) * kPageKeysSlots);
    OPENSSL_cleanse(m_scheduledKey, sizeof(m_scheduledKey));
    OPENSSL_cleanse(m_decryptKeysOf, sizeof(m_decryptKeysOf));
    OPENSSL_cleanse(&m_decryptKeys, sizeof(m_decryptKeys));
    EVP_CIPHER_CTX_free(m_cipher);
}

const AesCbcCipher::PageKeys* AesCbcCipher::PageKeysFor(const Key16& key, uint32_t page) {
    PageKeys& entry = m_pageKeys[page % kPageKeysSlots];
    if (entry.page == page && page != 0 && entry.key == key)
        return &entry;
    entry.page = 0;
    if (!codecPageKeyAndIv(key, page, entry.pageKey, entry.iv))
        return nullptr;
    entry.page = page;
    entry.key = key;
    return &entry;
}

bool AesCbcCipher::Run(bool encrypt, const Key16& key, uint32_t page, const uint8_t* iv,
                       uint8_t* data, size_t length) {
    if (!valid() || length % kAesBlock != 0)
        return false;
    const PageKeys* keys = PageKeysFor(key, page);
    if (keys == nullptr)
        return false;
    // Reads, the common case, go through the processor's AES instructions when it has them,
    // without EVP's per-key set-up; the context keeps serving writes.
    if (!encrypt && m_aesNi && !m_evpOnlyForTesting) {
        if (!m_hasDecryptKeys || !SameKey(m_decryptKeysOf, keys->pageKey)) {
            m_hasDecryptKeys = codecAesNiDecryptKeys(keys->pageKey, &m_decryptKeys);
            if (!m_hasDecryptKeys)
                return false;
            std::memcpy(m_decryptKeysOf, keys->pageKey, 16);
        }
        codecAesNiCbcDecryptWith(m_decryptKeys, iv != nullptr ? iv : keys->iv, data, length);
        return true;
    }
    // The context keeps the schedule of the last page key in one direction: the same page again
    // (page 1's header is read at every transaction) only takes its vector.
    const bool scheduled = m_scheduled && m_scheduledEncrypt == encrypt &&
                           CRYPTO_memcmp(m_scheduledKey, keys->pageKey, 16) == 0;
    m_scheduled = false;
    bool ok = EVP_CipherInit_ex2(m_cipher, nullptr, scheduled ? nullptr : keys->pageKey,
                                 iv != nullptr ? iv : keys->iv, encrypt ? 1 : 0, nullptr) == 1;
    if (ok) {
        m_scheduled = true;
        m_scheduledEncrypt = encrypt;
        std::memcpy(m_scheduledKey, keys->pageKey, 16);
    }
    int produced = 0;
    // In place: OpenSSL allows the output to be exactly the input.
    ok = ok && EVP_CipherUpdate(m_cipher, data, &produced, data, static_cast<int>(length)) == 1 &&
         static_cast<size_t>(produced) == length;
    return ok;
}

bool AesCbcCipher::EncryptPage(const Key16& key, uint32_t page, uint8_t* data, size_t length) {
    return Run(true, key, page, nullptr, data, length);
}

bool AesCbcCipher::DecryptPage(const Key16& key, uint32_t page, uint8_t* data, size_t length) {
    return Run(false, key, page, nullptr, data, length);
}

bool AesCbcCipher::DecryptBlocks(const Key16& key, uint32_t page, const uint8_t* chain,
                                 uint8_t* data, size_t length) {
    // In CBC a block deciphers from itself and the ciphertext before it, so any run of whole
    // blocks can be deciphered alone.
    return Run(false, key, page, chain, data, length);
}

// ---- StreamCipher ------------------------------------------------------------------------

StreamCipher::StreamCipher() {
    if (AesCtr() == nullptr || RAND_bytes(m_key.data(), static_cast<int>(m_key.size())) != 1) {
        return;
    }
    m_ctx = EVP_CIPHER_CTX_new();
    if (m_ctx != nullptr &&
        EVP_CipherInit_ex2(m_ctx, AesCtr(), m_key.data(), nullptr, 1, nullptr) != 1) {
        EVP_CIPHER_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
}

StreamCipher::~StreamCipher() {
    EVP_CIPHER_CTX_free(m_ctx);
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

bool StreamCipher::Apply(uint8_t* data, size_t length, int64_t offset) {
    if (m_ctx == nullptr || offset < 0)
        return false;
    // Counter block = the 16-byte block index of the offset, big-endian. The key is random
    // per file, so no nonce is needed.
    uint8_t counter[16] = {};
    uint64_t block = static_cast<uint64_t>(offset) / kAesBlock;
    for (int i = 15; i >= 8; --i) {
        counter[i] = static_cast<uint8_t>(block);
        block >>= 8;
    }
    if (EVP_CipherInit_ex2(m_ctx, nullptr, nullptr, counter, 1, nullptr) != 1)
        return false;
    int produced = 0;
    const int skip = static_cast<int>(offset % kAesBlock);
    if (skip > 0) {
        uint8_t discard[kAesBlock] = {};
        if (EVP_CipherUpdate(m_ctx, discard, &produced, discard, skip) != 1)
            return false;
    }
    size_t done = 0;
    while (done < length) {
        // EVP takes an int length.
        const int chunk = static_cast<int>(std::min<size_t>(length - done, 1 << 30));
        if (EVP_CipherUpdate(m_ctx, data + done, &produced, data + done, chunk) != 1 ||
            produced != chunk) {
            return false;
        }
        done += static_cast<size_t>(chunk);
    }
    return true;
}

// ---- PageCodec ---------------------------------------------------------------------------

PageCodec::PageCodec() = default;

PageCodec::~PageCodec() {
    OPENSSL_cleanse(readKey.data(), readKey.size());
    OPENSSL_cleanse(writeKey.data(), writeKey.size());
    OPENSSL_cleanse(header.key.data(), header.key.size());
}

void PageCodec::SetKey(const Key16& key) {
    encrypted = true;
    hasReadKey = true;
    hasWriteKey = true;
    readKey = key;
    writeKey = key;
}

const Key16* PageCodec::ReadKeyFor(uint32_t page) const {
    if (rekeying && rewritten.count(page) != 0)
        return hasWriteKey ? &writeKey : nullptr;
    return hasReadKey ? &readKey : nullptr;
}

void PageCodec::codecCopyKey(bool toWrite) {
    if (toWrite) {
        hasWriteKey = hasReadKey;
        writeKey = readKey;
    } else {
        hasReadKey = hasWriteKey;
        readKey = writeKey;
    }
}

void PageCodec::Clear() {
    encrypted = false;
    hasReadKey = false;
    hasWriteKey = false;
    OPENSSL_cleanse(readKey.data(), readKey.size());
    OPENSSL_cleanse(writeKey.data(), writeKey.size());
    rekeying = false;
    rewritten.clear();
    restorePage = 0;
    pages.Clear();
}

void* codecPagerHook(PageCodec* codec, void* data, uint32_t page, int mode, int length) {
    // No codec, or a plain one: the data as it is.
    if (codec == nullptr || !codec->encrypted)
        return data;
    auto* bytes = static_cast<uint8_t*>(data);
    const size_t size = static_cast<size_t>(length);
    switch (mode) {
        case 0:
        case 2:
        case 3: {
            // A page read, wanted in plain: from the journal (mode 2) it is under the read
            // key; from the file (0, 3) under the key it was last written with, which differs
            // from the read key only for pages already rewritten by a running rekey.
            const Key16* key = mode == 2 ? (codec->hasReadKey ? &codec->readKey : nullptr)
                                         : codec->ReadKeyFor(page);
            if (key != nullptr && !codec->cipher.DecryptPage(*key, page, bytes, size)) {
                return nullptr;
            }
            return data;
        }
        case 6:
        case 7: {
            // A page for the file goes under the write key, one for the journal under
            // the read key. Either is enciphered into the page buffer, never in place: SQLite
            // keeps using its own copy.
            const bool toFile = mode == 6;
            const bool hasKey = toFile ? codec->hasWriteKey : codec->hasReadKey;
            if (!hasKey)
                return data;
            if (codec->pageBuffer.size() < static_cast<size_t>(kMaxPageSize)) {
                codec->pageBuffer.resize(kMaxPageSize);
            }
            std::memcpy(codec->pageBuffer.data(), bytes, size);
            const Key16& key = toFile ? codec->writeKey : codec->readKey;
            if (!codec->cipher.EncryptPage(key, page, codec->pageBuffer.data(), size)) {
                return nullptr;
            }
            return codec->pageBuffer.data();
        }
        default:
            // Any other mode: unchanged.
            return data;
    }
}

}  // namespace oxla_codec
