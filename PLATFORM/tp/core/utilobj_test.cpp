// The small utility objects: the stop flag, the read buffer and the byte stream.
#include "tp/core/utilobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tp/core/memorybytestream.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using tptest::TpTest;

class TpUtilObj : public TpTest {};

TEST_F(TpUtilObj, StopFlagStartsStoppedAndOwnedByItsBuilder) {
    CStopFlag flag;
    EXPECT_TRUE(flag.IsFlagStopped());
    EXPECT_EQ(flag.GetOwner(), tp::GetCurrentThreadId());
    flag.SetStartFlag();
    EXPECT_FALSE(flag.IsFlagStopped());
    flag.SetStopFlag();
    EXPECT_TRUE(flag.IsFlagStopped());

    uint32_t other = 0;
    std::thread([&] { other = flag.SetOwnerToCurrent(); }).join();
    EXPECT_NE(other, tp::GetCurrentThreadId());
    EXPECT_EQ(flag.GetOwner(), other);
    flag.SetOwner(7);
    EXPECT_EQ(flag.GetOwner(), 7u);
}

TEST_F(TpUtilObj, ReadBufferCopiesInOrderAndReportsShortReads) {
    const char block[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    CMemoryReadBuffer reader;
    reader.Attach(block, sizeof block);

    struct Case {
        uint32_t length;
        QvResult result;
        uint32_t copied;
        const char* bytes;
    };
    const Case cases[] = {
        {4, QV_OK, 4, "0123"},
        {8, QV_ERROR_PARTIAL_DATA, 6, "456789"},
        {3, QV_ERROR_PARTIAL_DATA, 0, ""},
    };
    for (const Case& c : cases) {
        char out[16] = {};
        uint32_t copied = 99;
        EXPECT_EQ(reader.Read(out, c.length, &copied), c.result) << c.length;
        EXPECT_EQ(copied, c.copied) << c.length;
        EXPECT_EQ(std::string(out, copied), c.bytes) << c.length;
    }
}

TEST_F(TpUtilObj, ReadBufferRefusesNullDestinationAndMissingBlock) {
    CMemoryReadBuffer reader;
    char out[4];
    EXPECT_EQ(reader.Read(out, 1), QV_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(log.Contains("utilobj.cpp:58 Assert failed: m_currentRead"));

    const char block[3] = {'a', 'b', 'c'};
    reader.Attach(block, sizeof block);
    EXPECT_EQ(reader.Read(nullptr, 1), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("utilobj.cpp:57 Assert failed: aDst"));
    // The refused read left the position where it was.
    uint32_t copied = 0;
    EXPECT_EQ(reader.Read(out, 3, &copied), QV_OK);
    EXPECT_EQ(std::string(out, copied), "abc");
}

// A value stored as raw bytes: a 32-bit number, a string16 and a 16-bit number cut short.
TEST_F(TpUtilObj, ByteStreamDecodesFieldsInOrderAndNeverHalfReadsOne) {
    const unsigned char block[] = {0x78, 0x56, 0x34, 0x12, 0x03, 0x00, 'a', 'b', 'c', 0xFF};
    CMemoryReadBuffer buffer;
    buffer.Attach(block, sizeof block);
    CMemoryByteStream stream(buffer);
    uint32_t number = 0;
    std::string text;
    stream >> number >> text;
    EXPECT_EQ(number, 0x12345678u);
    EXPECT_EQ(text, "abc");
    EXPECT_TRUE(stream.IsGood());

    uint16_t cut = 7;
    stream >> cut;
    EXPECT_EQ(cut, 7);  // untouched
    EXPECT_EQ(stream.GetResultRead(), QV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(buffer.GetLeft(), 1u);  // the last byte was not taken by the failed field
    uint8_t last = 0;
    stream >> last;  // the failure is latched
    EXPECT_EQ(last, 0);
    EXPECT_EQ(stream.Write("x", 1), QV_ERROR_NOT_IMPLEMENTED);

    CMemoryReadBuffer detached;
    CMemoryByteStream nothing(detached);
    nothing >> number;
    EXPECT_EQ(nothing.GetResultRead(), QV_ERROR_NOT_INITIALIZED);
}

}  // namespace
