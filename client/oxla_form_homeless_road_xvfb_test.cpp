// The road of a user whose home does not exist (a system user started with HOME=/nonexistent)
// while another local user made the usual name of the user's folder in the temporary area first:
// the client keeps every folder in the one private folder it finds by ownership, a second start
// finds there what the first downloaded, the replay player runs once however often a lesson is
// opened, and once both programs have ended nothing else of the user's is left in the temporary
// area. Both real programs on a private X server against the stand-in program with its demo, as
// the road tests run them (testing/oxla_form_road_fixture.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "client/testing/oxla_form_road_fixture.h"

namespace {

using namespace oxla_form_road;
namespace fs = std::filesystem;

// The uid that makes the usual name first: "nobody" on Debian.
constexpr uid_t kOtherUid = 65534;

class OxlaFormHomelessRoadXvfbTest : public OxlaFormRoadXvfbTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "not run as root: a folder of another user cannot be made";
        OxlaFormRoadXvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The usual name, made first by another user and open to all, as `mkdir -m 777` does.
        taken_ = dir_.Path("tmp/oxla-" + std::to_string(::geteuid()));
        ASSERT_TRUE(fs::create_directory(taken_));
        ASSERT_EQ(::chmod(taken_.c_str(), 0777), 0);
        ASSERT_EQ(::chown(taken_.c_str(), kOtherUid, kOtherUid), 0);
        // A home that cannot be made by any user: a name below a plain file.
        ASSERT_TRUE(oxla_testing::WriteFile(dir_.Path("plain"), ""));
    }

    // The client without a home: no folder of the XDG rules but the settings' (which name the
    // test's download folder; without it root's downloads would go to its password database's
    // home), and the player's unpacking in the temporary area too, so that what it leaves there
    // is seen.
    void StartWithoutAHome() {
        StartForm({"HOME=" + dir_.Path("plain/nonexistent"),
                   "TRELIXPLAYER_TEMP_ROOT=" + dir_.Path("tmp")},
                  {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XCOMPOSECACHE"});
    }

    // The names in the temporary area of what this user owns (lstat: a link as itself), sorted.
    std::vector<std::string> OwnEntries() const {
        std::vector<std::string> own;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir_.Path("tmp"), error)) {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) == 0 && info.st_uid == ::geteuid())
                own.push_back(entry.path().filename().string());
        }
        std::sort(own.begin(), own.end());
        return own;
    }
    // Every name in the temporary area, for a failure's text.
    std::string Listing() const {
        std::string out;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir_.Path("tmp"), error))
            out += entry.path().filename().string() + "\n";
        return out;
    }

    // The children of `parent` that still run (one that ended waits as a zombie until its
    // parent collects it) whose name starts with `name`.
    static std::vector<pid_t> RunningChildren(pid_t parent, const std::string& name = "") {
        const std::string pid = std::to_string(parent);
        std::istringstream children(
            oxla_testing::ReadFileOrEmpty("/proc/" + pid + "/task/" + pid + "/children"));
        std::vector<pid_t> running;
        for (pid_t child = 0; children >> child;) {
            const std::string proc = "/proc/" + std::to_string(child);
            if (oxla_testing::ReadFileOrEmpty(proc + "/comm").rfind(name, 0) == 0 &&
                oxla_testing::ReadFileOrEmpty(proc + "/stat").find(") Z") == std::string::npos)
                running.push_back(child);
        }
        return running;
    }
    // The replay players the client started that still run (one that handed over has ended).
    std::vector<pid_t> RunningPlayers() { return RunningChildren(form_.Pid(), "TrelixPlayer"); }

    // The client ended as from its terminal (Ctrl-C), by itself and with 0.
    void EndTheClient() {
        ASSERT_EQ(::kill(form_.Pid(), SIGINT), 0);
        const int status = form_.WaitForExit();
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << status << "\n" << form_.Output();
    }

    static size_t Count(const std::string& text, const std::string& piece) {
        size_t n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++n;
        return n;
    }

    std::string taken_;  // the usual name, another user's
};

