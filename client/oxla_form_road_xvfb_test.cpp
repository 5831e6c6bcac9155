// The student's road through both real programs on a private X server, against the stand-in
// program with its demo: sign in, open 我的课程, press a recorded lesson's replay download, see
// it on the downloads page's 已下载 tab, press 打开: the replay player starts with the package
// and its page (a headless browser's DOM dump) reports the recording's record.xml and FLV tags.
// Input goes through the X server only; what is read on screen is read by OCR.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "client/testing/oxla_form_road_fixture.h"
#include "tools/standin/standin_vodsite.h"

namespace {

using namespace oxla_form_road;
namespace fs = std::filesystem;

// The road from the lesson's row to the player is two tests: the download from the row, which
// ends with what the download leaves (the package and the client's record of it), and the
// player from the downloads page's row, which starts from that state made by the fixture. The
// first checks that the fixture's state is the one a download leaves.

TEST_F(OxlaFormRoadXvfbTest, RecordedLessonIsDownloadedFromItsRow) {
    ASSERT_NO_FATAL_FAILURE(StartForm());
    Box panel, study;
    ASSERT_NO_FATAL_FAILURE(SignIn(&panel));

    ASSERT_NO_FATAL_FAILURE(PressLessonDownload(panel, &study));

    // The package in the download folder under the lesson's name, whole: the recording the
    // stand-in serves, unpacked by the independent reader.
    const std::string package = Downloads() + kPackageName;
    const std::string unpacked = dir_.Path("unpacked");
    ASSERT_TRUE(
        AwaitPackageWhole(package, unpacked, "the recorded lesson's package written whole"))
        << form_.Output();
    Step("package written whole");
    const std::string index = Served("index.xml");
    ASSERT_NE(index.find("record.flv"), std::string::npos) << index;
    const std::string xml = Served("record.xml"), flv = Served("record.flv");
    EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(unpacked + "/record.flv") == flv);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(unpacked + "/record.xml"), xml);
    EXPECT_FALSE(fs::exists(Downloads() + "demo-rec-102.gr"));

    // What the download left is what the player's test starts from: the package the fixture
    // packs from the served files, byte for byte, and the client's record of a finished
    // download (its time aside).
    const std::string ours = dir_.Path("ours.gr");
    ASSERT_NO_FATAL_FAILURE(PackServedRecording(ours));
    EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(package) == oxla_testing::ReadFileOrEmpty(ours));
    DownloadRecord kept;
    ASSERT_TRUE(form_.Await(
        [&] {
            kept = RecordOnDisk();
            return kept.fileStatus == 1;
        },
        "the client's record of the download finished"))
        << RecordsOnDisk();
    const DownloadRecord expected = FinishedLessonRecord();
    kept.fileTime = expected.fileTime;
    EXPECT_EQ(Describe(kept), Describe(expected));
}

TEST_F(OxlaFormRoadXvfbTest, ADownloadedLessonOpensFromItsRowInThePlayer) {
    ASSERT_NO_FATAL_FAILURE(LeaveADownloadedLesson());
    ASSERT_NO_FATAL_FAILURE(StartForm());
    Box panel, study;
    ASSERT_NO_FATAL_FAILURE(SignIn(&panel));

    // The downloads page: the finished lesson on its 已下载 tab, and its 打开: the player starts
    // with the package and its page shows what the recording holds.
    oxla_testing::ShotRect row;
    ASSERT_NO_FATAL_FAILURE(FindOnDownloadsPage(panel, &study, "已下载", &row));
    ASSERT_NO_FATAL_FAILURE(PressInRow(study, row, "打开"));
    const std::string xml = Served("record.xml"), flv = Served("record.flv");
    const std::string xmlLine = "record.xml length=" + std::to_string(Utf16Length(xml));
    const std::string flvLine = "record.flv signature=FLV tags=" + std::to_string(FlvTags(flv)) +
                                " bytes=" + std::to_string(flv.size());
    ASSERT_GT(FlvTags(flv), 1000u);
    EXPECT_TRUE(form_.Await(
        [&] {
            const std::string out = form_.Output();
            return out.find(xmlLine) != std::string::npos && out.find(flvLine) != std::string::npos;
        },
        "the player's page reporting the recording"))
        << xmlLine << "\n" << flvLine << "\n" << form_.Output();
    Step("player page reported");
    const pid_t player = PlayerPid();
    EXPECT_GT(player, 0);
    if (player > 0) {
        kill(player, SIGTERM);  // the player's own clean end
        EXPECT_TRUE(form_.Await(
            [&] { return !fs::exists("/proc/" + std::to_string(player) + "/comm") ||
                         oxla_testing::ReadFileOrEmpty("/proc/" + std::to_string(player) + "/stat")
                                 .find(") Z") != std::string::npos; },
            "the player's end"));
    }
}

