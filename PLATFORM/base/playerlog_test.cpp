// The player's build of the log: its settings, its circular ".qzn" file and
// the archives of closed and left-over logs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "base/logarchive.h"
#include "PLATFORM/base/testing/player_test_support.h"
#include "qvbase/logwrapper.h"

namespace {

using namespace player_test;

const std::string kMarker =
    "**************  This is the end of current log message  **************\n";
const std::string kFileEnd =
    "-----------------------------  FILE END  -----------------------------\n";

class PlayerLogTest : public PlayerFolderTest {
protected:
    fs::path Qzn() const {
        const std::string program = ProgramName();
        return m_home / (program.substr(0, program.find('.')) + ".qzn");
    }
    fs::path Numbered(int counter) const {
        return m_home / (ProgramName() + "_log_20240305_" + std::to_string(counter) + "." +
                         std::to_string(getpid()) + ".log");
    }
    // The archive of `log` made at the test clock (15:04:05 is "03_04_05").
    static fs::path ArchiveOf(const fs::path& log, const char* ending) {
        return log.parent_path() / (log.stem().string() + "2024_03_05_03_04_05" + ending);
    }

    std::string Line(const char* level, const std::string& text, int thread = gettid()) const {
        char prefix[128];
        std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d t=%d %s: ", m_now.hour,
                      m_now.minute, m_now.second, m_now.millisecond, thread, level);
        return prefix + text + "\n";
    }
    static std::string PidLine(int pid = getpid()) {
        return "Current Program PID = " + std::to_string(pid) + "\n";
    }
    static void Log(uint32_t level, const std::string& text, uint32_t module = 0) {
        CLogWrapper::Instance()->WriteLog(level, module, text.c_str());
    }

