// Test double for ShellExecuteW's launcher: records every start request instead of starting
// anything, and can be told to fail. Any thread; ScopedRecordingLauncher installs one for a
// test's scope (before the test starts threads) and owns it.
#pragma once

#include <mutex>
#include <vector>

#include "win32/shell.h"

namespace win32 {

class RecordingLauncher final : public Launcher {
public:
    // Records the command and returns the result set by FailWith (0 by default); no process,
    // so *pid is 0.
    int Launch(const LaunchCommand& command, pid_t* pid) override;

    // Every request so far, oldest first.
    std::vector<LaunchCommand> Commands() const;

    // Launch returns err (an errno value) from now on; 0 makes it succeed again.
    void FailWith(int err);

private:
    mutable std::mutex m_mutex;  // guards m_commands and m_result
    std::vector<LaunchCommand> m_commands;
    int m_result = 0;
};

class ScopedRecordingLauncher {
public:
    ScopedRecordingLauncher() : m_previous(SetLauncherForTesting(&m_launcher)) {}
    ~ScopedRecordingLauncher() { SetLauncherForTesting(m_previous); }
    ScopedRecordingLauncher(const ScopedRecordingLauncher&) = delete;
    ScopedRecordingLauncher& operator=(const ScopedRecordingLauncher&) = delete;

    RecordingLauncher& launcher() { return m_launcher; }
    RecordingLauncher* operator->() { return &m_launcher; }

private:
    RecordingLauncher m_launcher;
    Launcher* m_previous;
};

}  // namespace win32