TEST_F(OxlaFormHomelessRoadXvfbTest, ASecondStartFindsTheDownloadAndOnePlayerRunsAndNothingStays) {
    // The first start: the usual name is taken, so the client makes a private folder of its
    // own, and downloads the lesson; the database of that download lies in that folder.
    ASSERT_NO_FATAL_FAILURE(StartWithoutAHome());
    Box panel, study;
    ASSERT_NO_FATAL_FAILURE(SignIn(&panel));
    const std::string prefix = "oxla-" + std::to_string(::geteuid()) + "-";
    std::vector<std::string> own = OwnEntries();
    ASSERT_EQ(own.size(), 1u) << Listing();
    const std::string folder = dir_.Path("tmp/" + own[0]);
    EXPECT_TRUE(own[0].rfind(prefix, 0) == 0 && own[0].size() == prefix.size() + 6) << own[0];
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode) && (info.st_mode & 0777) == 0700) << std::oct << info.st_mode;

    ASSERT_NO_FATAL_FAILURE(PressLessonDownload(panel, &study));
    const std::string package = Downloads() + kPackageName;
    const std::string unpacked = dir_.Path("unpacked");
    ASSERT_TRUE(
        AwaitPackageWhole(package, unpacked, "the recorded lesson's package written whole"))
        << form_.Output();
    dataHome_ = folder + "/data";
    ASSERT_TRUE(form_.Await([&] { return RecordOnDisk().fileStatus == 1; },
                            "the client's record of the download finished, in the private folder"))
        << RecordsOnDisk();
    ASSERT_NO_FATAL_FAILURE(EndTheClient());
    EXPECT_EQ(OwnEntries(), std::vector<std::string>{own[0]}) << Listing();

    // The second start finds the same folder, and in it the download: the lesson on the
    // downloads page's 已下载 tab, with its 打开.
    ASSERT_NO_FATAL_FAILURE(StartWithoutAHome());
    ASSERT_NO_FATAL_FAILURE(SignIn(&panel));
    EXPECT_EQ(OwnEntries(), std::vector<std::string>{own[0]}) << Listing();
    oxla_testing::ShotRect row;
    ASSERT_NO_FATAL_FAILURE(FindOnDownloadsPage(panel, &study, "已下载", &row));
    ASSERT_NO_FATAL_FAILURE(PressInRow(study, row, "打开"));
    const std::string xmlLine =
        "record.xml length=" + std::to_string(Utf16Length(Served("record.xml")));
    ASSERT_TRUE(form_.Await([&] { return form_.Output().find(xmlLine) != std::string::npos; },
                            "the player's page reporting the recording"))
        << xmlLine << "\n" << form_.Output();
    ASSERT_EQ(RunningPlayers().size(), 1u);
    const pid_t player = RunningPlayers().front();

    // 打开 again: the second player hands the package over to the first, which shows it again,
    // and ends; one player runs.
    ASSERT_NO_FATAL_FAILURE(PressInRow(study, row, "打开"));
    EXPECT_TRUE(form_.Await(
        [&] {
            const std::string out = form_.Output();
            return Count(out, "TrelixPlayer: handed over to the running player") >= 1 &&
                   Count(out, xmlLine) >= 2;
        },
        "the second player's hand-over, shown by the first"))
        << form_.Output();
    EXPECT_TRUE(form_.Await([&] { return RunningPlayers() == std::vector<pid_t>{player}; },
                            "the first player the only one running"));

    // Both programs end: the player by its own clean end, the client from its terminal. Of the
    // user's, only the private folder stays in the temporary area. (The page view, the test's
    // headless browser, ends by itself once it has printed the page: ended by the player's end
    // while it still works, it would leave its own scratch folder there.)
    EXPECT_TRUE(form_.Await([&] { return RunningChildren(player).empty(); },
                            "the player's page view ended after its page"));
    ASSERT_EQ(::kill(player, SIGTERM), 0);
    EXPECT_TRUE(form_.Await([&] { return RunningPlayers().empty(); }, "the player's end"));
    ASSERT_NO_FATAL_FAILURE(EndTheClient());
    EXPECT_EQ(OwnEntries(), std::vector<std::string>{own[0]}) << Listing();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(taken_)));
}

}  // namespace
