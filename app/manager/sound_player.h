// Alert sounds: the player that plays a WAVE resource's bytes for PlayWaveResource
// (session_manager.h). Players are called on the short alert threads, one sound per call, and
// return when the sound has finished. The process's player is borrowed: it outlives its use.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Plays the WAVE file's bytes and returns once the sound has ended (or could not be played;
    // nothing is reported to the caller). Any thread.
    virtual void PlayWave(const void* data, size_t size) = 0;
};

// Plays through a sound program of the desktop: the first of "paplay" and "aplay" found in an
// absolute folder of PATH (never the current folder). The bytes go to an owner-only temporary
// file that the program plays and that is removed afterwards. Without such a program nothing is
// played and the first call logs it once. A program still running `boundMs` after its start
// (an alert lasts a second or two; a sound server that hangs would keep it forever) is killed and
// the call returns. Any thread.
class CommandSoundPlayer : public ISoundPlayer {
public:
    static constexpr int kDefaultBoundMs = 30000;

    explicit CommandSoundPlayer(int boundMs = kDefaultBoundMs) : m_boundMs(boundMs) {}
    void PlayWave(const void* data, size_t size) override;

    // The program that would play (absolute path), empty when none is installed.
    static std::string FindPlayerProgram();

private:
    const int m_boundMs;
    std::once_flag m_missingLogged;
};

// The process's player: the one set last, else a CommandSoundPlayer. Any thread.
ISoundPlayer& GetSoundPlayer();
// Tests: `player` (borrowed; null restores the default). Not while a sound plays. The client
// keeps the default.
void SetSoundPlayer(ISoundPlayer* player);