// The program killed (SIGKILL) while the recording's stream is held half sent, and started again,
// is two tests: the kill, which ends with what the killed program leaves (the package begun in
// the cache with the bytes it had and their count, the record with its share), and the restart, which starts
// from that state made by the fixture. The first checks that the fixture's state is the one the
// kill leaves.

// Killed while the stream is held after its first MiB, the program leaves the bytes it had in
// the unfinished package in its cache, each once, and the share its 下载中 row showed in its
// record.
TEST_F(OxlaFormRoadXvfbTest, KilledMidDownloadLeavesTheBytesItHadAndItsShare) {
    ASSERT_GT(Served("record.flv").size(), kHeldAt);  // fetched before the stream is held
    ASSERT_NE(Control("behaviour", "{\"path\":\"" + std::string(kStream) +
                                       "\",\"stall\":true,\"stallAtByte\":" +
                                       std::to_string(kHeldAt) + "}")
                  .find("\"ok\""),
              std::string::npos);
    ASSERT_NO_FATAL_FAILURE(StartForm());
    Box panel, study;
    ASSERT_NO_FATAL_FAILURE(SignIn(&panel));
    ASSERT_NO_FATAL_FAILURE(PressLessonDownload(panel, &study));
    // The running row on the 下载中 tab shows its percent.
    oxla_testing::ShotRect row;
    ASSERT_NO_FATAL_FAILURE(FindOnDownloadsPage(panel, &study, "下载中", &row));
    std::string rowText;
    int shownBefore = -1;
    ASSERT_TRUE(form_.Await([&] { return (shownBefore = RowPercent(study, row, &rowText)) > 0; },
                            "a percent on the running 下载中 row"))
        << rowText;
    Step("percent read");

    const std::string cache = Downloads() + "GrVideoCache/" + CacheFolderName() + "/";
    const std::string whole = dir_.Path("whole.gr");
    ASSERT_NO_FATAL_FAILURE(PackServedRecording(whole));
    const size_t killedPackage = KilledPackageSize(whole);
    ASSERT_TRUE(form_.Await(
        [&] {
            std::error_code error;
            return fs::file_size(cache + ".qvpackage.gr", error) == killedPackage &&
                   oxla_testing::ReadFileOrEmpty(cache + ".qvstate") == KilledPackageState() &&
                   RecordOnDisk().down_curr_percent == KilledDownloadRecord().down_curr_percent;
        },
        "the held stream's first MiB in the package and counted beside it, and its share in the "
        "record"))
        << RecordsOnDisk();
    Step("first MiB in the package");
    form_.Kill(SIGKILL);
    Control("behaviour", "{\"path\":\"" + std::string(kStream) + "\"}");
    Control("release", "{\"path\":\"" + std::string(kStream) + "\"}");

    // What the kill left is what the restart's test starts from.
    const std::string expected = dir_.Path("expected") + "/";
    fs::create_directories(expected);
    ASSERT_NO_FATAL_FAILURE(LeaveAKilledDownload(expected, false));
    EXPECT_EQ(Tree(Downloads()), Tree(expected));
    DownloadRecord kept = RecordOnDisk();
    const DownloadRecord record = KilledDownloadRecord();
    EXPECT_LE(shownBefore, kept.down_curr_percent);
    kept.fileTime = record.fileTime;
    EXPECT_EQ(Describe(kept), Describe(record));
}

