// Alert sounds: PlayWaveResource hands a WAVE resource's bytes to the player; the desktop player
// runs a sound program found on PATH with them. Stand-in sound programs are shell scripts that
// record what they were given.
#include "sound_player.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/client_log.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "session_manager.h"
#include "win32/resource.h"

namespace {

namespace fs = std::filesystem;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

class RecordingSoundPlayer : public ISoundPlayer {
public:
    void PlayWave(const void* data, size_t size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_played.emplace_back(static_cast<const char*>(data), size);
    }
    std::vector<std::string> Played() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_played;
    }

private:
    std::mutex m_mutex;  // guards m_played
    std::vector<std::string> m_played;
};

// The log records written while it lives.
class LogLines {
public:
    LogLines() {
        oxla_log::SetRecordObserverForTesting([this](const oxla_log::RecordForTesting& record) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(record.message);
        });
    }
    ~LogLines() { oxla_log::SetRecordObserverForTesting({}); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;  // guards m_lines
    std::vector<std::string> m_lines;
};

DWORD PlayOnItsOwnThread(WORD id) {
    DWORD result = 1;
    // As the callers start it: a short thread per alert, the id as the thread parameter.
    std::thread([&result, id] {
        result = PlayWaveResource(reinterpret_cast<LPVOID>(static_cast<uintptr_t>(id)));
    }).join();
    return result;
}

TEST(PlayWaveResourceTest, PlaysTheResourceNamedByTheThreadParameterAndSkipsAMissingOneQuietly) {
    static const char kLost[] = "RIFF\x10\0\0\0WAVEfmt lost";
    static const char kBack[] = "RIFF\x10\0\0\0WAVEfmt back!";
    ASSERT_TRUE(win32::RegisterResource(L"WAVE", kWaveConnectionLost, kLost, sizeof(kLost)));
    ASSERT_TRUE(win32::RegisterResource(L"WAVE", kWaveConnectionBack, kBack, sizeof(kBack)));
    RecordingSoundPlayer player;
    SetSoundPlayer(&player);
    LogLines log;

    EXPECT_EQ(PlayOnItsOwnThread(kWaveConnectionLost), 0u);
    EXPECT_EQ(PlayOnItsOwnThread(kWaveConnectionBack), 0u);
    EXPECT_EQ(PlayOnItsOwnThread(119), 0u);  // not carried

    EXPECT_EQ(player.Played(), (std::vector<std::string>{std::string(kLost, sizeof(kLost)),
                                                          std::string(kBack, sizeof(kBack))}));
    EXPECT_TRUE(log.Lines().empty());
    SetSoundPlayer(nullptr);
}

class CommandSoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.Path("bin"));
        fs::create_directories(m_dir.Path("run"));
        ASSERT_TRUE(m_env.Set("PATH", m_dir.Path("bin")));
        ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", m_dir.Path("run")));
    }

    // A stand-in sound program `folder/name` that records its name, its argument count, the
    // file's mode and the file's bytes beside the test's folder.
    void InstallProgram(const std::string& folder, const std::string& name) {
        const std::string program = m_dir.Path(folder + "/" + name);
        const std::string out = m_dir.Path("played");
        ASSERT_TRUE(WriteFile(program, "#!/bin/sh\n"
                                       "echo " + name + " $# > '" + out + ".who'\n"
                                       "/usr/bin/stat -c %a \"$1\" > '" + out + ".mode'\n"
                                       "echo \"$1\" > '" + out + ".path'\n"
                                       "/bin/cp \"$1\" '" + out + ".bytes'\n"));
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }
    std::string Played(const std::string& what) {
        return ReadFile(m_dir.Path("played." + what)).value_or("(none)");
    }

    TempDir m_dir{"oxla_sound"};
    oxla_testing::ScopedEnvironment m_env;  // PATH and XDG_RUNTIME_DIR
};

TEST_F(CommandSoundPlayerTest, TheProgramPlaysTheBytesFromAPrivateFileThatIsThenRemoved) {
    InstallProgram("bin", "aplay");
    const std::string wave("RIFF\0\0\0\0WAVE\xff\x01 data", 18);
    CommandSoundPlayer player;
    player.PlayWave(wave.data(), wave.size());  // returns when the program has ended

    EXPECT_EQ(Played("who"), "aplay 1\n");
    EXPECT_EQ(Played("bytes"), wave);
    EXPECT_EQ(Played("mode"), "600\n");
    const std::string file = Played("path");
    EXPECT_EQ(file.rfind(m_dir.Path("run") + "/", 0), 0u) << file;
    EXPECT_FALSE(fs::exists(file.substr(0, file.size() - 1)));
}

TEST_F(CommandSoundPlayerTest, PaplayIsPreferredToAplay) {
    InstallProgram("bin", "aplay");
    fs::create_directories(m_dir.Path("later"));
    InstallProgram("later", "paplay");
    ::setenv("PATH", (m_dir.Path("bin") + ":" + m_dir.Path("later")).c_str(), 1);
    EXPECT_EQ(CommandSoundPlayer::FindPlayerProgram(), m_dir.Path("later/paplay"));
    CommandSoundPlayer player;
    player.PlayWave("RIFF", 4);
    EXPECT_EQ(Played("who"), "paplay 1\n");
}

// A program in the current folder is never run, even when PATH names that folder the
// ambiguous ways; without a program nothing plays and the first call logs it once.
TEST_F(CommandSoundPlayerTest, WithoutAProgramOnPathNothingPlaysAndItIsLoggedOnce) {
    InstallProgram("run", "aplay");
    ASSERT_EQ(::chdir(m_dir.Path("run").c_str()), 0);
    ::setenv("PATH", (":.:run:" + m_dir.Path("bin")).c_str(), 1);
    EXPECT_EQ(CommandSoundPlayer::FindPlayerProgram(), "");

    LogLines log;
    CommandSoundPlayer player;
    player.PlayWave("RIFF", 4);
    player.PlayWave("RIFF", 4);
    EXPECT_EQ(Played("who"), "(none)");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("no sound program"), std::string::npos);
    ASSERT_EQ(::chdir("/"), 0);
}

// A sound program that never ends (a hung sound server) is stopped at the player's bound: the
// call returns, the program is gone and the sound's file removed.
TEST_F(CommandSoundPlayerTest, AProgramThatNeverEndsIsStoppedAtTheBound) {
    const std::string program = m_dir.Path("bin/aplay");
    const std::string pidFile = m_dir.Path("played.pid");
    ASSERT_TRUE(WriteFile(program, "#!/bin/sh\n"
                                   "echo $$ > '" + pidFile + ".part'\n"
                                   "/bin/mv '" + pidFile + ".part' '" + pidFile + "'\n"
                                   "exec /bin/sleep 1000\n"));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    LogLines log;
    CommandSoundPlayer player(200);
    player.PlayWave("RIFF", 4);  // returns after about 200 ms

    // Under load the program may be stopped before it wrote its id: then only the rest holds.
    const std::string pid = Played("pid");
    if (pid != "(none)") {
        EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the program still runs";
    }
    EXPECT_TRUE(fs::is_empty(m_dir.Path("run"))) << "the sound's file stayed";
    bool told = false;
    for (const std::string& line : log.Lines()) {
        told = told || line.find("still played after 200 ms") != std::string::npos;
    }
    EXPECT_TRUE(told);
}

}  // namespace
