// AES-128-CBC deciphering of one page with the processor's AES instructions. A page read costs
// its own key schedule; through EVP that schedule and the context's parameter handling cost
// about a third of the page's deciphering, here a hundred instructions.
#include <openssl/crypto.h>

#include "db_codec_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <wmmintrin.h>

#define CODEC_AESNI __attribute__((target("aes,sse2")))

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
    OPENSSL_cleanse(enc, sizeof(enc));
}

CODEC_AESNI inline __m128i DecryptBlock(__m128i block, const __m128i rk[11]) {
    block = _mm_xor_si128(block, rk[0]);
    for (int i = 1; i < 10; ++i)
        block = _mm_aesdec_si128(block, rk[i]);
    return _mm_aesdeclast_si128(block, rk[10]);
}

CODEC_AESNI void CbcDecrypt(const uint8_t key[16], const uint8_t iv[16], uint8_t* data,
                            size_t length) {
    __m128i rk[11];
    DecryptSchedule(key, rk);
    auto* blocks = reinterpret_cast<__m128i*>(data);
    const size_t count = length / 16;
    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    size_t i = 0;
    // Four blocks at a time: each deciphers from its own ciphertext, so the instructions of the
    // four overlap in the processor.
    for (; i + 4 <= count; i += 4) {
        const __m128i c0 = _mm_loadu_si128(blocks + i);
        const __m128i c1 = _mm_loadu_si128(blocks + i + 1);
        const __m128i c2 = _mm_loadu_si128(blocks + i + 2);
        const __m128i c3 = _mm_loadu_si128(blocks + i + 3);
        __m128i p0 = _mm_xor_si128(c0, rk[0]);
        __m128i p1 = _mm_xor_si128(c1, rk[0]);
        __m128i p2 = _mm_xor_si128(c2, rk[0]);
        __m128i p3 = _mm_xor_si128(c3, rk[0]);
        for (int r = 1; r < 10; ++r) {
            p0 = _mm_aesdec_si128(p0, rk[r]);
            p1 = _mm_aesdec_si128(p1, rk[r]);
            p2 = _mm_aesdec_si128(p2, rk[r]);
            p3 = _mm_aesdec_si128(p3, rk[r]);
        }
        _mm_storeu_si128(blocks + i, _mm_xor_si128(_mm_aesdeclast_si128(p0, rk[10]), previous));
        _mm_storeu_si128(blocks + i + 1, _mm_xor_si128(_mm_aesdeclast_si128(p1, rk[10]), c0));
        _mm_storeu_si128(blocks + i + 2, _mm_xor_si128(_mm_aesdeclast_si128(p2, rk[10]), c1));
        _mm_storeu_si128(blocks + i + 3, _mm_xor_si128(_mm_aesdeclast_si128(p3, rk[10]), c2));
        previous = c3;
    }
    for (; i < count; ++i) {
        const __m128i c = _mm_loadu_si128(blocks + i);
        _mm_storeu_si128(blocks + i, _mm_xor_si128(DecryptBlock(c, rk), previous));
        previous = c;
    }
    OPENSSL_cleanse(rk, sizeof(rk));
}

}  // namespace

bool codecHasAesNi() {
    static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return has;
}

bool codecAesNiCbcDecrypt(const uint8_t key[16], const uint8_t iv[16], uint8_t* data,
                          size_t length) {
    if (!codecHasAesNi() || length % 16 != 0)
        return false;
    CbcDecrypt(key, iv, data, length);
    return true;
}

}  // namespace oxla_codec

#else

namespace oxla_codec {

bool codecHasAesNi() {
    return false;
}

bool codecAesNiCbcDecrypt(const uint8_t*, const uint8_t*, uint8_t*, size_t) {
    return false;
}

}  // namespace oxla_codec

#endif
