// The record reader on the platform's network thread with the manual clock: the Init handshake
// on both roads, delivery of everything at once, merge and step windows, the wrong-state table,
// paced delivery with pause, stop and a second start, and a cached remote copy played while it
// is completed.
#include "dflvreader/dflvreader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PLATFORM/dflvreader/testing/httprequest_test_support.h"
#include "PLATFORM/dflvreader/testing/recording_test_support.h"
#include "dflvreader/remoteplayback.h"
#include "tools/standin/standin_server.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"

namespace {

namespace fs = std::filesystem;

using dflvtest::CacheHome;

struct Batch {
    std::vector<uint32_t> times;
    std::vector<uint32_t> types;
};

// Records the reader's calls (on the network thread; read there too).
class ReaderRecorder : public IDFlvReaderSink {
public:
    void OnInit(QvResult result, uint32_t videoCount, uint32_t hasVideo, uint32_t width,
                uint32_t height, uint32_t duration, const std::vector<XmlDocumentInfo>* documents,
                uint32_t audioCodec, uint32_t) override {
        inits.push_back(result);
        this->duration = duration;
        this->width = width;
        this->height = height;
        this->videoCount = videoCount;
        this->hasVideo = hasVideo;
        this->audioCodec = audioCodec;
        documentCount = documents != nullptr ? documents->size() : 0;
        trace += 'I';
        initEvent.Signal();
    }
    void OnData(std::vector<ReaderPackage>& packages) override {
        Batch batch;
        for (const ReaderPackage& package : packages) {
            batch.times.push_back(package.time);
            batch.types.push_back(package.type);
        }
        batches.push_back(batch);
        trace += 'D';
    }
    void OnStop(uint32_t last) override {
        stops.push_back(last);
        trace += 'S';
        stopEvent.Signal();
    }
    size_t Packages() const {
        size_t n = 0;
        for (const Batch& batch : batches) {
            n += batch.times.size();
        }
        return n;
    }

    std::vector<QvResult> inits;
    uint32_t duration = 0, width = 0, height = 0, videoCount = 0, hasVideo = 0, audioCodec = 0;
    size_t documentCount = 0;
    std::vector<Batch> batches;
    std::vector<uint32_t> stops;
    std::string trace;
    oxla_testing::BoundedEvent initEvent, stopEvent;
};

class DFlvReaderTest : public dflvtest::DownloadTest {
protected:
    static constexpr char kRemote[] = "qzrecord:";

    void SetUp() override {
        CacheHome();
        DownloadTest::SetUp();
        source = folder->Path("source") + "/";
        fs::create_directories(source);
    }
    void TearDown() override {
        OnNetwork([&] {
            reader.reset();
            return QV_OK;
        });
        if (server) {
            server->Stop();
        }
        DownloadTest::TearDown();
    }
    void Record(uint32_t lengthMs = 10000) {
        dflvtest::MakeRecording(source, lengthMs);
        recording = dflvtest::FilesOf(source);
    }
    // A prefix that occurs in `request` (or none) plays locally; `kRemote` fetches it.
    bool Create(const std::string& request, bool step = false, uint32_t stepSeconds = 0,
                bool merge = false, const std::string& prefix = "") {
        return OnNetwork([&] {
                   reader = CreateDFlvReader(&sink, request, prefix, step, stepSeconds, merge);
                   return reader ? QV_OK : QV_ERROR_FAILURE;
               }) == QV_OK;
    }
    QvResult Call(const std::function<QvResult(IDFlvReader*)>& call) {
        return OnNetwork([&] { return call(reader.get()); });
    }
    template <class F>
    auto Peek(F read) {
        decltype(read()) value{};
        OnNetwork([&] {
            value = read();
            return QV_OK;
        });
        return value;
    }
    // Moves the clock in `stepMs` steps until the reader stopped (bounded by `steps`).
    void RunClock(uint32_t stepMs, int steps) {
        for (int i = 0; i < steps && sink.stopEvent.Count() == 0; ++i) {
            Advance(stepMs);
        }
    }
    void StartServer() {
        server = std::make_unique<oxla_standin::StandinServer>(oxla_standin::StandinOptions{});
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
        for (const auto& [name, bytes] : recording) {
            server->AddFile("/rec/" + name, bytes);
        }
    }
    // Every package of the recording as local playback gives it.
    std::vector<uint32_t> AllTimes(bool merge) {
        CLocalPlayback playback;
        EXPECT_EQ(playback.Init(source + "record.xml", false, merge), QV_OK);
        std::vector<uint32_t> times;
        ReaderPackage package;
        while (playback.GetNextPackage(&package) == QV_OK) {
            times.push_back(package.time);
            package = ReaderPackage();
        }
        return times;
    }

