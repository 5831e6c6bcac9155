// The player's log archive: the enciphered entry, crash archives, a missing or unwritable log, and
// the removal of old archives.
#include "base/logarchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"

namespace {

using namespace player_test;

// A log of several deflate chunks, with line ends in both spellings.
std::string SampleLog() {
    std::string text = "Current Program PID = 4242\n";
    for (int i = 0; i < 5000; ++i) {
        text +=
            "15:04:05.678 t=4242 INFO: CHttpSimpleGet::OnReceive, len=" + std::to_string(i * 37) +
            (i % 7 == 0 ? "\r\n" : "\n");
    }
    return text;
}

class PlayerLogArchiveTest : public PlayerFolderTest {
protected:
    fs::path Log() const { return m_home / "player.qzn"; }
    // Archive names carry the local time on a 12-hour clock: 15:04 is "03_04".
    fs::path Archive(const char* ending) const {
        return m_home / (std::string("player2024_03_05_03_04_05") + ending);
    }
};

TEST_F(PlayerLogArchiveTest, ArchiveHoldsTheLogAsItsOneEncipheredEntry) {
    const std::string log = SampleLog();
    ASSERT_GT(log.size(), 3u * 65536u);
    WriteFile(Log(), log);

    EXPECT_EQ(ArchiveLogFile(Log().string(), false), QV_OK);

    EXPECT_EQ(FileNames(m_home), (std::vector<std::string>{"conf", Archive(".tra").filename()}));
    EXPECT_EQ(UnzipTest(Archive(".tra"), kArchivePassword), 0);
    EXPECT_EQ(UnzipNames(Archive(".tra")), "player.qzn\n");
    EXPECT_EQ(UnzipContent(Archive(".tra"), kArchivePassword), log);
    // Enciphered for real: another password does not open it.
    EXPECT_NE(UnzipTest(Archive(".tra"), "wrong password"), 0);
}

TEST_F(PlayerLogArchiveTest, CrashedLogGetsCrashArchiveAndBackslashPathsWork) {
    WriteFile(Log(), "left over\n");
    std::string windowsPath = Log().string();
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');

    EXPECT_EQ(ArchiveLogFile(windowsPath, true), QV_OK);

    EXPECT_FALSE(fs::exists(Log()));
    EXPECT_EQ(UnzipContent(Archive("crash.tra"), kArchivePassword), "left over\n");
}

TEST_F(PlayerLogArchiveTest, EmptyLogMakesValidArchive) {
    WriteFile(Log(), "");
    EXPECT_EQ(ArchiveLogFile(Log().string(), false), QV_OK);
    EXPECT_EQ(UnzipTest(Archive(".tra"), kArchivePassword), 0);
    EXPECT_EQ(UnzipContent(Archive(".tra"), kArchivePassword), "");
}

TEST_F(PlayerLogArchiveTest, PasswordIsASetting) {
    WriteConfig("[log]\narchivepassword=another one\n");
    WriteFile(Log(), "text\n");

    EXPECT_EQ(ArchiveLogFile(Log().string(), false), QV_OK);

    EXPECT_EQ(UnzipTest(Archive(".tra"), "another one"), 0);
    EXPECT_EQ(UnzipContent(Archive(".tra"), "another one"), "text\n");
    EXPECT_NE(UnzipTest(Archive(".tra"), kArchivePassword), 0);
}

TEST_F(PlayerLogArchiveTest, LogStaysWhenArchiveCannotBeWritten) {
    // A folder where the archive should go: the archive cannot be created.
    fs::create_directory(Archive(".zip"));
    WriteFile(Log(), "keep me\n");

    EXPECT_EQ(ArchiveLogFile(Log().string(), false), QV_ERROR_FAILURE);

    EXPECT_EQ(ReadFileOrEmpty(Log()), "keep me\n");
    EXPECT_FALSE(fs::exists(Archive(".tra")));
}

TEST_F(PlayerLogArchiveTest, MissingLogIsNotFound) {
    EXPECT_EQ(ArchiveLogFile((m_home / "none.qzn").string(), true), QV_ERROR_NOT_FOUND);
    EXPECT_EQ(ArchiveLogFile(m_home.string(), true), QV_ERROR_NOT_FOUND);  // a folder
    EXPECT_EQ(FileNames(m_home), (std::vector<std::string>{"conf"}));
}

TEST_F(PlayerLogArchiveTest, ExtensionIsCutInTheFileNameOnly) {
    fs::create_directory(m_home / "a.b");
    WriteFile(m_home / "a.b" / "log", "x\n");
    EXPECT_EQ(ArchiveLogFile((m_home / "a.b" / "log").string(), false), QV_OK);
    EXPECT_TRUE(fs::exists(m_home / "a.b" / "log2024_03_05_03_04_05.tra"));
}

TEST_F(PlayerLogArchiveTest, ArchivesOlderThanOneDayAreRemoved) {
    ArchiveNow() = 1700000000;
    SetArchiveClockForTesting(&ArchiveClockNow);
    struct Case {
        const char* name;
        int64_t age;  // seconds
        bool kept;
    };
    const Case cases[] = {
        {"day.tra", 86400, true},      {"day_and_a_second.tra", 86401, false},
        {"new.tra", 0, true},          {"week.TRA", 7 * 86400, false},
        {"week.zip", 7 * 86400, true}, {"week.tra.bak", 7 * 86400, true},
        {"future.tra", -3600, true},
    };
    for (const Case& each : cases) {
        WriteFile(m_home / each.name, "archive");
        SetWriteTime(m_home / each.name, ArchiveNow() - each.age);
    }
    // Only plain files are archives.
    fs::create_directory(m_home / "folder.tra");
    SetWriteTime(m_home / "folder.tra", ArchiveNow() - 7 * 86400);
    fs::create_symlink(m_home / "week.zip", m_home / "link.tra");

    EXPECT_EQ(DeleteOldLogArchives(m_home.string()), 2);

    for (const Case& each : cases) {
        EXPECT_EQ(fs::exists(m_home / each.name), each.kept) << each.name;
    }
    EXPECT_TRUE(fs::exists(m_home / "folder.tra"));
    EXPECT_TRUE(fs::is_symlink(m_home / "link.tra"));
    EXPECT_EQ(DeleteOldLogArchives((m_home / "missing").string()), 0);
    SetArchiveClockForTesting(nullptr);
}

TEST_F(PlayerLogArchiveTest, OnlyTheNewestTenArchivesOfADayStay) {
    // A start leaves an archive (two after a crash): a day of starts leaves the newest ten.
    ArchiveNow() = 1700000000;
    SetArchiveClockForTesting(&ArchiveClockNow);
    for (int i = 0; i < 14; ++i) {
        const fs::path archive = m_home / ("TrelixPlayer" + std::to_string(100 + i) + ".tra");
        WriteFile(archive, "archive");
        SetWriteTime(archive, ArchiveNow() - 60 * (14 - i));  // the last one the newest
    }
    WriteFile(m_home / "notes.txt", "not an archive");
    SetWriteTime(m_home / "notes.txt", ArchiveNow() - 3600);

    EXPECT_EQ(DeleteOldLogArchives(m_home.string()), 4);
    for (int i = 0; i < 14; ++i) {
        const fs::path archive = m_home / ("TrelixPlayer" + std::to_string(100 + i) + ".tra");
        EXPECT_EQ(fs::exists(archive), i >= 4) << archive;
    }
    EXPECT_TRUE(fs::exists(m_home / "notes.txt"));
    EXPECT_EQ(DeleteOldLogArchives(m_home.string()), 0);
    SetArchiveClockForTesting(nullptr);
}

}  // namespace
