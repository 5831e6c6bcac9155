#include "packagestate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qvrecorder {
namespace {

constexpr size_t kMaxStateBytes = 1 << 20;

// ".gr" of "/a/b.gr"; empty without an extension.
std::string Extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? std::string()
               : path.substr(dot);
}

}  // namespace

CPackageState::CPackageState(const std::string& cacheFolder, const std::string& outputPath)
    : m_statePath(cacheFolder + "/.qvstate"),
      m_packagePath(cacheFolder + "/.qvpackage" + Extension(outputPath)),
      m_outputPath(outputPath) {}

CPackageState::~CPackageState() {
    Close();
}

bool CPackageState::KeptInCache() const {
    const size_t slash = m_outputPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : m_outputPath.substr(0, slash + 1);
    const std::string cache = m_statePath.substr(0, m_statePath.rfind('/') + 1);
    struct stat first {};
    struct stat second {};
    return ::stat(cache.c_str(), &first) == 0 && ::stat(folder.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev;
}

bool CPackageState::Save(const std::vector<int64_t>& held) {
    if (m_fd < 0) {
        m_fd = ::open(m_statePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                      0600);
    }
    std::string text;
    char field[24];
    for (const int64_t bytes : held) {
        std::snprintf(field, sizeof field, "%19lld ", static_cast<long long>(bytes));
        text += field;
    }
    text += '\n';
    return m_fd >= 0 &&
           ::pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::vector<int64_t> CPackageState::Load(const std::vector<RecordFileEntry>& files) const {
    std::string text;
    const int fd = ::open(m_statePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    char buffer[8192];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < kMaxStateBytes) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    std::vector<int64_t> held;
    size_t at = 0;
    while (held.size() < files.size()) {
        char* end = nullptr;
        const long long value = std::strtoll(text.c_str() + at, &end, 10);
        if (end == text.c_str() + at || value < -1 || value > files[held.size()].size) {
            return {};
        }
        held.push_back(value);
        at = static_cast<size_t>(end - text.c_str());
    }
    return held;
}

void CPackageState::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CPackageState::Forget() {
    Close();
    ::unlink(m_packagePath.c_str());
    ::unlink(m_statePath.c_str());
}

}  // namespace qvrecorder