    std::string source;
    std::map<std::string, std::string> recording;
    std::unique_ptr<oxla_standin::StandinServer> server;
    ReaderRecorder sink;
    std::unique_ptr<IDFlvReader> reader;  // used on the network thread only
};

TEST_F(DFlvReaderTest, InitAfterLocalOpenAnswersAtOnceWithTheIndexValues) {
    Record();
    ASSERT_TRUE(Create(source + "record.xml"));
    EXPECT_EQ(Call([](IDFlvReader* r) { return r->Init(0); }), QV_OK);
    EXPECT_EQ(Peek([&] { return sink.trace; }), "I");
    EXPECT_EQ(Peek([&] { return sink.inits; }), std::vector<QvResult>{QV_OK});
    EXPECT_NEAR(Peek([&] { return sink.duration; }), 10000u, 10);
    EXPECT_EQ(Peek([&] { return sink.width; }), 320u);
    EXPECT_EQ(Peek([&] { return sink.documentCount; }), 1u);
    EXPECT_EQ(Peek([&] { return sink.videoCount; }), 1u);

    EXPECT_FALSE(Create(folder->Path("missing/record.xml")));
}

TEST_F(DFlvReaderTest, InitBeforeTheRemoteIndexArrivesIsAnsweredWhenItIsOpen) {
    Record();
    StartServer();
    oxla_standin::PathBehaviour stall;
    stall.stall = true;  // the index answers only when the test lets it
    server->SetBehaviour("/rec/record.xml", stall);
    const std::string url = server->Url("/rec/record.xml");
    std::string cacheFile, cacheFolder;
    ASSERT_TRUE(BuildCachePath(url, CacheHome(), &cacheFile, &cacheFolder));
    ASSERT_TRUE(Create(url, false, 0, false, kRemote));
    EXPECT_EQ(Call([](IDFlvReader* r) { return r->Init(0); }), QV_OK);
    ASSERT_TRUE(server->WaitForStalled("/rec/record.xml", 1, oxla_testing::kDefaultWaitBound));
    Advance(15000);  // the first look: the index is still being fetched
    EXPECT_EQ(Peek([&] { return sink.trace; }), "");
    server->ReleaseStall("/rec/record.xml");
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return fs::exists(cacheFolder) && dflvtest::FilesOf(cacheFolder) == recording; },
        "the recording in the cache"));
    Advance(5000);  // the next look, 5 s later, opens it
    ASSERT_TRUE(sink.initEvent.WaitFor(1, "OnInit after the remote index"));
    EXPECT_EQ(Peek([&] { return sink.inits; }), std::vector<QvResult>{QV_OK});
    EXPECT_NEAR(Peek([&] { return sink.duration; }), 10000u, 10);
}

TEST_F(DFlvReaderTest, UnreachableRemoteIndexGivesInitError) {
    uint16_t port = 0;
    {
        tptest::Listener closed;
        port = closed.port;
    }
    ASSERT_TRUE(Create("http://127.0.0.1:" + std::to_string(port) + "/x/record.xml", false, 0,
                       false, kRemote));
    EXPECT_EQ(Call([](IDFlvReader* r) { return r->Init(0); }), QV_OK);
    for (int i = 0; i < 40 && sink.initEvent.Count() == 0; ++i) {
        Advance(5000);
    }
    ASSERT_TRUE(sink.initEvent.WaitFor(1, "OnInit with the failure"));
    EXPECT_EQ(Peek([&] { return sink.inits; }), std::vector<QvResult>{QV_ERROR_FAILURE});
    EXPECT_EQ(Peek([&] { return sink.audioCodec; }), 2u);
}

