// The recorder end to end: a scripted class recorded on a manual clock against golden
// "record.xml" and "livetext.xml", read back by the index reader; the media decoded by ffprobe
// (every frame); key-frame offsets checked tag by tag; a checkpoint killed mid-write; the time-line
// and state rules.
#include "flash/flv/stdflvrecorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "dflvreader/localxmlreader.h"
#include "PLATFORM/flash/flv/testing/flv_test_support.h"
#include "PLATFORM/flash/flv/testing/stdflvrecorder_test_support.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using flv_test::TagRecord;
using namespace recorder_test;

std::string GoldenDir() {
    return std::string(FLV_TESTDATA_DIR) + "/recorder_session";
}

class RecorderTest : public player_test::PlayerFolderTest {
protected:
    std::string Folder() const { return (m_home / "rec").string() + "/"; }

    QvResult StartRecorder(CSTDFLVRecorder& recorder, const std::string& confID = "class-1",
                           const std::string& id = "index-1") {
        return recorder.Start(confID, id, Folder() + "record.flv", 320, 240, AudioFormat{}, 0, 0);
    }

    QvResult Data(CSTDFLVRecorder& recorder, uint32_t raw, const RecordDataInfo& info,
                  const std::string& bytes = "") {
        Package data(bytes);
        return recorder.RecordRawData(raw, bytes.empty() ? nullptr : &data.package, &info);
    }

