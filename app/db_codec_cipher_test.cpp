// Page cipher, stream cipher and page hook of the codec, checked against libcrypto's own
// AES-128-CBC.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "db_codec_internal.h"

namespace oxla_codec {
namespace {

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

// AES-128-CBC of a page computed the long way: one-shot digests and a one-shot cipher.
std::vector<uint8_t> ReferenceEncrypt(const Key16& key, uint32_t page,
                                      const std::vector<uint8_t>& plain) {
    uint8_t material[24];
    std::memcpy(material, key.data(), 16);
    for (int b = 0; b < 4; ++b)
        material[16 + b] = static_cast<uint8_t>(page >> (8 * b));
    std::memcpy(material + 20, kPageKeySalt, 4);
    uint8_t pageKey[16];
    unsigned int size = 0;
    EVP_Digest(material, sizeof(material), pageKey, &size, EVP_md5(), nullptr);
    uint8_t iv[16];
    EXPECT_TRUE(codecPageIv(page, iv));

    std::vector<uint8_t> out(plain.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int produced = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, pageKey, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &produced, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Every case on both roads a page is deciphered by: the processor's AES instructions (where
// this machine has them) and EVP.
class DbCodecCipherTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam())
            m_cipher.UseEvpOnlyForTesting();
    }
    Key16 m_key = *codecDeriveKey("vrom_kt", 7);
    AesCbcCipher m_cipher;
};

INSTANTIATE_TEST_SUITE_P(Roads, DbCodecCipherTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Evp" : "Native";
                         });

// The AES-instruction roads against libcrypto, at lengths that end inside their eight- and
// sixteen-block steps (the wide and AVX roads are checked where the processor has them).
TEST(DbCodecAesNiTest, CbcDecipheringMatchesLibcrypto) {
    if (!codecHasAesNi())
        GTEST_SKIP() << "no AES instructions on this processor";
    for (AesNiRoad road : {AesNiRoad::kWidest, AesNiRoad::kNarrow, AesNiRoad::kSse}) {
        for (size_t length : {16u, 48u, 64u, 112u, 128u, 144u, 240u, 256u, 272u, 4096u, 4144u}) {
            const char* roadName = road == AesNiRoad::kWidest   ? "widest"
                                   : road == AesNiRoad::kNarrow ? "narrow"
                                                                : "sse";
            SCOPED_TRACE(testing::Message() << length << " " << roadName);
            const std::vector<uint8_t> key = Pattern(16, static_cast<uint8_t>(length));
            const std::vector<uint8_t> iv = Pattern(16, 99);
            const std::vector<uint8_t> cipher = Pattern(length, 42);
            std::vector<uint8_t> expected(length);
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            int produced = 0;
            EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_DecryptUpdate(ctx, expected.data(), &produced, cipher.data(),
                              static_cast<int>(length));
            EVP_CIPHER_CTX_free(ctx);
            std::vector<uint8_t> data = cipher;
            ASSERT_TRUE(
                codecAesNiCbcDecrypt(key.data(), iv.data(), data.data(), data.size(), road));
            EXPECT_EQ(data, expected);
        }
    }
    uint8_t partial[20] = {};
    EXPECT_FALSE(codecAesNiCbcDecrypt(partial, partial, partial, sizeof(partial)));
}

TEST_P(DbCodecCipherTest, PagesMatchReferenceCbcAndRoundTrip) {
    ASSERT_TRUE(m_cipher.valid());
    for (uint32_t page : {1u, 2u, 77u}) {
        for (size_t size : {512u, 1024u, 4096u, 65536u}) {
            const std::vector<uint8_t> plain = Pattern(size, static_cast<uint8_t>(page));
            std::vector<uint8_t> data = plain;
            ASSERT_TRUE(m_cipher.EncryptPage(m_key, page, data.data(), data.size()));
            EXPECT_EQ(data, ReferenceEncrypt(m_key, page, plain)) << page << " " << size;
            ASSERT_TRUE(m_cipher.DecryptPage(m_key, page, data.data(), data.size()));
            EXPECT_EQ(data, plain);
        }
    }
}

