// AES-128-CBC deciphering with the processor's AES instructions. A page read costs its own key
// schedule; through EVP that schedule and the context's parameter handling cost about a third
// of the page's deciphering, here a hundred instructions. CBC deciphering is parallel across
// blocks (each needs only its own ciphertext and the one before), so blocks go eight at a time
// through the rounds on 128-bit registers (SSE or AVX encodings), or sixteen on 256-bit ones
// (VAES): the AES unit takes a new instruction every cycle or two but gives its result only
// after several.
#include <string.h>  // explicit_bzero

#include "db_codec_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define CODEC_AESNI __attribute__((target("aes,sse2")))
#define CODEC_AVX __attribute__((target("aes,sse2,avx")))
#define CODEC_VAES __attribute__((target("aes,sse2,avx,avx2,vaes")))

namespace oxla_codec {
namespace {

CODEC_AESNI inline __m128i ExpandStep(__m128i key, __m128i assist) {
    assist = _mm_shuffle_epi32(assist, 0xff);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

// The decryption schedule (equivalent inverse cipher) of a 128-bit key: round keys in the
// order they are used.
CODEC_AESNI void DecryptSchedule(const uint8_t key[16], __m128i out[11]) {
    __m128i enc[11];
    enc[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    // The round constant must be an immediate operand.
#define CODEC_EXPAND(i, rcon) \
    enc[i] = ExpandStep(enc[i - 1], _mm_aeskeygenassist_si128(enc[i - 1], rcon))
    CODEC_EXPAND(1, 0x01);
    CODEC_EXPAND(2, 0x02);
    CODEC_EXPAND(3, 0x04);
    CODEC_EXPAND(4, 0x08);
    CODEC_EXPAND(5, 0x10);
    CODEC_EXPAND(6, 0x20);
    CODEC_EXPAND(7, 0x40);
    CODEC_EXPAND(8, 0x80);
    CODEC_EXPAND(9, 0x1b);
    CODEC_EXPAND(10, 0x36);
#undef CODEC_EXPAND
    out[0] = enc[10];
    for (int i = 1; i < 10; ++i)
        out[i] = _mm_aesimc_si128(enc[10 - i]);
    out[10] = enc[0];
    explicit_bzero(enc, sizeof(enc));
}

// Blocks [i, count) of `blocks` on 128-bit registers, eight at a time, then one at a time.
// `previous` is the ciphertext block before block i. Inlined into callers for SSE and for AVX:
// with AVX's three-operand forms the round keys and ciphertext are taken from memory as they
// are, without the copies SSE needs (a quarter fewer instructions a page).
CODEC_AESNI __attribute__((always_inline)) inline void DecryptNarrowBody(const __m128i rk[11],
                                                                         __m128i* blocks, size_t i,
                                                                         size_t count,
                                                                         __m128i previous) {
    constexpr int kLanes = 8;
    for (; i + kLanes <= count; i += kLanes) {
        __m128i c[kLanes];
        __m128i p[kLanes];
#pragma GCC unroll 8
        for (int l = 0; l < kLanes; ++l) {
            c[l] = _mm_loadu_si128(blocks + i + l);
            p[l] = _mm_xor_si128(c[l], rk[0]);
        }
#pragma GCC unroll 9
        for (int r = 1; r < 10; ++r) {
#pragma GCC unroll 8
            for (int l = 0; l < kLanes; ++l)
                p[l] = _mm_aesdec_si128(p[l], rk[r]);
        }
        _mm_storeu_si128(blocks + i, _mm_xor_si128(_mm_aesdeclast_si128(p[0], rk[10]), previous));
#pragma GCC unroll 7
        for (int l = 1; l < kLanes; ++l) {
            _mm_storeu_si128(blocks + i + l,
                             _mm_xor_si128(_mm_aesdeclast_si128(p[l], rk[10]), c[l - 1]));
        }
        previous = c[kLanes - 1];
    }
    for (; i < count; ++i) {
        const __m128i c = _mm_loadu_si128(blocks + i);
        __m128i p = _mm_xor_si128(c, rk[0]);
        for (int r = 1; r < 10; ++r)
            p = _mm_aesdec_si128(p, rk[r]);
        _mm_storeu_si128(blocks + i, _mm_xor_si128(_mm_aesdeclast_si128(p, rk[10]), previous));
        previous = c;
    }
}

CODEC_AESNI void DecryptSse(const __m128i rk[11], __m128i* blocks, size_t count, __m128i previous) {
    DecryptNarrowBody(rk, blocks, 0, count, previous);
}

CODEC_AVX void DecryptAvx(const __m128i rk[11], __m128i* blocks, size_t count, __m128i previous) {
    DecryptNarrowBody(rk, blocks, 0, count, previous);
}

// Sixteen blocks at a time on 256-bit registers (two blocks each), the rest on the narrow road.
CODEC_VAES void DecryptWide(const __m128i rk[11], __m128i* blocks, size_t count, __m128i previous) {
    constexpr int kLanes = 8;  // registers of two blocks
    __m256i wk[11];
    for (int r = 0; r < 11; ++r)
        wk[r] = _mm256_broadcastsi128_si256(rk[r]);
    size_t i = 0;
    for (; i + 2 * kLanes <= count; i += 2 * kLanes) {
        auto* at = reinterpret_cast<__m256i*>(blocks + i);
        __m256i p[kLanes];
        __m256i chain[kLanes];  // the ciphertext block before each block
#pragma GCC unroll 8
        for (int l = 0; l < kLanes; ++l)
            p[l] = _mm256_loadu_si256(at + l);
        // Everything is loaded before anything is stored: the page is deciphered in place.
        chain[0] = _mm256_inserti128_si256(_mm256_castsi128_si256(previous),
                                           _mm256_castsi256_si128(p[0]), 1);
#pragma GCC unroll 7
        for (int l = 1; l < kLanes; ++l)
            chain[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks + i + 2 * l - 1));
        previous = _mm256_extracti128_si256(p[kLanes - 1], 1);
#pragma GCC unroll 8
        for (int l = 0; l < kLanes; ++l)
            p[l] = _mm256_xor_si256(p[l], wk[0]);
#pragma GCC unroll 9
        for (int r = 1; r < 10; ++r) {
#pragma GCC unroll 8
            for (int l = 0; l < kLanes; ++l)
                p[l] = _mm256_aesdec_epi128(p[l], wk[r]);
        }
#pragma GCC unroll 8
        for (int l = 0; l < kLanes; ++l)
            _mm256_storeu_si256(at + l,
                                _mm256_xor_si256(_mm256_aesdeclast_epi128(p[l], wk[10]), chain[l]));
    }
    explicit_bzero(wk, sizeof(wk));
    DecryptNarrowBody(rk, blocks, i, count, previous);
}

}  // namespace

bool codecHasAesNi() {
    static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return has;
}

bool codecHasAvxAes() {
    static const bool has = codecHasAesNi() && __builtin_cpu_supports("avx");
    return has;
}

bool codecHasWideAes() {
    static const bool has =
        codecHasAvxAes() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vaes");
    return has;
}

bool codecAesNiDecryptKeys(const uint8_t key[16], AesNiDecryptKeys* out) {
    if (!codecHasAesNi())
        return false;
    DecryptSchedule(key, reinterpret_cast<__m128i*>(out->bytes));
    return true;
}

void codecAesNiCbcDecryptWith(const AesNiDecryptKeys& keys, const uint8_t iv[16], uint8_t* data,
                              size_t length, AesNiRoad road) {
    const auto* rk = reinterpret_cast<const __m128i*>(keys.bytes);
    auto* blocks = reinterpret_cast<__m128i*>(data);
    const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    const size_t count = length / 16;
    if (road == AesNiRoad::kWidest && codecHasWideAes())
        DecryptWide(rk, blocks, count, previous);
    else if (road != AesNiRoad::kSse && codecHasAvxAes())
        DecryptAvx(rk, blocks, count, previous);
    else
        DecryptSse(rk, blocks, count, previous);
}

bool codecAesNiCbcDecrypt(const uint8_t key[16], const uint8_t iv[16], uint8_t* data, size_t length,
                          AesNiRoad road) {
    AesNiDecryptKeys keys;
    if (length % 16 != 0 || !codecAesNiDecryptKeys(key, &keys))
        return false;
    codecAesNiCbcDecryptWith(keys, iv, data, length, road);
    explicit_bzero(&keys, sizeof(keys));
    return true;
}

}  // namespace oxla_codec

#else

namespace oxla_codec {

bool codecHasAesNi() {
    return false;
}

bool codecHasAvxAes() {
    return false;
}

bool codecHasWideAes() {
    return false;
}

bool codecAesNiDecryptKeys(const uint8_t*, AesNiDecryptKeys*) {
    return false;
}

void codecAesNiCbcDecryptWith(const AesNiDecryptKeys&, const uint8_t*, uint8_t*, size_t,
                              AesNiRoad) {}

bool codecAesNiCbcDecrypt(const uint8_t*, const uint8_t*, uint8_t*, size_t, AesNiRoad) {
    return false;
}

}  // namespace oxla_codec

#endif