    // The scripted class of the golden files: documents and pages with side files,
    // annotations, a vote and a survey, an action, photos, lotteries, a layout, screen sharing,
    // live text and a pause, over 40 s of the sample's media.
    void RecordSession(CSTDFLVRecorder& recorder, Feed& feed) {
        ASSERT_EQ(StartRecorder(recorder), QV_OK);
        RecordDataInfo document = Info(kRecordDocument, 7, "Lesson <1> & \"intro\"");
        document.docType = 3;
        EXPECT_EQ(Data(recorder, feed.Raw(0), document), QV_OK);  // before media: stamped 0
        feed.RunUntil(1000);
        RecordDataInfo page = Info(kRecordPage, 1, "Page one");
        page.thumb = "THUMB-1";
        page.pageText = "text of page one";
        page.animation = "<slide steps=\"2\"/>";
        page.url = "http://example.test/p?a=1&b=2";
        page.width = 800;
        page.height = 600;
        page.speedup = 1;
        page.step = 2;
        EXPECT_EQ(Data(recorder, feed.Raw(1000), page, "SWF-PAGE-1"), QV_OK);
        RecordDataInfo page2 = Info(kRecordPage, 2, "");
        page2.width = 800;
        page2.height = 600;
        EXPECT_EQ(Data(recorder, feed.Raw(1000), page2, "SWF-PAGE-2"), QV_OK);
        EXPECT_EQ(Data(recorder, feed.Raw(1000), page2, "SWF-PAGE-2"), QV_OK);  // ignored
        feed.RunUntil(2000);
        EXPECT_EQ(Data(recorder, feed.Raw(2000),
                       Info(kRecordAnnotation, 0,
                            "<command id=\"a1\" timestamp=\"0\"><line x=\"1\"/></command>"
                            "<command id=\"a2\" timestamp=\"9\"><dot/></command>")),
                  QV_OK);
        feed.RunUntil(2500);
        EXPECT_EQ(Data(recorder, feed.Raw(2500),
                       Info(kRecordVote, 0, "<command id=\"v1\" timestamp=\"0\"><q/></command>")),
                  QV_OK);
        EXPECT_EQ(Data(recorder, feed.Raw(2500),
                       Info(kRecordSurvey, 0, "<command id=\"s1\" timestamp=\"0\"></command>")),
                  QV_OK);
        feed.RunUntil(3000);
        EXPECT_EQ(Data(recorder, feed.Raw(3000),
                       Info(kRecordAction, 0, "<command type=\"next\" timestamp=\"0\"/>")),
                  QV_OK);
        feed.RunUntil(3500);
        RecordDataInfo photo = Info(kRecordPhoto, 0, "");
        photo.flag = 1;
        photo.width = 320;
        photo.height = 240;
        EXPECT_EQ(Data(recorder, feed.Raw(3500), photo, "JPEG-A"), QV_OK);
        EXPECT_EQ(Data(recorder, feed.Raw(3600), photo, "JPEG-A"), QV_OK);  // still shown
        feed.RunUntil(5000);
        EXPECT_EQ(Data(recorder, feed.Raw(5000), photo, "JPEG-B"), QV_OK);
        feed.RunUntil(9000);
        EXPECT_EQ(Data(recorder, feed.Raw(9000), photo, "JPEG-A"), QV_OK);  // reuses photo0
        EXPECT_EQ(Data(recorder, feed.Raw(9000), Info(kRecordLottery, 1, "<win> & \"lose\"")),
                  QV_OK);
        EXPECT_EQ(Data(recorder, feed.Raw(9000), Info(kRecordLottery, 2, "")), QV_OK);
        EXPECT_EQ(Data(recorder, feed.Raw(9000), Info(kRecordLayout, 3, "")), QV_OK);
        EXPECT_EQ(Data(recorder, feed.Raw(9000), Info(kRecordLiveText, 0, "first line")), QV_OK);
        feed.RunUntil(10000);
        EXPECT_EQ(Data(recorder, feed.Raw(10000), Info(kRecordLiveText, 0, "a ]]> inside")),
                  QV_OK);
        EXPECT_EQ(recorder.AsStart(1280, 720, 10), QV_OK);
        feed.RunUntil(20000);
        EXPECT_EQ(recorder.AsStop(), QV_OK);
        EXPECT_EQ(recorder.SetVideoParameters(640, 360, 15), QV_OK);
        feed.RunUntil(22000);
        feed.SetTime(22000);
        EXPECT_EQ(recorder.Pause(0, 0), QV_OK);
        EXPECT_EQ(recorder.Pause(0, 0), QV_ERROR_WRONG_STATUS);
        feed.AddPause(5000);
        feed.SetTime(22000);
        EXPECT_EQ(recorder.Pause(1, 0), QV_OK);
        feed.RunUntil(25000);
        RecordDataInfo second = Info(kRecordDocument, 8, "Second");
        EXPECT_EQ(Data(recorder, feed.Raw(25000), second), QV_OK);
        EXPECT_EQ(Data(recorder, feed.Raw(25000), Info(kRecordPage, 1, "S1")), QV_OK);
        EXPECT_EQ(recorder.UpdatePageInfo(8, 1, "Renamed & retitled", 1), QV_OK);
        feed.RunUntil(30000);
        EXPECT_EQ(Data(recorder, feed.Raw(30000), Info(kRecordDocumentEnd, 8, "")), QV_OK);
        feed.RunUntil(40000);
        feed.SetTime(40000);
        EXPECT_EQ(recorder.Stop(), QV_OK);
    }

    // Compares with the golden file; OXLA_UPDATE_GOLDEN=1 rewrites it instead.
    void ExpectGolden(const std::string& produced, const std::string& name) {
        const std::string path = GoldenDir() + "/" + name;
        if (std::getenv("OXLA_UPDATE_GOLDEN") != nullptr) {
            fs::create_directories(GoldenDir());
            oxla_testing::WriteFile(path, produced);
        }
        EXPECT_EQ(produced, oxla_testing::ReadFileOrEmpty(path)) << name;
    }
};

