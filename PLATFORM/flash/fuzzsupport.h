// Set-up shared by the FLV and AMF0 fuzz harnesses: a program folder of their
// own under /tmp (or $TMPDIR) whose configuration turns the log off, so inputs
// run fast and write nothing beside the build. Called once, before any input;
// the folder is removed at exit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvbase/configreader.h"

// An invariant of the code under test: a broken one ends the run where the fuzzer sees it.
#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d broken: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                    \
        }                                                                               \
    } while (0)

namespace flash_fuzz {

inline std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
}

inline void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}

// Makes the folder and points the program folder at it; false when it cannot.
inline bool SetUpQuietFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "flash_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    Folder() = pattern;
    std::filesystem::create_directories(Folder() / "conf");
    std::ofstream(Folder() / "conf" / "setup.cfg") << "[log]\nlogenable=false\n";
    CConfigReader::SetProcRunHomeForTesting(Folder().c_str());
    std::atexit(&RemoveFolder);
    return true;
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