TEST_P(DbCodecCipherTest, EqualPagesDifferByPageNumber) {
    std::vector<uint8_t> a(4096, 0);
    std::vector<uint8_t> b(4096, 0);
    ASSERT_TRUE(m_cipher.EncryptPage(m_key, 2, a.data(), a.size()));
    ASSERT_TRUE(m_cipher.EncryptPage(m_key, 3, b.data(), b.size()));
    EXPECT_NE(a, b);
}

// The cipher keeps the page keys of recent pages: a key change (rekey, another database key) or
// another page in the same slot must never be served an old page key.
TEST_P(DbCodecCipherTest, KeptPageKeysFollowKeyAndPageChanges) {
    const Key16 other = *codecDeriveKey("another", 7);
    const std::vector<uint8_t> plain = Pattern(1024, 9);
    struct Step {
        const Key16* key;
        uint32_t page;
    };
    // 3 and 259 share a slot of the kept page keys (256 of them), and so would any page
    // 256 apart.
    const Step steps[] = {{&m_key, 3}, {&other, 3},   {&m_key, 3},  {&m_key, 259},
                          {&m_key, 3}, {&other, 259}, {&other, 259}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.page);
        std::vector<uint8_t> data = plain;
        ASSERT_TRUE(m_cipher.EncryptPage(*step.key, step.page, data.data(), data.size()));
        EXPECT_EQ(data, ReferenceEncrypt(*step.key, step.page, plain));
        ASSERT_TRUE(m_cipher.DecryptPage(*step.key, step.page, data.data(), data.size()));
        EXPECT_EQ(data, plain);
    }
}

// The context keeps the last page key's schedule: the same page again in the same direction
// reuses it, and a change of page, key or direction must schedule anew.
TEST_P(DbCodecCipherTest, KeptScheduleFollowsPageKeyAndDirection) {
    const Key16 other = *codecDeriveKey("another", 7);
    enum Op { kEncrypt, kDecrypt, kInner };
    struct Step {
        Op op;
        const Key16* key;
        uint32_t page;
    };
    const Step steps[] = {{kDecrypt, &m_key, 1}, {kDecrypt, &m_key, 1}, {kInner, &m_key, 1},
                          {kEncrypt, &m_key, 1}, {kEncrypt, &m_key, 1}, {kDecrypt, &m_key, 1},
                          {kInner, &m_key, 2},   {kDecrypt, &other, 2}, {kInner, &m_key, 2},
                          {kEncrypt, &other, 1}, {kDecrypt, &m_key, 1}};
    const std::vector<uint8_t> plain = Pattern(1024, 5);
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        const std::vector<uint8_t> cipher = ReferenceEncrypt(*step.key, step.page, plain);
        if (step.op == kEncrypt) {
            std::vector<uint8_t> data = plain;
            ASSERT_TRUE(m_cipher.EncryptPage(*step.key, step.page, data.data(), data.size()));
            EXPECT_EQ(data, cipher);
        } else if (step.op == kDecrypt) {
            std::vector<uint8_t> data = cipher;
            ASSERT_TRUE(m_cipher.DecryptPage(*step.key, step.page, data.data(), data.size()));
            EXPECT_EQ(data, plain);
        } else {
            std::vector<uint8_t> inner(cipher.begin() + 32, cipher.begin() + 64);
            ASSERT_TRUE(m_cipher.DecryptBlocks(*step.key, step.page, cipher.data() + 16,
                                               inner.data(), inner.size()));
            EXPECT_TRUE(std::equal(inner.begin(), inner.end(), plain.begin() + 32));
        }
    }
}

