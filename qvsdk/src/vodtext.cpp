/*
 * Small text and file-system helpers for a lesson download: they shape the strings sent in
 * requests or written to logs, and they ready the local paths a package is written to. The
 * functions share no state. Only PrepareLocalFile builds on another, CreateDirectoryPath, which
 * makes the folder it then checks for write access.
 */
#include "vodtext.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <random>

namespace qvsdk {

std::string TrimSpaces(const char* text) {
    if (text == nullptr) {
        return {};
    }
    const std::string value(text);
    size_t begin = 0;
    size_t end = value.size();
    // Every byte up to 0x20 counts as space, so control characters are trimmed as well as blanks.
    while (begin < end && static_cast<unsigned char>(value[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 0x20) {
        --end;
    }
    // Input made only of such bytes comes back unchanged rather than empty.
    if (begin == end) {
        return value;
    }
    return value.substr(begin, end - begin);
}

std::string UrlEncodeUtf8(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // The c < 0x80 test keeps a locale's isalnum from passing UTF-8 bytes through. For
        // example, "é" (bytes C3 A9) becomes "%C3%A9".
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == '.') {
            out += '.';
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool IsPlainHost(const std::string& domain) {
    if (domain.empty()) {
        return false;
    }
    for (unsigned char c : domain) {
        // The allowed set covers names, a ":port" suffix and bracketed IPv6 literals; one other
        // byte rejects the whole domain.
        if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '-' && c != '_' && c != ':' &&
            c != '[' && c != ']') {
            return false;
        }
    }
    return true;
}

std::string BuildSignInUrl(const SignInQuery& q, bool masked) {
    const std::string hidden = "******";
    // Values are joined as given, so any encoding must be done by the caller.
    std::string url = q.scheme + "://" + q.domain;
    url += q.serviceType == 1 ? "/training" : "/webcast";
    url += "/site/loginVodEnhanced";
    url += "?vodId=" + q.vodId;
    // Masking swaps only non-empty passwords for six asterisks, so a logged URL still shows
    // whether a password was sent.
    url += "&loginPassword=" + (masked && !q.loginPassword.empty() ? hidden : q.loginPassword);
    url += "&password=" + (masked && !q.vodPassword.empty() ? hidden : q.vodPassword);
    url += "&loginName=" + q.loginName;
    url += "&nickName=" + q.nickName;
    url += "&k=" + q.k;
    url += "&device=" + q.device;
    url += "&userId=" + q.userId;
    // A false isVodId sends entryByCode=true.
    url += q.isVodId ? "&entryByCode=false" : "&entryByCode=true";
    url += "&download=true";
    return url;
}

std::string HexAddress(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", reinterpret_cast<unsigned long>(object));
    return text;
}

std::string CreateTrackId() {
    std::random_device device;
    unsigned char bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        // Each 32-bit draw fills four bytes, low byte first.
        const uint32_t word = device();
        for (size_t j = 0; j < 4; ++j) {
            bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
    }
    // These two lines set the version-4 and variant bits of an RFC 4122 UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex layout.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id += '-';
        }
        id += kHex[bytes[i] >> 4];
        id += kHex[bytes[i] & 0x0F];
    }
    return id;
}

bool CreateDirectoryPath(const std::string& path) {
    struct stat info {};
    if (path.empty()) {
        return false;
    }
    // An existing path succeeds only if it is a directory; an existing file fails.
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // A single trailing slash lets the loop reach the full path. For "a/b//" the loop makes "a",
    // then "a/b".
    folder += '/';
    // The search starts at 1, so a leading '/' never yields an empty prefix.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        const std::string prefix = folder.substr(0, at);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // EEXIST is tolerated above, so this stat is what rejects a prefix that is a file.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PrepareLocalFile(const std::string& pathIn) {
    std::string path = pathIn;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path.empty()) {
        return false;
    }
    struct stat info {};
    // lstat means a symlink at the path is removed itself, not followed to its target.
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return false;
        }
        // Not a whole package (a start takes that up before it signs in): the name only goes.
        if (::unlink(path.c_str()) != 0) {
            return false;
        }
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0                ? "/"
                                                           : path.substr(0, slash);
    // Only a real parent folder is created; "." and "/" are just checked for access.
    if (slash != std::string::npos && slash > 0 && !CreateDirectoryPath(folder)) {
        return false;
    }
    // The package is renamed into this folder at the finish: a folder the user cannot write
    // fails now, not after the download.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace qvsdk
