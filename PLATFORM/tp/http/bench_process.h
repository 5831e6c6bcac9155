// Set-up shared by the benchmark server programs: a private home folder for the run's log and
// settings, and SIGINT/SIGTERM blocked before the platform's threads start (main waits for
// them with sigwait and stops cleanly).
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <string>

#include "oxla_testing/bench_scratch.h"
#include "qvbase/configreader.h"

namespace benchprocess {

// `prefix` names the folder made under $TMPDIR (default /tmp), removed when the process ends;
// false when it cannot be made. `signals` receives the blocked set for sigwait. Called once.
inline bool Prepare(const std::string& prefix, sigset_t* signals) {
    static const oxla_testing::BenchScratch scratch(prefix);
    if (!scratch.Made()) {
        return false;
    }
    setenv("XDG_DATA_HOME", scratch.Path().c_str(), 1);
    CConfigReader::SetProcRunHomeForTesting(scratch.Path().c_str());
    sigemptyset(signals);
    sigaddset(signals, SIGINT);
    sigaddset(signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, signals, nullptr);
    return true;
}

}  // namespace benchprocess