TEST_F(RecorderTest, ScriptedSessionMatchesGoldenIndexAndReadsBack) {
    CSTDFLVRecorder recorder;
    Feed feed(&recorder);
    RecordSession(recorder, feed);
    ExpectGolden(oxla_testing::ReadFileOrEmpty(Folder() + "record.xml"), "record.xml");
    ExpectGolden(oxla_testing::ReadFileOrEmpty(Folder() + "livetext.xml"), "livetext.xml");

    // Side files: pages, thumbnail, page text, two photos (the third shows photo0 again).
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(Folder() + "7_1.swf"), "SWF-PAGE-1");
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(Folder() + "thumb7_1.swf"), "THUMB-1");
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(Folder() + "page7_1.txt"), "text of page one");
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(Folder() + "photo0.jpg"), "JPEG-A");
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(Folder() + "photo1.jpg"), "JPEG-B");
    EXPECT_FALSE(fs::exists(Folder() + "photo2.jpg"));
    EXPECT_FALSE(fs::exists(Folder() + "record.xml.tmp"));

    CXmlReader reader;
    ASSERT_EQ(reader.Init(Folder() + "record.xml", true), QV_OK);
    EXPECT_EQ(reader.GetFlvName(), "record.flv");
    EXPECT_FALSE(reader.IsNoVideo());
    std::vector<uint32_t> kinds;
    for (const auto& [key, command] : reader.GetCommands()) {
        kinds.push_back(command.record->kind);
    }
    // The first photo is left out: the key frame at 4.199 s ended it before its start (4.5 s).
    const std::vector<uint32_t> expected = {
        kXmlDocument, kXmlPage,       kXmlPage,       kXmlAnnotation, kXmlAnnotation, kXmlVote,
        kXmlSurvey,   kXmlDocumentAction, kXmlPhoto,  kXmlLottery,    kXmlLottery,    kXmlLayout,
        kXmlPhoto,    kXmlScreenStart, kXmlScreenStop, kXmlVideoParam, kXmlDocument,  kXmlPage};
    EXPECT_EQ(kinds, expected);
    std::vector<XmlDocumentInfo> documents;
    reader.GetDocuments(&documents);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].name, "Lesson &lt;1&gt; &amp; &quot;intro&quot;");
    ASSERT_EQ(documents[1].pages.size(), 1u);
    EXPECT_EQ(documents[1].pages[0].text, "Renamed &amp; retitled");
    std::vector<std::string> files;
    reader.GetFileList(&files);
    EXPECT_NE(std::find(files.begin(), files.end(), "livetext.xml"), files.end());
}

TEST_F(RecorderTest, MediaPassesFfmpegAndEveryKeyFramePositionIsRight) {
    if (!HaveTools()) {
        GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    }
    CSTDFLVRecorder recorder;
    Feed feed(&recorder);
    RecordSession(recorder, feed);
    const std::string media = Folder() + "record.flv";
    // One ffprobe decodes every frame and reads the metadata's duration.
    const flv_test::Probe probe = flv_test::ProbeDecoding(media, "format=duration");
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.complaints, "");
    EXPECT_GT(flv_test::ProbedDuration(probe), 35.0);

    // The tags as written: time stamps never decrease; sequence headers at 0 s and >= 30 s.
    std::vector<TagRecord> tags = flv_test::ReadFile(media);
    std::vector<uint32_t> configTimes;
    uint32_t last = 0;
    for (const TagRecord& tag : tags) {
        EXPECT_GE(tag.timeStamp, last);
        last = tag.timeStamp;
        if (tag.type == FLV_TAG_VIDEO && tag.payload.size() > 1 && tag.payload[1] == 0) {
            configTimes.push_back(tag.timeStamp);
        }
    }
    ASSERT_EQ(configTimes.size(), 2u);
    EXPECT_GE(configTimes[1], configTimes[0] + CSTDFLVRecorder::kConfigRepeatMs);

    CXmlReader reader;
    ASSERT_EQ(reader.Init(Folder() + "record.xml", false), QV_OK);
    ASSERT_GE(reader.GetVideoKeys().size(), 15u);
    size_t configKeys = 0;
    for (const XmlVideoKey& key : reader.GetVideoKeys()) {
        auto at = std::find_if(tags.begin(), tags.end(),
                               [&](const TagRecord& tag) { return tag.position == key.filePos; });
        ASSERT_NE(at, tags.end()) << "no tag starts at " << key.filePos;
        ASSERT_EQ(at->type, FLV_TAG_VIDEO);
        EXPECT_EQ(static_cast<uint8_t>(at->payload[0]), 0x17);
        EXPECT_EQ(at->payload[1], key.isConfig ? 0 : 1) << "at " << key.filePos;
        EXPECT_NEAR(static_cast<double>(at->timeStamp), key.time, 1.0);
        configKeys += key.isConfig;
    }
    EXPECT_EQ(configKeys, 2u);
}

