/*
 * Checks the stop flag's starting state and its owner tracking across threads. Also checks the
 * memory read buffer's read position, its short-read results and its refusals. The fixture's log
 * collects assert messages, which the refusal test looks for by their text.
 */
#include "tp/utilobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tp/tp_test_support.h"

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
    // SetOwnerToCurrent runs on a new thread and returns that thread's id. The id must differ from
    // the test thread's and becomes the recorded owner.
    std::thread([&] { other = flag.SetOwnerToCurrent(); }).join();
    EXPECT_NE(other, tp::GetCurrentThreadId());
    EXPECT_EQ(flag.GetOwner(), other);
    // Any value is stored as the owner, even one that belongs to no thread.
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
    // Trace over the 10 bytes: reading 4 gives "0123"; asking for 8 with 6 left copies "456789"
    // and reports partial data; asking for 3 at the end copies nothing and still reports partial
    // data.
    const Case cases[] = {
        {4, QV_OK, 4, "0123"},
        {8, QV_ERROR_PARTIAL_DATA, 6, "456789"},
        {3, QV_ERROR_PARTIAL_DATA, 0, ""},
    };
    for (const Case& c : cases) {
        char out[16] = {};
        // Starts at 99, so each case proves that Read wrote the count, including a count of zero.
        uint32_t copied = 99;
        EXPECT_EQ(reader.Read(out, c.length, &copied), c.result) << c.length;
        EXPECT_EQ(copied, c.copied) << c.length;
        EXPECT_EQ(std::string(out, copied), c.bytes) << c.length;
    }
}

TEST_F(TpUtilObj, ReadBufferRefusesNullDestinationAndMissingBlock) {
    CMemoryReadBuffer reader;
    char out[4];
    // A read before Attach is refused and logs the assert about the missing block.
    EXPECT_EQ(reader.Read(out, 1), QV_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(log.Contains("utilobj.cpp:58 Assert failed: m_currentRead"));

    const char block[3] = {'a', 'b', 'c'};
    reader.Attach(block, sizeof block);
    // A null destination is refused even once a block is attached.
    EXPECT_EQ(reader.Read(nullptr, 1), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("utilobj.cpp:57 Assert failed: aDst"));
    // The refused read left the position where it was.
    uint32_t copied = 0;
    EXPECT_EQ(reader.Read(out, 3, &copied), QV_OK);
    EXPECT_EQ(std::string(out, copied), "abc");
}

}  // namespace
