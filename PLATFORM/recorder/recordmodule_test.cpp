// The record module: its container kinds, the record marker, emptying folders, the choice of
// the temporary folder, and a recording made by the recorder packed into a container that the
// container reader unpacks and local playback reads back.
#include "localrecorder.h"
#include "recordmodule.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "dflvreader/localplayback.h"
#include "flash/flv/stdflvrecorder.h"
#include "PLATFORM/flash/flv/testing/stdflvrecorder_test_support.h"
#include "grcontainer.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/recorder/testing/recorder_test_support.h"

namespace {

namespace fs = std::filesystem;
using oxla_testing::ReadFile;
using oxla_testing::WriteFile;

class RecordModuleTest : public player_test::PlayerFolderTest {
protected:
    void TearDown() override {
        StopRecordPreview();
        SetRecordModePassword(0, "");
        SetRecordModePassword(1, "");
        uint32_t flag = 0;
        InitRecordModule(nullptr, 0, flag);
        PlayerFolderTest::TearDown();
    }
    std::string Home(const std::string& name = "") const { return (m_home / name).string(); }
};

TEST_F(RecordModuleTest, ModeTableChoosesExtensionAndPassword) {
    struct Case {
        uint32_t mode;
        bool withSink;
        QvResult rv;
        const char* ext;       // afterwards
        const char* password;  // afterwards
    };
    const Case cases[] = {
        {1, false, QV_OK, ".sgr", "m2k7p4wq5z81#hvoxnr.qzy"},
        {2, false, QV_ERROR_INVALID_ARG, ".sgr", "m2k7p4wq5z81#hvoxnr.qzy"},  // unchanged
        {0, false, QV_OK, ".gr", "QWMP7315.volume#tarnek.qzx"},
        {7, false, QV_ERROR_INVALID_ARG, ".gr", "QWMP7315.volume#tarnek.qzx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        uint32_t flag = 0;
        auto* conference = reinterpret_cast<IRecordConference*>(c.withSink ? 1 : 0);
        EXPECT_EQ(InitRecordModule(conference, c.mode, flag), c.rv);
        EXPECT_STREQ(GetRecordFileExt(), c.ext);
        EXPECT_STREQ(GetRecordFilePassword(), c.password);
        EXPECT_EQ(flag, 0u);
    }
    // A setting replaces a mode's password; an empty one restores the default.
    ASSERT_EQ(SetRecordModePassword(0, "from-setting"), QV_OK);
    EXPECT_EQ(SetRecordModePassword(2, "x"), QV_ERROR_INVALID_ARG);
    uint32_t flag = 0;
    ASSERT_EQ(InitRecordModule(nullptr, 0, flag), QV_OK);
    EXPECT_STREQ(GetRecordFilePassword(), "from-setting");
    ASSERT_EQ(SetRecordModePassword(0, ""), QV_OK);
    ASSERT_EQ(InitRecordModule(nullptr, 0, flag), QV_OK);
    EXPECT_STREQ(GetRecordFilePassword(), "QWMP7315.volume#tarnek.qzx");
}

TEST_F(RecordModuleTest, MarkerFirstLineSetsTheFlagAndGoesWithTheRecordingFolder) {
    struct Case {
        const char* content;  // null: no marker file
        QvResult rv;
        const char* line;
        uint32_t flag;
    };
    const std::string longLine(1500, 'm');
    const Case cases[] = {
        {nullptr, QV_ERROR_FAILURE, "", 0},
        {"", QV_ERROR_FAILURE, "", 0},
        {"rec-folder\nsecond\n", QV_OK, "rec-folder\n", 1},
        {"no line end", QV_OK, "no line end", 1},
        {"\n", QV_OK, "\n", 1},  // the line end is kept as read, so the line is not empty
        {longLine.c_str(), QV_OK, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(none)");
        fs::remove(Home("reelmaker.rec"));
        if (c.content != nullptr) {
            WriteFile(Home("reelmaker.rec"), c.content);
        }
        std::string line;
        EXPECT_EQ(CLocalRecorder::ReadRecordMarker(line), c.rv);
        if (c.line != nullptr) {
            EXPECT_EQ(line, c.line);
        } else {
            EXPECT_EQ(line, longLine.substr(0, 1023));
        }
        uint32_t flag = 0;
        EXPECT_EQ(InitRecordModule(nullptr, 0, flag), QV_OK);
        EXPECT_EQ(flag, c.flag);
    }
    fs::create_directories(Home("rec/sub"));
    WriteFile(Home("rec/sub/a.flv"), "a");
    EXPECT_EQ(CLocalRecorder::RemoveRecordFolder(Home("rec")), QV_OK);
    EXPECT_FALSE(fs::exists(Home("rec")));
    EXPECT_FALSE(fs::exists(Home("reelmaker.rec")));
}

TEST_F(RecordModuleTest, RemoveAllFilesEmptiesNestedFoldersWithoutFollowingLinks) {
    fs::create_directories(Home("tree/a/b"));
    fs::create_directories(Home("outside"));
    WriteFile(Home("tree/top.dat"), "1");
    WriteFile(Home("tree/a/mid.dat"), "2");
    WriteFile(Home("tree/a/b/deep.dat"), "3");
    WriteFile(Home("outside/keep.dat"), "keep");
    fs::create_directory_symlink(Home("outside"), Home("tree/a/link"));

    EXPECT_EQ(CLocalRecorder::RemoveAllFiles(Home("tree"), false), QV_OK);
    EXPECT_TRUE(fs::is_directory(Home("tree")));
    EXPECT_TRUE(fs::is_empty(Home("tree")));
    EXPECT_EQ(ReadFile(Home("outside/keep.dat")), "keep");

    EXPECT_EQ(CLocalRecorder::RemoveAllFiles(Home("tree"), true), QV_OK);
    EXPECT_FALSE(fs::exists(Home("tree")));
    EXPECT_EQ(CLocalRecorder::RemoveAllFiles("", true), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(CLocalRecorder::RemoveAllFiles(Home("missing"), true), QV_OK);
}

TEST_F(RecordModuleTest, TempFolderIsThePrivateFolderOfTheFirstUsableRoot) {
    fs::create_directories(Home("disk"));
    fs::create_directories(Home("prog"));
    fs::create_directories(Home("systmp"));
    fs::create_directories(Home("elsewhere"));
    const std::string uid = std::to_string(::getuid());
    // A link in place of the shared name is not ours: the per-user name is taken instead.
    fs::create_directory_symlink(Home("elsewhere"), Home("systmp/qzncasttmp"));

    struct Case {
        std::vector<std::string> roots;
        std::string expected;
    };
    const Case cases[] = {
        {{Home("disk"), Home("prog"), Home("systmp")}, Home("disk/qzncasttmp/")},
        {{"", Home("prog/"), Home("systmp")}, Home("prog/qzncasttmp/")},
        {{Home("no-disk"), Home("no-prog"), Home("systmp")}, Home("systmp/qzncasttmp-" + uid + "/")},
        {{Home("no-disk")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string path = CLocalRecorder::ChooseTempPath(c.roots);
        EXPECT_EQ(path, c.expected);
        if (!path.empty()) {
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
        }
    }
    EXPECT_TRUE(fs::is_empty(Home("elsewhere")));
}

class RecordPackTest : public RecordModuleTest {
protected:
    // About 6 s of the sample with a document and a page.
    void Record(const std::string& folder) {
        using namespace recorder_test;
        CSTDFLVRecorder recorder;
        Feed feed(&recorder, false, [] { return 7u; });
        ASSERT_EQ(recorder.Start("Reelmaker", "Reelmaker", folder + "/record.xml", 320, 240,
                                 AudioFormat{}, 0, 0),
                  QV_OK);
        feed.RunUntil(1000);
        Package page("SWF1");
        RecordDataInfo doc = Info(kRecordDocument, 7, "D");
        RecordDataInfo info = Info(kRecordPage, 1, "P1");
        ASSERT_EQ(recorder.RecordRawData(feed.Raw(1000), nullptr, &doc), QV_OK);
        ASSERT_EQ(recorder.RecordRawData(feed.Raw(1000), &page.package, &info), QV_OK);
        feed.RunUntil(6000);
        feed.SetTime(6000);
        ASSERT_EQ(recorder.Stop(), QV_OK);
    }

    static std::vector<std::pair<uint32_t, uint32_t>> Play(const std::string& index) {
        CLocalPlayback playback;
        EXPECT_EQ(playback.Init(index, false, false), QV_OK);
        std::vector<std::pair<uint32_t, uint32_t>> seen;  // (time, type)
        ReaderPackage package;
        while (playback.GetNextPackage(&package) == QV_OK) {
            seen.emplace_back(package.time, package.type);
            package = ReaderPackage();
        }
        return seen;
    }

    // Files in `folder` other than the ones named.
    static std::vector<std::string> Strays(const std::string& folder,
                                           const std::vector<std::string>& known) {
        std::vector<std::string> strays;
        for (const std::string& name : grtest::Listing(folder)) {
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                strays.push_back(name);
            }
        }
        return strays;
    }
};

TEST_F(RecordPackTest, RecordingPacksIntoAContainerThatUnpacksAndPlaysLikeTheOriginal) {
    fs::create_directories(Home("rec"));
    fs::create_directories(Home("out"));
    Record(Home("rec"));
    const std::string target = Home("out/lesson.gr");

    ASSERT_EQ(CLocalRecorder::PackRecordFolder(Home("rec"), target), QV_OK);
    EXPECT_EQ(grtest::Listing(Home("out")), std::vector<std::string>{"lesson.gr"});
    uint32_t tag = 99;
    EXPECT_EQ(IsGRFile(target, ".gr", &tag), 1);
    EXPECT_EQ(tag, 0u);

    fs::create_directories(Home("unpacked"));
    CGRFileReader reader;
    ASSERT_EQ(reader.Parse2Path(target, Home("unpacked")), QV_OK);
    EXPECT_EQ(grtest::Listing(Home("unpacked")), grtest::Listing(Home("rec")));
    for (const std::string& name : grtest::Listing(Home("rec"))) {
        EXPECT_EQ(ReadFile(Home("unpacked/" + name)), ReadFile(Home("rec/" + name))) << name;
    }
    const auto original = Play(Home("rec/record.xml"));
    EXPECT_GT(original.size(), 100u);
    EXPECT_EQ(Play(Home("unpacked/record.xml")), original);
}

TEST_F(RecordPackTest, FailedPackingLeavesNoPartialPackageAndKeepsAnEarlierOne) {
    fs::create_directories(Home("empty"));
    fs::create_directories(Home("nested/sub"));
    WriteFile(Home("nested/a.flv"), "a");
    fs::create_directories(Home("out"));
    WriteFile(Home("out/lesson.gr"), "earlier package");
    struct Case {
        std::string folder;
        std::string target;
        QvResult rv;
    };
    const Case cases[] = {
        {Home("empty"), Home("out/lesson.gr"), QV_ERROR_NOT_FOUND},
        {Home("nested"), Home("out/lesson.gr"), QV_ERROR_NOT_IMPLEMENTED},
        {Home("missing"), Home("out/lesson.gr"), QV_ERROR_NOT_FOUND},
        {Home("nested"), Home("no-such-folder/lesson.gr"), QV_ERROR_FAILURE},
        {"", Home("out/lesson.gr"), QV_ERROR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " -> " + c.target);
        EXPECT_EQ(CLocalRecorder::PackRecordFolder(c.folder, c.target), c.rv);
        EXPECT_EQ(ReadFile(Home("out/lesson.gr")), "earlier package");
        EXPECT_EQ(Strays(Home("out"), {"lesson.gr"}), std::vector<std::string>{});
    }
    EXPECT_FALSE(fs::exists(Home("no-such-folder")));
}

}  // namespace
