#include "win32/recording_launcher.h"

namespace win32 {

int RecordingLauncher::Launch(const LaunchCommand& command, pid_t* pid) {
    if (pid != nullptr) {
        *pid = 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.push_back(command);
    return m_result;
}

std::vector<LaunchCommand> RecordingLauncher::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void RecordingLauncher::FailWith(int err) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = err;
}

}  // namespace win32
