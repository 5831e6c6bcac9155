// The recorder data sink: the record command states, a scripted live class recorded end to end
// into a package that playback, the index reader and ffprobe open, PDUs from the conference's
// own thread, and the record module's road to the sink.
#include "recorderdatasink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "dflvreader/localplayback.h"
#include "PLATFORM/flash/flv/testing/flv_test_support.h"
#include "grcontainer.h"
#include "liveconference_fake.h"
#include "oxla_testing/bounded_wait.h"
#include "pdfakesvr.h"
#include "localrecorder.h"
#include "recordmodule.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

namespace fs = std::filesystem;
using namespace livetest;

constexpr uint32_t kRawBase = 500000;     // the conference's clock at the recording's start, ms
constexpr int64_t kWallBase = 1700000000;  // s

class RecorderDataSinkTest : public player_test::PlayerFolderTest {
protected:
    void SetUp() override {
        PlayerFolderTest::SetUp();
        CLocalRecorder::SetTempPathForTesting((m_home / "cast").string() + "/");
    }
    void TearDown() override {
        m_sink.reset();
        CThreadManager::Destroy();
        CLocalRecorder::SetTempPathForTesting("");
        PlayerFolderTest::TearDown();
    }

    CRecorderDataSink::Options Options() {
        CRecorderDataSink::Options options;
        options.folder = (m_home / "live").string();
        options.clock.tickMs = [this] { return m_tick; };
        options.clock.wallSeconds = [this] { return kWallBase + (m_tick - kRawBase) / 1000; };
        options.clock.random = [] { return 7u; };
        return options;
    }
    CRecorderDataSink& MakeSink() {
        m_sink = std::make_unique<CRecorderDataSink>(Options());
        EXPECT_EQ(m_sink->Init(&m_conference, 0), QV_OK);
        return *m_sink;
    }
    void Command(uint8_t command) { m_conference.Deliver(19, RecordCommand(command)); }

    FakeConference m_conference;
    std::unique_ptr<CRecorderDataSink> m_sink;
    uint32_t m_tick = kRawBase;
};

TEST_F(RecorderDataSinkTest, RecordCommandsFollowTheStateTableAndRefuseOutOfOrder) {
    struct Step {
        uint8_t command;
        uint8_t after;        // m_byCmd
        bool paused;          // recording off
        const char* refused;  // the assertion logged, or ""
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"start, pause, resume, stop",
         {{1, 1, false, ""}, {3, 3, true, ""}, {4, 1, false, ""}, {2, 0xFF, true, ""}}},
        {"repeated commands are refused",
         {{1, 1, false, ""}, {1, 1, false, "m_byCmd == 0xFF"}, {3, 3, true, ""},
          {3, 3, true, "m_byCmd == REC_CMD_START"}, {4, 1, false, ""},
          {4, 1, false, "m_byCmd == REC_CMD_PAUSE"}, {2, 0xFF, true, ""},
          {2, 0xFF, true, "m_byCmd != 0xFF"}}},
        {"nothing but start leaves idle",
         {{2, 0xFF, true, "m_byCmd != 0xFF"}, {3, 0xFF, true, "m_byCmd == REC_CMD_START"},
          {4, 0xFF, true, "m_byCmd == REC_CMD_PAUSE"}, {0, 0xFF, true, "FALSE"},
          {9, 0xFF, true, "FALSE"}}},
        {"stop while paused, then start again records on",
         {{1, 1, false, ""}, {3, 3, true, ""}, {2, 0xFF, true, ""}, {1, 1, false, ""},
          {4, 1, false, "m_byCmd == REC_CMD_PAUSE"}}},
        {"resume after stop and pause after stop are refused",
         {{1, 1, false, ""}, {2, 0xFF, true, ""}, {4, 0xFF, true, "m_byCmd == REC_CMD_PAUSE"},
          {3, 0xFF, true, "m_byCmd == REC_CMD_START"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecorderDataSink& sink = MakeSink();
        EXPECT_EQ(sink.LastCommand(), 0xFF);
        EXPECT_TRUE(sink.IsPaused());
        bool started = false;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "command " << int(step.command));
            m_seen.clear();
            Command(step.command);
            m_tick += 100;
            EXPECT_EQ(sink.LastCommand(), step.after);
            EXPECT_EQ(sink.IsPaused(), step.paused);
            // The first start starts the recorder for good; a stop only pauses it.
            started = started || (step.command == 1 && *step.refused == '\0');
            EXPECT_EQ(sink.IsStarted(), started);
            if (*step.refused != '\0') {
                EXPECT_EQ(Seen(QV_LOG_ERROR, step.refused), 1u);
            } else {
                EXPECT_EQ(Seen(QV_LOG_ERROR, "Assert"), 0u);
            }
        }
        EXPECT_EQ(sink.StopRecord("", false), started ? QV_OK : QV_ERROR_WRONG_STATUS);
        EXPECT_FALSE(fs::exists(m_home / "live"));
        EXPECT_EQ(sink.LastCommand(), 0xFF);
    }
    // A command PDU cut short runs nothing.
    CRecorderDataSink& sink = MakeSink();
    m_conference.Deliver(19, RecordCommand(1).substr(0, 3));
    EXPECT_EQ(sink.LastCommand(), 0xFF);
    EXPECT_FALSE(sink.IsStarted());
    EXPECT_EQ(sink.StopRecord("", false), QV_ERROR_WRONG_STATUS);  // nothing was recorded
}