// Regression: the index was rewritten in place, so a crash mid-checkpoint left a truncated
// "record.xml". A child records and checkpoints without end; it is killed while a temporary
// index is being written, and the index left behind must open whole.
TEST_F(RecorderTest, KilledDuringCheckpointLeavesAReadableIndex) {
    const std::string index = Folder() + "record.xml";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSTDFLVRecorder recorder;
        if (StartRecorder(recorder) != QV_OK) {
            _exit(2);
        }
        RecordDataInfo document = Info(kRecordDocument, 1, "D");
        Data(recorder, 1, document);
        Data(recorder, 1, Info(kRecordPage, 1, "P"), "SWF");
        std::string commands;
        for (int i = 0; i < 20000; ++i) {
            commands += "<command id=\"" + std::to_string(i) + "\" timestamp=\"0\"><x/></command>";
        }
        Data(recorder, 1, Info(kRecordAnnotation, 0, commands));
        for (;;) {
            recorder.FlushIndexForTesting();
        }
    }
    const bool sawTemp = oxla_testing::WaitUntil(
        [&] { return fs::exists(index) && fs::exists(index + ".tmp"); },
        "the child to write its index and start another checkpoint");
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(sawTemp);
    CXmlReader reader;
    ASSERT_EQ(reader.Init(index, false), QV_OK);
    EXPECT_EQ(reader.GetCommands().size(), 2u + 20000u);
}

// While recording, the first audio frame a minute (wall clock) after the last save writes a
// complete index of everything so far; between saves nothing is written.
TEST_F(RecorderTest, AudioWritesTheIndexOncePerMinute) {
    CSTDFLVRecorder recorder;
    int64_t wall = kWallBase;
    recorder.SetClockForTesting({[&] { return wall; }, [] { return 0u; }, {}});
    ASSERT_EQ(StartRecorder(recorder), QV_OK);
    Package audio("A");
    const std::string index = Folder() + "record.xml";
    ASSERT_EQ(recorder.RecordRawMP3(1000, &audio.package, 0), QV_OK);
    EXPECT_EQ(Data(recorder, 1000, Info(kRecordDocument, 1, "D")), QV_OK);
    EXPECT_EQ(Data(recorder, 1000, Info(kRecordPage, 1, "P")), QV_OK);
    wall += CSTDFLVRecorder::kCheckpointSeconds - 1;
    ASSERT_EQ(recorder.RecordRawMP3(60000, &audio.package, 0), QV_OK);
    EXPECT_FALSE(fs::exists(index));
    wall += 1;
    ASSERT_EQ(recorder.RecordRawMP3(61000, &audio.package, 0), QV_OK);
    CXmlReader reader;
    ASSERT_EQ(reader.Init(index, false), QV_OK);
    EXPECT_EQ(reader.GetDuration(), 59000u);  // saved before the frame that triggered it
    EXPECT_EQ(reader.GetCommands().size(), 2u);
    // The next save lists the document once again (not twice), with the later page.
    EXPECT_EQ(Data(recorder, 62000, Info(kRecordPage, 2, "P2")), QV_OK);
    wall += CSTDFLVRecorder::kCheckpointSeconds;
    ASSERT_EQ(recorder.RecordRawMP3(63000, &audio.package, 0), QV_OK);
    ASSERT_EQ(reader.Init(index, false), QV_OK);
    EXPECT_EQ(reader.GetCommands().size(), 3u);
    EXPECT_EQ(recorder.Stop(), QV_OK);
}

