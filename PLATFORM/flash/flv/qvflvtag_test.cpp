// CQVFlvTag: the tag bytes both ways, time-stamp extension, empty payloads, the
// previous-tag size check, payloads shared rather than copied; tag-byte helpers.
#include "flash/flv/qvflvtag.h"

#include <gtest/gtest.h>

#include <string>

#include "PLATFORM/base/testing/player_test_support.h"
#include "qvbase/qvrefptr.h"

namespace {

using player_test::Bytes;
using player_test::PlayerFolderTest;

CQvRefPtr<CQVFlvTag> NewTag(uint32_t type, uint32_t timeStamp, CDataPackage* data,
                            uint8_t ext = 0) {
    return CQvRefPtr<CQVFlvTag>(new CQVFlvTag(type, timeStamp, data, 0, ext));
}

std::string Encoded(const CQvRefPtr<CQVFlvTag>& tag) {
    CFlashStream stream(tag->GetDataSize() + 15);
    EXPECT_EQ(tag->Encode(stream), QV_OK);
    return stream.GetPackage()->FlattenPackage().str();
}

class FlvTagTest : public PlayerFolderTest {};

TEST_F(FlvTagTest, EncodesHeaderPayloadAndPreviousTagSize) {
    CDataPackage payload(3, nullptr);
    payload.Write("\xAF\x01\x02", 3);
    const CQvRefPtr<CQVFlvTag> tag(new CQVFlvTag(8, 0x123456, &payload, 0x000A0B, 0x7F));
    EXPECT_EQ(Encoded(tag), Bytes({8, 0, 0, 3, 0x12, 0x34, 0x56, 0x7F, 0x00, 0x0A, 0x0B, 0xAF, 1, 2,
                                   0, 0, 0, 14}));
    EXPECT_EQ(tag->GetTimeStamp(), 0x7F123456u);
}

TEST_F(FlvTagTest, TimeStampAbove24BitsIsSplitIntoItsExtension) {
    CDataPackage payload(1, nullptr);
    payload.Write("x", 1);
    const auto tag = NewTag(9, 0x01000000, &payload, 0x55);  // the extension argument is ignored
    EXPECT_EQ(tag->GetTimeStampExt(), 1);
    EXPECT_EQ(tag->GetTimeStamp(), 0x01000000u);
    EXPECT_EQ(Encoded(tag).substr(4, 4), Bytes({0, 0, 0, 1}));
    tag->SetTimeStamp(0xFE000005);
    EXPECT_EQ(tag->GetTimeStampExt(), 0xFE);
    EXPECT_EQ(tag->GetTimeStamp(), 0xFE000005u);
}

TEST_F(FlvTagTest, EmptyPayloadIsFifteenBytesAndDecodesBack) {
    CDataPackage empty(0, nullptr);
    const auto tag = NewTag(18, 7, &empty);
    const std::string bytes = Encoded(tag);
    EXPECT_EQ(bytes, Bytes({18, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 11}));

    CDataPackage in(15, const_cast<char*>(bytes.data()), 0, 15);
    CFlashStream stream(&in, false);
    const auto decoded = NewTag(0, 0, nullptr);
    ASSERT_EQ(decoded->Decode(stream, false), QV_OK);
    EXPECT_EQ(decoded->GetDataSize(), 0u);
    ASSERT_NE(decoded->GetData(), nullptr);
    EXPECT_EQ(decoded->GetData()->GetPackageLength(), 0u);
    EXPECT_TRUE(stream.IsEmpty(true));
}

TEST_F(FlvTagTest, EncodingWithoutDataIsRefused) {
    const auto tag = NewTag(8, 0, nullptr);
    CFlashStream stream(15);
    EXPECT_EQ(tag->Encode(stream), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "Assert failed: m_data"), 1u);
}

