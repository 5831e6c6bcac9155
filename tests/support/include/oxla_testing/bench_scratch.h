// The scratch folder of a benchmark program: made under TempRoot() ($TMPDIR when it names an
// absolute folder, else /tmp) by mkdtemp, so only this user can open it and nobody can guess its
// name, and removed with everything in it however the program ends. The destructor removes it on
// a normal end; for an end without one (a failed step's early exit, SIGINT, SIGTERM, even
// SIGKILL) a keeper process started with it waits for the program's end (the end of a pipe only
// the program holds) and removes it. Header-only and without GoogleTest (benchmarks build
// without the tests).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "oxla_testing/temp_dir.h"

namespace oxla_testing {

class BenchScratch {
public:
    // `prefix` starts the folder's name; Made() is false when it could not be made.
    explicit BenchScratch(const std::string& prefix) {
        std::string pattern = TempRoot() + "/" + prefix + "_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        m_path = pattern;
        StartKeeper();
    }
    BenchScratch(const BenchScratch&) = delete;
    BenchScratch& operator=(const BenchScratch&) = delete;
    ~BenchScratch() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
        if (m_keeperPipe >= 0) {
            close(m_keeperPipe);  // the keeper finds the folder gone and ends
        }
    }

    bool Made() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    // The keeper is a shell reading the pipe until every writer is gone (the program alone: its
    // end closes on exec), then removing the folder. It runs in a process group of its own and
    // ignores SIGINT, SIGTERM and SIGHUP, so that what ends the program's group (a Ctrl-C,
    // `timeout`) does not end it too.
    void StartKeeper() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;  // the destructor still removes the folder on a normal end
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP);
        const char* script = "trap '' INT TERM HUP; cat >/dev/null; exec rm -rf -- \"$1\"";
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(script), const_cast<char*>("bench-scratch-keeper"),
                        m_path.data(), nullptr};
        pid_t keeper = 0;
        const bool started =
            posix_spawn(&keeper, "/bin/sh", &actions, &attributes, argv, environ) == 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[0]);
        if (started) {
            m_keeperPipe = ends[1];
        } else {
            close(ends[1]);
        }
    }

    std::string m_path;
    int m_keeperPipe = -1;
};

}  // namespace oxla_testing