TEST_F(RecorderDataSinkTest, FailedPackingKeepsTheRecordingForALaterTarget) {
    // Scenario: the target folder is gone when the teacher stops; the lesson used to be
    // removed with the recording folder all the same.
    CRecorderDataSink& sink = MakeSink();
    Command(CRecorderDataSink::REC_CMD_START);
    PackagePtr audio = MakePackage(std::string("\xff\xfb\x90\x00", 4) + std::string(200, '\0'));
    for (int i = 0; i < 20; ++i) {
        m_tick += 26;
        sink.RecordAudio(m_tick, audio.get(), false);
    }
    Command(CRecorderDataSink::REC_CMD_STOP);
    const fs::path missing = m_home / "gone" / "lesson.gr";
    EXPECT_NE(sink.StopRecord(missing.string(), true), QV_OK);
    EXPECT_TRUE(fs::exists(m_home / "live" / "record.xml"));

    const fs::path target = m_home / "lesson.gr";
    ASSERT_EQ(sink.StopRecord(target.string(), true), QV_OK);
    uint32_t tag = 99;
    EXPECT_EQ(IsGRFile(target.string(), ".gr", &tag), 1);
    EXPECT_FALSE(fs::exists(m_home / "live"));
    EXPECT_EQ(sink.StopRecord(target.string(), true), QV_ERROR_WRONG_STATUS);  // packed once
    Command(CRecorderDataSink::REC_CMD_START);
    EXPECT_TRUE(sink.IsStarted());
    EXPECT_TRUE(sink.KeptFolders().empty());
}

TEST_F(RecorderDataSinkTest, StartAfterFailedPackingRecordsTheNewClassInAFreshFolder) {
    // Scenario: packing the first class fails and the next class starts before anyone packs
    // it; the start used to be ignored, and the second class was never recorded.
    CRecorderDataSink& sink = MakeSink();
    PackagePtr audio = MakePackage(std::string("\xff\xfb\x90\x00", 4) + std::string(200, '\0'));
    auto lesson = [&](int frames) {
        Command(CRecorderDataSink::REC_CMD_START);
        for (int i = 0; i < frames; ++i) {
            m_tick += 26;
            sink.RecordAudio(m_tick, audio.get(), false);
        }
        Command(CRecorderDataSink::REC_CMD_STOP);
    };
    lesson(20);
    EXPECT_NE(sink.StopRecord((m_home / "gone" / "first.gr").string(), true), QV_OK);
    const std::string first = oxla_testing::ReadFileOrEmpty(m_home / "live" / "record.xml");
    ASSERT_FALSE(first.empty());

    lesson(60);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "unpacked recording kept in"), 1u);
    EXPECT_EQ(sink.KeptFolders(), std::vector<std::string>{(m_home / "live").string() + "/"});
    EXPECT_NE(sink.RecordFolder(), (m_home / "live").string() + "/");
    const fs::path second = m_home / "second.gr";
    ASSERT_EQ(sink.StopRecord(second.string(), true), QV_OK);
    EXPECT_EQ(IsGRFile(second.string(), ".gr", nullptr), 1);
    // The first class is still where it was, untouched by the second.
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(m_home / "live" / "record.xml"), first);
    const fs::path unpacked = m_home / "unpacked";
    fs::create_directories(unpacked);
    CGRFileReader reader;
    ASSERT_EQ(reader.Parse2Path(second.string(), unpacked.string()), QV_OK);
    CXmlReader index;
    ASSERT_EQ(index.Init((unpacked / "record.xml").string(), false), QV_OK);
    EXPECT_GT(index.GetDuration(), 1000u);  // the 60 frames of the second class
}

