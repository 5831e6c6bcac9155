// The log wrapper's files: defaults, kept files, batches, full files and day changes.
#include "qvbase/logwrapper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oxla_testing/scoped_environment.h"
#include "qvbase/configreader.h"
#include "qvbase/src/testing/qvbase_test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kMarker =
    "**************  This is the end of current log message  **************\n";
const std::string kFileEnd =
    "-----------------------------  FILE END  -----------------------------\n";

CLogWrapper::CLocalTime ReadClock(void* context) {
    return *static_cast<CLogWrapper::CLocalTime*>(context);
}

struct Seen {
    uint32_t level;
    uint32_t module;
    std::string text;
};

void Observe(void* context, uint32_t level, uint32_t module, const char* text) {
    static_cast<std::vector<Seen>*>(context)->push_back({level, module, text});
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ProgramName() {
    char exe[PATH_MAX] = {};
    return readlink("/proc/self/exe", exe, sizeof exe - 1) > 0 ? fs::path(exe).filename().string()
                                                               : "defproc";
}

// A program folder with conf/setup.cfg and a data folder of its own; the
// clock stands at 2024-03-05 12:34:56.789 until a test moves it.
class LogWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Any earlier test that logged made the log object with its own folders and settings.
        CLogWrapper::Destroy();
        fs::create_directories(m_home / "conf");
        ASSERT_TRUE(m_folders.Use(m_home, m_root / "data"));
        CLogWrapper::SetLocalTimeSourceForTesting(&ReadClock, &m_now);
        qvbase_test::SkipExitSleep();
        CLogWrapper::SetObserverForTesting(&Observe, &m_seen);
    }

    void TearDown() override {
        CLogWrapper::Destroy();
        CLogWrapper::SetObserverForTesting(nullptr, nullptr);
        CLogWrapper::SetLocalTimeSourceForTesting(nullptr, nullptr);
        CLogWrapper::SetSingleFileModeForTesting(-1);
    }

    void WriteConfig(const std::string& logSection) {
        std::ofstream(m_home / "conf" / "setup.cfg") << "[LOG]\n" << logSection;
    }

    fs::path SingleFile(const char* stamp) const {
        return m_root / "data" / "trelixData" / "log" / (ProgramName() + "." + stamp + ".log");
    }

    fs::path NumberedFile(const char* date, int counter) const {
        return m_home / (ProgramName() + "_log_" + date + "_" + std::to_string(counter) + "." +
                         std::to_string(getpid()) + ".log");
    }

    // The line as it lands in the file, stamped with the test clock.
    std::string Line(const char* level, const std::string& text, int thread = gettid()) const {
        char prefix[128];
        std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d t=%d %s: ", m_now.hour,
                      m_now.minute, m_now.second, m_now.millisecond, thread, level);
        return prefix + text + "\n";
    }

    static std::string PidLine(int pid = getpid()) {
        return "Current Program PID = " + std::to_string(pid) + "\n";
    }

    static void Log(uint32_t level, const char* text, uint32_t module = 0) {
        CLogWrapper::Instance()->WriteLog(level, module, text);
    }

    oxla_testing::TempDir m_temp{"logwrapper"};
    const fs::path m_root = m_temp.Path();
    const fs::path m_home = m_root / "program";
    qvbase_test::ScopedFolders m_folders;
    CLogWrapper::CLocalTime m_now{2024, 3, 5, 12, 34, 56, 789};
    std::vector<Seen> m_seen;
};

TEST_F(LogWrapperTest, DefaultsShowEveryLineOnceFollowedByOneMarker) {
    const fs::path file = SingleFile("20240305123456");
    std::string expected = PidLine();
    for (const char* text : {"first", "second line", "third"}) {
        Log(QV_LOG_INFO, text);
        expected += Line("INFO", text);
        EXPECT_EQ(ReadFile(file), expected + kMarker) << "after " << text;
    }
    Log(QV_LOG_ERROR, "short");  // a shorter line still overwrites the marker exactly
    EXPECT_EQ(ReadFile(file), expected + Line("ERROR", "short") + kMarker);
}

