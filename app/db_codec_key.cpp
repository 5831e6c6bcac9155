// Key derivation of the page codec: password to database key, page key and page vector.
#include <openssl/crypto.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <bit>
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

// One-block MD5 (a message of at most 55 bytes) for the page key and page vector, which every
// page read needs. The generic road (MD5_Init/Update/Final or EVP) copies the message into its
// own buffer, pads it there and wipes its state: about as many instructions again as the
// digest. Here the padded block is built in words and the 64 steps are written out; two
// messages can go side by side, as the page key and the page vector do, so that their two
// dependency chains overlap in the processor.
constexpr uint32_t kMd5Init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

using Md5Block = uint32_t[16];

inline uint32_t Md5F(uint32_t x, uint32_t y, uint32_t z) {
    return z ^ (x & (y ^ z));
}
inline uint32_t Md5G(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (z & (x ^ y));
}
inline uint32_t Md5H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t Md5I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// The 64 steps: function, rotated word, word of the block, shift, constant.
// clang-format off
#define CODEC_MD5_STEPS(S)                                                                     \
    S(F, a, b, c, d, 0, 7, 0xd76aa478) S(F, d, a, b, c, 1, 12, 0xe8c7b756)                     \
    S(F, c, d, a, b, 2, 17, 0x242070db) S(F, b, c, d, a, 3, 22, 0xc1bdceee)                    \
    S(F, a, b, c, d, 4, 7, 0xf57c0faf) S(F, d, a, b, c, 5, 12, 0x4787c62a)                     \
    S(F, c, d, a, b, 6, 17, 0xa8304613) S(F, b, c, d, a, 7, 22, 0xfd469501)                    \
    S(F, a, b, c, d, 8, 7, 0x698098d8) S(F, d, a, b, c, 9, 12, 0x8b44f7af)                     \
    S(F, c, d, a, b, 10, 17, 0xffff5bb1) S(F, b, c, d, a, 11, 22, 0x895cd7be)                  \
    S(F, a, b, c, d, 12, 7, 0x6b901122) S(F, d, a, b, c, 13, 12, 0xfd987193)                   \
    S(F, c, d, a, b, 14, 17, 0xa679438e) S(F, b, c, d, a, 15, 22, 0x49b40821)                  \
    S(G, a, b, c, d, 1, 5, 0xf61e2562) S(G, d, a, b, c, 6, 9, 0xc040b340)                      \
    S(G, c, d, a, b, 11, 14, 0x265e5a51) S(G, b, c, d, a, 0, 20, 0xe9b6c7aa)                   \
    S(G, a, b, c, d, 5, 5, 0xd62f105d) S(G, d, a, b, c, 10, 9, 0x02441453)                     \
    S(G, c, d, a, b, 15, 14, 0xd8a1e681) S(G, b, c, d, a, 4, 20, 0xe7d3fbc8)                   \
    S(G, a, b, c, d, 9, 5, 0x21e1cde6) S(G, d, a, b, c, 14, 9, 0xc33707d6)                     \
    S(G, c, d, a, b, 3, 14, 0xf4d50d87) S(G, b, c, d, a, 8, 20, 0x455a14ed)                    \
    S(G, a, b, c, d, 13, 5, 0xa9e3e905) S(G, d, a, b, c, 2, 9, 0xfcefa3f8)                     \
    S(G, c, d, a, b, 7, 14, 0x676f02d9) S(G, b, c, d, a, 12, 20, 0x8d2a4c8a)                   \
    S(H, a, b, c, d, 5, 4, 0xfffa3942) S(H, d, a, b, c, 8, 11, 0x8771f681)                     \
    S(H, c, d, a, b, 11, 16, 0x6d9d6122) S(H, b, c, d, a, 14, 23, 0xfde5380c)                  \
    S(H, a, b, c, d, 1, 4, 0xa4beea44) S(H, d, a, b, c, 4, 11, 0x4bdecfa9)                     \
    S(H, c, d, a, b, 7, 16, 0xf6bb4b60) S(H, b, c, d, a, 10, 23, 0xbebfbc70)                   \
    S(H, a, b, c, d, 13, 4, 0x289b7ec6) S(H, d, a, b, c, 0, 11, 0xeaa127fa)                    \
    S(H, c, d, a, b, 3, 16, 0xd4ef3085) S(H, b, c, d, a, 6, 23, 0x04881d05)                    \
    S(H, a, b, c, d, 9, 4, 0xd9d4d039) S(H, d, a, b, c, 12, 11, 0xe6db99e5)                    \
    S(H, c, d, a, b, 15, 16, 0x1fa27cf8) S(H, b, c, d, a, 2, 23, 0xc4ac5665)                   \
    S(I, a, b, c, d, 0, 6, 0xf4292244) S(I, d, a, b, c, 7, 10, 0x432aff97)                     \
    S(I, c, d, a, b, 14, 15, 0xab9423a7) S(I, b, c, d, a, 5, 21, 0xfc93a039)                   \
    S(I, a, b, c, d, 12, 6, 0x655b59c3) S(I, d, a, b, c, 3, 10, 0x8f0ccc92)                    \
    S(I, c, d, a, b, 10, 15, 0xffeff47d) S(I, b, c, d, a, 1, 21, 0x85845dd1)                   \
    S(I, a, b, c, d, 8, 6, 0x6fa87e4f) S(I, d, a, b, c, 15, 10, 0xfe2ce6e0)                    \
    S(I, c, d, a, b, 6, 15, 0xa3014314) S(I, b, c, d, a, 13, 21, 0x4e0811a1)                   \
    S(I, a, b, c, d, 4, 6, 0xf7537e82) S(I, d, a, b, c, 11, 10, 0xbd3af235)                    \
    S(I, c, d, a, b, 2, 15, 0x2ad7d2bb) S(I, b, c, d, a, 9, 21, 0xeb86d391)