// The sample file's frames on the conference's clock, for a scripted class.
class ScriptedClass {
public:
    explicit ScriptedClass(FakeConference* conference, CRecorderDataSink* sink, uint32_t* tick)
        : m_conference(conference), m_sink(sink), m_tick(tick) {
        m_tags = flv_test::ReadFile(flv_test::SampleFile());
        for (const auto& tag : m_tags) {
            m_loopLength = std::max(m_loopLength, tag.timeStamp + 100);
            if (tag.type == FLV_TAG_VIDEO && tag.payload.size() > 5 && tag.payload[1] == 0) {
                m_config = tag.payload.substr(5);
            }
        }
    }
    const std::string& Config() const { return m_config; }

    // Frames up to `untilMs` of the class; `share` sends the video as screen-share PDUs.
    void RunUntil(uint32_t untilMs, bool share = false) {
        for (;;) {
            const auto& tag = m_tags[m_index];
            const uint32_t time = m_loop * m_loopLength + tag.timeStamp;
            if (time >= untilMs) {
                *m_tick = kRawBase + untilMs;
                return;
            }
            *m_tick = kRawBase + time;
            Deliver(tag, share);
            if (++m_index == m_tags.size()) {
                m_index = 0;
                ++m_loop;
            }
        }
    }

private:
    void Deliver(const flv_test::TagRecord& tag, bool share) {
        if (tag.type == FLV_TAG_AUDIO && tag.payload.size() > 1) {
            PackagePtr data = MakePackage(tag.payload.substr(1));
            m_sink->RecordAudio(*m_tick, data.get(), false);
        } else if (tag.type == FLV_TAG_VIDEO && tag.payload.size() > 5 && tag.payload[1] != 0) {
            const bool key = (static_cast<uint8_t>(tag.payload[0]) >> 4) == 1;
            if (share) {
                m_conference->Deliver(7, ShareFrame(key, *m_tick, tag.payload.substr(5)));
            } else {
                PackagePtr data = MakePackage(tag.payload.substr(5));
                m_sink->RecordVideo(*m_tick, data.get(), key, false);
            }
        }
    }

    FakeConference* m_conference;
    CRecorderDataSink* m_sink;
    uint32_t* m_tick;
    std::vector<flv_test::TagRecord> m_tags;
    std::string m_config;
    uint32_t m_loopLength = 0;
    size_t m_index = 0;
    uint32_t m_loop = 0;
};