// Regression: every start left a file of its own in the data folder and none was ever
// removed. A start keeps its program's newest files (nine older ones beside its own) and
// touches nothing else in the folder.
TEST_F(LogWrapperTest, AStartKeepsOnlyTheNewestLogFiles) {
    const fs::path folder = m_root / "data" / "trelixData" / "log";
    fs::create_directories(folder);
    std::vector<std::string> stamps;
    for (int day = 1; day <= 14; ++day) {  // written out of order: the stamp decides
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "202402%02d080000", (day * 5) % 14 + 1);
        stamps.push_back(stamp);
        std::ofstream(SingleFile(stamp)) << "old\n";
    }
    const std::vector<std::string> others = {"other.20240101080000.log", "notes.txt",
                                             ProgramName() + ".2024.log"};
    for (const std::string& name : others) {
        std::ofstream(folder / name) << "keep\n";
    }
    Log(QV_LOG_INFO, "new start");

    std::set<std::string> expected(others.begin(), others.end());
    std::sort(stamps.begin(), stamps.end());
    for (size_t i = stamps.size() - 9; i < stamps.size(); ++i) {
        expected.insert(SingleFile(stamps[i].c_str()).filename().string());
    }
    expected.insert(SingleFile("20240305123456").filename().string());
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(folder)) {
        present.insert(entry.path().filename().string());
    }
    EXPECT_EQ(present, expected);
}

// A user without a home (HOME a missing folder, no XDG_DATA_HOME) once got no log at all: the
// log goes to the user's private folder in the temporary area, beside the client's own data.
TEST_F(LogWrapperTest, AUserWithoutAHomeLogsInThePrivateFolder) {
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("XDG_DATA_HOME", std::nullopt));
    ASSERT_TRUE(env.Set("HOME", (m_root / "missing").string()));
    ASSERT_TRUE(env.Set("TMPDIR", m_root.string()));
    Log(QV_LOG_INFO, "homeless");
    const fs::path file = m_root / ("oxla-" + std::to_string(geteuid())) / "data" / "trelixData" /
                          "log" / (ProgramName() + ".20240305123456.log");
    EXPECT_EQ(ReadFile(file), PidLine() + Line("INFO", "homeless") + kMarker);
    EXPECT_FALSE(fs::exists(m_root / "missing"));
    CLogWrapper::Destroy();  // before the environment is restored
}

// Two runs of one program that start in the same second name the same file: the one that
// starts second once emptied the first's, which went on writing into a file that was no longer
// its own. A file a live run writes is left whole; the later run writes one beside it.
TEST_F(LogWrapperTest, AFileALiveRunWritesIsLeftWholeAndTheNextRunWritesBesideIt) {
    int started[2];
    int release[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(started[0]);
        close(release[1]);
        Log(QV_LOG_INFO, "the first run");
        char byte = 0;
        const bool told = write(started[1], "x", 1) == 1;
        [[maybe_unused]] const ssize_t ended = read(release[0], &byte, 1);  // until the test ends it
        _exit(told ? 0 : 1);
    }
    close(started[1]);
    close(release[0]);
    char byte = 0;
    const bool running = read(started[0], &byte, 1) == 1;
    close(started[0]);
    const std::string firstRun = PidLine(child) + Line("INFO", "the first run", child) + kMarker;
    if (running) {
        Log(QV_LOG_INFO, "the second run");
        EXPECT_EQ(ReadFile(SingleFile("20240305123456")), firstRun);
        const fs::path beside =
            SingleFile("20240305123456").parent_path() / (ProgramName() + "-2.20240305123456.log");
        EXPECT_EQ(ReadFile(beside), PidLine() + Line("INFO", "the second run") + kMarker);
    }
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(running);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LogWrapperTest, BufferedLinesReachFileOnlyWithTheirBatch) {
    WriteConfig("Log_Buffer_Line=3\n");
    const fs::path file = SingleFile("20240305123456");

    // The first batch is the process id line and two lines.
    Log(QV_LOG_INFO, "one\nspans two lines");
    EXPECT_EQ(ReadFile(file), "");
    Log(QV_LOG_INFO, "two");
    std::string expected = PidLine() + Line("INFO", "one\nspans two lines") + Line("INFO", "two");
    EXPECT_EQ(ReadFile(file), expected + kMarker);

    // Line feeds inside the texts must not shift where the next batch starts.
    Log(QV_LOG_WARN, "three\n\n");
    Log(QV_LOG_WARN, "four\nx");
    EXPECT_EQ(ReadFile(file), expected + kMarker);
    Log(QV_LOG_WARN, "five");
    expected += Line("WARN", "three\n\n") + Line("WARN", "four\nx") + Line("WARN", "five");
    EXPECT_EQ(ReadFile(file), expected + kMarker);
}

