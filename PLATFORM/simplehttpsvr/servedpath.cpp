#include "servedpath.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

namespace {

// The canonical form of an existing path; empty when it does not resolve.
std::string RealPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real != nullptr ? std::string(real.get()) : std::string();
}

std::string JoinPath(const std::string& folder, const std::string& relative) {
    return folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

bool IsUnder(const std::string& path, const std::string& root) {
    if (root.empty()) {
        return false;
    }
    const std::string prefix = root.back() == '/' ? root : root + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

bool HasEncodedSeparator(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* code : {"%2f", "%5c", "%2e", "%00"}) {
        if (text.find(code) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool SafeRelative(const std::string& relative) {
    if (relative.empty() || HasEncodedSeparator(relative) ||
        relative.find_first_of(std::string("\\:\0", 3)) != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string segment = relative.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

ServedRoot::ServedRoot(const std::string& path) {
    if (path.empty()) {
        return;
    }
    m_fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        return;
    }
    // The canonical name of the directory just opened (not of whatever the path names later).
    m_real = RealPathOf("/proc/self/fd/" + std::to_string(m_fd));
    if (m_real.empty()) {
        m_real = RealPathOf(path);
    }
    if (m_real.empty()) {
        ::close(m_fd);
        m_fd = -1;
    }
}

ServedRoot::~ServedRoot() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

namespace {

enum class FastOpen { kOpened, kMissing, kAskSlowRoad };

// One system call when no symbolic link is on the way: the kernel walks `relative` beneath the
// root's directory and refuses any link, so the file's real name is the root's followed by
// `relative` (which holds no "." or ".." segment and no empty one).
FastOpen OpenWithoutLinks(const ServedRoot& root, const std::string& relative, int& fd) {
    static std::atomic<bool> s_unavailable{false};
    if (s_unavailable.load(std::memory_order_relaxed)) {
        return FastOpen::kAskSlowRoad;
    }
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long got = ::syscall(SYS_openat2, root.Fd(), relative.c_str(), &how, sizeof how);
        if (got >= 0) {
            fd = static_cast<int>(got);
            return FastOpen::kOpened;
        }
        switch (errno) {
            case EINTR:
            case EAGAIN:
                continue;
            case ENOENT:
            case ENOTDIR:
            case EACCES:
            case ENAMETOOLONG:
                return FastOpen::kMissing;
            case ENOSYS:
            case EPERM:  // a kernel or a filter without openat2: the slow road from now on
                s_unavailable.store(true, std::memory_order_relaxed);
                return FastOpen::kAskSlowRoad;
            default:  // ELOOP (a link on the way), EXDEV, ...: the slow road decides
                return FastOpen::kAskSlowRoad;
        }
    }
}

}  // namespace

int OpenServedPath(const std::string& target, const ServedRoots& roots, ServedPath& out) {
    out = ServedPath{};
    std::string relative = target.substr(0, target.find_first_of("?#"));
    if (!relative.empty() && relative[0] == '/') {
        relative.erase(0, 1);
    }
    // By the first segment only: a web file such as "js/multimedia.js" is no media.
    out.isMedia = relative.compare(0, relative.find('/'), "media") == 0;
    const ServedRoot& root = out.isMedia ? roots.media : roots.base;
    if (!root.IsOpen() || !SafeRelative(relative)) {
        return -1;
    }
    int fd = -1;
    switch (OpenWithoutLinks(root, relative, fd)) {
        case FastOpen::kOpened:
            out.file = JoinPath(root.RealPath(), relative);
            return fd;
        case FastOpen::kMissing:
            return -1;
        case FastOpen::kAskSlowRoad:
            break;
    }
    // Links on the way: they may lead anywhere, so the file's canonical name must still lie
    // under the root's.
    const std::string real = RealPathOf(JoinPath(root.RealPath(), relative));
    if (real.empty() || !IsUnder(real, root.RealPath())) {
        return -1;
    }
    fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        out.file = real;
    }
    return fd;
}

bool IsDeletableMedia(const std::string& file, const std::string& mediaRoot) {
    if (file.find(".xml") != std::string::npos || file.find(".swf") != std::string::npos) {
        return false;
    }
    const std::string realMedia = RealPathOf(mediaRoot + "/media");
    struct stat info {};
    return !realMedia.empty() && IsUnder(file, realMedia) && ::lstat(file.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

bool StripSecretSegment(const std::string& target, const std::string& secret, std::string& rest) {
    rest.clear();
    const size_t length = secret.size() + 2;  // "/<secret>/"
    if (secret.empty() || target.size() < length) {
        return false;
    }
    unsigned char differ = static_cast<unsigned char>(target[0] ^ '/') |
                           static_cast<unsigned char>(target[length - 1] ^ '/');
    for (size_t i = 0; i < secret.size(); ++i) {
        differ |= static_cast<unsigned char>(target[i + 1] ^ secret[i]);
    }
    if (differ != 0) {
        return false;
    }
    rest = target.substr(length - 1);
    return true;
}
