// CFlashStream: field widths and byte orders, refusals that leave the stream
// unchanged, and the two ways of taking a caller's package.
#include "flash/amf/flashstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PLATFORM/base/testing/player_test_support.h"

namespace {

using player_test::PlayerFolderTest;

std::string Readable(const CFlashStream& stream) {
    return stream.GetPackage()->FlattenPackage().str();
}

class FlashStreamTest : public PlayerFolderTest {};

TEST_F(FlashStreamTest, WritesFieldsBigEndian) {
    CFlashStream stream(32);
    ASSERT_EQ(stream.WriteUI8(0xAB), QV_OK);
    ASSERT_EQ(stream.WriteUI16(0x0102), QV_OK);
    ASSERT_EQ(stream.WriteUI24(0xFF030405), QV_OK);  // the low 24 bits only
    ASSERT_EQ(stream.WriteUI32(0x06070809), QV_OK);
    ASSERT_EQ(stream.WriteDouble(1.0), QV_OK);
    ASSERT_EQ(stream.WriteBytes("xy", 2), QV_OK);
    EXPECT_EQ(Readable(stream), std::string("\xAB\x01\x02\x03\x04\x05\x06\x07\x08\x09"
                                            "\x3F\xF0\x00\x00\x00\x00\x00\x00xy",
                                            20));
}

TEST_F(FlashStreamTest, ClearFlagKeepsMachineOrder) {
    CFlashStream stream(8);
    ASSERT_EQ(stream.WriteUI16(0x0102, false), QV_OK);
    ASSERT_EQ(stream.WriteUI32(0x03040506, false), QV_OK);
    const uint16_t first = 0x0102;
    const uint32_t second = 0x03040506;
    std::string expected(reinterpret_cast<const char*>(&first), 2);
    expected.append(reinterpret_cast<const char*>(&second), 4);
    EXPECT_EQ(Readable(stream), expected);

    uint16_t a = 0;
    uint32_t b = 0;
    ASSERT_EQ(stream.ReadUI16(a, false), QV_OK);
    ASSERT_EQ(stream.ReadUI32(b, false), QV_OK);
    EXPECT_EQ(a, 0x0102);
    EXPECT_EQ(b, 0x03040506u);
}

TEST_F(FlashStreamTest, ReadsFieldsBigEndian) {
    char bytes[] = "\x01\x02\x03\x01\x02\x01\x02\x03\x04\x3F\xF8\x00\x00\x00\x00\x00\x00\x7F";
    CDataPackage package(18, bytes, 0, 18);
    CFlashStream stream(&package, false);
    UI32 u24 = 0;
    UI16 u16 = 0;
    UI32 u32 = 0;
    double d = 0;
    UI8 u8 = 0;
    ASSERT_EQ(stream.ReadUI24(u24), QV_OK);
    ASSERT_EQ(stream.ReadUI16(u16), QV_OK);
    ASSERT_EQ(stream.ReadUI32(u32), QV_OK);
    ASSERT_EQ(stream.ReadDouble(d), QV_OK);
    char peeked = 0;
    ASSERT_EQ(stream.PeekBytes(&peeked, 1), QV_OK);
    ASSERT_EQ(stream.ReadUI8(u8), QV_OK);
    EXPECT_EQ(u24, 0x010203u);
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(peeked, 0x7F);
    EXPECT_EQ(u8, 0x7F);
    EXPECT_TRUE(stream.IsEmpty(true));
}

TEST_F(FlashStreamTest, FieldThatDoesNotFitIsRefusedAndNothingMoves) {
    CFlashStream stream(3);
    ASSERT_EQ(stream.WriteUI16(0x0102), QV_OK);
    EXPECT_EQ(stream.WriteUI32(7), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(Seen(QV_LOG_ERROR,
                   "Assert failed: m_data && m_data->GetPackageSpace() >= "
                   "sizeof(UI32)"),
              1u);
    EXPECT_EQ(stream.WriteDouble(1.0), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(stream.WriteBytes("ab", 2), QV_ERROR_WRONG_STATUS);
    ASSERT_EQ(stream.WriteUI8(3), QV_OK);
    EXPECT_TRUE(stream.IsEmpty(false));
    EXPECT_EQ(stream.WriteUI8(4), QV_ERROR_WRONG_STATUS);

    UI32 value = 0;
    EXPECT_EQ(stream.ReadUI32(value), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "m_data && m_data->GetPackageLength() >= sizeof(UI32)"), 1u);
    EXPECT_EQ(stream.GetReadableLength(), 3u);
    char bytes[4];
    EXPECT_EQ(stream.ReadBytes(bytes, 4), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(stream.PeekBytes(bytes, 4), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "m_data && m_data->GetPackageLength() >= len"), 2u);
    ASSERT_EQ(stream.ReadUI24(value), QV_OK);
    EXPECT_EQ(value, 0x010203u);
}

TEST_F(FlashStreamTest, StreamWithoutPackageIsEmptyAndRefusesEverything) {
    CFlashStream stream(nullptr, false);
    EXPECT_TRUE(stream.IsEmpty(true));
    EXPECT_TRUE(stream.IsEmpty(false));
    UI8 value = 0;
    EXPECT_EQ(stream.ReadUI8(value), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(stream.WriteUI8(1), QV_ERROR_WRONG_STATUS);
}

TEST_F(FlashStreamTest, BorrowedPackageMovesDuplicateDoesNot) {
    CDataPackage package(4, nullptr);
    package.Write("\x00\x01\x02\x03", 4);
    {
        CFlashStream duplicate(&package, true);
        EXPECT_NE(duplicate.GetPackage(), &package);
        // The duplicate shares the block: same bytes, no copy.
        EXPECT_EQ(duplicate.GetPackage()->GetReadPtr(), package.GetReadPtr());
        UI32 value = 0;
        ASSERT_EQ(duplicate.ReadUI32(value), QV_OK);
        EXPECT_EQ(value, 0x00010203u);
    }
    EXPECT_EQ(package.GetPackageLength(), 4u);
    {
        CFlashStream borrowed(&package, false);
        UI16 value = 0;
        ASSERT_EQ(borrowed.ReadUI16(value), QV_OK);
    }
    EXPECT_EQ(package.GetPackageLength(), 2u);
}

TEST_F(FlashStreamTest, NestingStopsAtTheLimit) {
    CFlashStream stream(1);
    for (int i = 0; i < CFlashStream::kMaxNesting; ++i) {
        ASSERT_TRUE(stream.EnterNesting());
    }
    EXPECT_FALSE(stream.EnterNesting());
    stream.LeaveNesting();
    EXPECT_TRUE(stream.EnterNesting());
}

}  // namespace