std::vector<std::string> Segments(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".grf") {
            names.push_back(entry.path().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(RecorderDataSinkTest, ScriptedClassIsPackedAndPlaysBackWithItsDocumentsAndMedia) {
    CRecorderDataSink& sink = MakeSink();
    ScriptedClass lesson(&m_conference, &sink, &m_tick);
    m_conference.SetPageData(7, 1, "SWF-7-1");
    m_conference.SetPageData(7, 2, "SWF-7-2");
    m_conference.SetPageData(8, 1, "SWF-8-1");
    const std::vector<PageSpec> pages = {{1, 800, 600, "TH1", "words", "Intro", "", ""},
                                         {2, 800, 600, "", "", "Sums", "", ""}};
    // Before the start: a document is shown; the start records it.
    m_conference.Deliver(3, DocumentOpen(7, 1, "Lesson <1> & \"more\"", pages));
    m_conference.Deliver(3, ShowPage(7, 1));
    Command(CRecorderDataSink::REC_CMD_START);
    ASSERT_TRUE(sink.IsStarted());
    sink.SetCameraState(lesson.Config(), 320, 240, 15, false);

    lesson.RunUntil(500);
    m_conference.Deliver(3, Line(1, 0x00336699, 2, {{0, 0}, {10, 10}}));
    m_conference.Deliver(3, Text(2, 0xFF, 12, 5, 5, "x]]>y</command>"));
    lesson.RunUntil(1000);
    m_conference.Deliver(3, ShowPage(7, 2));
    m_conference.Deliver(3, PageInfo(1, 7, 2, "Sums & more"));
    lesson.RunUntil(1500);
    m_conference.Deliver(
        6, Vote(1, "v1", "<module name=\"vote\"><command id=\"1\" timestamp=\"\">2+2?</command></module>"));
    m_conference.Deliver(6, Vote(3, "v1", ""));
    m_conference.Deliver(
        6, Vote(3, "s1", "<module name=\"survey\"><command id=\"2\" timestamp=\"\">ok?</command></module>"));
    lesson.RunUntil(2000);
    m_conference.Deliver(3, DocumentOpen(8, 2, "Second", {{1, 640, 480, "", "", "P", "", ""}}));
    m_conference.Deliver(3, ShowPage(8, 1));
    lesson.RunUntil(2500);
    m_conference.Deliver(7, ShareParameters(lesson.Config(), 320, 240, 10));
    m_conference.Deliver(7, ShareState(1));
    lesson.RunUntil(4500, true);  // the sample's key frames come every 2 s
    m_conference.Deliver(7, ShareState(2));
    lesson.RunUntil(5000);
    Command(CRecorderDataSink::REC_CMD_PAUSE);
    lesson.RunUntil(5500);  // not recorded
    m_conference.Deliver(6, Vote(3, "v1", ""));
    Command(CRecorderDataSink::REC_CMD_RESUME);
    lesson.RunUntil(7000);
    Command(CRecorderDataSink::REC_CMD_STOP);

    const fs::path target = m_home / "out" / "lesson.gr";
    fs::create_directories(target.parent_path());
    ASSERT_EQ(sink.StopRecord(target.string(), true), QV_OK);
    EXPECT_FALSE(fs::exists(m_home / "live"));  // the folder goes once packed

    fs::create_directories(m_home / "open");
    CGRFileReader reader;
    ASSERT_EQ(reader.Parse2Path(target.string(), (m_home / "open").string()), QV_OK);
    const std::string index = (m_home / "open" / "record.xml").string();

    // The index lists both documents with their pages; votes, surveys, annotations and the
    // screen share are in it.
    CXmlReader xml;
    ASSERT_EQ(xml.Init(index, true), QV_OK);
    std::vector<XmlDocumentInfo> documents;
    xml.GetDocuments(&documents);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].name, "Lesson &lt;1&gt; &amp; &quot;more&quot;");
    EXPECT_EQ(documents[0].pages.size(), 2u);
    EXPECT_EQ(documents[1].name, "Second");
    EXPECT_EQ(documents[1].pages.size(), 1u);
    std::map<uint32_t, int> kinds;
    for (const auto& [key, command] : xml.GetCommands()) {
        ++kinds[command.record->kind];
    }
    EXPECT_EQ(kinds[kXmlAnnotation], 2);
    EXPECT_EQ(kinds[kXmlVote], 1);  // the publish while paused is not recorded
    EXPECT_EQ(kinds[kXmlSurvey], 1);
    EXPECT_EQ(kinds[kXmlScreenStart], 1);
    EXPECT_EQ(kinds[kXmlScreenStop], 1);
    const std::string text = oxla_testing::ReadFileOrEmpty(index);
    EXPECT_NE(text.find("<![CDATA[x]]]]><![CDATA[>y<]]><![CDATA[/command>]]>"), std::string::npos);
    EXPECT_NE(text.find("color=\"#996633\""), std::string::npos);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty((m_home / "open" / "7_1.swf").string()), "SWF-7-1");

    // Local playback reads it all in time order: audio, video and the module records.
    CLocalPlayback playback;
    ASSERT_EQ(playback.Init(index, false, false), QV_OK);
    std::map<uint32_t, int> packages;
    uint32_t last = 0;
    bool ordered = true;
    ReaderPackage package;
    while (playback.GetNextPackage(&package) == QV_OK) {
        ++packages[package.type];
        ordered = ordered && package.time >= last;
        last = package.time;
        package = ReaderPackage();
    }
    EXPECT_TRUE(ordered);
    EXPECT_GT(packages[kPackageAudio], 100);
    EXPECT_GT(packages[kPackageKeyFrame], 0);
    EXPECT_GT(packages[kPackageFrame], 10);
    EXPECT_GE(packages[kPackageModule], 8);
    EXPECT_GE(last, 6000u);  // 7 s recorded, 0.5 s of it paused
    EXPECT_LE(last, 7000u);

    // ffprobe finds an H.264 video and an MP3 audio stream in every segment.
    const auto segments = Segments(m_home / "open");
    ASSERT_FALSE(segments.empty());
    for (const std::string& segment : segments) {
        std::string out;
        ASSERT_EQ(player_test::Run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                       player_test::Quoted(segment),
                                   &out),
                  0)
            << segment;
        EXPECT_NE(out.find("h264"), std::string::npos) << segment;
        EXPECT_NE(out.find("mp3"), std::string::npos) << segment;
    }
}