// Started again after that kill, the program's 下载中 row shows the share it had, not 0 %; its
// 开始 asks only for the bytes the cache lacks, the package keeps its name, one cache folder
// exists, and the package holds exactly what was served.
TEST_F(OxlaFormRoadXvfbTest, ARestartAfterAKillFetchesOnlyTheMissingBytes) {
    ASSERT_NO_FATAL_FAILURE(LeaveAKilledDownload(Downloads(), true));
    Control("requests/clear", "{}");
    const int shownBefore = KilledDownloadRecord().down_curr_percent;
    ASSERT_NO_FATAL_FAILURE(StartForm());
    Box panel, study;
    ASSERT_NO_FATAL_FAILURE(SignIn(&panel));
    oxla_testing::ShotRect row;
    ASSERT_NO_FATAL_FAILURE(FindOnDownloadsPage(panel, &study, "下载中", &row));
    // Before 开始 the row shows the share it showed before the kill, not 0 %.
    std::string rowText;
    int restarted = -1;
    EXPECT_TRUE(form_.Await(
        [&] { return (restarted = RowPercent(study, row, &rowText)) >= shownBefore; },
        "the share shown before the kill on the restarted program's 下载中 row"))
        << rowText << " " << restarted << " < " << shownBefore;
    Step("percent read again");
    ASSERT_NO_FATAL_FAILURE(PressInRow(study, row, "开始"));

    const std::string package = Downloads() + kPackageName;
    const std::string unpacked = dir_.Path("unpacked");
    ASSERT_TRUE(AwaitPackageWhole(package, unpacked, "the resumed package written whole"))
        << form_.Output();
    Step("resumed package whole");
    EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(unpacked + "/record.flv") == Served("record.flv"));
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(unpacked + "/record.xml"), Served("record.xml"));

    // After the restart the stream was asked for once, from the first byte the cache lacked.
    Json::Value requests;
    std::istringstream(Command("curl -s " + base_ + "/__standin/requests")) >> requests;
    std::vector<std::string> ranges;
    for (const Json::Value& request : requests["requests"]) {
        if (request["path"].asString() != kStream) continue;
        std::string range = "(none)";
        for (const Json::Value& header : request["headers"]) {
            if (header["name"].asString() == "Range") range = header["value"].asString();
        }
        ranges.push_back(range);
    }
    std::string asked;
    for (const std::string& range : ranges)
        asked += range + " ";
    ASSERT_EQ(ranges.size(), 1u) << asked;
    EXPECT_EQ(ranges[0].rfind("bytes=" + std::to_string(kHeldAt) + "-", 0), 0u) << ranges[0];

    // One cache folder at most, and no second package under another name.
    size_t folders = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Downloads() + "GrVideoCache", error)) {
        folders += entry.is_directory() ? 1 : 0;
    }
    EXPECT_LE(folders, 1u);
    size_t packages = 0;
    for (const auto& entry : fs::directory_iterator(Downloads())) {
        packages += entry.path().extension() == ".gr" ? 1 : 0;
    }
    EXPECT_EQ(packages, 1u);
}

// Killed between the library's finish and the client's taking of the package, and started
// again: the 下载中 row's 开始 asks the recording site for nothing (neither its sign-in nor a file
// of the recording); the package found whole becomes the lesson's file, its record finished.
TEST_F(OxlaFormRoadXvfbTest, ARestartAfterAKillAtTheFinishFetchesNothing) {
    ASSERT_NO_FATAL_FAILURE(LeaveAFinishedPackageNotTaken());
    const std::string whole = oxla_testing::ReadFileOrEmpty(Downloads() + "demo-rec-102.gr");
    Control("requests/clear", "{}");
    ASSERT_NO_FATAL_FAILURE(StartForm());
    Box panel, study;
    ASSERT_NO_FATAL_FAILURE(SignIn(&panel));
    oxla_testing::ShotRect row;
    ASSERT_NO_FATAL_FAILURE(FindOnDownloadsPage(panel, &study, "下载中", &row));
    ASSERT_NO_FATAL_FAILURE(PressInRow(study, row, "开始"));

    const std::string package = Downloads() + kPackageName;
    ASSERT_TRUE(AwaitPackageWhole(package, dir_.Path("unpacked"), "the lesson's package"))
        << form_.Output();
    Step("package in place");
    EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(package) == whole);
    EXPECT_FALSE(fs::exists(Downloads() + "demo-rec-102.gr"));
    EXPECT_TRUE(form_.Await([&] { return RecordOnDisk().fileStatus == 1; },
                            "the client's record of the lesson finished"))
        << RecordsOnDisk();
    Json::Value requests;
    std::istringstream(Command("curl -s " + base_ + "/__standin/requests")) >> requests;
    std::string asked;
    for (const Json::Value& request : requests["requests"]) {
        const std::string path = request["path"].asString();
        if (path.rfind("/vod/", 0) == 0 || path == oxla_standin::kVodSignInPath) {
            asked += path + " ";
        }
    }
    EXPECT_EQ(asked, "") << "the recording site was asked";
}

}  // namespace
