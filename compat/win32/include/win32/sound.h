// Sounds: sndPlaySoundW and PlaySoundW over WAVE data (memory, the program's WAVE resources or a
// file). There is no audio device: a played sound goes to a recording sink that keeps what was
// played and its duration from the WAVE header; synchronous calls return at once. Any thread.
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

inline constexpr UINT SND_SYNC = 0x0000;
inline constexpr UINT SND_ASYNC = 0x0001;
inline constexpr UINT SND_NODEFAULT = 0x0002;
inline constexpr UINT SND_MEMORY = 0x0004;
inline constexpr UINT SND_LOOP = 0x0008;
inline constexpr UINT SND_NOSTOP = 0x0010;
inline constexpr UINT SND_FILENAME = 0x00020000;
inline constexpr UINT SND_RESOURCE = 0x00040004;

// With SND_MEMORY, name points at the WAVE file's bytes; otherwise it is a file path. FALSE
// when the data is no RIFF WAVE file or the file cannot be read.
BOOL sndPlaySoundW(LPCWSTR name, UINT flags);
// SND_RESOURCE: name is a WAVE resource of the module (MAKEINTRESOURCEW id or name);
// SND_MEMORY and SND_FILENAME as above. A null name stops sounds (TRUE).
BOOL PlaySoundW(LPCWSTR name, HMODULE module, UINT flags);

namespace win32 {

struct PlayedSound {
    std::wstring source;  // "resource:117", "memory", or the file path
    UINT flags = 0;
    size_t bytes = 0;
    DWORD durationMs = 0;  // from the format and data chunks
};

std::vector<PlayedSound> PlayedSoundsForTesting();
void ClearPlayedSoundsForTesting();

// The duration of a RIFF WAVE file in milliseconds; false when the bytes are not one.
bool WaveDuration(const void* data, size_t size, DWORD* durationMs);

}  // namespace win32