    // Runs `body` in a child process of its own and waits for it; the child's
    // exit status, or the signal that ended it (negated).
    template <class Body>
    static int InChild(Body body) {
        const pid_t child = fork();
        if (child == 0) {
            body();
            std::_Exit(0);  // not reached by the bodies below
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    }
};

TEST_F(PlayerLogTest, KilledRunsLogBecomesCrashArchiveAtNextStart) {
    // The run that is killed writes its log and never closes it.
    const int ended = InChild([] {
        Log(QV_LOG_INFO, "CPlayer::Start, file=a.gr");
        Log(QV_LOG_ERROR, "CPlayer::Play, failed, rv=10001");
        raise(SIGKILL);
    });
    ASSERT_EQ(ended, -SIGKILL);
    const std::string leftOver = ReadFileOrEmpty(Qzn());
    ASSERT_NE(leftOver.find("CPlayer::Play, failed, rv=10001\n" + kMarker), std::string::npos);

    // The next start archives it before it opens its own log.
    Log(QV_LOG_INFO, "started again");

    const fs::path archive = ArchiveOf(Qzn(), "crash.tra");
    EXPECT_EQ(UnzipTest(archive, kArchivePassword), 0);
    EXPECT_EQ(UnzipNames(archive), Qzn().filename().string() + "\n");
    EXPECT_EQ(UnzipContent(archive, kArchivePassword), leftOver);
    EXPECT_EQ(ReadFileOrEmpty(Qzn()), PidLine() + Line("INFO", "started again") + kMarker);
}

TEST_F(PlayerLogTest, NormalExitLeavesOnlyTheArchive) {
    const int ended = InChild([] {
        Log(QV_LOG_INFO, "one");
        Log(QV_LOG_WARN, "two");
        std::exit(0);  // the exit routines close and archive the log
    });
    ASSERT_EQ(ended, 0);

    const fs::path archive = ArchiveOf(Qzn(), ".tra");
    EXPECT_EQ(FileNames(m_home), (std::vector<std::string>{"conf", archive.filename()}));
    EXPECT_EQ(UnzipTest(archive, kArchivePassword), 0);
    const std::string content = UnzipContent(archive, kArchivePassword);
    EXPECT_NE(content.find("INFO: one\n"), std::string::npos);
    EXPECT_NE(content.find("WARN: two\n" + kMarker), std::string::npos);
}

TEST_F(PlayerLogTest, StartRemovesArchivesOlderThanOneDay) {
    ArchiveNow() = 1700000000;
    SetArchiveClockForTesting(&ArchiveClockNow);
    WriteFile(m_home / "kept.tra", "a");
    SetWriteTime(m_home / "kept.tra", ArchiveNow() - 86400);
    WriteFile(m_home / "removed.tra", "a");
    SetWriteTime(m_home / "removed.tra", ArchiveNow() - 86401);

    Log(QV_LOG_INFO, "start");

    EXPECT_TRUE(fs::exists(m_home / "kept.tra"));
    EXPECT_FALSE(fs::exists(m_home / "removed.tra"));
    SetArchiveClockForTesting(nullptr);
}

TEST_F(PlayerLogTest, DisabledLogWritesNoFileButStillRemovesOldArchives) {
    WriteConfig("[log]\nlogenable=false\n");
    ArchiveNow() = 1700000000;
    SetArchiveClockForTesting(&ArchiveClockNow);
    WriteFile(m_home / "old.tra", "a");
    SetWriteTime(m_home / "old.tra", ArchiveNow() - 86401);

    Log(QV_LOG_ERROR, "nowhere");

    EXPECT_EQ(FileNames(m_home), (std::vector<std::string>{"conf"}));
    SetArchiveClockForTesting(nullptr);
}

TEST_F(PlayerLogTest, LongTextIsCutAt960Characters) {
    Log(QV_LOG_INFO, "first");
    QV_LOG(QV_LOG_INFO, std::string(2000, 'x').c_str());
    EXPECT_EQ(ReadFileOrEmpty(Qzn()),
              PidLine() + Line("INFO", "first") + Line("INFO", std::string(960, 'x')) + kMarker);
}

TEST_F(PlayerLogTest, FullSingleFileStartsAgainFromItsBeginning) {
    WriteConfig("[log]\nfilesize=1\n");  // 1024 bytes
    const std::string text(100, 'x');
    std::string first = PidLine();
    while (first.size() < 1024) {
        Log(QV_LOG_INFO, text);
        first += Line("INFO", text);
    }
    ASSERT_EQ(ReadFileOrEmpty(Qzn()), first + kFileEnd);

    Log(QV_LOG_INFO, "newest");

    // The newest block overwrites the start; its end marker shows where it
    // ends, and the older lines after it stay until they are overwritten.
    const std::string newest = PidLine() + Line("INFO", "newest") + kMarker;
    const std::string file = ReadFileOrEmpty(Qzn());
    EXPECT_EQ(file.substr(0, newest.size()), newest);
    EXPECT_EQ(file.substr(newest.size()), (first + kFileEnd).substr(newest.size()));
    EXPECT_EQ(FileNames(m_home), (std::vector<std::string>{"conf", Qzn().filename()}));
}

TEST_F(PlayerLogTest, LineBreaksInMessagesDoNotShiftTheNextBlock) {
    WriteConfig("[log]\ncacheline=3\n");
    Log(QV_LOG_INFO, "a\r\nb");
    Log(QV_LOG_INFO, "c\n");
    // Carriage returns are kept as given.
    std::string expected = PidLine() + Line("INFO", "a\r\nb") + Line("INFO", "c\n");
    EXPECT_EQ(ReadFileOrEmpty(Qzn()), expected + kMarker);

    Log(QV_LOG_WARN, "d\r\n\r\n");
    Log(QV_LOG_WARN, "e");
    Log(QV_LOG_WARN, "f");
    expected += Line("WARN", "d\r\n\r\n") + Line("WARN", "e") + Line("WARN", "f");
    EXPECT_EQ(ReadFileOrEmpty(Qzn()), expected + kMarker);
}

TEST_F(PlayerLogTest, ReplacedNumberedFileIsArchived) {
    WriteConfig("[log]\nissinglefile=false\nfilesize=1\n");
    const std::string text(100, 'y');
    std::string first = PidLine();
    while (first.size() < 1024) {
        Log(QV_LOG_INFO, text);
        first += Line("INFO", text);
    }
    // The full file is closed when the next one opens, and archived.
    EXPECT_FALSE(fs::exists(Numbered(0)));
    const fs::path archive = ArchiveOf(Numbered(0), ".tra");
    EXPECT_EQ(UnzipTest(archive, kArchivePassword), 0);
    EXPECT_EQ(UnzipContent(archive, kArchivePassword), first + kFileEnd);

    Log(QV_LOG_INFO, "next");
    EXPECT_EQ(ReadFileOrEmpty(Numbered(1)), PidLine() + Line("INFO", "next") + kMarker);
}

// One row of the "[log]" section's keys: the file's text, the lines written
// (level, module, text) and the texts then found in the log file or not.
struct KeyCase {
    const char* name;
    const char* config;
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> writes;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    bool numbered = false;
};

void PrintTo(const KeyCase& row, std::ostream* out) {
    *out << row.name;
}

class PlayerLogKeyTest : public PlayerLogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PlayerLogKeyTest, KeyShapesTheLog) {
    const KeyCase& row = GetParam();
    WriteConfig(row.config);
    for (const auto& [level, module, text] : row.writes) {
        Log(level, text, module);
    }
    const std::string file = ReadFileOrEmpty(row.numbered ? Numbered(0) : Qzn());
    EXPECT_EQ(file.rfind(PidLine(), 0), 0u) << file;
    for (const std::string& text : row.present) {
        EXPECT_NE(file.find(text), std::string::npos) << text << " missing in\n" << file;
    }
    for (const std::string& text : row.absent) {
        EXPECT_EQ(file.find(text), std::string::npos) << text << " found in\n" << file;
    }
}