TEST_F(RecorderTest, StateErrors) {
    CSTDFLVRecorder recorder;
    Package frame("FRAME");
    EXPECT_EQ(recorder.RecordRawMP3(1, &frame.package, 0), QV_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(recorder.Stop(), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(recorder.Start("c", "i", "", 1, 1, AudioFormat{}, 0, 0), QV_ERROR_INVALID_ARG);
    ASSERT_EQ(StartRecorder(recorder), QV_OK);
    EXPECT_EQ(StartRecorder(recorder), QV_ERROR_WRONG_STATUS);
    // Video before its configuration, then a non-key frame before the first key frame.
    EXPECT_EQ(recorder.RecordRawAVC(1000, &frame.package, 1), QV_ERROR_WRONG_STATUS);
    Package config("CONFIG");
    EXPECT_EQ(recorder.SetAVCConfigure(&config.package), QV_OK);
    EXPECT_EQ(recorder.RecordRawAVC(1000, &frame.package, 2), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(recorder.RecordRawAVC(1000, &frame.package, 1), QV_OK);
    EXPECT_EQ(recorder.Pause(1, 2000), QV_ERROR_WRONG_STATUS);  // resume without pause
    EXPECT_EQ(recorder.Pause(0, 2000), QV_OK);
    EXPECT_EQ(recorder.RecordRawMP3(2100, &frame.package, 0), QV_ERROR_WRONG_STATUS);
    const RecordDataInfo layout = Info(kRecordLayout, 1, "");
    EXPECT_EQ(recorder.RecordRawData(2100, nullptr, &layout), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(recorder.Pause(1, 3000), QV_OK);
    // After a resume, video waits for the next key frame.
    EXPECT_EQ(recorder.RecordRawAVC(3100, &frame.package, 2), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(Data(recorder, 3100, Info(kRecordAnnotation, 0, "<command id=\"1\"></command>")),
              QV_OK);  // no time stamp: the command is left out, the call goes on
    EXPECT_EQ(Data(recorder, 3100, Info(kRecordVote, 0, "<command id=\"1\"/>")),
              QV_ERROR_INVALID_ARG);
    EXPECT_EQ(recorder.Stop(), QV_OK);
    EXPECT_EQ(recorder.Stop(), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(StartRecorder(recorder), QV_OK);  // reusable after Stop
}

// The recording belongs to the thread that started it: data from another thread is a bug of
// the caller, and test builds abort naming the call.
TEST_F(RecorderTest, CallsFromAThreadOtherThanTheStartersAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CSTDFLVRecorder recorder;
            if (StartRecorder(recorder) == QV_OK) {
                Package frame("FRAME");
                std::thread([&] { recorder.RecordRawMP3(1, &frame.package, 0); }).join();
            }
        },
        "CSTDFLVRecorder::ReadyToRecord called on thread");
}

// Time stamps of the media file: audio going backwards moves 1 ms past the previous one, media
// behind the current time is written at it, the pause is cut out.
TEST_F(RecorderTest, TimeLineRules) {
    CSTDFLVRecorder recorder;
    recorder.SetClockForTesting({[] { return kWallBase; }, [] { return 0u; }, {}});
    ASSERT_EQ(StartRecorder(recorder), QV_OK);
    Package audio("A");
    Package video("V");
    Package config("CONFIG");
    ASSERT_EQ(recorder.SetAVCConfigure(&config.package), QV_OK);
    struct Step {
        char kind;  // 'a' audio, 'k' key frame, 'v' other frame, 'p' pause, 'r' resume
        uint32_t raw;
    };
    const Step steps[] = {{'a', 1000}, {'a', 1100}, {'a', 1050}, {'k', 1080}, {'a', 1300},
                          {'v', 1250}, {'p', 1400}, {'r', 4400}, {'a', 4500}, {'k', 4550}};
    for (const Step& step : steps) {
        switch (step.kind) {
            case 'a': EXPECT_EQ(recorder.RecordRawMP3(step.raw, &audio.package, 0), QV_OK); break;
            case 'k': EXPECT_EQ(recorder.RecordRawAVC(step.raw, &video.package, 1), QV_OK); break;
            case 'v': EXPECT_EQ(recorder.RecordRawAVC(step.raw, &video.package, 2), QV_OK); break;
            case 'p': EXPECT_EQ(recorder.Pause(0, step.raw), QV_OK); break;
            case 'r': EXPECT_EQ(recorder.Pause(1, step.raw), QV_OK); break;
        }
    }
    ASSERT_EQ(recorder.Stop(), QV_OK);
    std::vector<uint32_t> times;
    for (const TagRecord& tag : flv_test::ReadFile(Folder() + "record.flv")) {
        if (tag.type != FLV_TAG_SCRIPT) {
            times.push_back(tag.timeStamp);
        }
    }
    // audio 0, 100, 101 (was 50); sequence header and key at 101 (was 80); audio 300; frame
    // at 300 (was 250); 3000 ms of pause cut out: audio 500, key 550 without a second header.
    const std::vector<uint32_t> expected = {0, 100, 101, 101, 101, 300, 300, 500, 550};
    EXPECT_EQ(times, expected);
}

TEST_F(RecorderTest, HeaderIsEscapedAndAnEmptyRecordingHasZeroRate) {
    CSTDFLVRecorder recorder;
    recorder.SetClockForTesting({[] { return kWallBase; }, [] { return 0u; }, {}});
    ASSERT_EQ(StartRecorder(recorder, "a\"b<c", "x&y"), QV_OK);
    ASSERT_EQ(recorder.Stop(), QV_OK);
    const std::string index = oxla_testing::ReadFileOrEmpty(Folder() + "record.xml");
    EXPECT_NE(index.find("<conf name =\"a&quot;b&lt;c\" id=\"x&amp;y\" starttime=\"2023-11-14 "
                         "22:13:20\" duration=\"0.000\""),
              std::string::npos)
        << index;
    EXPECT_NE(index.find("kbps=\"0.000\""), std::string::npos) << index;
    EXPECT_EQ(index.find("<module"), std::string::npos) << index;
    CXmlReader reader;
    EXPECT_EQ(reader.Init(Folder() + "record.xml", false), QV_OK);
    EXPECT_TRUE(reader.IsNoVideo());
}

TEST_F(RecorderTest, WriteDataReplacesAStaleFileOfTheSameSize) {
    CSTDFLVRecorder recorder;
    const std::string path = (m_home / "page.swf").string();
    oxla_testing::WriteFile(path, "OLD-BYTES");
    EXPECT_EQ(recorder.WriteData(path, "NEW-BYTES"), QV_OK);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(path), "NEW-BYTES");
    EXPECT_EQ(recorder.WriteData((m_home / "no" / "such" / "x").string(), "X"), QV_ERROR_FILE_OPEN);
}

// Document records: a second document change in a row replaces the first; a document that
// arrives after pages is moved in front of them; a page change to the current page is ignored.
TEST_F(RecorderTest, DocumentChangesAreFolded) {
    CSTDFLVRecorder recorder;
    recorder.SetClockForTesting({[] { return kWallBase; }, [] { return 0u; }, {}});
    ASSERT_EQ(StartRecorder(recorder), QV_OK);
    EXPECT_EQ(Data(recorder, 0, Info(kRecordPage, 4, "orphan")), QV_OK);
    EXPECT_EQ(Data(recorder, 0, Info(kRecordDocument, 1, "first")), QV_OK);
    EXPECT_EQ(Data(recorder, 0, Info(kRecordPage, 5, "p")), QV_OK);
    EXPECT_EQ(Data(recorder, 0, Info(kRecordDocument, 2, "dropped")), QV_OK);
    EXPECT_EQ(Data(recorder, 0, Info(kRecordDocument, 3, "kept")), QV_OK);
    EXPECT_EQ(Data(recorder, 0, Info(kRecordPage, 6, "q")), QV_OK);
    EXPECT_EQ(Data(recorder, 0, Info(kRecordPage, 6, "q")), QV_OK);
    ASSERT_EQ(recorder.Stop(), QV_OK);
    CXmlReader reader;
    ASSERT_EQ(reader.Init(Folder() + "record.xml", false), QV_OK);
    std::vector<XmlDocumentInfo> documents;
    reader.GetDocuments(&documents);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].name, "first");
    EXPECT_EQ(documents[0].pages.size(), 2u);
    EXPECT_EQ(documents[1].name, "kept");
    ASSERT_EQ(documents[1].pages.size(), 1u);
    EXPECT_EQ(documents[1].pages[0].value, 6u);
}

}  // namespace