TEST_F(LogWrapperTest, CarriageReturnBeforeLineFeedIsDropped) {
    const fs::path file = SingleFile("20240305123456");
    Log(QV_LOG_INFO, "a\r\nb");
    Log(QV_LOG_INFO, "c\rd\r");
    EXPECT_EQ(ReadFile(file), PidLine() + Line("INFO", "a\nb") + Line("INFO", "c\rd\r") + kMarker);
}

TEST_F(LogWrapperTest, FullFileEndsWithFileEndLineAndNextNumberedFileTakesOver) {
    CLogWrapper::SetSingleFileModeForTesting(0);
    WriteConfig("Log_File_Size=1\n");  // 1024 bytes
    const fs::path first = NumberedFile("20240305", 0);
    const std::string text(100, 'x');

    std::string expected = PidLine();
    while (expected.size() < 1024) {
        Log(QV_LOG_INFO, text.c_str());
        expected += Line("INFO", text);
    }
    EXPECT_EQ(ReadFile(first), expected + kFileEnd);

    Log(QV_LOG_INFO, "next");
    EXPECT_EQ(ReadFile(NumberedFile("20240305", 1)), PidLine() + Line("INFO", "next") + kMarker);
    EXPECT_EQ(ReadFile(first), expected + kFileEnd);
}

TEST_F(LogWrapperTest, DayChangeOpensFileOfNewDay) {
    m_now = {2024, 3, 5, 23, 59, 59, 999};
    Log(QV_LOG_INFO, "late");
    const std::string late = Line("INFO", "late");

    m_now = {2024, 3, 6, 0, 0, 1, 0};
    // The line is written before the date is looked at: it ends the old file.
    Log(QV_LOG_INFO, "midnight");
    const std::string midnight = Line("INFO", "midnight");
    Log(QV_LOG_INFO, "morning");

    EXPECT_EQ(ReadFile(SingleFile("20240305235959")), PidLine() + late + midnight + kMarker);
    EXPECT_EQ(ReadFile(SingleFile("20240306000001")),
              PidLine() + Line("INFO", "morning") + kMarker);
}

TEST_F(LogWrapperTest, DayChangeRestartsNumberedFilesAtZero) {
    CLogWrapper::SetSingleFileModeForTesting(0);
    Log(QV_LOG_INFO, "first day");
    const std::string firstDay = Line("INFO", "first day");
    m_now.day = 6;
    Log(QV_LOG_INFO, "still first file");
    const std::string still = Line("INFO", "still first file");
    Log(QV_LOG_INFO, "second day");

    EXPECT_EQ(ReadFile(NumberedFile("20240305", 0)), PidLine() + firstDay + still + kMarker);
    EXPECT_EQ(ReadFile(NumberedFile("20240306", 0)),
              PidLine() + Line("INFO", "second day") + kMarker);
}

struct RangeCase {
    const char* name;
    const char* config;
    uint32_t level;
    uint32_t module;
    bool written;
};

const RangeCase kRangeCases[] = {
    {"DefaultLevel8Written", "", 8, 0, true},
    {"DefaultLevel9Ignored", "", 9, 0, false},
    {"DefaultModule16Written", "", 0, 16, true},
    {"DefaultModule17Ignored", "", 0, 17, false},
    {"LevelMax2MeansLevel4", "Log_Level_Max=2\n", 4, 0, true},
    {"LevelMax2IgnoresLevel5", "Log_Level_Max=2\n", 5, 0, false},
    {"LevelMax12", "Log_Level_Max=12\n", 12, 0, true},
    {"ModuleMax3IgnoresModule4", "Log_Module_Max=3\n", 0, 4, false},
    // 4 GiB in kilobytes: the byte count needs 64 bits (in 32 it wraps to 0 and the first
    // flush would end the file).
    {"FileSizeOf4GiBIsNotWrapped", "Log_File_Size=4194304\n", 2, 0, true},
    // The level tables stop at 1023 whatever the file says (not 2^31 names read and kept).
    {"LevelMaxHugeIsCappedAt1023", "Log_Level_Max=2147483647\n", 1023, 0, true},
    {"BufferLine101FlushesEachLine", "Log_Buffer_Line=101\n", 2, 0, true},
    {"BufferLineMinus5FlushesEachLine", "Log_Buffer_Line=-5\n", 2, 0, true},
};

void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

class LogWrapperRangeTest : public LogWrapperTest,
                            public ::testing::WithParamInterface<RangeCase> {};

