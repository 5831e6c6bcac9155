// Set-up shared by the benchmark server programs: a private home folder for the run's log and
// settings, and SIGINT/SIGTERM blocked before the platform's threads start (main waits for
// them with sigwait and stops cleanly).
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <string>

#include "qvbase/configreader.h"

namespace benchprocess {

// `prefix` names the folder made under $TMPDIR (default /tmp); false when it cannot be made.
// `signals` receives the blocked set for sigwait.
inline bool Prepare(const std::string& prefix, sigset_t* signals) {
    const char* tmp = getenv("TMPDIR");  // the script's own folder, removed with it
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
                         prefix + "_XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        return false;
    }
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    CConfigReader::SetProcRunHomeForTesting(folder.c_str());
    sigemptyset(signals);
    sigaddset(signals, SIGINT);
    sigaddset(signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, signals, nullptr);
    return true;
}

}  // namespace benchprocess
