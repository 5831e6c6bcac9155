// Key derivation of the page codec: password to database key, page key and page vector.
// The MD5 functions of OpenSSL 1.1 are deprecated in 3.0 but kept: they are the cheap road for
// the two one-block digests of every page read (see SmallMd5).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "db_codec_internal.h"
#include "win32/hex_digit.h"

namespace oxla_codec {
namespace {

// Password padding of the PDF standard security handler (ISO 32000-1, 7.6.3.3, algorithm 2a).
constexpr uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// L'Ecuyer's multiplicative congruential generator.
constexpr uint64_t kLecuyerMultiplier = 40692;
constexpr uint64_t kLecuyerModulus = 2147483399;  // 2^31 - 249

// MD5 is fetched once per process: an implicit fetch per digest would cost more than the
// digest of a page key. Deliberately never freed (process lifetime).
const EVP_MD* Md5Algorithm() {
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

void StoreLe32(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

// MD5 of a few bytes (a page's key or vector, computed for every page read) through the
// digest's own functions: the EVP road costs about as much again as the digest for each page.
// The state is wiped (it held a page key's material).
bool SmallMd5(const void* data, size_t length, uint8_t out[16]) {
    MD5_CTX ctx;
    const bool ok =
        MD5_Init(&ctx) == 1 && MD5_Update(&ctx, data, length) == 1 && MD5_Final(out, &ctx) == 1;
    OPENSSL_cleanse(&ctx, sizeof(ctx));
    return ok;
}

// D = MD5(D) fifty times.
bool Md5Rounds(EVP_MD_CTX* ctx, uint8_t digest[16]) {
    for (int i = 0; i < 50; ++i) {
        if (!codecMd5(ctx, digest, 16, digest))
            return false;
    }
    return true;
}

}  // namespace

bool IsPageSize(int64_t bytes) {
    return bytes >= kMinPageSize && bytes <= kMaxPageSize && (bytes & (bytes - 1)) == 0;
}

uint32_t LockBytePage(int pageSize) {
    return static_cast<uint32_t>(0x40000000 / pageSize) + 1;
}

uint32_t LecuyerNext(uint64_t z) {
    return static_cast<uint32_t>((kLecuyerMultiplier * z) % kLecuyerModulus);
}

bool codecMd5(EVP_MD_CTX* ctx, const void* data, size_t length, uint8_t out[16]) {
    const EVP_MD* md = Md5Algorithm();
    unsigned int size = 0;
    return md != nullptr && EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
           EVP_DigestUpdate(ctx, data, length) == 1 && EVP_DigestFinal_ex(ctx, out, &size) == 1 &&
           size == 16;
}

void codecRc4(const uint8_t* key, size_t keyLength, uint8_t* data, size_t length) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    size_t k = 0;  // key[i % keyLength] without a division per byte
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + key[k]);
        std::swap(s[i], s[j]);
        if (++k == keyLength)
            k = 0;
    }
    uint8_t x = 0;
    uint8_t y = 0;
    for (size_t n = 0; n < length; ++n) {
        x = static_cast<uint8_t>(x + 1);
        y = static_cast<uint8_t>(y + s[x]);
        std::swap(s[x], s[y]);
        data[n] ^= s[static_cast<uint8_t>(s[x] + s[y])];
    }
    OPENSSL_cleanse(s, sizeof(s));
}

