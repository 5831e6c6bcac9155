#include "packagestate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qvrecorder {
namespace {

// Fields of kMaxPackageEntries files fit.
constexpr size_t kMaxStateBytes = 1 << 20;

// ".gr" of "/a/b.gr"; empty without an extension.
std::string Extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? std::string()
               : path.substr(dot);
}

// The count of one field; -1 when it is not a right-aligned count ended by '\n' (-1 itself,
// zeros of a field never written, or a damaged one).
int64_t ParseField(const char* field) {
    if (field[kStateField - 1] != '\n') {
        return -1;
    }
    size_t at = 0;
    while (at < kStateField - 1 && field[at] == ' ') {
        ++at;
    }
    if (at == kStateField - 1 || kStateField - 1 - at > 18) {  // empty, or past int64_t
        return -1;
    }
    int64_t value = 0;
    for (; at < kStateField - 1; ++at) {
        if (field[at] < '0' || field[at] > '9') {
            return -1;
        }
        value = value * 10 + (field[at] - '0');
    }
    return value;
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

bool CPackageState::Save(size_t index, int64_t held) {
    static_assert(4096 % kStateField == 0, "a field never crosses a page");
    if (m_fd < 0) {
        // Not cut: the fields of the files saved before stay.
        m_fd = ::open(m_statePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    char field[kStateField + 1];
    std::snprintf(field, sizeof field, "%*lld\n", static_cast<int>(kStateField - 1),
                  static_cast<long long>(held));
    return m_fd >= 0 &&
           ::pwrite(m_fd, field, kStateField, static_cast<off_t>(index * kStateField)) ==
               static_cast<ssize_t>(kStateField);
}

std::vector<int64_t> CPackageState::Load(const std::vector<RecordFileEntry>& files) const {
    const int fd = ::open(m_statePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char buffer[8192];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < kMaxStateBytes) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    std::vector<int64_t> held(files.size(), -1);
    for (size_t i = 0; i < files.size() && (i + 1) * kStateField <= text.size(); ++i) {
        const int64_t value = ParseField(text.data() + i * kStateField);
        held[i] = value >= 0 && value <= files[i].size ? value : -1;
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
