// The version comparison and reply decisions, the update folder's clean-up and the
// command-line hand-off, over real folders.
#include "client_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "client_config.h"
#include "client_start.h"
#include "oxla_testing/temp_dir.h"
#include "win32/recording_launcher.h"
#include "win32/utf16.h"

namespace {

using oxla_testing::TempDir;

TEST(CompareVersionTest, ComparesNumericPartsAsNumbersAndOthersAsText) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4", 0},
        {"1.2.3.3", "1.2.3.4", -1},
        {"1.2.3.5", "1.2.3.4", 1},
        // Numbers, not texts: a tenth release is newer than a ninth.
        {"1.0.10.0", "1.0.9.0", 1},
        {"1.0.9.0", "1.0.10.0", -1},
        {"3.0.0.010", "3.0.0.10", 0},
        {"1.0.0.99999999999999999999", "1.0.0.100000000000000000000", -1},
        {"2.0.0.0", "10.0.0.0", -1},
        // A part that is not all digits falls back to the byte order.
        {"1.0.0.b", "1.0.0.a", 1},
        {"1.0.0.9", "1.0.0.1a", 1},
        {"1.0.0.", "1.0.0.0", -1},
        // Not four parts, or empty: 3.
        {"1.2.3", "1.2.3.4", 3},
        {"1.2.3.4", "1.2.3.4.5", 3},
        {"", "1.2.3.4", 3},
        {"1.2.3.4", "", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(DecideVersionTest, OnlyANewerServerVersionOffersTheInstaller) {
    TempDir dir("oxla_version");
    const std::string folder = dir.Path("updatebox");
    struct Case {
        bool ok;
        const char* reply;
        const char* local;
        bool latest;
        const char* address;
    };
    const Case cases[] = {
        {true, "1.2.3.4#  http://h/setup.exe \t", "1.2.3.3", false, "http://h/setup.exe"},
        {true, "1.0.10.0#http://h/s.exe", "1.0.9.0", false, "http://h/s.exe"},
        {true, "1.2.3.4#http://h/s.exe", "1.2.3.4", true, ""},
        {true, "1.2.3.3#http://h/s.exe", "1.2.3.4", true, ""},
        {true, "1.2.3#http://h/s.exe", "1.2.3.4", true, ""},    // 3: treated as older
        {true, "1.2.3.4 http://h/s.exe", "1.0.0.0", true, ""},  // no "#"
        {true, "", "1.0.0.0", true, ""},
        {false, "9.0.0.0#http://h/s.exe", "1.0.0.0", true, ""},  // failed request
        {true, "9.0.0.0#http://h/s.exe", "", true, ""},          // the program has no version
    };
    for (const Case& c : cases) {
        const VersionDecision d = DecideVersion(c.ok, 200, c.reply, c.local, folder);
        EXPECT_EQ(d.latest, c.latest) << c.reply << " local " << c.local;
        EXPECT_EQ(d.updateAddress, c.address) << c.reply;
        EXPECT_EQ(d.updateTarget, c.latest ? "" : folder + "/oxlaApp.exe") << c.reply;
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << "an offer creates the update folder";
}

TEST(ClearUpdateBoxTest, DeletesFilesButNotHiddenOnesOrSubfolders) {
    TempDir dir("oxla_updatebox");
    const std::string box = dir.Path("updatebox");
    std::filesystem::create_directories(box + "/sub");
    ASSERT_TRUE(oxla_testing::WriteFile(box + "/oxlaApp.exe", "old installer"));
    ASSERT_TRUE(oxla_testing::WriteFile(box + "/notes", "x"));
    ASSERT_TRUE(oxla_testing::WriteFile(box + "/.keep", "x"));
    ASSERT_TRUE(oxla_testing::WriteFile(box + "/sub/inner", "x"));

    EXPECT_EQ(ClearUpdateBox(win32::Utf8ToUtf16Lenient(box)), 2);
    EXPECT_FALSE(std::filesystem::exists(box + "/oxlaApp.exe"));
    EXPECT_FALSE(std::filesystem::exists(box + "/notes"));
    EXPECT_TRUE(std::filesystem::exists(box + "/.keep"));
    EXPECT_TRUE(std::filesystem::exists(box + "/sub/inner"));
    EXPECT_EQ(ClearUpdateBox(win32::Utf8ToUtf16Lenient(dir.Path("missing"))), 0);
}

// A program folder with both players, as an install has them.
class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path("ruzurizo"));
        std::filesystem::create_directories(dir_.Path("ccrplayer"));
        for (const char* player : {"ruzurizo/TrelixPlayer", "ccrplayer/ccrplayer"}) {
            ASSERT_TRUE(oxla_testing::WriteFile(dir_.Path(player), "#!/bin/sh\n"));
            ::chmod(dir_.Path(player).c_str(), 0755);
        }
        SetProgramFolderForTesting(win32::Utf8ToUtf16Lenient(dir_.Path()));
        for (const char* name : {"a b.gr", "x.GR", "c.ccr", "plain"}) {
            ASSERT_TRUE(oxla_testing::WriteFile(dir_.Path(name), "data"));
        }
    }
    std::wstring Wide(const std::string& name) {
        return win32::Utf8ToUtf16Lenient(dir_.Path(name));
    }

    TempDir dir_{"oxla_handoff"};
    win32::ScopedRecordingLauncher launcher_;
};

TEST_F(HandOffTest, AnExistingPathEndsTheClientAndOnlyGrAndCcrStartAPlayer) {
    EXPECT_TRUE(HandOffCommandLine(L"\"" + Wide("a b.gr") + L"\""));
    EXPECT_TRUE(HandOffCommandLine(Wide("x.GR"))) << "the extension test is case-sensitive";
    EXPECT_TRUE(HandOffCommandLine(Wide("c.ccr")));
    EXPECT_TRUE(HandOffCommandLine(Wide("plain")));
    EXPECT_TRUE(HandOffCommandLine(Wide("ruzurizo"))) << "a folder is handed off too";

    const auto commands = launcher_->Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].program, dir_.Path("ruzurizo/TrelixPlayer"));
    EXPECT_EQ(commands[0].argv,
              (std::vector<std::string>{commands[0].program, dir_.Path("a b.gr")}));
    EXPECT_EQ(commands[1].program, dir_.Path("ccrplayer/ccrplayer"));
    EXPECT_EQ(commands[1].argv.back(), "file=" + dir_.Path("c.ccr"));
}

TEST_F(HandOffTest, OtherCommandLinesStartTheClient) {
    const std::wstring dump = Wide("dump/20200102_030405.dmp");
    for (const std::wstring& line : {std::wstring(), std::wstring(L"\"\""), std::wstring(L"ab"),
                                     L" /AppCrash " + dump + L" ", Wide("missing.gr")}) {
        EXPECT_FALSE(HandOffCommandLine(line)) << win32::Utf16ToUtf8Lenient(line);
    }
    EXPECT_TRUE(launcher_->Commands().empty());
}

}  // namespace
