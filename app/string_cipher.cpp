// The string cipher: DES (FIPS 46-3) over 64-bit blocks of four 16-bit characters, with
// the key register's D half filled in the order the service's decipherer uses.
#include "string_cipher.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

// Bit tables number bits from 1 = most significant and are laid out as FIPS 46-3 prints
// them.
// clang-format off
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17,  9, 1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32,
    39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28,
    35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26,
    33, 1, 41,  9, 49, 17, 57, 25};

constexpr uint8_t kExpansion[48] = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1};

constexpr uint8_t kPermutation[32] = {
    16,  7, 20, 21, 29, 12, 28, 17,
     1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9,
    19, 13, 30,  6, 22, 11,  4, 25};

// The key register: C (first 28) is FIPS 46-3's permuted choice 1. D (last 28) takes the
// other key bits column by column in the same walk that fills C (each column read from the
// last key byte up), not in permuted choice 1's order; the service deciphers with this
// order, so a library DES gives other results.
constexpr uint8_t kKeyRegister[56] = {
    57, 49, 41, 33, 25, 17,  9,  1, 58, 50, 42, 34, 26, 18,  // C
    10,  2, 59, 51, 43, 35, 27, 19, 11,  3, 60, 52, 44, 36,
    28, 20, 12,  4, 61, 53, 45, 37, 29, 21, 13,  5, 62, 54,  // D
    46, 38, 30, 22, 14,  6, 63, 55, 47, 39, 31, 23, 15,  7};

constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24,  1,  5,  3, 28,
    15,  6, 21, 10, 23, 19, 12,  4,
    26,  8, 16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56,
    34, 53, 46, 42, 50, 36, 29, 32};
// clang-format on

constexpr uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kSBoxes[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                        {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                        {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                        {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                       {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                        {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                        {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                        {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                       {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                        {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                        {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                        {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                       {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                        {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                        {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                        {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                       {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                        {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                        {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                        {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                       {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                        {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                        {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                        {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                       {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                        {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                        {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                        {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                       {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                        {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                        {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                        {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

using RoundKeys = std::array<uint64_t, 16>;

// The bits of an inWidth-bit value picked by table, as a value of count bits.
uint64_t Permute(uint64_t in, int inWidth, const uint8_t* table, int count) {
    uint64_t out = 0;
    for (int i = 0; i < count; ++i) {
        out = (out << 1) | ((in >> (inWidth - table[i])) & 1);
    }
    return out;
}

uint32_t Rotate28(uint32_t half, int places) {
    return ((half << places) | (half >> (28 - places))) & 0x0FFFFFFF;
}

RoundKeys MakeRoundKeys(uint64_t key) {
    const uint64_t registerBits = Permute(key, 64, kKeyRegister, 56);
    auto c = static_cast<uint32_t>(registerBits >> 28);
    auto d = static_cast<uint32_t>(registerBits & 0x0FFFFFFF);
    RoundKeys keys{};
    for (int round = 0; round < 16; ++round) {
        c = Rotate28(c, kRotations[round]);
        d = Rotate28(d, kRotations[round]);
        keys[round] = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPermutedChoice2, 48);
    }
    return keys;
}

uint32_t RoundFunction(uint32_t right, uint64_t roundKey) {
    const uint64_t mixed = Permute(right, 32, kExpansion, 48) ^ roundKey;
    uint32_t substituted = 0;
    for (int box = 0; box < 8; ++box) {
        const auto six = static_cast<unsigned>((mixed >> (42 - 6 * box)) & 0x3F);
        const unsigned row = ((six >> 4) & 0x2) | (six & 0x1);  // first and last bit
        const unsigned column = (six >> 1) & 0xF;               // middle four
        substituted = (substituted << 4) | kSBoxes[box][row][column];
    }
    return static_cast<uint32_t>(Permute(substituted, 32, kPermutation, 32));
}

uint64_t EncipherBlock(uint64_t block, const RoundKeys& keys) {
    const uint64_t permuted = Permute(block, 64, kInitialPermutation, 64);
    auto left = static_cast<uint32_t>(permuted >> 32);
    auto right = static_cast<uint32_t>(permuted);
    for (int round = 0; round < 16; ++round) {
        const uint32_t next = left ^ RoundFunction(right, keys[round]);
        left = right;
        right = next;
    }
    // The halves are swapped after the last round.
    return Permute((static_cast<uint64_t>(right) << 32) | left, 64, kFinalPermutation, 64);
}

// Up to four characters, 16 bits each, the first in the most significant bits; missing
// characters leave zeros.
uint64_t BlockFromPiece(std::string_view piece) {
    uint64_t block = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint64_t code = i < piece.size() ? static_cast<unsigned char>(piece[i]) : 0;
        block |= code << (48 - 16 * i);
    }
    return block;
}

// The round keys of each 4-character piece of a key (the last piece may be shorter).
std::vector<RoundKeys> KeySchedules(std::string_view key) {
    std::vector<RoundKeys> schedules;
    for (size_t i = 0; i < key.size(); i += 4) {
        schedules.push_back(MakeRoundKeys(BlockFromPiece(key.substr(i, 4))));
    }
    return schedules;
}

void AppendHex(uint64_t block, std::string& out) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int shift = 60; shift >= 0; shift -= 4) {
        out.push_back(kDigits[(block >> shift) & 0xF]);
    }
}

std::mutex& KeyMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& KeyInForce() {  // guarded by KeyMutex()
    static std::string key = kDefaultStringCipherKey;
    return key;
}

}  // namespace

std::string COxlaCryptDes::EncryptText(std::string_view data, std::string_view firstKey,
                                       std::string_view secondKey, std::string_view thirdKey) {
    std::string out;
    if (data.empty() || firstKey.empty()) {
        return out;
    }
    std::vector<RoundKeys> schedules = KeySchedules(firstKey);
    if (!secondKey.empty()) {
        const std::vector<RoundKeys> second = KeySchedules(secondKey);
        schedules.insert(schedules.end(), second.begin(), second.end());
        const std::vector<RoundKeys> third = KeySchedules(thirdKey);
        schedules.insert(schedules.end(), third.begin(), third.end());
    }
    out.reserve((data.size() + 3) / 4 * 16);
    for (size_t i = 0; i < data.size(); i += 4) {
        uint64_t block = BlockFromPiece(data.substr(i, 4));
        for (const RoundKeys& keys : schedules) {
            block = EncipherBlock(block, keys);
        }
        AppendHex(block, out);
    }
    return out;
}

std::string COxlaCryptDes::EncryptWithClientKey(std::string_view data) {
    return EncryptText(data, StringCipherKey());
}

std::string StringCipherKey() {
    std::lock_guard<std::mutex> lock(KeyMutex());
    return KeyInForce();
}

void SetStringCipherKey(std::string key) {
    std::lock_guard<std::mutex> lock(KeyMutex());
    KeyInForce() = std::move(key);
}
