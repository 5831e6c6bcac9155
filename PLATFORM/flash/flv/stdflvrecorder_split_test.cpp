// Split recording: segments change at key frames after a minute and at 5 MB, each segment is a
// whole FLV that ffprobe decodes and that opens with the sequence header and a key frame at 0,
// the index lists them (read back by the index reader) with their events and key frames.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "dflvreader/localxmlreader.h"
#include "flash/flv/stdflvrecorder.h"
#include "PLATFORM/flash/flv/testing/stdflvrecorder_test_support.h"
#include "oxla_testing/temp_dir.h"

namespace {

using flv_test::TagRecord;
using namespace recorder_test;

class SplitRecorderTest : public player_test::PlayerFolderTest {
protected:
    std::string Folder() const { return (m_home / "rec").string() + "/"; }

    QvResult StartSplit(CSTDFLVRecorder& recorder) {
        return recorder.Start("class-1", "index-1", Folder() + "record.xml", 320, 240,
                              AudioFormat{}, 0, 1);
    }

    QvResult Data(CSTDFLVRecorder& recorder, uint32_t raw, const RecordDataInfo& info,
                  const std::string& bytes = "") {
        Package data(bytes);
        return recorder.RecordRawData(raw, bytes.empty() ? nullptr : &data.package, &info);
    }

    // Reads the index and checks what every segment shares: a plain name of the segment
    // pattern, a file that exists, consecutive times.
    std::vector<CQvRefPtr<CXmlMultiPart>> ReadParts(CXmlReader& reader) {
        EXPECT_EQ(reader.Init(Folder() + "record.xml", true), QV_OK);
        EXPECT_EQ(reader.GetVersion(), 2u);
        const std::regex pattern("[g-p]{1,10}\\.grf");
        uint32_t previousStop = 0;
        for (const CQvRefPtr<CXmlMultiPart>& part : reader.GetMultiParts()) {
            EXPECT_TRUE(std::regex_match(part->file, pattern)) << part->file;
            EXPECT_TRUE(std::filesystem::exists(Folder() + part->file)) << part->file;
            EXPECT_EQ(part->start, previousStop) << part->file;
            previousStop = part->stop;
        }
        return reader.GetMultiParts();
    }
};

TEST_F(SplitRecorderTest, VideoSegmentsChangeAtKeyFramesAfterAMinute) {
    CSTDFLVRecorder recorder;
    Feed feed(&recorder, false, [] { return 4242u; });
    ASSERT_EQ(StartSplit(recorder), QV_OK);
    feed.RunUntil(10000);
    EXPECT_EQ(Data(recorder, feed.Raw(10000), Info(kRecordDocument, 7, "D")), QV_OK);
    EXPECT_EQ(Data(recorder, feed.Raw(10000), Info(kRecordPage, 1, "P"), "SWF"), QV_OK);
    feed.RunUntil(70000);
    EXPECT_EQ(Data(recorder, feed.Raw(70000),
                   Info(kRecordVote, 0, "<command id=\"v1\" timestamp=\"0\"></command>")),
              QV_OK);
    feed.RunUntil(150000);
    feed.SetTime(150000);
    ASSERT_EQ(recorder.Stop(), QV_OK);

    CXmlReader reader;
    const std::vector<CQvRefPtr<CXmlMultiPart>> parts = ReadParts(reader);
    ASSERT_EQ(parts.size(), 3u);
    for (size_t i = 0; i < parts.size(); ++i) {
        const CXmlMultiPart& part = *parts[i];
        const std::string path = Folder() + part.file;
        const uint32_t length = part.stop - part.start;
        if (i + 1 < parts.size()) {
            // Changed at the first key frame (every 2 s) at or after a minute.
            EXPECT_GE(length, CSTDFLVRecorder::kMinSegmentMs) << part.file;
            EXPECT_LT(length, CSTDFLVRecorder::kMinSegmentMs + 2200) << part.file;
        }
        std::vector<TagRecord> tags = flv_test::ReadFile(path);
        ASSERT_GE(tags.size(), 3u);
        if (i > 0) {
            // Opens with the sequence header and a key frame, both at 0.
            EXPECT_EQ(tags[1].type, FLV_TAG_VIDEO);
            EXPECT_EQ(tags[1].payload.substr(0, 2), std::string("\x17\x00", 2));
            EXPECT_EQ(tags[1].timeStamp, 0u);
            EXPECT_EQ(tags[2].payload.substr(0, 2), std::string("\x17\x01", 2));
            EXPECT_EQ(tags[2].timeStamp, 0u);
        }
        ASSERT_FALSE(part.videoKeys.empty());
        EXPECT_EQ(part.videoKeys[0].isConfig, 1u);
        for (const XmlVideoKey& key : part.videoKeys) {
            auto at = std::find_if(tags.begin(), tags.end(), [&](const TagRecord& tag) {
                return tag.position == key.filePos;
            });
            ASSERT_NE(at, tags.end()) << part.file << " " << key.filePos;
            EXPECT_EQ(at->payload[1], key.isConfig ? 0 : 1);
            EXPECT_NEAR(static_cast<double>(at->timeStamp), key.time, 1.0);
        }
        if (HaveTools()) {
            // One ffprobe decodes every frame and reads the metadata's duration: whole
            // seconds of the segment's own length.
            const flv_test::Probe probe = flv_test::ProbeDecoding(path, "format=duration");
            EXPECT_EQ(probe.status, 0) << part.file;
            EXPECT_EQ(probe.complaints, "") << part.file;
            EXPECT_EQ(static_cast<uint32_t>(flv_test::ProbedDuration(probe)), length / 1000)
                << part.file;
        }
    }
    const std::string index = oxla_testing::ReadFileOrEmpty(Folder() + "record.xml");
    // The vote is a single event of the second segment; every segment opens with its state.
    EXPECT_NE(index.find("<event type=\"single\" timestamp=\""), std::string::npos);
    EXPECT_NE(index.find("<command id=\"v1\"/></event>"), std::string::npos);
    EXPECT_NE(index.find("<content document=\"7\" page=\"1\" speedup=\"false\" step=\"0\""),
              std::string::npos);
    EXPECT_EQ(index.find("videotype=\"none\""), std::string::npos);
}

// Without video, segments change at the audio frame that completes the interval; a segment in
// which nothing was shown still gets a "none" content event at its start.
TEST_F(SplitRecorderTest, AudioOnlySegmentsChangeOnTimeWithANoneEvent) {
    CSTDFLVRecorder recorder;
    Feed feed(&recorder, true, [] { return 77u; });
    ASSERT_EQ(StartSplit(recorder), QV_OK);
    feed.RunUntil(130000);
    feed.SetTime(130000);
    ASSERT_EQ(recorder.Stop(), QV_OK);
    CXmlReader reader;
    const std::vector<CQvRefPtr<CXmlMultiPart>> parts = ReadParts(reader);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(reader.IsNoVideo());
    EXPECT_GE(parts[0]->stop - parts[0]->start, 60000u);
    EXPECT_LT(parts[0]->stop - parts[0]->start, 60100u);
    const std::string index = oxla_testing::ReadFileOrEmpty(Folder() + "record.xml");
    const std::regex none(
        "<events><event type=\"dump\" timestamp=\"0\\.000\" totaltimestamp=\"[0-9.]+\">"
        "<content videotype=\"none\" /></event></events>");
    EXPECT_EQ(std::distance(std::sregex_iterator(index.begin(), index.end(), none),
                            std::sregex_iterator()),
              3)
        << index;
}

// Regression: a screen share still running at Stop was stopped by the final index after the
// last segment was finished, which opened one more (empty) segment that no index listed.
TEST_F(SplitRecorderTest, ShareRunningAtStopOpensNoFurtherSegment) {
    CSTDFLVRecorder recorder;
    Feed feed(&recorder, false, [] { return 31u; });
    ASSERT_EQ(StartSplit(recorder), QV_OK);
    feed.RunUntil(5000);
    ASSERT_EQ(recorder.AsStart(1280, 720, 5), QV_OK);
    feed.RunUntil(40000);
    feed.SetTime(40000);
    ASSERT_EQ(recorder.Stop(), QV_OK);
    CXmlReader reader;
    const std::vector<CQvRefPtr<CXmlMultiPart>> parts = ReadParts(reader);
    ASSERT_EQ(parts.size(), 1u);
    size_t segments = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
        segments += entry.path().extension() == ".grf";
    }
    EXPECT_EQ(segments, 1u);
    ASSERT_EQ(reader.GetScreenList().size(), 1u);
    EXPECT_EQ(reader.GetScreenList()[0].width, 1280u);
}

