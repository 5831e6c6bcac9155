#include "servedpath.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// The canonical form of an existing path; empty when it does not resolve.
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real != nullptr ? std::string(real.get()) : std::string();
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

bool ResolveServedPath(const std::string& target, const std::string& baseRoot,
                       const std::string& mediaRoot, ServedPath& out) {
    out = ServedPath{};
    std::string relative = target.substr(0, target.find_first_of("?#"));
    if (!relative.empty() && relative[0] == '/') {
        relative.erase(0, 1);
    }
    // By the first segment only: a web file such as "js/multimedia.js" is no media.
    out.isMedia = relative.compare(0, relative.find('/'), "media") == 0;
    const std::string& root = out.isMedia ? mediaRoot : baseRoot;
    if (root.empty() || !SafeRelative(relative)) {
        return false;
    }
    const std::string realRoot = RealPath(root);
    const std::string real = RealPath(root + "/" + relative);
    if (real.empty() || !IsUnder(real, realRoot)) {
        return false;
    }
    out.file = real;
    return true;
}

bool IsDeletableMedia(const std::string& file, const std::string& mediaRoot) {
    if (file.find(".xml") != std::string::npos || file.find(".swf") != std::string::npos) {
        return false;
    }
    const std::string realMedia = RealPath(mediaRoot + "/media");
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
