// Test-only, internal to qvbase's tests: the settings that keep the code under test inside a
// test's temporary folder (oxla_testing::TempDir) and awake. Owned by one test on its thread;
// header-only, over qvbase's public headers. Not for production code.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"

namespace qvbase_test {

// The program folder (conf/setup.cfg, numbered log files) and the application-data folder
// (XDG_DATA_HOME: the single-file log) of the code under test for the time of one test, so that
// nothing lands beside the build or in the home folder. A member of the fixture declared after
// the test's TempDir: it goes first. The log object built meanwhile writes into these folders,
// so it goes with the scope, and both settings are as they were before: a later log object (one
// that makes its data folder when it is missing) never makes the test's folder again.
class ScopedFolders {
public:
    ScopedFolders() = default;
    ~ScopedFolders() {
        if (!m_used) {
            return;
        }
        CLogWrapper::Destroy();
        m_env.Restore();
        CConfigReader::SetProcRunHomeForTesting(nullptr);  // found again from the program's path
    }
    ScopedFolders(const ScopedFolders&) = delete;
    ScopedFolders& operator=(const ScopedFolders&) = delete;

    // False when the environment cannot be changed.
    bool Use(const std::string& programFolder, const std::string& dataFolder) {
        m_used = true;
        CConfigReader::SetProcRunHomeForTesting(programFolder.c_str());
        return m_env.Set("XDG_DATA_HOME", dataFolder);
    }
    bool Use(const std::string& folder) { return Use(folder, folder); }

private:
    bool m_used = false;
    oxla_testing::ScopedEnvironment m_env;  // XDG_DATA_HOME as it was before the first Use
};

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
