// Test-only, internal to qvbase's tests: a temporary folder of the test's own and the settings
// that keep the code under test inside it and awake. Owned by one test on its thread;
// header-only, over qvbase's public headers. Not for production code.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"

namespace qvbase_test {

// A folder made by mkdtemp under $TMPDIR (when set and not empty), else under /tmp, and
// removed with everything in it when the object goes.
class TempDir {
public:
    // `prefix` names the folder, so that one left by a crashed test tells whose it was.
    explicit TempDir(const std::string& prefix) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                              prefix + "_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The program folder (conf/setup.cfg, numbered log files) and the application-data folder
// (XDG_DATA_HOME: the single-file log) of the code under test, so that nothing lands beside
// the build or in the home folder. False when the environment cannot be changed.
inline bool UseFolders(const std::string& programFolder, const std::string& dataFolder) {
    CConfigReader::SetProcRunHomeForTesting(programFolder.c_str());
    return ::setenv("XDG_DATA_HOME", dataFolder.c_str(), 1) == 0;
}
inline bool UseFolder(const std::string& folder) {
    return UseFolders(folder, folder);
}

// Tests never sleep: the log's pause before it flushes at process exit does nothing.
inline void SkipExitSleep() {
    CLogWrapper::SetExitSleepForTesting([](uint32_t) {});
}

// One line the log writer wrote, as its test observer saw it.
struct LogLine {
    uint32_t level;
    std::string text;
};

// An observer for CLogWrapper::SetObserverForTesting whose context is a
// std::vector<LogLine> that outlives the observation.
inline void CollectLogLine(void* context, uint32_t level, uint32_t, const char* text) {
    static_cast<std::vector<LogLine>*>(context)->push_back({level, text});
}

}  // namespace qvbase_test