TEST_F(DFlvReaderTest, AllFlagDeliversEverythingBeforeStartReturnsThenStops) {
    Record();
    const std::vector<uint32_t> expected = AllTimes(false);
    ASSERT_TRUE(Create(source + "record.xml"));
    EXPECT_EQ(Call([&](IDFlvReader* r) {
                  r->Init(0);
                  const QvResult rv = r->Start(0, true);
                  EXPECT_EQ(sink.stops.size(), 1u);  // before Start returned
                  return rv;
              }),
              QV_OK);
    std::vector<uint32_t> times;
    for (const Batch& batch : Peek([&] { return sink.batches; })) {
        times.insert(times.end(), batch.times.begin(), batch.times.end());
    }
    // Page files come first, then the playback's packages in order.
    ASSERT_GE(times.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), times.end() - expected.size()));
    EXPECT_EQ(Peek([&] { return sink.stops; }), std::vector<uint32_t>{expected.back()});
}

TEST_F(DFlvReaderTest, MergeModeMovesTenSecondsATick) {
    Record(35000);
    const size_t total = AllTimes(true).size();
    ASSERT_TRUE(Create(source + "record.xml", false, 0, true));
    ASSERT_EQ(Call([](IDFlvReader* r) {
                  r->Init(0);
                  return r->Start(0, false);
              }),
              QV_OK);
    RunClock(30, 100);
    ASSERT_TRUE(sink.stopEvent.WaitFor(1, "the end of the merge"));
    const std::vector<Batch> batches = Peek([&] { return sink.batches; });
    ASSERT_GE(batches.size(), 4u);  // 35 s in windows of 10 s
    for (size_t i = 0; i + 1 < batches.size(); ++i) {
        const std::vector<uint32_t>& t = batches[i].times;
        ASSERT_FALSE(t.empty()) << i;
        // The window ends with the first package more than 10 s after its first.
        EXPECT_GT(t.back() - t.front(), 10000u) << i;
        EXPECT_LE(t[t.size() - 2] - t.front(), 10000u) << i;
    }
    EXPECT_EQ(Peek([&] { return sink.Packages(); }), total);
}

TEST_F(DFlvReaderTest, SplitRecordingWhoseLastSegmentArrivesLateSeeksByTheIndex) {
    // Three one-minute segments; the last is not there yet when the reader opens the index.
    dflvtest::MakeRecording(source, 130000, 2, 1);
    CXmlReader index;
    ASSERT_EQ(index.Init(source + "record.xml", true), QV_OK);
    ASSERT_EQ(index.GetMultiParts().size(), 3u);
    const std::string last = source + index.GetMultiParts().back()->file;
    fs::rename(last, source + "held");
    ASSERT_TRUE(Create(source + "record.xml", false, 0, true));
    ASSERT_EQ(Call([](IDFlvReader* r) { return r->Init(0); }), QV_OK);
    // The retry comes every second for as long as the segment is missing.
    for (int i = 0; i < 3; ++i) {
        Advance(1000);
    }
    EXPECT_FALSE(log.Contains("CLocalPlayback::BuildAVIndex_MultiRecord"));
    fs::rename(source + "held", last);
    // The loop runs a due timer on its next turn: the clock moves until the retry has run.
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            Advance(1000);
            return log.Contains("CLocalPlayback::BuildAVIndex_MultiRecord");
        },
        "the index retry to build the index"));
    uint32_t key = 0;
    ASSERT_EQ(Call([&](IDFlvReader* r) { return r->Skip(95000, &key); }), QV_OK);
    EXPECT_TRUE(log.Contains("CLocalPlayback::SeekAV, dwTimeStamp=95000, m_bHaveAVIndex=1"));
    EXPECT_FALSE(log.Contains("CLocalPlayback::SeekAV, move in file"));
}