TEST_F(SplitRecorderTest, SegmentsChangeAtFiveMegabytes) {
    CSTDFLVRecorder recorder;
    recorder.SetClockForTesting({[] { return kWallBase; }, [] { return 1u; }, [] { return 5u; }});
    ASSERT_EQ(StartSplit(recorder), QV_OK);
    Package config("CONFIG");
    ASSERT_EQ(recorder.SetAVCConfigure(&config.package), QV_OK);
    Package frame(std::string(1024 * 1024, 'x'));
    for (uint32_t i = 0; i < 12; ++i) {
        ASSERT_EQ(recorder.RecordRawAVC(kRawBase + i * 1000, &frame.package, 1), QV_OK);
    }
    ASSERT_EQ(recorder.Stop(), QV_OK);
    CXmlReader reader;
    const std::vector<CQvRefPtr<CXmlMultiPart>> parts = ReadParts(reader);
    ASSERT_EQ(parts.size(), 3u);
    const size_t frames[] = {5, 5, 2};
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i]->videoKeys.size(), frames[i]) << parts[i]->file;
        EXPECT_LE(std::filesystem::file_size(Folder() + parts[i]->file),
                  static_cast<uintmax_t>(CSTDFLVRecorder::kMaxSegmentBytes + 1024 * 1024));
    }
}

}  // namespace
