// Test-only: a folder of its own under /tmp (mkdtemp) for one test, removed with its contents
// when the object goes; reading a file back; pointing the per-user configuration folder at
// the folder. Owned by one test on its thread. Header-only; WidePath needs compat_win32_system.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "win32/utf16.h"

namespace win32::test {

class TempDir {
public:
    // `prefix` names the folder, so that one left by a crashed test tells whose it was.
    explicit TempDir(const std::string& prefix = "oxla_win32") {
        std::string pattern = "/tmp/" + prefix + "_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder joined with a relative UTF-8 name.
    std::string Path(const std::string& name = "") const {
        return name.empty() ? m_path : m_path + "/" + name;
    }
    std::wstring WidePath(const std::string& name = "") const {
        std::wstring wide;
        win32::Utf8ToUtf16(Path(name), wide);
        return wide;
    }

private:
    std::string m_path;
};

// The whole content of a file; nullopt when it cannot be opened (it does not exist).
inline std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The registry store and the autostart entries live in the per-user configuration folder
// (XDG_CONFIG_HOME, else ~/.config): both are pointed at `folder`, so that a test never
// touches the user's. Returns false when the environment cannot be changed.
inline bool UseAsConfigHome(const std::string& folder) {
    return ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1) == 0 &&
           ::setenv("HOME", folder.c_str(), 1) == 0;
}

}  // namespace win32::test