// A stopped reader no longer looks for the missing segment; starting again resumes the search.
TEST_F(DFlvReaderTest, StopEndsTheIndexRetryAndStartResumesIt) {
    dflvtest::MakeRecording(source, 130000, 2, 1);
    CXmlReader index;
    ASSERT_EQ(index.Init(source + "record.xml", true), QV_OK);
    const std::string last = source + index.GetMultiParts().back()->file;
    fs::rename(last, source + "held");
    ASSERT_TRUE(Create(source + "record.xml", false, 0, true));
    ASSERT_EQ(Call([](IDFlvReader* r) {
                  r->Init(0);
                  EXPECT_EQ(r->Start(0, false), QV_OK);
                  return r->Stop();
              }),
              QV_OK);
    fs::rename(source + "held", last);
    // Ten seconds of clock, each step a turn of the reader's loop: a retry still armed would
    // have found the segment on the second.
    for (int i = 0; i < 10; ++i) {
        Advance(1000);
    }
    EXPECT_FALSE(log.Contains("CLocalPlayback::BuildAVIndex_MultiRecord"));
    ASSERT_EQ(Call([](IDFlvReader* r) { return r->Start(0, false); }), QV_OK);
    EXPECT_TRUE(oxla_testing::WaitUntil(
        [&] {
            Advance(1000);
            return log.Contains("CLocalPlayback::BuildAVIndex_MultiRecord");
        },
        "the index retry to resume after the second start", oxla_testing::kLocalWaitBound));
}

TEST_F(DFlvReaderTest, StepModeDeliversTheFirstBatchThenStepWindows) {
    Record(12000);
    ASSERT_TRUE(Create(source + "record.xml", true, 2, false));
    ASSERT_EQ(Call([](IDFlvReader* r) {
                  r->Init(0);
                  return r->Start(5, false);
              }),
              QV_OK);
    Advance(1);  // the zero-delay control timer: the first batch
    const std::vector<Batch> first = Peek([&] { return sink.batches; });
    ASSERT_EQ(first.size(), 1u);
    // Page files come first; the stream starts near 0.
    const std::vector<uint32_t>& t = first[0].times;
    EXPECT_GT(t.back(), 5000u);
    EXPECT_LE(t[t.size() - 2], 5100u);
    Advance(1000);
    EXPECT_EQ(Peek([&] { return sink.batches.size(); }), 1u);
    Advance(1500);
    ASSERT_EQ(Peek([&] { return sink.batches.size(); }), 2u);
    const std::vector<uint32_t> second = Peek([&] { return sink.batches[1].times; });
    EXPECT_GT(second.back() - second.front(), 2000u);
}

TEST_F(DFlvReaderTest, WrongStateTable) {
    Record();
    ASSERT_TRUE(Create(source + "record.xml"));
    using Op = std::function<QvResult(IDFlvReader*)>;
    const struct {
        const char* name;
        Op op;
        QvResult expected;
    } steps[] = {
        {"stop when opened", [](IDFlvReader* r) { return r->Stop(); }, QV_ERROR_WRONG_STATUS},
        {"pause when opened", [](IDFlvReader* r) { return r->Pause(true); }, QV_ERROR_WRONG_STATUS},
        {"resume when opened", [](IDFlvReader* r) { return r->Pause(false); },
         QV_ERROR_WRONG_STATUS},
        {"start", [](IDFlvReader* r) { return r->Start(0, false); }, QV_OK},
        {"start twice", [](IDFlvReader* r) { return r->Start(0, false); }, QV_ERROR_WRONG_STATUS},
        {"resume when playing", [](IDFlvReader* r) { return r->Pause(false); },
         QV_ERROR_WRONG_STATUS},
        {"pause", [](IDFlvReader* r) { return r->Pause(true); }, QV_OK},
        {"pause twice", [](IDFlvReader* r) { return r->Pause(true); }, QV_ERROR_WRONG_STATUS},
        {"init when paused",
         [](IDFlvReader* r) {
             r->Init(0);  // the first Init only arms the handshake
             return r->Init(0);
         },
         QV_ERROR_WRONG_STATUS},
        {"stop", [](IDFlvReader* r) { return r->Stop(); }, QV_OK},
        {"stop twice", [](IDFlvReader* r) { return r->Stop(); }, QV_ERROR_WRONG_STATUS},
        {"start again", [](IDFlvReader* r) { return r->Start(0, false); }, QV_OK},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(Call(step.op), step.expected) << step.name;
    }
}