TEST_F(FlvTagTest, DecodedPayloadSharesTheStreamsBlock) {
    std::string bytes = Bytes({9, 0, 0, 2, 0, 0, 5, 0, 0, 0, 0, 0x17, 0x00, 0, 0, 0, 13, 0xEE});
    CDataPackage in(static_cast<uint32_t>(bytes.size()), nullptr);
    in.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CFlashStream stream(&in, false);
    const auto tag = NewTag(0, 0, nullptr);
    ASSERT_EQ(tag->Decode(stream, false), QV_OK);
    EXPECT_EQ(tag->GetData()->FlattenPackage().str(), Bytes({0x17, 0x00}));
    EXPECT_EQ(tag->GetData()->GetBlobData(), in.GetBlobData());
    // Only the byte after the tag is left.
    EXPECT_EQ(stream.GetReadableLength(), 1u);
}

TEST_F(FlvTagTest, DecodeFailures) {
    struct Case {
        const char* what;
        std::string bytes;
        bool headerOnly;
        QvResult expected;
    };
    const std::string header = Bytes({8, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    const Case cases[] = {
        {"type 0", Bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), true, QV_ERROR_FAILURE},
        {"type 10", Bytes({10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), false, QV_ERROR_FAILURE},
        {"short header", header.substr(0, 9), true, QV_ERROR_WRONG_STATUS},
        {"short payload", header, false, QV_ERROR_WRONG_STATUS},
        {"no trailer", header + "x", false, QV_ERROR_WRONG_STATUS},
        {"trailer off by one", header + "x" + Bytes({0, 0, 0, 13}), false, QV_ERROR_FAILURE},
        {"trailer right", header + "x" + Bytes({0, 0, 0, 12}), false, QV_OK},
        {"header only", header, true, QV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.bytes;
        CDataPackage in(static_cast<uint32_t>(bytes.size()), bytes.data(), 0,
                        static_cast<uint32_t>(bytes.size()));
        CFlashStream stream(&in, false);
        const auto tag = NewTag(0, 0, nullptr);
        EXPECT_EQ(tag->Decode(stream, c.headerOnly), c.expected);
    }
}

TEST_F(FlvTagTest, HeaderFieldsDecode) {
    std::string bytes = Bytes({9, 0x01, 0x02, 0x03, 0x0A, 0x0B, 0x0C, 0x02, 0x00, 0x00, 0x07});
    CDataPackage in(11, bytes.data(), 0, 11);
    CFlashStream stream(&in, false);
    const auto tag = NewTag(0, 0, nullptr);
    ASSERT_EQ(tag->Decode(stream, true), QV_OK);
    EXPECT_EQ(tag->GetTagType(), 9u);
    EXPECT_EQ(tag->GetDataSize(), 0x010203u);
    EXPECT_EQ(tag->GetTimeStamp(), 0x020A0B0Cu);
    EXPECT_EQ(tag->GetStreamId(), 7u);
    EXPECT_EQ(tag->GetData(), nullptr);
}

TEST(FlvTagBytes, AudioHeaderAndNibbles) {
    EXPECT_EQ(MakeAudioTagHeader(10, 3, 0, 0), 0xAF);  // AAC, 44 kHz, 16-bit, stereo
    EXPECT_EQ(MakeAudioTagHeader(2, 2, 1, 1), 0x28);   // MP3, 22 kHz, 8-bit, mono
    EXPECT_EQ(MakeAudioTagHeader(11, 1, 0, 1), 0xB6);  // Speex, 11 kHz, 16-bit, mono
    uint8_t high = 0;
    uint8_t low = 0;
    SplitTagByte(0x17, high, low);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(low, 7);
    SplitTagByte(0x2F, high, low);
    EXPECT_EQ(high, 2);
    EXPECT_EQ(low, 15);
}

TEST(FlvHeaderRecord, EncodesAudioAndVideoFlags) {
    CFlashStream stream(9);
    ASSERT_EQ(CFlvHeader().Encode(stream), QV_OK);
    EXPECT_EQ(stream.GetPackage()->FlattenPackage().str(),
              Bytes({'F', 'L', 'V', 1, 5, 0, 0, 0, 9}));
    EXPECT_EQ(CFlvHeader(true, false).flags, 4);
    EXPECT_EQ(CFlvHeader(false, true).flags, 1);
}

}  // namespace
