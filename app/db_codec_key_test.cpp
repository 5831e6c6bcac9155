// Key derivation, page key and page vector of the codec.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db_codec_internal.h"

namespace oxla_codec {
namespace {

// Tests of the codec's key material: RC4 against published vectors, the password-to-key derivation
// and its kept last result, the generator behind the page vector, and the page key and page vector
// against libcrypto's own MD5. They also cover hex key decoding, accepted page sizes and the
// lock-byte page. Hex renders bytes as lowercase text so that expected and computed values compare
// as strings and print readably on failure. Md5Hex is the reference digest that the one-block MD5
// in codecPageIv, codecPageKey and codecPageKeyAndIv is held against.
std::string Hex(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Goes through EVP_Digest, a separate path from codecMd5 and Md5Blocks, so a mistake in either
// shows up as a mismatch.
std::string Md5Hex(const void* data, size_t length) {
    uint8_t out[16];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data, length, out, &size, EVP_md5(), nullptr), 1);
    return Hex(out, size);
}

TEST(DbCodecKeyTest, Rc4MatchesPublishedVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const Case& c : cases) {
        std::string data = c.plain;
        // codecRc4 XORs the key stream into the buffer in place, so the plain text turns into the
        // cipher text.
        codecRc4(reinterpret_cast<const uint8_t*>(c.key), std::strlen(c.key),
                 reinterpret_cast<uint8_t*>(data.data()), data.size());
        EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()), c.cipher)
            << c.key;
    }
}

TEST(DbCodecKeyTest, DerivedKeyIsStableAndUsesThirtyTwoBytes) {
    // Stored databases depend on this value: it must never change. (Checked once against a
    // separate implementation of the derivation over Python's hashlib.)
    std::optional<Key16> key = codecDeriveKey("vrom_kt", 7);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(Hex(key->data(), 16), "699d3e60b1bbf1eef34515b3ca607057");
    // The second call finds the same user pad kept from the first and must return the same key
    // without deriving again.
    EXPECT_EQ(codecDeriveKey("vrom_kt", 7), key);

    EXPECT_NE(codecDeriveKey("vrom_ku", 7), key);
    EXPECT_NE(codecDeriveKey("vrom_k", 6), key);

    // Only the first 32 bytes of a password enter the user pad, so two passwords sharing those
    // bytes derive the same key.
    const std::string a = std::string(32, 'x') + "first tail";
    const std::string b = std::string(32, 'x') + "another";
    EXPECT_EQ(codecDeriveKey(a.data(), static_cast<int>(a.size())),
              codecDeriveKey(b.data(), static_cast<int>(b.size())));
    // With 31 bytes the pad is 31 'x' followed by the padding's first byte, which differs from 32
    // 'x', so the keys differ.
    EXPECT_NE(codecDeriveKey(a.data(), 31), codecDeriveKey(b.data(), 32));
}

// The last derivation is kept for the next open: passwords taking turns, from several threads
// at once, must each get their own key, never the one kept for the other.
TEST(DbCodecKeyTest, KeptDerivationFollowsThePassword) {
    const std::optional<Key16> other = codecDeriveKey("another password", 16);
    ASSERT_TRUE(other.has_value());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The password alternates from one iteration to the next and differs between
                // neighbouring threads, so the kept derivation is replaced all the time while the
                // other threads read it.
                const bool first = (i + t) % 2 == 0;
                const std::optional<Key16> key = first ? codecDeriveKey("vrom_kt", 7)
                                                       : codecDeriveKey("another password", 16);
                const bool right = key && (first ? Hex(key->data(), 16) ==
                                                       "699d3e60b1bbf1eef34515b3ca607057"
                                                 : *key == *other);
                wrong += right ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DbCodecKeyTest, GeneratorMatchesSchrageMethod) {
    // The classic 32-bit form (q = 52774, r = 3791), evaluated without overflow.
    auto schrage = [](int64_t z) {
        // Schrage's method: 40692 * 52774 + 3791 = 2147483399, so a*z mod m equals a*(z mod q) -
        // r*(z / q), plus m when that is negative.
        int64_t t = 40692 * (z % 52774) - 3791 * (z / 52774);
        if (t < 0)
            t += 2147483399;
        return static_cast<uint32_t>(t);
    };
    // These cover values on both sides of q = 52774 and just below the modulus.
    for (int64_t z : {int64_t{1}, int64_t{2}, int64_t{52773}, int64_t{52774}, int64_t{1000003},
                      int64_t{2147483398}, int64_t{2147483397}, int64_t{123456789}}) {
        EXPECT_EQ(LecuyerNext(static_cast<uint64_t>(z)), schrage(z)) << z;
    }
    for (int64_t z = 1; z < 200000; z += 7)
        EXPECT_EQ(LecuyerNext(z), schrage(z)) << z;
}

