// Test-only, internal to compat/win32/system: a folder of its own under /tmp (mkdtemp),
// removed with its contents when the object goes. One owner; not for production code.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "win32/utf16.h"

class TestTempDir {
public:
    TestTempDir() {
        char pattern[] = "/tmp/oxla_win32_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TestTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;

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
