// The system's random bytes: short reads and interruptions are stitched together, a failure is
// reported (never replaced by weaker bytes), and the zip cipher refuses a header without them.
#include "base/randombytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/zipcrypto.h"

namespace {

int g_calls = 0;

// Three bytes a call, counting up, with an interruption on the second call.
ssize_t Stingy(void* data, size_t length, unsigned) {
    if (++g_calls == 2) {
        errno = EINTR;
        return -1;
    }
    const size_t n = length < 3 ? length : 3;
    std::memset(data, 'a' + g_calls, n);
    return static_cast<ssize_t>(n);
}

ssize_t Broken(void*, size_t, unsigned) {
    ++g_calls;
    errno = ENOSYS;
    return -1;
}

ssize_t Empty(void*, size_t, unsigned) {
    ++g_calls;
    return 0;
}

class RandomBytesTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls = 0; }
    void TearDown() override { SetRandomReadForTesting(nullptr); }
};

TEST_F(RandomBytesTest, ShortReadsAndInterruptionsAreStitchedTogether) {
    SetRandomReadForTesting(&Stingy);
    unsigned char bytes[8] = {};
    ASSERT_TRUE(FillRandomBytes(bytes, sizeof bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), "bbbdddee");
    EXPECT_EQ(g_calls, 4);
}

TEST_F(RandomBytesTest, AFailingSystemIsReportedAndNothingWeakerStandsIn) {
    for (const RandomReadFn read : {&Broken, &Empty}) {
        SetRandomReadForTesting(read);
        unsigned char bytes[4] = {};
        EXPECT_FALSE(FillRandomBytes(bytes, sizeof bytes));
        EXPECT_EQ(RandomHex(16), "");
        CZipCrypto cipher("k");
        unsigned char header[CZipCrypto::kHeaderSize];
        EXPECT_FALSE(cipher.MakeHeader(header, 0x12345678u));
    }
}

TEST_F(RandomBytesTest, TheSystemsBytesComeAsLowerCaseHex) {
    const std::string a = RandomHex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, RandomHex(16));
}

}  // namespace