// The page's digests are written out for one-block messages: checked against libcrypto's MD5
// over pages whose number and key fill every byte, alone and side by side.
TEST(DbCodecKeyTest, PageVectorAndPageKeyFollowTheirDefinitions) {
    const Key16 key = *codecDeriveKey("secret", 6);
    for (uint32_t page : {1u, 2u, 4096u, 0x01020304u, 0x7FFFFFFEu, 0xFFFFFFFFu}) {
        uint8_t seed[16];
        // For page 0xFFFFFFFF the seed is 2^32, which the 64-bit value holds without wrapping;
        // this mirrors PageIvBlock, which widens the page before adding 1.
        uint64_t z = uint64_t{page} + 1;
        for (int i = 0; i < 4; ++i) {
            z = (40692 * z) % 2147483399;
            for (int b = 0; b < 4; ++b)
                seed[4 * i + b] = static_cast<uint8_t>(z >> (8 * b));
        }
        uint8_t iv[16];
        ASSERT_TRUE(codecPageIv(page, iv));
        EXPECT_EQ(Hex(iv, 16), Md5Hex(seed, sizeof(seed))) << page;

        // This is the message PageKeyBlock lays out in words: the key, the page number least
        // significant byte first, then the salt, 24 bytes in all.
        uint8_t material[24];
        std::memcpy(material, key.data(), 16);
        for (int b = 0; b < 4; ++b)
            material[16 + b] = static_cast<uint8_t>(page >> (8 * b));
        std::memcpy(material + 20, kPageKeySalt, 4);
        uint8_t pageKey[16];
        ASSERT_TRUE(codecPageKey(key, page, pageKey));
        EXPECT_EQ(Hex(pageKey, 16), Md5Hex(material, sizeof(material))) << page;

        // The two-lane digest must give exactly what the single-lane calls give.
        uint8_t bothKey[16], bothIv[16];
        ASSERT_TRUE(codecPageKeyAndIv(key, page, bothKey, bothIv));
        EXPECT_EQ(Hex(bothKey, 16), Hex(pageKey, 16)) << page;
        EXPECT_EQ(Hex(bothIv, 16), Hex(iv, 16)) << page;
    }
    uint8_t iv1[16], iv2[16];
    ASSERT_TRUE(codecPageIv(1, iv1));
    ASSERT_TRUE(codecPageIv(2, iv2));
    EXPECT_NE(Hex(iv1, 16), Hex(iv2, 16));
}

TEST(DbCodecKeyTest, HexKeysDecodeOnlyWhenWellFormed) {
    // Mixed-case digits decode, and an empty string decodes to an empty key rather than a failure.
    EXPECT_EQ(DecodeHexKey("00ff7A"), std::string("\x00\xff\x7a", 3));
    EXPECT_EQ(DecodeHexKey(""), std::string());
    EXPECT_FALSE(DecodeHexKey("abc").has_value());
    EXPECT_FALSE(DecodeHexKey("zz").has_value());
    EXPECT_FALSE(DecodeHexKey(nullptr).has_value());
}

TEST(DbCodecKeyTest, PageSizesAndLockBytePage) {
    for (int size : {512, 1024, 4096, 65536})
        EXPECT_TRUE(IsPageSize(size)) << size;
    // 0 and 256 are powers of two that lie below the accepted range, 1000 is not a power of two,
    // and 131072 lies above the range.
    for (int size : {0, 16, 256, 1000, 131072})
        EXPECT_FALSE(IsPageSize(size)) << size;
    // 0x40000000 / 4096 = 262144, plus one gives 262145; for 65536 it is 16384 + 1.
    EXPECT_EQ(LockBytePage(4096), 262145u);
    EXPECT_EQ(LockBytePage(65536), 16385u);
}

}  // namespace
}  // namespace oxla_codec
