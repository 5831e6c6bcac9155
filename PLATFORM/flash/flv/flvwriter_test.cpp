// CFlvWriter: the file header and onMetaData bytes against a golden fixture, the
// in-place rewrite of the metadata, time stamps relative to the start, and the
// results without a file.
#include "flash/flv/flvwriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "PLATFORM/base/testing/player_test_support.h"
#include "PLATFORM/flash/flv/testing/flv_test_support.h"
#include "oxla_testing/temp_dir.h"

namespace {

using player_test::Bytes;
using player_test::PlayerFolderTest;

// The bytes of a hex fixture: pairs of hex digits, '#' lines are comments.
std::string ReadHexFixture(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::string bytes;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            bytes.push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
        }
    }
    return bytes;
}

class FlvWriterTest : public PlayerFolderTest {
protected:
    std::string Path(const char* name) const { return (m_home / name).string(); }
    std::string Contents(const char* name) const {
        return oxla_testing::ReadFileOrEmpty(m_home / name);
    }

    // Writes one tag with a one-byte payload.
    void WriteByteTag(CFlvWriter& writer, uint32_t type, uint32_t timeStamp, int64_t* position,
                      uint32_t* written) {
        CDataPackage payload(1, nullptr);
        payload.Write("p", 1);
        ASSERT_EQ(writer.WriteTag(type, timeStamp, &payload, 0, position, written), QV_OK);
    }
};

TEST_F(FlvWriterTest, FreshFileIsTheThirteenByteHeader) {
    CFlvWriter writer;
    ASSERT_EQ(writer.Init(Path("a.flv"), 1000), QV_OK);
    EXPECT_EQ(writer.Tell(), 13);
    ASSERT_EQ(writer.Close(), QV_OK);
    EXPECT_EQ(Contents("a.flv"), Bytes({0x46, 0x4C, 0x56, 0x01, 0x05, 0, 0, 0, 0x09, 0, 0, 0, 0}));
}

TEST_F(FlvWriterTest, HeaderAndMetaDataMatchTheGoldenBytes) {
    CFlvWriter writer;
    ASSERT_EQ(writer.Init(Path("m.flv"), 5000), QV_OK);
    int64_t position = -1;
    uint32_t written = 0;
    ASSERT_EQ(writer.WriteMetaData(4, 160, 120, 0, 10, 7, 32, 0.5, 2, &position, &written, true),
              QV_OK);
    EXPECT_EQ(position, 13);
    EXPECT_EQ(written, 223u);
    ASSERT_EQ(writer.Close(), QV_OK);
    const std::string golden =
        ReadHexFixture(std::string(FLV_TESTDATA_DIR) + "/metadata_golden.hex");
    ASSERT_EQ(golden.size(), 13u + 223u);
    EXPECT_EQ(Contents("m.flv"), golden);
}

