// Test-only: a folder of its own in the temporary folder ($TMPDIR, else /tmp; mkdtemp) for one
// test, removed with its contents when the object goes; reading a file back and asking the file
// program what it holds. Owned by one test on its thread. Header-only.
#pragma once

#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace oxla_testing {

// The temporary folder tests make their folders in: $TMPDIR when it names an absolute folder,
// else /tmp; without a trailing '/'. A run that gives each program a TMPDIR of its own sees
// there whatever a test left behind.
inline std::string TempRoot() {
    const char* tmp = ::getenv("TMPDIR");
    std::string root = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

class TempDir {
public:
    // `prefix` names the folder, so that one left by a crashed test tells whose it was.
    explicit TempDir(const std::string& prefix = "oxla_test") {
        std::string pattern = TempRoot() + "/" + prefix + "_XXXXXX";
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

private:
    std::string m_path;
};

// Gives the file `from` the second name `to` (a hard link) where both sit on one file system,
// and copies it otherwise: a test's private program folder then costs no rewrite of a large
// instrumented program. Neither name may be written through afterwards; renaming or removing
// `to` leaves `from` as it was. Throws std::filesystem::filesystem_error when both fail.
inline void LinkOrCopyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::create_hard_link(from, to, error);
    if (error) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }
}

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

// The whole content of a file; "" when it cannot be read, for checks where a missing file shows
// as a mismatch anyway.
inline std::string ReadFileOrEmpty(const std::filesystem::path& path) {
    return ReadFile(path).value_or("");
}

// Writes `content` to `path` (replacing it); false when the file cannot be written.
inline bool WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

// What the file program (an independent judge of a file's format) says of a file; "" when it
// cannot be run.
inline std::string FileType(const std::string& path) {
    const std::string command = "file -b '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char buffer[256] = "";
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    return read ? buffer : "";
}

}  // namespace oxla_testing
