// The names of lessons' files on disk (see lesson_file_names.h).
#include "lesson_file_names.h"

#include <filesystem>

#include "app/base_util.h"

namespace {

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string PathExtension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string UrlFileExtension(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(0, slash + 1);
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size()) return {};
    const std::string extension = path.substr(dot);
    for (size_t i = 1; i < extension.size(); ++i) {
        if (!IsAsciiAlnum(extension[i])) return {};
    }
    return extension;
}

std::optional<std::string> SafeLessonFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' ||
                         c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        out.push_back(bad ? '_' : c);
    }
    StringTrim(out);
    if (out.empty() || out == "." || out == "..") return std::nullopt;
    return out;
}

bool LiesInFolder(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(folder).lexically_normal();
    const fs::path full = (fs::path(folder) / fs::path(name)).lexically_normal();
    fs::path parent = full.parent_path();
    fs::path baseNoSlash = base;
    if (!baseNoSlash.has_filename()) baseNoSlash = baseNoSlash.parent_path();
    return full.has_filename() && parent == baseNoSlash;
}
