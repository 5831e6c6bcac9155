// How a downloaded file is opened (see file_launch.h).
#include "file_launch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace down_page {

std::string FileExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

FileLaunch LaunchForFile(const std::string& path) {
    std::string extension = FileExtensionOf(path.substr(FolderOfPath(path).size()));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "gr")
        return FileLaunch::kReplayPlayer;
    if (extension == "ccr")
        return FileLaunch::kOtherPlayer;
    // What the client itself downloads: courseware, pictures, lesson media, and the video
    // cloud's offline packages of a lesson ("...--回放.ccr.zip").
    static constexpr std::array<std::string_view, 18> kDocuments = {
        "ppt", "pptx", "doc", "docx", "xls", "xlsx", "pdf", "txt", "png",
        "jpg", "jpeg", "bmp", "gif",  "mp3", "mp4",  "wav", "psd", "zip"};
    return std::find(kDocuments.begin(), kDocuments.end(), extension) != kDocuments.end()
               ? FileLaunch::kOpenDocument
               : FileLaunch::kShowFolder;
}

}  // namespace down_page
