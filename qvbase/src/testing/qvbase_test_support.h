// Test-only, internal to qvbase's tests: the settings that keep the code under test inside a
// test's temporary folder (oxla_testing::TempDir) and awake. Owned by one test on its thread;
// header-only, over qvbase's public headers. Not for production code.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "oxla_testing/temp_dir.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"

namespace qvbase_test {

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
