// The player launch: the command line the players get, through the recording launcher and, for
// the replay player, a real program that reports the arguments it received.
#include "player_launch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base_util.h"
#include "client_config.h"
#include "win32/recording_launcher.h"
#include "win32/testing/temp_dir.h"

namespace {

class PlayerLaunchTest : public ::testing::Test {
protected:
    void SetUp() override { SetProgramFolderForTesting(m_dir.WidePath("program")); }

    // A file under the test folder; returns its path.
    std::string MakeFile(const std::string& name, bool executable = false) {
        const std::string path = m_dir.Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "data";
        if (executable) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        return path;
    }

    win32::test::TempDir m_dir{"oxla_player"};
};

TEST(QuoteCommandLineArgumentTest, EveryArgumentSplitsBackToItself) {
    const std::wstring cases[] = {
        L"plain", L"/tmp/a b/lesson 1.gr", L"tab\there", L"quote\"inside",       L"", L"trailing\\",
        L"a b\\", L"back\\\\\"slash",      L"课 程.gr",  L"\\\\server\\share x",
    };
    for (const std::wstring& argument : cases) {
        const std::wstring quoted = QuoteCommandLineArgument(argument);
        EXPECT_EQ(win32::SplitCommandLineArguments(quoted), std::vector<std::wstring>{argument})
            << UTF16ToUTF8(quoted);
    }
    EXPECT_EQ(QuoteCommandLineArgument(L"/tmp/x.gr"), L"/tmp/x.gr");
    EXPECT_EQ(QuoteCommandLineArgument(L"/tmp/a b.gr"), L"\"/tmp/a b.gr\"");
}

TEST_F(PlayerLaunchTest, PlayersGetThePathAsOneArgument) {
    win32::ScopedRecordingLauncher launcher;
    const std::string player = MakeFile("program/ruzurizo/TrelixPlayer.exe", true);
    const std::string ccrPlayer = MakeFile("program/ccrplayer/ccrplayer.exe", true);
    const std::string plain = MakeFile("rec/lesson.gr");
    const std::string blank = MakeFile("rec/my lesson 1.gr");
    const std::string ccr = MakeFile("rec/other lesson.ccr");
    const std::string ccrPlain = MakeFile("rec/other.ccr");

    PlayGrFile(UTF8ToUTF16(plain));
    PlayGrFile(UTF8ToUTF16(blank));
    PlayCcrFile(UTF8ToUTF16(ccr));
    PlayCcrFile(UTF8ToUTF16(ccrPlain));

    const std::vector<win32::LaunchCommand> commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].argv, (std::vector<std::string>{player, plain}));
    EXPECT_EQ(commands[1].argv, (std::vector<std::string>{player, blank}));
    EXPECT_EQ(commands[2].argv, (std::vector<std::string>{ccrPlayer, "file=" + ccr}));
    EXPECT_EQ(commands[3].argv, (std::vector<std::string>{ccrPlayer, "file=" + ccrPlain}));
}

TEST_F(PlayerLaunchTest, NothingStartsWithoutTheRecordingOrThePlayer) {
    win32::ScopedRecordingLauncher launcher;
    const std::string recording = MakeFile("rec/lesson.gr");
    const std::string ccr = MakeFile("rec/lesson.ccr");
    PlayGrFile(UTF8ToUTF16(recording));  // no player yet
    PlayCcrFile(UTF8ToUTF16(ccr));
    MakeFile("program/ruzurizo/TrelixPlayer.exe", true);
    MakeFile("program/ccrplayer/ccrplayer.exe", true);
    PlayGrFile(UTF8ToUTF16(m_dir.Path("rec/missing.gr")));
    PlayCcrFile(UTF8ToUTF16(m_dir.Path("rec/missing.ccr")));
    PlayGrFile(L"");
    EXPECT_TRUE(launcher->Commands().empty());
}

// The fake player reports its arguments as "<byte count> <bytes>" lines after three lines of
// its own (pid, descriptor probe, working folder).
std::vector<std::string> ReportedArguments(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    for (int i = 0; i < 2; ++i) {
        std::getline(in, line);
    }
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        lines.push_back(line.substr(blank + 1));
    }
    if (!lines.empty()) {
        lines.erase(lines.begin());  // the working folder
    }
    return lines;
}

TEST_F(PlayerLaunchTest, TheRealReplayPlayerReceivesAPathWithBlanksAsOneArgument) {
    // The Linux build of the player carries no ".exe": found under its Windows name all the same.
    const std::string player = m_dir.Path("program/ruzurizo/TrelixPlayer");
    std::filesystem::create_directories(m_dir.Path("program/ruzurizo"));
    std::filesystem::copy_file(OXLA_ARGV_WRITER, player);
    const std::string report = m_dir.Path("argv.txt");
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("OXLA_ARGV_OUT", report));
    const std::string recording = MakeFile("下载 folder/my lesson  1.gr");
    // The player gets the standard streams only, also of a descriptor of ours that lacks
    // close-on-exec.
    const std::string descriptors = m_dir.Path("fds.txt");
    ASSERT_TRUE(env.Set("OXLA_FDS_OUT", descriptors));
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open, 3);

    PlayGrFile(UTF8ToUTF16(recording));
    win32::WaitForLaunchedChildrenForTesting();
    ::close(open);

    EXPECT_EQ(ReportedArguments(report), (std::vector<std::string>{player, recording}));
    std::string started;
    std::getline(std::ifstream(descriptors), started);
    EXPECT_EQ(started, "0 1 2");
}

}  // namespace