const KeyCase kKeyCases[] = {
    {"Defaults",
     "",
     {{0, 0, "e0"}, {4, 0, "f4"}, {8, 0, "l8"}, {9, 0, "l9"}, {2, 16, "m16"}, {2, 17, "m17"}},
     {" ERROR: e0\n", " FUNC: f4\n", " : l8\n", " INFO: [] m16\n"},
     {"l9", "m17"}},
    {"MaxLevelBelowFourIsFour",
     "[log]\nmaxlevel=2\n",
     {{4, 0, "f4"}, {5, 0, "l5"}},
     {"f4"},
     {"l5"}},
    {"MaxLevelZeroIsEight", "[log]\nmaxlevel=0\n", {{8, 0, "l8"}, {9, 0, "l9"}}, {"l8"}, {"l9"}},
    {"MaxLevelSix", "[log]\nmaxlevel=6\n", {{6, 0, "l6"}, {7, 0, "l7"}}, {"l6"}, {"l7"}},
    {"MaxModule", "[log]\nmaxmodule=3\n", {{2, 3, "m3"}, {2, 4, "m4"}}, {"m3"}, {"m4"}},
    {"CachelineZeroIsOne", "[log]\ncacheline=0\n", {{2, 0, "c1"}}, {"c1"}, {}},
    {"Cacheline101IsOne", "[log]\ncacheline=101\n", {{2, 0, "c1"}}, {"c1"}, {}},
    // The process id line counts as one of the lines a block waits for.
    {"CachelineThreeWaitsForItsBlock",
     "[log]\ncacheline=3\n",
     {{2, 0, "c1"}, {2, 0, "c2"}, {2, 0, "c3"}},
     {"c1", "c2"},
     {"c3"}},
    {"LevelEntriesNameLevels",
     "[log]\nlevel_0=BAD,TRUE\nlevel_2=NOTE,TRUE\n",
     {{0, 0, "e0"}, {2, 0, "n2"}, {1, 0, "w1"}},
     {" BAD: e0\n", " NOTE: n2\n", " : w1\n"},
     {}},
    {"AllLevelOffHonoursEntries",
     "[log]\nalllevel=false\nlevel_3=STATE:FALSE\n",
     {{3, 0, "s3"}, {2, 0, "i2"}},
     {"i2"},
     {"s3"}},
    {"AllLevelOnOverridesEntries", "[log]\nlevel_3=STATE:FALSE\n", {{3, 0, "s3"}}, {"s3"}, {}},
    {"ModuleNamesShown", "[log]\nmodule_2=NET,TRUE\n", {{2, 2, "m2"}}, {" INFO: [NET] m2\n"}, {}},
    {"ModuleNamesHidden",
     "[log]\nmodulename=false\nmodule_2=NET,TRUE\n",
     {{2, 2, "m2"}},
     {" INFO: m2\n"},
     {"[NET]"}},
    {"AllModuleOffHonoursEntries",
     "[log]\nallmodule=0\nmodule_1=X,FALSE\n",
     {{2, 1, "m1"}, {2, 2, "m2"}},
     {"m2"},
     {"m1"}},
    {"KeysAreCaseBlindButTheKitsAreIgnored",
     "[LOG]\nMAXLEVEL=5\nLog_Level_Max=4\n",
     {{5, 0, "l5"}, {6, 0, "l6"}},
     {"l5"},
     {"l6"}},
    {"OtherSectionsAreIgnored", "[general]\nmaxlevel=4\n", {{5, 0, "l5"}}, {"l5"}, {}},
    // 4194305 KiB is 1 KiB past 4 GiB: a size kept in 32 bits would start the file again
    // after its first kilobyte and overwrite the first line.
    {"FileSizeBeyondFourGiBStaysLarge",
     "[log]\nfilesize=4194305\n",
     {{2, 0, "first" + std::string(500, 'a')},
      {2, 0, "second" + std::string(500, 'b')},
      {2, 0, "third" + std::string(500, 'c')}},
     {"first", "second", "third"},
     {}},
    // A huge maximum is held to the name table's size (1023) instead of sizing it.
    {"MaxLevelIsCappedAtTheTableSize",
     "[log]\nmaxlevel=2147483647\n",
     {{1023, 0, "l1023"}, {1024, 0, "l1024"}},
     {"l1023"},
     {"l1024"}},
    {"SeveralFiles", "[log]\nissinglefile=false\n", {{2, 0, "i2"}}, {"i2"}, {}, true},
};

INSTANTIATE_TEST_SUITE_P(Keys, PlayerLogKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
