// The client's string cipher: known answers, the hex form, the DES steps and the key setting.
#include "string_cipher.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level DES calls serve as the test's oracle
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <array>
#include <cstdint>
#include <regex>
#include <string>

namespace {

constexpr char kKey[] = "4c70a2e83d5f06b7c81e29d4a3b560f7";

// FIPS 46-3's permuted choice 1 (bits numbered from 1 = most significant).
constexpr int kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// The cipher's key register reads key bit 8 * (7 - j) + i + 1 into place 8 * i + j: the
// key's columns, each from the last byte up. Its first 28 places equal permuted choice 1.
int RegisterBit(int place) {
    return 8 * (7 - place % 8) + place / 8 + 1;
}

std::array<unsigned char, 8> PieceBytes(const std::string& piece) {
    std::array<unsigned char, 8> bytes{};
    for (size_t i = 0; i < piece.size() && i < 4; ++i) {
        bytes[2 * i + 1] = static_cast<unsigned char>(piece[i]);  // 16 bits, high byte 0
    }
    return bytes;
}

int Bit(const std::array<unsigned char, 8>& bytes, int position) {
    return (bytes[(position - 1) / 8] >> (7 - (position - 1) % 8)) & 1;
}

// The standard DES key whose permuted choice 1 holds what the cipher's register holds for
// this key piece: standard DES with it equals the cipher's DES with the piece.
std::array<unsigned char, 8> EquivalentKey(const std::string& piece) {
    const std::array<unsigned char, 8> key = PieceBytes(piece);
    std::array<unsigned char, 8> equivalent{};
    for (int n = 0; n < 56; ++n) {
        if (Bit(key, RegisterBit(n))) {
            equivalent[(kPc1[n] - 1) / 8] |=
                static_cast<unsigned char>(1 << (7 - (kPc1[n] - 1) % 8));
        }
    }
    return equivalent;
}

// The cipher computed with libcrypto's DES, one key piece after another.
std::string OracleEncrypt(const std::string& data, const std::string& key) {
    std::string hex;
    for (size_t i = 0; i < data.size(); i += 4) {
        std::array<unsigned char, 8> block = PieceBytes(data.substr(i, 4));
        for (size_t k = 0; k < key.size(); k += 4) {
            std::array<unsigned char, 8> keyBytes = EquivalentKey(key.substr(k, 4));
            DES_key_schedule schedule;
            DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(keyBytes.data()), &schedule);
            std::array<unsigned char, 8> out{};
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block.data()),
                            reinterpret_cast<DES_cblock*>(out.data()), &schedule, DES_ENCRYPT);
            block = out;
        }
        char digits[17];
        for (size_t b = 0; b < 8; ++b) {
            std::snprintf(digits + 2 * b, 3, "%02X", block[b]);
        }
        hex += digits;
    }
    return hex;
}

}  // namespace

TEST(StringCipherTest, EmptyDataOrAnEmptyFirstKeyGivesNothing) {
    EXPECT_EQ(COxlaCryptDes::EncryptText("", kKey), "");
    EXPECT_EQ(COxlaCryptDes::EncryptText("123", ""), "");
    EXPECT_EQ(COxlaCryptDes::EncryptText("123", "", "key2"), "");
}

TEST(StringCipherTest, SixteenUpperCaseHexDigitsPerFourCharacters) {
    const std::regex upperHex("[0-9A-F]*");
    for (const auto& [length, digits] :
         {std::pair{1, 16}, {3, 16}, {4, 16}, {5, 32}, {8, 32}, {18, 80}, {100, 400}}) {
        const std::string out = COxlaCryptDes::EncryptText(std::string(length, 'x'), kKey);
        EXPECT_EQ(out.size(), static_cast<size_t>(digits)) << length;
        EXPECT_TRUE(std::regex_match(out, upperHex)) << out;
    }
}

TEST(StringCipherTest, EqualPiecesGiveEqualGroupsEveryTime) {
    const std::string out = COxlaCryptDes::EncryptText("abcdabcdab", kKey);
    EXPECT_EQ(out.substr(0, 16), out.substr(16, 16));  // no vector, no chaining
    EXPECT_NE(out.substr(0, 16), out.substr(32, 16));
    EXPECT_EQ(COxlaCryptDes::EncryptText("abcdabcdab", kKey), out);
}

// Computed apart from this code: each DES step by the openssl command-line tool
// (enc -des-ecb -nopad) with the equivalent standard key of each key piece.
TEST(StringCipherTest, KnownAnswers) {
    const struct {
        const char* data;
        const char* first;
        const char* second;
        const char* third;
        const char* expected;
    } cases[] = {
        {"1", kKey, "", "", "2856D7B34CE634C8"},
        {"1234", kKey, "", "", "342FCE962F0742C0"},
        {"12345", kKey, "", "", "342FCE962F0742C089157AE9603CBBFA"},
        {"{\"cs\":\"9876543210\"}", kKey, "", "",
         "DEDDC9BEFC4D709C9FBCD4DE361E471623EF2787DD7B9F63B454FE9E76E88533AA1F9A477DAECDFF"},
        {"abcd", "k1", "", "", "135A58E0B79BC6B4"},
        {"abcdabcd", "key2", "third key", "", "6D1A52465C35C1F56D1A52465C35C1F5"},
        {"abcdefg", "k1", "k2", "k3", "CA26EB4E67EBF12E77091E9BD97B684B"},
        {"abcd", "key2", "", "ignored", "D3FE541AEED89E6E"},  // no third key without a second
    };
    for (const auto& c : cases) {
        EXPECT_EQ(COxlaCryptDes::EncryptText(c.data, c.first, c.second, c.third), c.expected)
            << c.data;
    }
}

TEST(StringCipherTest, EachStepIsDesWithTheKeyBitsRearranged) {
    // Texts and keys of every length 1-12 and every byte value, against libcrypto.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return static_cast<char>((seed >> 16) & 0xFF);
    };
    for (int round = 0; round < 60; ++round) {
        std::string data(1 + round % 12, '\0');
        std::string key(1 + (round * 7) % 12, '\0');
        for (char& c : data) {
            c = next();
        }
        for (char& c : key) {
            c = next();
        }
        EXPECT_EQ(COxlaCryptDes::EncryptText(data, key), OracleEncrypt(data, key)) << round;
    }
}

TEST(StringCipherTest, TheClientKeyIsASettingThatDefaultsToTheBuiltInKey) {
    EXPECT_EQ(StringCipherKey(), kDefaultStringCipherKey);
    EXPECT_EQ(COxlaCryptDes::EncryptWithClientKey("1"), "2856D7B34CE634C8");
    SetStringCipherKey("k1");
    EXPECT_EQ(StringCipherKey(), "k1");
    EXPECT_EQ(COxlaCryptDes::EncryptWithClientKey("abcd"), "135A58E0B79BC6B4");
    SetStringCipherKey(std::string(kDefaultStringCipherKey));  // the next test's key again
}
