// Test-only helpers of player_base's tests: a program folder of the test's
// own (the shared temporary folder) with the log's clock held still, the archive
// clock and file times, byte strings, and runs of the system's unzip. One test
// thread; the fixture owns its folder.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logarchive.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"

namespace player_test {

namespace fs = std::filesystem;

// The default archive password, as the tools that open the archives know it.
inline const std::string kArchivePassword = "7514.RMWQ#pelvan.qzx";

// The shared file helpers (oxla_testing/temp_dir.h) under this folder's namespace.
using oxla_testing::ReadFileOrEmpty;
using oxla_testing::WriteFile;

// The test program's file name, as the log names its files after it.
inline std::string ProgramName() {
    char exe[PATH_MAX] = {};
    return readlink("/proc/self/exe", exe, sizeof exe - 1) > 0 ? fs::path(exe).filename().string()
                                                               : "defproc";
}

inline std::string Quoted(const std::string& text) {
    return "'" + text + "'";  // the texts here hold no quote
}

// Runs `shellCommand` as written (redirections included); its exit status, and what it wrote to
// the pipe in `out`. -1 when it could not run or did not exit.
inline int RunPiped(const std::string& shellCommand, std::string* out = nullptr) {
    FILE* pipe = popen(shellCommand.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    const int status = pclose(pipe);
    if (out != nullptr) {
        *out = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command; its exit status, and its standard output in `out`.
inline int Run(const std::string& command, std::string* out = nullptr) {
    return RunPiped(command + " 2>/dev/null", out);
}

// unzip's verdict on the archive under `password`: 0 when every entry tests good.
inline int UnzipTest(const fs::path& archive, const std::string& password) {
    return Run("unzip -P " + Quoted(password) + " -t " + Quoted(archive.string()));
}

// The entry names of the archive, one per line.
inline std::string UnzipNames(const fs::path& archive) {
    std::string names;
    Run("unzip -Z1 " + Quoted(archive.string()), &names);
    return names;
}

// The bytes of the archive's entries as unzip extracts them.
inline std::string UnzipContent(const fs::path& archive, const std::string& password) {
    std::string content;
    Run("unzip -P " + Quoted(password) + " -p " + Quoted(archive.string()), &content);
    return content;
}

// The names of the files in `folder`, sorted.
inline std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes from a list of their values.
inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// The archives' one-day clock held still (seconds since 1970):
// SetArchiveClockForTesting(&ArchiveClockNow) makes it read ArchiveNow().
inline int64_t& ArchiveNow() {
    static int64_t now = 0;
    return now;
}
inline int64_t ArchiveClockNow() {
    return ArchiveNow();
}

// Sets a file's access and write times to `seconds` since 1970.
inline void SetWriteTime(const fs::path& path, int64_t seconds) {
    const utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

inline CLogWrapper::CLocalTime ReadClock(void* context) {
    return *static_cast<CLogWrapper::CLocalTime*>(context);
}

inline void NoSleep(uint32_t) {}

struct SeenLine {
    uint32_t level;
    std::string text;
};

// Guards every observed line list: the log is written from any thread.
inline std::mutex& SeenMutex() {
    static std::mutex mutex;
    return mutex;
}

inline void Observe(void* context, uint32_t level, uint32_t, const char* text) {
    std::lock_guard<std::mutex> lock(SeenMutex());
    static_cast<std::vector<SeenLine>*>(context)->push_back({level, text});
}

// The program folder (with its "conf" folder) is a fresh temporary folder;
// the log's clock stands at 2024-03-05 15:04:05.678 until a test moves it.
class PlayerFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log object and the archive setting are the process's, made from the settings of
        // whichever test came first: this test's folder and settings make them afresh.
        CLogWrapper::Destroy();
        ForgetLogArchiveSettingsForTesting();
        m_folder = std::make_unique<oxla_testing::TempDir>("player");
        m_home = m_folder->Path();
        fs::create_directories(m_home / "conf");
        ASSERT_TRUE(m_env.Set("XDG_DATA_HOME", (m_home / "data").string()));
        CConfigReader::SetProcRunHomeForTesting(m_home.c_str());
        CLogWrapper::SetLocalTimeSourceForTesting(&ReadClock, &m_now);
        CLogWrapper::SetExitSleepForTesting(&NoSleep);
        CLogWrapper::SetObserverForTesting(&Observe, &m_seen);
    }

    void TearDown() override {
        // The log lives on to the process's exit: leave it nothing of this test's.
        CLogWrapper::SetObserverForTesting(nullptr, nullptr);
        CLogWrapper::SetLocalTimeSourceForTesting(nullptr, nullptr);
        ForgetLogArchiveSettingsForTesting();  // a password this test configured
        m_env.Restore();
        m_folder.reset();
    }

    void WriteConfig(const std::string& text) { WriteFile(m_home / "conf" / "setup.cfg", text); }

    // The lines the log was handed at `level` that contain `part`.
    size_t Seen(uint32_t level, const std::string& part) const {
        std::lock_guard<std::mutex> lock(SeenMutex());
        size_t count = 0;
        for (const SeenLine& line : m_seen) {
            count += line.level == level && line.text.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<oxla_testing::TempDir> m_folder;
    fs::path m_home;  // m_folder's path
    oxla_testing::ScopedEnvironment m_env;  // XDG_DATA_HOME
    CLogWrapper::CLocalTime m_now{2024, 3, 5, 15, 4, 5, 678};
    std::vector<SeenLine> m_seen;
};

}  // namespace player_test