TEST_F(DFlvReaderTest, PacedDeliveryFollowsTheClockAndPausesStopsAndStartsAgain) {
    Record();
    ASSERT_TRUE(Create(source + "record.xml"));
    ASSERT_EQ(Call([](IDFlvReader* r) {
                  r->Init(0);
                  return r->Start(0, false);
              }),
              QV_OK);
    Advance(1);  // the control timer takes the start tick
    for (int i = 0; i < 100; ++i) {
        Advance(30);  // 3 s of playing
    }
    const uint32_t lastAt3s = Peek([&] {
        uint32_t latest = 0;
        for (const Batch& batch : sink.batches) {
            for (size_t i = 0; i < batch.times.size(); ++i) {
                if (batch.types[i] != kPackageModule) {
                    latest = std::max(latest, batch.times[i]);
                }
            }
        }
        return latest;
    });
    EXPECT_LE(lastAt3s, 3001u);
    EXPECT_GE(lastAt3s, 2500u);
    ASSERT_EQ(Call([](IDFlvReader* r) { return r->Pause(true); }), QV_OK);
    const size_t paused = Peek([&] { return sink.Packages(); });
    Advance(5000);
    EXPECT_EQ(Peek([&] { return sink.Packages(); }), paused);
    ASSERT_EQ(Call([](IDFlvReader* r) { return r->Pause(false); }), QV_OK);
    RunClock(30, 1000);
    ASSERT_TRUE(sink.stopEvent.WaitFor(1, "the end of the paced play"));
    const size_t once = Peek([&] { return sink.Packages(); });
    EXPECT_GT(once, paused);
    // Stop, and the second start plays from the beginning.
    const size_t before = Peek([&] { return sink.batches.size(); });
    ASSERT_EQ(Call([](IDFlvReader* r) {
                  EXPECT_EQ(r->Stop(), QV_OK);
                  return r->Start(0, false);
              }),
              QV_OK);
    Advance(1);
    for (int i = 0; i < 20; ++i) {
        Advance(30);
    }
    const std::vector<Batch> batches = Peek([&] { return sink.batches; });
    ASSERT_GT(batches.size(), before);
    EXPECT_LE(batches[before].times.front(), 1000u);
}

TEST_F(DFlvReaderTest, CachedCopyIsPlayedAtOnceAndCompletedInTheBackground) {
    Record();
    StartServer();
    const std::string url = server->Url("/rec/record.xml");
    std::string cacheFile, cacheFolder;
    ASSERT_TRUE(BuildCachePath(url, CacheHome(), &cacheFile, &cacheFolder));
    // An interrupted earlier run: the index, half the video and a resume list of the rest.
    fs::create_directories(cacheFolder);
    std::vector<std::string> pending;
    for (const auto& [name, bytes] : recording) {
        if (name == "record.xml") {
            ASSERT_TRUE(oxla_testing::WriteFile(cacheFolder + name, bytes));
        } else {
            pending.push_back(name);
        }
    }
    std::sort(pending.begin(), pending.end(), [](const std::string& a, const std::string& b) {
        return (a.find(".flv") != std::string::npos) > (b.find(".flv") != std::string::npos);
    });
    ASSERT_TRUE(oxla_testing::WriteFile(cacheFolder + "record.flv",
                                        recording["record.flv"].substr(0, 20000)));
    ASSERT_TRUE(oxla_testing::WriteFile(cacheFolder + CRemotePlayback::kListName,
                                        FormatDownloadInfo(pending)));

    ASSERT_TRUE(Create(url, false, 0, false, kRemote));
    EXPECT_EQ(Call([](IDFlvReader* r) { return r->Init(0); }), QV_OK);
    EXPECT_EQ(Peek([&] { return sink.inits; }), std::vector<QvResult>{QV_OK});
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return !fs::exists(cacheFolder + CRemotePlayback::kListName); },
        "the cached copy to be completed"));
    EXPECT_EQ(dflvtest::FilesOf(cacheFolder), recording);
    bool resumed = false;
    for (const auto& request : server->Requests()) {
        EXPECT_NE(request.path, "/rec/record.xml");
        resumed = resumed ||
                  (request.path == "/rec/record.flv" && request.Header("Range") == "bytes=20000-");
    }
    EXPECT_TRUE(resumed);
}

}  // namespace
