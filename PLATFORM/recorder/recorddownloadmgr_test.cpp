// The record download manager end to end: two recordings served by the stand-in are fetched
// through the record reader, merged into one container that the container reader opens, the
// second shifted behind the first; progress stays below 100 until the result; work folders
// go. A source in another audio format fails the conversion.
#include "recorddownloadmgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <utility>
#include <thread>
#include <string>
#include <vector>

#include "PLATFORM/dflvreader/testing/httprequest_test_support.h"
#include "dflvreader/localxmlreader.h"
#include "PLATFORM/dflvreader/testing/recording_test_support.h"
#include "dflvreader/remoteplayback.h"
#include "grcontainer.h"
#include "PLATFORM/recorder/testing/recorder_test_support.h"
#include "tools/standin/standin_server.h"

namespace {

namespace fs = std::filesystem;

class OwnerRecorder : public IRecordDownloadOwner {
public:
    void OnDownloadResult(uint32_t kind, const std::string& path, uint64_t user) override {
        results.push_back(kind);
        this->path = path;
        this->user = user;
        progressAtResult = progress;
        done.Signal();
    }
    void OnDownloadProgress(uint32_t percent, uint64_t) override { progress.push_back(percent); }

    std::vector<uint32_t> results;
    std::vector<uint32_t> progress, progressAtResult;
    std::string path;
    uint64_t user = 0;
    oxla_testing::BoundedEvent done;
};

class RecordDownloadMgrTest : public dflvtest::DownloadTest {
protected:
    void SetUp() override {
        dflvtest::CacheHome();
        DownloadTest::SetUp();
        server = std::make_unique<oxla_standin::StandinServer>(oxla_standin::StandinOptions{});
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
        temp = folder->Path("temp");
        fs::create_directories(temp);
    }
    void TearDown() override {
        OnNetwork([&] {
            manager.reset();
            return QV_OK;
        });
        server->Stop();
        DownloadTest::TearDown();
    }
    // Records `lengthMs` into a folder of its own and serves it under /<name>/.
    std::string Serve(const std::string& name, uint32_t lengthMs, uint32_t audioCodec = 2) {
        const std::string source = folder->Path(name) + "/";
        fs::create_directories(source);
        dflvtest::MakeRecording(source, lengthMs, audioCodec);
        const std::string url = server->Url("/" + name + "/record.xml");
        std::string cacheFile, cacheFolder;
        EXPECT_TRUE(BuildCachePath(url, dflvtest::CacheHome(), &cacheFile, &cacheFolder));
        served.push_back({cacheFolder, dflvtest::FilesOf(source)});
        for (const auto& [file, bytes] : served.back().files) {
            server->AddFile("/" + name + "/" + file, bytes);
        }
        return url;
    }
    // A package `name` (a path under the test folder) holding a recording of `lengthMs`.
    std::string Package(const std::string& name, uint32_t lengthMs) {
        const std::string made = folder->Path("made") + "/";
        fs::remove_all(made);
        fs::create_directories(made);
        dflvtest::MakeRecording(made, lengthMs);
        const std::string path = folder->Path(name);
        fs::create_directories(fs::path(path).parent_path());
        CGRFile writer;
        EXPECT_EQ(writer.AddFolder(path, made, 0, 1), QV_OK);
        fs::remove_all(made);
        return path;
    }
    // The container unpacked into a new folder; its path.
    std::string Unpack(const std::string& container) {
        const std::string unpacked = folder->Path("unpacked" + std::to_string(++unpacks));
        fs::create_directories(unpacked);
        CGRFileReader reader;
        EXPECT_EQ(reader.Parse2Path(container, unpacked), QV_OK);
        return unpacked;
    }
    // Converts on the network thread, moving the clock until the owner hears the result.
    void Convert(const std::vector<std::string>& sources, const std::string& container,
                 uint32_t startMs = 0, uint32_t endMs = 0) {
        ASSERT_EQ(OnNetwork([&] {
                      RecordDownloadSettings settings;
                      settings.tempFolder = temp;
                      manager = std::make_unique<CRecordDownloadMgr>(settings);
                      manager->SetRange(startMs, endMs);
                      manager->SetOwner(&owner, 77);
                      for (const std::string& source : sources) {
                          manager->AddSource(source);
                      }
                      return manager->Convert(container);
                  }),
                  QV_OK);
        // The clock moves (in play ticks of 30 ms) only while no recording is half fetched
        // into the cache, so no download ever sees a silent minute that did not happen.
        const auto deadline = std::chrono::steady_clock::now() + oxla_testing::kDefaultWaitBound;
        while (owner.done.Count() == 0 && std::chrono::steady_clock::now() < deadline) {
            if (Fetching()) {
                std::this_thread::yield();
            } else {
                Advance(30);
            }
        }
        ASSERT_TRUE(owner.done.WaitFor(1, "the conversion's result"));
    }

