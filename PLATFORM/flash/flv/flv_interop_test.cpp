// Our FLV files judged by an independent tool: every tag of a file made by
// ffmpeg is read with our reader and written again with our writer, and ffprobe
// must see the same streams, time stamps and packet data, while ffmpeg decodes
// the result without a word. Skipped where ffprobe is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "player_test_support.h"
#include "flv_test_support.h"
#include "oxla_testing/temp_dir.h"

namespace {

using flv_test::TagRecord;
using player_test::PlayerFolderTest;

using flv_test::RunCapturing;

using flv_test::HaveTools;

// What ffprobe says of the streams.
std::string ProbeStreams(const std::string& path) {
    std::string out;
    EXPECT_EQ(RunCapturing("ffprobe -v error -show_entries "
                           "stream=index,codec_name,codec_type,width,height,sample_rate,channels "
                           "-of compact '" +
                               path + "'",
                           &out),
              0)
        << out;
    return out;
}

// One line per packet: stream, time stamps, size, flags and the MD5 of its data.
std::vector<std::string> ProbePackets(const std::string& path) {
    std::string out;
    EXPECT_EQ(RunCapturing("ffprobe -v error -show_entries "
                           "packet=stream_index,pts,dts,size,flags,data_hash "
                           "-show_data_hash md5 -of compact '" +
                               path + "'",
                           &out),
              0)
        << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("packet|", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// ffmpeg decodes the whole file; anything it prints is a complaint.
std::string DecodeComplaints(const std::string& path) {
    std::string out;
    RunCapturing("ffmpeg -nostdin -v error -i '" + path + "' -f null -", &out);
    return out;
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
    void SetUp() override {
        PlayerFolderTest::SetUp();
        if (!HaveTools()) {
            GTEST_SKIP() << "ffprobe/ffmpeg not installed";
        }
        m_source = flv_test::SampleFile();
        m_tags = flv_test::ReadFile(m_source);
        ASSERT_EQ(m_tags.size(), 199u);
        m_sourcePackets = ProbePackets(m_source);
        // 198 audio and video tags; the AVC sequence header and end-of-sequence
        // tags carry no packet.
        ASSERT_EQ(m_sourcePackets.size(), 196u);
    }
    std::string Path(const char* name) const { return (m_home / name).string(); }

    std::string m_source;
    std::vector<TagRecord> m_tags;
    std::vector<std::string> m_sourcePackets;
};

TEST_F(FlvInteropTest, EveryTagRewrittenGivesTheSamePackets) {
    const std::string out = Path("copy.flv");
    flv_test::WriteFile(out, m_tags);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(out), oxla_testing::ReadFileOrEmpty(m_source));
    EXPECT_EQ(ProbeStreams(out), ProbeStreams(m_source));
    EXPECT_EQ(ProbePackets(out), m_sourcePackets);
    EXPECT_EQ(DecodeComplaints(out), "");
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
    EXPECT_EQ(ProbeStreams(out), ProbeStreams(m_source));
    EXPECT_EQ(ProbePackets(out), m_sourcePackets);
    EXPECT_EQ(DecodeComplaints(out), "");
    std::string format;
    RunCapturing("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'",
                 &format);
    EXPECT_EQ(format.substr(0, 1), "4") << format;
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
    EXPECT_EQ(ProbePackets(out), Shifted(m_sourcePackets, shift));
    EXPECT_EQ(DecodeComplaints(out), "");
}

}  // namespace
