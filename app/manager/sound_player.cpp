// Alert sounds through a sound program of the desktop.

#include "sound_player.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "app/client_log.h"
#include "pathsearch/program_path.h"
#include "win32/clean_spawn.h"
#include "win32/shell.h"
#include "win32/write_all.h"

extern char** environ;

namespace {

constexpr const char* kPlayerPrograms[] = {"paplay", "aplay"};

std::atomic<ISoundPlayer*> g_player{nullptr};

// The folder for the temporary sound file: the user's runtime folder when there is one.
std::string TemporaryFolder() {
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return runtime;
    }
    const char* tmp = ::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

// Runs `program file` with its output discarded and waits for it to end, at most boundMs.
void RunAndWait(const std::string& program, const std::string& file, int boundMs) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Only the standard streams: a library's descriptor without close-on-exec stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()),
                          nullptr};
    pid_t child = 0;
    const win32::CleanSpawnAttributes attributes;
    const int rc = attributes.Get() == nullptr
                       ? ENOMEM
                       : ::posix_spawn(&child, program.c_str(), &actions, attributes.Get(), argv,
                                       environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        LOG_ERROR << "cannot start [" << program << "], error " << rc;
        return;
    }
    if (win32::EndChildWithin(child, boundMs) == win32::kStillRunning) {
        LOG_WARNING << "[" << program << "] still played after " << boundMs << " ms: stopped";
    }
}

}  // namespace

std::string CommandSoundPlayer::FindPlayerProgram() {
    for (const char* name : kPlayerPrograms) {
        std::string full = pathsearch::FindProgramInPath(name);
        if (!full.empty()) {
            return full;
        }
    }
    return {};
}

void CommandSoundPlayer::PlayWave(const void* data, size_t size) {
    const std::string program = FindPlayerProgram();
    if (program.empty()) {
        std::call_once(m_missingLogged, [] {
            LOG_INFO << "no sound program (paplay, aplay) on PATH: alert sounds are silent";
        });
        return;
    }
    std::string file = TemporaryFolder() + "/oxla_alert_XXXXXX.wav";
    const int fd = ::mkostemps(file.data(), 4, O_CLOEXEC);  // 0600
    if (fd < 0) {
        LOG_ERROR << "cannot create [" << file << "], errno " << errno;
        return;
    }
    const bool written = win32::WriteAll(fd, data, size) == 0;
    ::close(fd);
    if (written) {
        RunAndWait(program, file, m_boundMs);
    } else {
        LOG_ERROR << "cannot write [" << file << "], errno " << errno;
    }
    ::unlink(file.c_str());
}

ISoundPlayer& GetSoundPlayer() {
    static CommandSoundPlayer commandPlayer;
    ISoundPlayer* player = g_player.load();
    return player != nullptr ? *player : commandPlayer;
}

void SetSoundPlayer(ISoundPlayer* player) {
    g_player.store(player);
}
