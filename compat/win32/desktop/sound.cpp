// The recording sound sink: WAVE data is checked and its duration computed from its header;
// nothing is played.
#include "win32/sound.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "win32/resource.h"
#include "win32/utf16.h"

namespace {

std::mutex g_mutex;
// Every accepted sound is appended here, and nothing reaches an audio device.
std::vector<win32::PlayedSound> g_played;  // guarded by g_mutex

uint32_t Le32(const unsigned char* p) {
    // The last byte is cast before its shift, so a top byte of 128 or more does not overflow int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Only data that yields a duration is recorded. Anything else returns FALSE and leaves the list
// unchanged.
BOOL Record(std::wstring source, UINT flags, const void* data, size_t size) {
    DWORD duration = 0;
    if (!win32::WaveDuration(data, size, &duration))
        return FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_played.push_back(win32::PlayedSound{std::move(source), flags, size, duration});
    return TRUE;
}

BOOL PlayFile(LPCWSTR path, UINT flags) {
    // A file that cannot be opened returns FALSE; otherwise the whole file is read into memory.
    std::ifstream in(win32::Utf16ToUtf8Lenient(path), std::ios::binary);
    if (!in)
        return FALSE;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    return Record(path, flags, bytes.data(), bytes.size());
}

}  // namespace

BOOL sndPlaySoundW(LPCWSTR name, UINT flags) {
    // A null name succeeds without recording anything.
    if (name == nullptr)
        return TRUE;
    if (flags & SND_MEMORY) {
        // The size is the RIFF chunk's own length plus its 8-byte header.
        const auto* bytes = reinterpret_cast<const unsigned char*>(name);
        if (std::memcmp(bytes, "RIFF", 4) != 0)
            return FALSE;
        // For example, a header length of 36 gives 44 bytes.
        return Record(L"memory", flags, bytes, static_cast<size_t>(Le32(bytes + 4)) + 8);
    }
    return PlayFile(name, flags);
}

BOOL PlaySoundW(LPCWSTR name, HMODULE module, UINT flags) {
    if (name == nullptr)
        return TRUE;
    // SND_RESOURCE shares a bit with SND_MEMORY, so all of its bits are required. A plain
    // SND_MEMORY call falls through to the branch below.
    if ((flags & SND_RESOURCE) == SND_RESOURCE) {
        HRSRC resource = FindResourceW(module, name, L"WAVE");
        HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
        const void* bytes = LockResource(loaded);
        if (bytes == nullptr)
            return FALSE;
        // Integer names read like "resource:117"; string names are appended as they are.
        const std::wstring source =
            IS_INTRESOURCE(name)
                ? L"resource:" + std::to_wstring(reinterpret_cast<uintptr_t>(name))
                : L"resource:" + std::wstring(name);
        return Record(source, flags, bytes, SizeofResource(module, resource));
    }
    if (flags & SND_MEMORY)
        return sndPlaySoundW(name, flags);
    return PlayFile(name, flags);
}

namespace win32 {

std::vector<PlayedSound> PlayedSoundsForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_played;
}

void ClearPlayedSoundsForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_played.clear();
}

bool WaveDuration(const void* data, size_t size, DWORD* durationMs) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (bytes == nullptr || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 ||
        std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        return false;
    }
    uint32_t byteRate = 0;
    size_t pos = 12;
    // Chunks are walked in order, and "fmt " must come before "data", or the byte rate is still 0
    // and the data is refused.
    while (pos + 8 <= size) {
        const uint32_t chunk = Le32(bytes + pos + 4);
        // A chunk longer than the bytes left refuses the whole buffer.
        if (chunk > size - pos - 8)
            return false;
        if (std::memcmp(bytes + pos, "fmt ", 4) == 0 && chunk >= 16)
            byteRate = Le32(bytes + pos + 8 + 8);
        if (std::memcmp(bytes + pos, "data", 4) == 0) {
            if (byteRate == 0)
                return false;
            if (durationMs != nullptr)
                *durationMs = static_cast<DWORD>(static_cast<uint64_t>(chunk) * 1000 / byteRate);
            return true;
        }
        // Odd-sized chunks are followed by one pad byte, so a 7-byte chunk advances 16.
        pos += 8 + chunk + (chunk & 1);
    }
    return false;
}

}  // namespace win32