// clang-format on

// Digests of `N` padded blocks side by side into `out` (least significant byte first).
template <size_t N>
void Md5Blocks(const Md5Block (&x)[N], uint8_t* const (&out)[N]) {
    uint32_t a[N], b[N], c[N], d[N];
    for (size_t l = 0; l < N; ++l) {
        a[l] = kMd5Init[0];
        b[l] = kMd5Init[1];
        c[l] = kMd5Init[2];
        d[l] = kMd5Init[3];
    }
#define CODEC_MD5_STEP(f, w, x1, x2, x3, k, s, t) \
    for (size_t l = 0; l < N; ++l)                \
        w[l] = std::rotl(w[l] + Md5##f(x1[l], x2[l], x3[l]) + x[l][k] + t, s) + x1[l];
    CODEC_MD5_STEPS(CODEC_MD5_STEP)
#undef CODEC_MD5_STEP
    for (size_t l = 0; l < N; ++l) {
        StoreLe32(a[l] + kMd5Init[0], out[l]);
        StoreLe32(b[l] + kMd5Init[1], out[l] + 4);
        StoreLe32(c[l] + kMd5Init[2], out[l] + 8);
        StoreLe32(d[l] + kMd5Init[3], out[l] + 12);
    }
    // The state is not wiped: it stays in registers (taking its address for a wipe would keep
    // it in memory through every step), and what it ends as, the digest, is the caller's.
}
#undef CODEC_MD5_STEPS

uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The padded block of the page key's message: key || page LE32 || salt (24 bytes).
void PageKeyBlock(const Key16& key, uint32_t page, Md5Block& x) {
    for (int i = 0; i < 4; ++i)
        x[i] = LoadLe32(key.data() + 4 * i);
    x[4] = page;
    x[5] = LoadLe32(kPageKeySalt);
    x[6] = 0x80;  // the padding's first byte
    for (int i = 7; i < 16; ++i)
        x[i] = 0;
    x[14] = 24 * 8;  // the message's length in bits
}

// The padded block of the page vector's message: four generator values seeded with page + 1.
void PageIvBlock(uint32_t page, Md5Block& x) {
    uint64_t z = static_cast<uint64_t>(page) + 1;
    for (int i = 0; i < 4; ++i) {
        z = LecuyerNext(z);
        x[i] = static_cast<uint32_t>(z);
    }
    x[4] = 0x80;
    for (int i = 5; i < 16; ++i)
        x[i] = 0;
    x[14] = 16 * 8;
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
    Md5Block x[1];
    PageIvBlock(page, x[0]);
    Md5Blocks<1>(x, {iv});
    return true;
}

bool codecPageKey(const Key16& key, uint32_t page, uint8_t out[16]) {
    Md5Block x[1];
    PageKeyBlock(key, page, x[0]);
    Md5Blocks<1>(x, {out});
    explicit_bzero(x, sizeof x);
    return true;
}

bool codecPageKeyAndIv(const Key16& key, uint32_t page, uint8_t pageKey[16], uint8_t iv[16]) {
    Md5Block x[2];
    PageKeyBlock(key, page, x[0]);
    PageIvBlock(page, x[1]);
    Md5Blocks<2>(x, {pageKey, iv});
    explicit_bzero(x, sizeof x);
    return true;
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