TEST_P(DbCodecCipherTest, PrefixesAndInnerBlocksDecipherAlone) {
    // SQLite reads page 1's header before it knows the page size: a prefix of a page, or a
    // few blocks inside it, must decipher without the rest.
    const std::vector<uint8_t> plain = Pattern(65536, 3);
    std::vector<uint8_t> cipher = plain;
    ASSERT_TRUE(m_cipher.EncryptPage(m_key, 1, cipher.data(), cipher.size()));

    std::vector<uint8_t> prefix(cipher.begin(), cipher.begin() + 4096);
    ASSERT_TRUE(m_cipher.DecryptPage(m_key, 1, prefix.data(), prefix.size()));
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), plain.begin()));

    std::vector<uint8_t> inner(cipher.begin() + 16, cipher.begin() + 48);
    ASSERT_TRUE(m_cipher.DecryptBlocks(m_key, 1, cipher.data(), inner.data(), inner.size()));
    EXPECT_TRUE(std::equal(inner.begin(), inner.end(), plain.begin() + 16));

    EXPECT_FALSE(m_cipher.DecryptPage(m_key, 1, prefix.data(), 100));  // Not whole blocks.
}

TEST(DbCodecStreamTest, AnyRangeDeciphersAtItsOffset) {
    StreamCipher stream;
    ASSERT_TRUE(stream.valid());
    const std::vector<uint8_t> plain = Pattern(5000, 9);
    std::vector<uint8_t> cipher = plain;
    ASSERT_TRUE(stream.Apply(cipher.data(), cipher.size(), 0));
    EXPECT_NE(cipher, plain);
    for (auto [offset, length] : {std::pair<size_t, size_t>{37, 1000}, {4096, 904}, {15, 1}}) {
        std::vector<uint8_t> part(cipher.begin() + offset, cipher.begin() + offset + length);
        ASSERT_TRUE(stream.Apply(part.data(), part.size(), static_cast<int64_t>(offset)));
        EXPECT_TRUE(std::equal(part.begin(), part.end(), plain.begin() + offset)) << offset;
    }
    StreamCipher other;  // A key of its own.
    std::vector<uint8_t> again = plain;
    ASSERT_TRUE(other.Apply(again.data(), again.size(), 0));
    EXPECT_NE(again, cipher);
}

TEST_P(DbCodecCipherTest, PagerHookModes) {
    PageCodec codec;
    std::vector<uint8_t> page = Pattern(4096, 1);
    const std::vector<uint8_t> plain = page;

    // No codec, or a plain one: the data as it is.
    EXPECT_EQ(codecPagerHook(nullptr, page.data(), 2, 6, 4096), page.data());
    EXPECT_EQ(codecPagerHook(&codec, page.data(), 2, 6, 4096), page.data());

    codec.SetKey(m_key);
    // Writes encipher a copy and leave SQLite's page alone.
    auto* out = static_cast<uint8_t*>(codecPagerHook(&codec, page.data(), 2, 6, 4096));
    ASSERT_NE(out, page.data());
    EXPECT_EQ(page, plain);
    std::vector<uint8_t> stored(out, out + 4096);
    EXPECT_EQ(stored, ReferenceEncrypt(m_key, 2, plain));
    // Reads decipher in place.
    EXPECT_EQ(codecPagerHook(&codec, stored.data(), 2, 3, 4096), stored.data());
    EXPECT_EQ(stored, plain);
    EXPECT_EQ(codecPagerHook(&codec, page.data(), 2, 5, 4096), page.data());  // Other modes.

    // A database being keyed from plain: no read key, so journal pages stay plain.
    PageCodec keying;
    keying.encrypted = true;
    keying.hasWriteKey = true;
    keying.writeKey = m_key;
    EXPECT_EQ(codecPagerHook(&keying, page.data(), 2, 7, 4096), page.data());
    EXPECT_NE(codecPagerHook(&keying, page.data(), 2, 6, 4096), page.data());
}

}  // namespace
}  // namespace oxla_codec