namespace {

// Steps (2) to (4) of the derivation do not depend on the password: the owner pad's digest is
// fixed, so are the twenty RC4 keys made from it, and so is each pass's key stream. Twenty
// passes of XOR with fixed streams are one XOR with their combined stream, worked out once per
// process here. That spares each derivation 51 digests and twenty RC4 key schedules while
// giving the very same key (the known-answer tests hold it).
struct FixedPads {
    bool ok = false;
    uint8_t rc4Stream[32] = {};  // the twenty key streams XORed together
};

FixedPads ComputeFixedPads() {
    FixedPads fixed;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    uint8_t digest[16];
    if (!ctx || !codecMd5(ctx.get(), kPadding, 32, digest) || !Md5Rounds(ctx.get(), digest))
        return fixed;
    for (int i = 0; i < 20; ++i) {
        uint8_t roundKey[16];
        for (int k = 0; k < 16; ++k)
            roundKey[k] = static_cast<uint8_t>(digest[k] ^ i);
        // RC4 over the running XOR of the streams adds this pass's stream to it.
        codecRc4(roundKey, sizeof(roundKey), fixed.rc4Stream, sizeof(fixed.rc4Stream));
    }
    fixed.ok = true;
    return fixed;
}

const FixedPads& Fixed() {
    static const FixedPads fixed = ComputeFixedPads();  // thread-safe initialisation
    return fixed;
}

// The last derivation of the process: its user pad and key. Every connection of the client
// opens under the same password, and a derivation (102 digests) is most of what keying adds
// to an open. It holds no more than the password the caller keeps in memory anyway.
struct LastDerivation {
    std::mutex mutex;
    bool set = false;
    uint8_t user[32] = {};
    Key16 key{};
};

LastDerivation& Last() {
    static LastDerivation last;
    return last;
}

}  // namespace

std::optional<Key16> codecDeriveKey(const void* password, int length) {
    // (1) User pad: the password's first bytes completed by the padding string.
    uint8_t pads[64];
    uint8_t* user = pads;
    uint8_t* work = pads + 32;
    const size_t m = std::min<size_t>(length > 0 ? static_cast<size_t>(length) : 0, 32);
    if (m > 0)
        std::memcpy(user, password, m);
    std::memcpy(user + m, kPadding, 32 - m);

    LastDerivation& last = Last();
    {
        std::lock_guard<std::mutex> lock(last.mutex);
        if (last.set && CRYPTO_memcmp(last.user, user, 32) == 0) {
            OPENSSL_cleanse(pads, sizeof(pads));
            return last.key;
        }
    }

    const FixedPads& fixed = Fixed();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !fixed.ok) {
        OPENSSL_cleanse(pads, sizeof(pads));
        return std::nullopt;
    }

    // (2), (3), (4) The twenty RC4 passes over the user pad, keyed by the owner pad's digest
    // XOR the round number, as one XOR with their combined key stream (see FixedPads).
    for (int k = 0; k < 32; ++k)
        work[k] = static_cast<uint8_t>(user[k] ^ fixed.rc4Stream[k]);

    // (5), (6) Both pads digested 51 times give the key.
    uint8_t digest[16];
    const bool ok = codecMd5(ctx.get(), pads, sizeof(pads), digest) && Md5Rounds(ctx.get(), digest);
    std::optional<Key16> key;
    if (ok) {
        key.emplace();
        std::memcpy(key->data(), digest, 16);
        std::lock_guard<std::mutex> lock(last.mutex);
        std::memcpy(last.user, user, 32);
        last.key = *key;
        last.set = true;
    }
    OPENSSL_cleanse(pads, sizeof(pads));
    OPENSSL_cleanse(digest, sizeof(digest));
    return key;
}

bool codecPageIv(uint32_t page, uint8_t iv[16]) {
    // 64-bit arithmetic: the classic 32-bit Schrage form gives the same values for every
    // page below 2^31 - 250 but relies on signed overflow.
    uint8_t seed[16];
    uint64_t z = static_cast<uint64_t>(page) + 1;
    for (int i = 0; i < 4; ++i) {
        z = LecuyerNext(z);
        StoreLe32(static_cast<uint32_t>(z), seed + 4 * i);
    }
    return SmallMd5(seed, sizeof(seed), iv);
}

bool codecPageKey(const Key16& key, uint32_t page, uint8_t out[16]) {
    uint8_t material[24];
    std::memcpy(material, key.data(), 16);
    StoreLe32(page, material + 16);
    std::memcpy(material + 20, kPageKeySalt, 4);
    const bool ok = SmallMd5(material, sizeof(material), out);
    OPENSSL_cleanse(material, sizeof(material));
    return ok;
}

std::optional<std::string> DecodeHexKey(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    const size_t length = std::strlen(text);
    if (length % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(length / 2);
    for (size_t i = 0; i < length; i += 2) {
        const int high = win32::HexDigitValue(text[i]);
        const int low = win32::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

}  // namespace oxla_codec