    // True while a served recording's cache folder exists but does not hold it all yet.
    bool Fetching() {
        for (Served& source : served) {
            std::error_code error;
            if (source.fetched || !fs::exists(source.cacheFolder, error)) {
                continue;
            }
            source.fetched = dflvtest::FilesOf(source.cacheFolder) == source.files;
            if (!source.fetched) {
                return true;
            }
        }
        return false;
    }

    struct Served {
        std::string cacheFolder;
        std::map<std::string, std::string> files;
        bool fetched = false;
    };
    std::vector<Served> served;
    int unpacks = 0;
    std::unique_ptr<oxla_standin::StandinServer> server;
    std::string temp;
    OwnerRecorder owner;                          // called on the network thread
    std::unique_ptr<CRecordDownloadMgr> manager;  // used on the network thread only
};

TEST_F(RecordDownloadMgrTest, TwoRecordingsMergeIntoOneContainerWithTheSecondShifted) {
    const std::string first = Serve("a", 10000);
    const std::string second = Serve("b", 8000);
    const std::string container = folder->Path("merged.gr");
    Convert({first, second}, container);

    EXPECT_EQ(owner.results, std::vector<uint32_t>{IRecordDownloadOwner::kFinished});
    EXPECT_EQ(owner.path, container);
    EXPECT_EQ(owner.user, 77u);
    for (size_t i = 0; i + 1 < owner.progressAtResult.size(); ++i) {
        EXPECT_LT(owner.progressAtResult[i], 100u);
    }
    ASSERT_FALSE(owner.progressAtResult.empty());

    // The container reader opens it; what it holds reads as one recording of both.
    const std::string unpacked = folder->Path("unpacked");
    fs::create_directories(unpacked);
    CGRFileReader reader;
    ASSERT_EQ(reader.Parse2Path(container, unpacked), QV_OK);
    CXmlReader index;
    ASSERT_EQ(index.Init(unpacked + "/record.xml", false), QV_OK);
    EXPECT_NEAR(index.GetDuration(), 18000.0, 500.0);
    std::vector<XmlPageInfo> pages;
    index.GetPages(&pages);
    ASSERT_EQ(pages.size(), 6u);  // three pages of each
    EXPECT_NEAR(pages[0].start, 1000.0, 200.0);
    EXPECT_NEAR(pages[3].start, 11000.0, 300.0);  // the second's pages, 10 s later
    // Work folders are gone: the output's now, the save folder with the manager.
    for (const auto& entry : fs::recursive_directory_iterator(temp)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
    OnNetwork([&] {
        manager.reset();
        return QV_OK;
    });
    EXPECT_FALSE(fs::exists(temp + "/qzndowntmp"));
}

TEST_F(RecordDownloadMgrTest, SameNamedPackagesMergeIntoOneRecordingOfTheSummedDuration) {
    // Packages are unpacked one after another while the new recording is being written: two
    // of one name, and names whose stem is empty or ".", must not share a work folder with
    // each other, with the output, or be the save folder itself.
    const std::vector<std::pair<std::string, uint32_t>> packages = {
        {"a/lesson.gr", 6000}, {"b/lesson.gr", 5000}, {"c/.gr", 4000}, {"d/..gr", 3000}};
    std::vector<std::string> sources;
    for (const auto& [name, length] : packages) {
        sources.push_back(Package(name, length));
    }
    const std::string container = folder->Path("merged.gr");
    Convert(sources, container);
    ASSERT_EQ(owner.results, std::vector<uint32_t>{IRecordDownloadOwner::kFinished});

    const std::string unpacked = Unpack(container);
    CXmlReader index;
    ASSERT_EQ(index.Init(unpacked + "/record.xml", false), QV_OK);
    EXPECT_NEAR(index.GetDuration(), 18000.0, 700.0);
    std::vector<XmlPageInfo> pages;
    index.GetPages(&pages);
    EXPECT_EQ(pages.size(), 12u);  // three pages of each
    // Nothing was written beside the sources.
    for (const auto& [name, length] : packages) {
        const fs::path source = folder->Path(name);
        EXPECT_EQ(grtest::Listing(source.parent_path()),
                  std::vector<std::string>{source.filename().string()});
    }
}

TEST_F(RecordDownloadMgrTest, RangeOpensWithTheDocumentAndPageOnShowAtItsStart) {
    // The document and its three pages come at about 1 s; at 3 s, where the range starts, the
    // third page is on show.
    const std::string source = folder->Path("lesson") + "/";
    fs::create_directories(source);
    dflvtest::MakeRecording(source, 9000);
    const auto before = dflvtest::FilesOf(source);
    const std::string container = folder->Path("cut.gr");
    Convert({source + "record.xml"}, container, 3000, 8000);
    ASSERT_EQ(owner.results, std::vector<uint32_t>{IRecordDownloadOwner::kFinished});
    EXPECT_EQ(dflvtest::FilesOf(source), before);  // the person's recording is untouched

    const std::string unpacked = Unpack(container);
    CXmlReader index;
    ASSERT_EQ(index.Init(unpacked + "/record.xml", false), QV_OK);
    EXPECT_NEAR(index.GetDuration(), 5000.0, 500.0);
    std::vector<XmlPageInfo> pages;
    index.GetPages(&pages);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_LT(pages[0].start, 100u);
    EXPECT_EQ(pages[0].documentId, 7u);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(unpacked + "/" + pages[0].text),
              std::string(30000, 'c'));
    bool documentAtStart = false;
    for (const auto& [key, command] : index.GetCommands()) {
        documentAtStart |= command.record->kind == kXmlDocument && command.start < 100;
    }
    EXPECT_TRUE(documentAtStart);
}

TEST_F(RecordDownloadMgrTest, SaveFolderThatIsNotPrivateIsNeitherUsedNorRemoved) {
    const std::string elsewhere = folder->Path("elsewhere");
    fs::create_directories(elsewhere);
    ASSERT_TRUE(oxla_testing::WriteFile(elsewhere + "/keep.txt", "mine"));
    const std::string saveFolder = temp + "/qzndowntmp";
    for (int open : {0, 1}) {
        SCOPED_TRACE(open ? "open to others" : "a link");
        if (open) {
            fs::create_directories(saveFolder);
            fs::permissions(saveFolder, fs::perms(0755));
        } else {
            fs::create_directory_symlink(elsewhere, saveFolder);
        }
        const std::string package = Package("p/lesson.gr", 3000);
        EXPECT_EQ(OnNetwork([&] {
                      RecordDownloadSettings settings;
                      settings.tempFolder = temp;
                      manager = std::make_unique<CRecordDownloadMgr>(settings);
                      manager->AddSource(package);
                      const QvResult rv = manager->Convert(folder->Path("out.gr"));
                      manager.reset();
                      return rv;
                  }),
                  QV_ERROR_FAILURE);
        EXPECT_EQ(grtest::Listing(elsewhere), std::vector<std::string>{"keep.txt"});
        EXPECT_TRUE(fs::exists(fs::symlink_status(saveFolder)));
        fs::remove_all(saveFolder);
    }
}

TEST_F(RecordDownloadMgrTest, SourceInAnotherAudioFormatFailsTheConversion) {
    const std::string first = Serve("a", 6000);
    const std::string second = Serve("b", 6000, 10);
    const std::string container = folder->Path("merged.gr");
    Convert({first, second}, container);
    EXPECT_EQ(owner.results, std::vector<uint32_t>{IRecordDownloadOwner::kFailed});
    EXPECT_EQ(owner.path, "");
    EXPECT_TRUE(log.Contains("wrong audio codec, m_merge_audio_codec=2, audioType=10"));
    EXPECT_FALSE(fs::exists(container));
}

TEST_F(RecordDownloadMgrTest, LocalIndexSourcesWithNothingReadableReportFailure) {
    const std::string empty = folder->Path("empty") + "/record.xml";
    fs::create_directories(folder->Path("empty"));
    ASSERT_TRUE(oxla_testing::WriteFile(empty, "<conf></conf>"));
    EXPECT_EQ(OnNetwork([&] {
                  RecordDownloadSettings settings;
                  settings.tempFolder = temp;
                  manager = std::make_unique<CRecordDownloadMgr>(settings);
                  manager->SetOwner(&owner, 1);
                  manager->AddSource(empty);
                  manager->AddSource(folder->Path("none.txt"));
                  return manager->Convert(folder->Path("out.gr"));
              }),
              QV_ERROR_FAILURE);
    EXPECT_TRUE(owner.results.empty());
}

}  // namespace