TEST_F(FlvWriterTest, MetaDataWithAllKeysIsAlways223BytesInKeyOrder) {
    CFlvWriter writer;
    ASSERT_EQ(writer.Init(Path("k.flv"), 0), QV_OK);
    uint32_t zeros = 0;
    uint32_t large = 0;
    ASSERT_EQ(writer.WriteMetaData(0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, &zeros, true), QV_OK);
    ASSERT_EQ(writer.WriteMetaData(0xFFFFFFFF, 1, 2, 3, 4, 5, 6, -1e300, 7, nullptr, &large, true),
              QV_OK);
    ASSERT_EQ(writer.Close(), QV_OK);
    EXPECT_EQ(zeros, 223u);
    EXPECT_EQ(large, 223u);

    const std::string bytes = Contents("k.flv");
    size_t at = 0;
    for (const char* key : {"duration", "width", "height", "videodatarate", "framerate",
                            "videocodecid", "audiodatarate", "audiodelay", "audiocodecid"}) {
        const size_t found = bytes.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(bytes.substr(13, 4), Bytes({18, 0, 0, 208}));
}

TEST_F(FlvWriterTest, WithoutAllKeysZeroValuesAreLeftOut) {
    struct Case {
        const char* what;
        uint32_t width, height, audioDataRate;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"zero width", 0, 120, 0, {"duration"}, {"width", "height", "audiodatarate", "audiodelay"}},
        {"both dimensions", 160, 120, 0, {"width", "height"}, {"audiodatarate", "audiodelay"}},
        {"audio rate", 0, 0, 32, {"audiodatarate", "audiodelay"}, {"width"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlvWriter writer;
        ASSERT_EQ(writer.Init(Path("s.flv"), 0), QV_OK);
        ASSERT_EQ(writer.WriteMetaData(9, c.width, c.height, 0, 0, 0, c.audioDataRate, 0.25, 0,
                                       nullptr, nullptr, false),
                  QV_OK);
        ASSERT_EQ(writer.Close(), QV_OK);
        const std::string bytes = Contents("s.flv");
        for (const std::string& key : c.present) {
            EXPECT_NE(bytes.find(key), std::string::npos) << key;
        }
        for (const std::string& key : c.absent) {
            EXPECT_EQ(bytes.find(key), std::string::npos) << key;
        }
        EXPECT_EQ(bytes.find("framerate"), std::string::npos);
    }
}

TEST_F(FlvWriterTest, MetaDataRewrittenInPlaceKeepsTheRestOfTheFile) {
    CFlvWriter writer;
    ASSERT_EQ(writer.Init(Path("r.flv"), 0), QV_OK);
    int64_t position = -1;
    ASSERT_EQ(writer.WriteMetaData(0, 160, 120, 0, 0, 7, 0, 0, 2, &position, nullptr, true), QV_OK);
    for (uint32_t t = 0; t < 2000; t += 40) {
        WriteByteTag(writer, 9, t, nullptr, nullptr);
    }
    // As the recorder stops: note the length, rewrite the metadata, close.
    const int64_t length = writer.Tell();
    ASSERT_EQ(writer.Seek(position, 0), QV_OK);
    ASSERT_EQ(writer.WriteMetaData(2, 160, 120, 0, 0, 7, 0, 0, 2, nullptr, nullptr, true), QV_OK);
    EXPECT_EQ(writer.Tell(), position + 223);
    ASSERT_EQ(writer.Close(), QV_OK);

    EXPECT_EQ(static_cast<int64_t>(Contents("r.flv").size()), length);
    const std::vector<flv_test::TagRecord> tags = flv_test::ReadFile(Path("r.flv"));
    ASSERT_EQ(tags.size(), 51u);
    // duration 2.0 as a big-endian double after its key
    const std::string& meta = tags[0].payload;
    EXPECT_EQ(meta.substr(meta.find("duration") + 8, 9), Bytes({0, 0x40, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(tags.back().timeStamp, 1960u);
}

TEST_F(FlvWriterTest, TimeStampsAreRelativeToTheStart) {
    CFlvWriter writer;
    const uint32_t start = 100000;
    ASSERT_EQ(writer.Init(Path("t.flv"), start), QV_OK);
    int64_t position = -1;
    uint32_t written = 0;
    WriteByteTag(writer, 8, start - 1, &position, &written);  // before the start: 0
    EXPECT_EQ(position, 13);
    EXPECT_EQ(written, 16u);
    WriteByteTag(writer, 9, start + 16777216, &position, nullptr);  // 2^24 ms after the start
    EXPECT_EQ(position, 29);
    CDataPackage empty(0, nullptr);
    ASSERT_EQ(writer.WriteTag(18, start + 5, &empty, 0, nullptr, &written), QV_OK);
    EXPECT_EQ(written, 15u);
    ASSERT_EQ(writer.Close(), QV_OK);

    const std::string bytes = Contents("t.flv");
    EXPECT_EQ(bytes.substr(13, 16), Bytes({8, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'p', 0, 0, 0, 12}));
    EXPECT_EQ(bytes.substr(29 + 4, 4), Bytes({0, 0, 0, 1}));  // time stamp 0, extension 1
    EXPECT_EQ(bytes.substr(45), Bytes({18, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 11}));
}

TEST_F(FlvWriterTest, FileThatCannotBeOpenedLeavesTheWriterWithoutFile) {
    CFlvWriter writer;
    const std::string path = Path("missing/x.flv");
    EXPECT_EQ(writer.Init(path, 0), QV_ERROR_FILE_OPEN);
    EXPECT_EQ(
        Seen(QV_LOG_INFO, "CFlvWriter::Init, can't open the file=" + path + ", rv =10017 this=0x"),
        1u);
    CDataPackage payload(1, nullptr);
    payload.Write("p", 1);
    EXPECT_EQ(writer.WriteAudioTag(0, &payload, 0, nullptr), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "Assert failed: m_file"), 1u);
    EXPECT_EQ(writer.Seek(0, 0), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(writer.Tell(), -1);
    EXPECT_EQ(writer.Close(), QV_OK);

    // A later Init with a good name recovers.
    ASSERT_EQ(writer.Init(Path("ok.flv"), 0), QV_OK);
    EXPECT_EQ(writer.WriteVideoTag(3, &payload, 0, nullptr), QV_OK);
}

TEST_F(FlvWriterTest, InitAgainReplacesTheFile) {
    CFlvWriter writer;
    ASSERT_EQ(writer.Init(Path("first.flv"), 0), QV_OK);
    CDataPackage payload(1, nullptr);
    payload.Write("p", 1);
    ASSERT_EQ(writer.WriteAudioTag(1, &payload, 0, nullptr), QV_OK);
    ASSERT_EQ(writer.Init(Path("second.flv"), 0), QV_OK);
    ASSERT_EQ(writer.WriteAudioTag(1, &payload, 0, nullptr), QV_OK);
    ASSERT_EQ(writer.WriteAudioTag(2, &payload, 0, nullptr), QV_OK);
    ASSERT_EQ(writer.Close(), QV_OK);
    EXPECT_EQ(Contents("first.flv").size(), 13u + 16u);
    EXPECT_EQ(Contents("second.flv").size(), 13u + 32u);
}

}  // namespace
