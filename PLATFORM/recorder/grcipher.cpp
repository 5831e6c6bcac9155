/*
 * Wraps OpenSSL's EVP and HMAC calls for the container. PickCipher maps a key length and mode to
 * an AES cipher, and RunCipher makes one unpadded pass from a fresh copy of the container IV.
 * EncryptBuffer and DecryptBuffer add the block mode's 4-byte little-endian length prefix and zero
 * padding around that pass. DeriveKey adds the container's first bytes into a copy of the key
 * table, keys HMAC-SHA-256 with the result over those same bytes, and folds the MAC to 16 bytes
 * with MD5.
 */
#include "grcipher.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "grcontainerkeys.h"
#include "qvbase/util.h"

namespace {

// Lets CipherCtx free the OpenSSL context on every return path of RunCipher.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Only 16, 24 and 32 give a cipher; any other length returns null, which both buffer functions
// turn into QV_ERROR_INVALID_ARG.
const EVP_CIPHER* PickCipher(size_t keyLength, bool stream) {
    switch (keyLength) {
        case 16: return stream ? EVP_aes_128_ofb() : EVP_aes_128_cbc();
        case 24: return stream ? EVP_aes_192_ofb() : EVP_aes_192_cbc();
        case 32: return stream ? EVP_aes_256_ofb() : EVP_aes_256_cbc();
        default: return nullptr;
    }
}

// One pass of the cipher over `length` bytes (a multiple of 16 in CBC mode: padding is ours).
QvResult RunCipher(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* in,
                   size_t length, uint8_t* out) {
    // The IV is copied per call: each call starts afresh from it.
    uint8_t iv[sizeof grcontainer::kIv];
    std::copy(std::begin(grcontainer::kIv), std::end(grcontainer::kIv), iv);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int got = 0;
    int tail = 0;
    // With padding off, EVP_CipherFinal_ex fails in CBC mode unless `length` is a multiple of 16.
    // A zero length skips the update, and the count check below rejects a pass that wrote fewer
    // bytes than it read.
    const bool ok = ctx != nullptr &&
                    EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    (length == 0 || EVP_CipherUpdate(ctx.get(), out, &got, in,
                                                     static_cast<int>(length)) == 1) &&
                    EVP_CipherFinal_ex(ctx.get(), out + got, &tail) == 1;
    std::fill(std::begin(iv), std::end(iv), 0);
    return ok && static_cast<size_t>(got + tail) == length ? QV_OK : QV_ERROR_FAILURE;
}

}  // namespace

void HmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength,
                uint8_t* out, size_t* outLength) {
    unsigned int written = 0;
    // `written` starts at 0, so a call that writes nothing reports a length of 0.
    HMAC(EVP_sha256(), key, static_cast<int>(keyLength), data, dataLength, out, &written);
    *outLength = written;
}

QvResult EncryptBuffer(const uint8_t* in, size_t inLength, const uint8_t* key, size_t keyLength,
                       uint8_t* out, size_t* outLength, int stream) {
    const EVP_CIPHER* cipher = PickCipher(keyLength, stream != 0);
    if (cipher == nullptr || (in == nullptr && inLength != 0) || out == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (stream != 0) {
        *outLength = inLength;
        return RunCipher(cipher, true, key, in, inLength, out);
    }
    if (inLength > 0xFFFFFFFFu - 4) {
        return QV_ERROR_INVALID_ARG;  // the length prefix is 32 bits
    }
    // Prefix plus data, rounded up to 16: 13 bytes give (13 + 4 + 15) / 16 * 16 = 32, and 12 bytes
    // give exactly 16.
    const size_t padded = (inLength + 4 + 15) / 16 * 16;
    std::vector<uint8_t> plain(padded, 0);
    // Low byte first: 13 is stored as 0D 00 00 00.
    for (int i = 0; i < 4; ++i) {
        plain[i] = static_cast<uint8_t>(inLength >> (8 * i));
    }
    std::copy(in, in + inLength, plain.begin() + 4);
    *outLength = padded;
    return RunCipher(cipher, true, key, plain.data(), padded, out);
}

QvResult DecryptBuffer(const uint8_t* in, size_t inLength, const uint8_t* key, size_t keyLength,
                       uint8_t* out, size_t* outLength, int stream) {
    const EVP_CIPHER* cipher = PickCipher(keyLength, stream != 0);
    if (cipher == nullptr || (in == nullptr && inLength != 0) || out == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (stream != 0) {
        *outLength = inLength;
        return RunCipher(cipher, false, key, in, inLength, out);
    }
    if (inLength < 16 || inLength % 16 != 0) {
        return QV_ERROR_FAILURE;
    }
    std::vector<uint8_t> plain(inLength);
    if (RunCipher(cipher, false, key, in, inLength, plain.data()) != QV_OK) {
        return QV_ERROR_FAILURE;
    }
    // Reads back the little-endian prefix that EncryptBuffer wrote.
    const size_t stored = size_t{plain[0]} | size_t{plain[1]} << 8 | size_t{plain[2]} << 16 |
                          size_t{plain[3]} << 24;
    // With 16 input bytes at most 12 can be stored; only the first `stored` bytes after the prefix
    // are copied out.
    if (stored == 0 || stored > inLength - 4) {
        return QV_ERROR_FAILURE;
    }
    std::copy(plain.begin() + 4, plain.begin() + 4 + static_cast<ptrdiff_t>(stored), out);
    *outLength = stored;
    return QV_OK;
}

namespace grcontainer {

std::string DeriveKey(const std::string& head) {
    uint8_t mixed[sizeof kKeyTable];
    std::copy(std::begin(kKeyTable), std::end(kKeyTable), mixed);
    // Only as many table bytes as the head has are changed; a longer head still feeds all its
    // bytes to the HMAC below.
    const size_t count = std::min(head.size(), sizeof mixed);
    for (size_t i = 0; i < count; ++i) {
        mixed[i] = static_cast<uint8_t>(mixed[i] + static_cast<uint8_t>(head[i]));
    }
    uint8_t mac[32];
    size_t macLength = 0;
    HmacSha256(mixed, sizeof mixed, reinterpret_cast<const uint8_t*>(head.data()), head.size(),
               mac, &macLength);
    unsigned char digest[16];
    // Folds the 32-byte MAC to 16 bytes, a key length PickCipher accepts.
    CUtilAPI::MD5(mac, static_cast<uint32_t>(macLength), digest);
    std::fill(std::begin(mixed), std::end(mixed), 0);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace grcontainer