TEST_P(LogWrapperRangeTest, WritesOnlyInsideConfiguredRange) {
    const RangeCase& c = GetParam();
    WriteConfig(c.config);
    Log(c.level, "probe", c.module);

    const std::string file = ReadFile(SingleFile("20240305123456"));
    EXPECT_EQ(m_seen.size(), c.written ? 1u : 0u);
    if (c.written) {
        EXPECT_NE(file.find("probe\n" + kMarker), std::string::npos) << file;
    } else {
        EXPECT_EQ(file, "");  // not even the process id line reached the file
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogWrapperRangeTest, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogWrapperTest, LevelAndModuleEntriesNameLevels) {
    WriteConfig(
        "Log_Level_0=FATAL,TRUE\n"
        "Log_Level_1=WARNING true\n"
        "Log_Level_3=STATE:FALSE\n"  // names nothing and, with Log_Level_All, disables nothing
        "Log_Level_5=abc\n"
        "Log_Level_6=TRACE;TRUE\n"
        "Log_Level_7=xTRUE\n"
        "Log_Module_2=NET,TRUE\n");
    for (uint32_t level : {0u, 1u, 2u, 3u, 5u, 6u, 7u}) {
        Log(level, "x");
    }
    Log(QV_LOG_INFO, "m", 2);
    Log(QV_LOG_INFO, "n", 3);

    // A named level 0 keeps the other levels from taking the built-in names.
    EXPECT_EQ(ReadFile(SingleFile("20240305123456")),
              PidLine() + Line("FATAL", "x") + Line("WARNING", "x") + Line("", "x") +
                  Line("", "x") + Line("", "x") + Line("TRACE", "x") + Line("", "x") +
                  Line("", "[NET] m") + Line("", "[] n") + kMarker);
}

TEST_F(LogWrapperTest, BuiltInLevelNamesWhenLevelZeroUnnamed) {
    WriteConfig("Log_Level_3=STATE:FALSE\nLog_Level_2=NOTE,TRUE\n");
    Log(QV_LOG_STATE, "s");
    Log(QV_LOG_INFO, "i");
    EXPECT_EQ(ReadFile(SingleFile("20240305123456")),
              PidLine() + Line("STATE", "s") + Line("INFO", "i") + kMarker);
}

TEST_F(LogWrapperTest, ObserverSeesLinesInRange) {
    Log(QV_LOG_WARN, "seen", 4);
    Log(9, "out of range");
    ASSERT_EQ(m_seen.size(), 1u);
    EXPECT_EQ(m_seen[0].level, QV_LOG_WARN);
    EXPECT_EQ(m_seen[0].module, 4u);
    EXPECT_EQ(m_seen[0].text, "seen");
}

// QV_LOG builds only the lines the settings let through: the pieces of a line above the highest
// level are not even evaluated, at the default highest level (8) and at a raised one.
TEST_F(LogWrapperTest, LinesAboveTheHighestLevelAreNotBuilt) {
    int built = 0;
    const auto piece = [&built] { return ++built; };
    QV_LOG(9, "above " << piece());
    QV_LOG(8, "inside " << piece());
    EXPECT_EQ(built, 1);
    ASSERT_EQ(m_seen.size(), 1u);
    EXPECT_EQ(m_seen[0].text, "inside 1");

    CLogWrapper::Destroy();
    WriteConfig("Log_Level_Max=12\n");
    QV_LOG(12, "raised " << piece());
    QV_LOG(13, "above " << piece());
    EXPECT_EQ(built, 2);
    ASSERT_EQ(m_seen.size(), 2u);
    EXPECT_EQ(m_seen[1].text, "raised 2");
}

// Plain storage: the exit routine runs after the test program's own statics are gone.
TEST_F(LogWrapperTest, LinesFromManyThreadsStayWhole) {
    CLogWrapper::SetObserverForTesting(nullptr, nullptr);
    WriteConfig("Log_Buffer_Line=7\n");
    CLogWrapper::Instance();  // the first Instance comes before the threads log
    constexpr int kThreads = 4;
    constexpr int kLines = 60;  // with the process id line: 241 lines, a multiple of 7 (+ 3)
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string text =
                    "thread " + std::to_string(t) + " line " + std::to_string(i);
                Log(QV_LOG_INFO, text.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    const std::string file = ReadFile(SingleFile("20240305123456"));
    ASSERT_GE(file.size(), kMarker.size());
    EXPECT_EQ(file.find(kMarker), file.size() - kMarker.size());  // one marker, at the end
    std::istringstream lines(file.substr(0, file.size() - kMarker.size()));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line + "\n", PidLine());
    int next[kThreads] = {};
    int count = 0;
    while (std::getline(lines, line)) {
        int thread = -1;
        int index = -1;
        const size_t text = line.find(" INFO: thread ");
        ASSERT_NE(text, std::string::npos) << line;
        ASSERT_EQ(std::sscanf(line.c_str() + text, " INFO: thread %d line %d", &thread, &index), 2);
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        EXPECT_EQ(index, next[thread]++) << line;
        ++count;
    }
    // The last 3 lines wait in the buffer for the next batch.
    EXPECT_EQ(count, kThreads * kLines - 3);
}

TEST_F(LogWrapperTest, EachLineCarriesTheIdOfTheThreadThatWroteItAlsoAfterAFork) {
    const fs::path file = SingleFile("20240305123456");
    Log(QV_LOG_INFO, "parent");
    int other = 0;
    std::thread([&other] {
        other = static_cast<int>(gettid());
        Log(QV_LOG_INFO, "other thread");
    }).join();
    Log(QV_LOG_INFO, "parent again");
    std::string expected = PidLine() + Line("INFO", "parent") +
                           Line("INFO", "other thread", other) + Line("INFO", "parent again");
    ASSERT_EQ(ReadFile(file), expected + kMarker);

    // The forking thread had its id at hand: the child's lines must still carry the child's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Log(QV_LOG_INFO, "child");
        _exit(0);  // no exit routines: the line went to the file at once
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(ReadFile(file), expected + Line("INFO", "child", child) + kMarker);
}

int g_sleepPipe = -1;
char g_childLogFile[PATH_MAX];

// Runs at the child's exit: reports the pause asked for and how much of the
// log had reached the file by then.
void ReportSleep(uint32_t milliseconds) {
    struct stat info {};
    const long long size = stat(g_childLogFile, &info) == 0 ? info.st_size : -1;
    char report[64];
    const int length = std::snprintf(report, sizeof report, "%u %lld", milliseconds, size);
    [[maybe_unused]] ssize_t written = write(g_sleepPipe, report, static_cast<size_t>(length));
}

TEST_F(LogWrapperTest, ProcessExitFlushesBufferedLines) {
    WriteConfig("Log_Buffer_Line=10\n");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    g_sleepPipe = fds[1];
    std::snprintf(g_childLogFile, sizeof g_childLogFile, "%s",
                  SingleFile("20240305123456").c_str());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        CLogWrapper::SetExitSleepForTesting(&ReportSleep);
        Log(QV_LOG_INFO, "a");
        Log(QV_LOG_WARN, "b");
        Log(QV_LOG_ERROR, "c");
        std::exit(0);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char report[64] = {};
    EXPECT_GT(read(fds[0], report, sizeof report - 1), 0);
    close(fds[0]);

    EXPECT_STREQ(report, "200 0");  // the pause comes before the files are written
    EXPECT_EQ(ReadFile(g_childLogFile), PidLine(child) + Line("INFO", "a", child) +
                                            Line("WARN", "b", child) + Line("ERROR", "c", child) +
                                            kMarker);
}

// The log makes its data folder when it is missing: once a test's folders are gone, a log
// object built later (by any test) writes to the folders in use before, never into the test's.
TEST(LogWrapperFolderTest, ALaterLogNeverMakesAFinishedTestsFolderAgain) {
    qvbase_test::SkipExitSleep();
    CLogWrapper::Destroy();
    const char* before = std::getenv("XDG_DATA_HOME");
    const std::string dataHome = before != nullptr ? before : "";
    std::string finished;
    {
        oxla_testing::TempDir temp{"logwrapper_scope"};
        qvbase_test::ScopedFolders folders;
        ASSERT_TRUE(folders.Use(temp.Path()));
        CLogWrapper::Instance()->WriteLog(QV_LOG_INFO, 0, "inside the test");
        EXPECT_TRUE(fs::is_directory(temp.Path("trelixData/log")));
        finished = temp.Path();
    }
    const char* after = std::getenv("XDG_DATA_HOME");
    EXPECT_EQ(after != nullptr ? after : "", dataHome);
    CLogWrapper::Instance()->WriteLog(QV_LOG_INFO, 0, "after the test");
    EXPECT_FALSE(fs::exists(finished));
    CLogWrapper::Destroy();
}

}  // namespace
