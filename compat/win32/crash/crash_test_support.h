// Test-only, internal to compat/win32/crash: a temporary folder of its own (mkdtemp under
// /tmp), removed with its contents when the object goes, and a whole-file reader.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

class CrashTestDir {
public:
    CrashTestDir() {
        char pattern[] = "/tmp/oxla_crash_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~CrashTestDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CrashTestDir(const CrashTestDir&) = delete;
    CrashTestDir& operator=(const CrashTestDir&) = delete;

    std::string Path(const std::string& name = "") const {
        return name.empty() ? m_path : m_path + "/" + name;
    }

private:
    std::string m_path;
};

// The file's bytes; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