// Notes the threads that conference calls come on.
class ThreadNotingConference : public FakeConference {
public:
    QvResult SetOption(uint32_t option, uint32_t value) override {
        threads.push_back(std::this_thread::get_id());
        return FakeConference::SetOption(option, value);
    }
    std::vector<std::thread::id> threads;  // written on the sink's owner thread only
};

class NotingSink : public CRecorderDataSink {
public:
    NotingSink(Options options, std::atomic<bool>* deletedOnOwner, oxla_testing::BoundedEvent* gone)
        : CRecorderDataSink(std::move(options)), m_owner(std::this_thread::get_id()),
          m_deletedOnOwner(deletedOnOwner), m_gone(gone) {}
    ~NotingSink() override {
        *m_deletedOnOwner = std::this_thread::get_id() == m_owner;
        m_gone->Signal();
    }

private:
    std::thread::id m_owner;
    std::atomic<bool>* m_deletedOnOwner;
    oxla_testing::BoundedEvent* m_gone;
};

TEST_F(RecorderDataSinkTest, PdusAndDestroyFromTheConferenceThreadRunOnTheOwnerThread) {
    CThreadWrapper* owner = CThreadManager::Instance()->GetDefaultNetworkThread();
    ThreadNotingConference conference;
    conference.SetPageData(7, 1, "P");
    std::atomic<bool> deletedOnOwner{false};
    oxla_testing::BoundedEvent gone;
    std::thread::id ownerId;
    NotingSink* sink = nullptr;
    auto runOnOwner = [&](std::function<void()> fn) {
        struct Msg : IMsg {
            std::function<void()> fn;
            QvResult OnMsgHandled() override {
                fn();
                return QV_OK;
            }
        };
        auto* msg = new Msg;
        msg->fn = std::move(fn);
        ASSERT_EQ(owner->GetMsgQueue()->Send(msg), QV_OK);
    };
    runOnOwner([&] {
        ownerId = std::this_thread::get_id();
        sink = new NotingSink(Options(), &deletedOnOwner, &gone);
        EXPECT_EQ(sink->Init(&conference, 0), QV_OK);
    });
    // This thread plays the conference's data thread.
    conference.Deliver(3, DocumentOpen(7, 1, "D", {{1, 1, 1, "", "", "T", "", ""}}));
    conference.Deliver(3, ShowPage(7, 1));
    conference.Deliver(19, RecordCommand(1));
    sink->Destroy();
    gone.WaitFor(1, "the sink's deferred deletion on its owner thread");
    EXPECT_TRUE(deletedOnOwner);
    EXPECT_EQ(conference.Sink(), nullptr);  // it left the conference
    runOnOwner([&] {
        // The start announced the page from the owner thread: document and page options.
        EXPECT_EQ(conference.threads.size(), 2u);
        for (const auto& id : conference.threads) {
            EXPECT_EQ(id, ownerId);
        }
    });
}

TEST_F(RecorderDataSinkTest, RecordModuleMakesTheSinkForAConferenceAndDestroysItOnUnInit) {
    CThreadWrapper* main = CThreadManager::Instance()->GetMainThread();
    ASSERT_NE(main, nullptr);
    uint32_t flag = 0;
    ASSERT_EQ(InitRecordModule(&m_conference, 1, flag), QV_OK);
    EXPECT_STREQ(GetRecordFileExt(), ".sgr");
    CRecorderDataSink* sink = GetRecorderDataSink();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(m_conference.Sink(), sink);
    EXPECT_EQ(InitRecordModule(&m_conference, 0, flag), QV_ERROR_WRONG_STATUS);
    Command(CRecorderDataSink::REC_CMD_START);
    EXPECT_TRUE(sink->IsStarted());
    const std::string folder = sink->RecordFolder();
    EXPECT_EQ(folder.rfind((m_home / "cast").string(), 0), 0u);  // under the module's folder
    EXPECT_TRUE(fs::exists(folder));

    ASSERT_EQ(UnInitRecordModule(), QV_OK);
    EXPECT_EQ(GetRecorderDataSink(), nullptr);
    EXPECT_EQ(m_conference.Sink(), nullptr);
    EXPECT_FALSE(fs::exists(folder));  // not kept without a target
    EXPECT_EQ(main->GetTimerQueue()->CheckExpire(), 1);  // the deferred deletion
    ASSERT_EQ(InitRecordModule(nullptr, 0, flag), QV_OK);
}

}  // namespace
