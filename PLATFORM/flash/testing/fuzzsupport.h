// Set-up shared by the FLV and AMF0 fuzz harnesses: a program folder of their
// own under /tmp (or $TMPDIR) whose configuration turns the log off, so inputs
// run fast and write nothing beside the build. Called once, before any input;
// the folder is removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "oxla_testing/fuzz_harness.h"  // FUZZ_CHECK
#include "qvbase/configreader.h"

namespace flash_fuzz {

inline std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
}

// Empties the folder (it is made again by whoever needs it).
inline void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}

// Makes the folder and points the program folder at it; false when it cannot.
inline bool SetUpQuietFolder() {
    const std::string folder = oxla_testing::MakeFuzzFolder("flash_fuzz");
    if (folder.empty()) {
        return false;
    }
    Folder() = folder;
    std::filesystem::create_directories(Folder() / "conf");
    std::ofstream(Folder() / "conf" / "setup.cfg") << "[log]\nlogenable=false\n";
    CConfigReader::SetProcRunHomeForTesting(Folder().c_str());
    return true;
}

// SetUpQuietFolder for harnesses that cannot run without it (it says why and aborts), with the
// per-user data ($XDG_DATA_HOME) in the folder's "data" too. Returns the folder.
inline std::string SetUpQuietHomeOrAbort() {
    if (!SetUpQuietFolder()) {
        std::perror("mkdtemp");
        abort();
    }
    setenv("XDG_DATA_HOME", (Folder() / "data").c_str(), 1);
    return Folder().string();
}

// A 32-bit probe (a time, a position) from the input's last four bytes, big-endian, so that
// the fuzzer can steer it; fewer bytes make a smaller value.
inline uint32_t TailProbe(const uint8_t* data, size_t size) {
    uint32_t probe = 0;
    for (size_t i = size >= 4 ? size - 4 : 0; i < size; ++i) {
        probe = probe << 8 | data[i];
    }
    return probe;
}

// Writes `size` bytes to `name` in the folder and returns its path.
inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
    const std::filesystem::path path = Folder() / name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        if (size > 0) {
            std::fwrite(data, 1, size, file);
        }
        std::fclose(file);
    }
    return path.string();
}

}  // namespace flash_fuzz
