// Our FLV files judged by an independent tool: every tag of a file made by
// ffmpeg is read with our reader and written again with our writer, and ffprobe
// must see the same streams, time stamps and packet data, and decode every frame
// of the result without a word. Skipped where ffprobe is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "PLATFORM/flash/flv/testing/flv_test_support.h"
#include "oxla_testing/temp_dir.h"

namespace {

using flv_test::TagRecord;
using player_test::PlayerFolderTest;

using flv_test::HaveTools;

// One ffprobe per file: the streams, one line per packet (stream, time stamps, size, flags
// and the MD5 of its data), the duration, and anything it says while decoding every frame.
flv_test::Probe Judge(const std::string& path) {
    flv_test::Probe probe = flv_test::ProbeDecoding(
        path,
        "stream=index,codec_name,codec_type,width,height,sample_rate,channels:"
        "packet=stream_index,pts,dts,size,flags,data_hash:format=duration",
        "-show_data_hash md5");
    EXPECT_EQ(probe.status, 0) << path << ": " << probe.complaints;
    return probe;
}

// The packet lines with pts and dts moved by `shift` ms (the FLV time base).
std::vector<std::string> Shifted(const std::vector<std::string>& lines, long long shift) {
    std::vector<std::string> shifted;
    for (const std::string& line : lines) {
        std::string moved;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            if (field.rfind("pts=", 0) == 0 || field.rfind("dts=", 0) == 0) {
                field = field.substr(0, 4) + std::to_string(std::stoll(field.substr(4)) + shift);
            }
            moved += (moved.empty() ? "" : "|") + field;
        }
        shifted.push_back(moved);
    }
    return shifted;
}

class FlvInteropTest : public PlayerFolderTest {
protected:
    // The sample file is judged once for the whole suite: it never changes.
    static void SetUpTestSuite() {
        if (HaveTools()) {
            s_source = new flv_test::Probe(Judge(flv_test::SampleFile()));
        }
    }
    static void TearDownTestSuite() {
        delete s_source;
        s_source = nullptr;
    }

    void SetUp() override {
        PlayerFolderTest::SetUp();
        if (!HaveTools()) {
            GTEST_SKIP() << "ffprobe/ffmpeg not installed";
        }
        m_source = flv_test::SampleFile();
        m_tags = flv_test::ReadFile(m_source);
        ASSERT_EQ(m_tags.size(), 199u);
        ASSERT_NE(s_source, nullptr);
        EXPECT_EQ(s_source->complaints, "");
        // 198 audio and video tags; the AVC sequence header and end-of-sequence
        // tags carry no packet.
        ASSERT_EQ(s_source->packets.size(), 196u);
        ASSERT_EQ(s_source->streams.size(), 2u);
    }
    std::string Path(const char* name) const { return (m_home / name).string(); }

    static flv_test::Probe* s_source;
    std::string m_source;
    std::vector<TagRecord> m_tags;
};

flv_test::Probe* FlvInteropTest::s_source = nullptr;

TEST_F(FlvInteropTest, EveryTagRewrittenGivesTheSamePackets) {
    const std::string out = Path("copy.flv");
    flv_test::WriteFile(out, m_tags);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(out), oxla_testing::ReadFileOrEmpty(m_source));
    const flv_test::Probe copy = Judge(out);
    EXPECT_EQ(copy.streams, s_source->streams);
    EXPECT_EQ(copy.packets, s_source->packets);
    EXPECT_EQ(copy.complaints, "");
}

TEST_F(FlvInteropTest, OurMetaDataAndAStartTimeStampGiveTheSamePackets) {
    // As the recorder writes: its own onMetaData first, then the media with
    // time stamps on the recording's clock, which starts at 250000 ms.
    const std::string out = Path("recorded.flv");
    const uint32_t start = 250000;
    {
        CFlvWriter writer;
        ASSERT_EQ(writer.Init(out, start), QV_OK);
        int64_t position = -1;
        ASSERT_EQ(writer.WriteMetaData(0, 160, 120, 0, 10, 7, 32, 0, 2, &position, nullptr, true),
                  QV_OK);
        for (const TagRecord& tag : m_tags) {
            if (tag.type == 18) {
                continue;
            }
            CDataPackage payload(static_cast<uint32_t>(tag.payload.size()), nullptr);
            payload.Write(tag.payload.data(), static_cast<uint32_t>(tag.payload.size()));
            ASSERT_EQ(tag.type == 8
                          ? writer.WriteAudioTag(start + tag.timeStamp, &payload, 0, nullptr)
                          : writer.WriteVideoTag(start + tag.timeStamp, &payload, 0, nullptr),
                      QV_OK);
        }
        ASSERT_EQ(writer.Seek(position, 0), QV_OK);
        ASSERT_EQ(writer.WriteMetaData(4, 160, 120, 0, 10, 7, 32, 0, 2, nullptr, nullptr, true),
                  QV_OK);
    }
    const flv_test::Probe recorded = Judge(out);
    EXPECT_EQ(recorded.streams, s_source->streams);
    EXPECT_EQ(recorded.packets, s_source->packets);
    EXPECT_EQ(recorded.complaints, "");
    ASSERT_EQ(recorded.format.size(), 1u);
    EXPECT_EQ(recorded.format[0].substr(0, 17), "format|duration=4") << recorded.format[0];
}

TEST_F(FlvInteropTest, TimeStampsBeyond24BitsUseTheExtensionByte) {
    const std::string out = Path("late.flv");
    const uint32_t shift = 1u << 24;
    // The media move past 2^24 ms; onMetaData stays at 0, where ffmpeg reads
    // it as the file's metadata rather than as a data packet.
    std::vector<TagRecord> late = m_tags;
    for (TagRecord& tag : late) {
        tag.timeStamp += tag.type == 18 ? 0 : shift;
    }
    flv_test::WriteFile(out, late);
    const flv_test::Probe moved = Judge(out);
    EXPECT_EQ(moved.packets, Shifted(s_source->packets, shift));
    EXPECT_EQ(moved.complaints, "");
}

}  // namespace
