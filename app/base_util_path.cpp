// Path splitting, file tests, recursive folder creation, delete and size.
#include "base_util.h"
#include "win32/fileapi.h"

namespace {

constexpr std::wstring_view kWideSeparators = L"\\/";
constexpr std::string_view kSeparators = "\\/";

// Paths shorter than two units fail. On success the directory keeps its last separator, so
// "a/b\\c" gives "a/b\\". On failure the output is left unchanged.
template <class Unit>
bool ApartDirectory(std::basic_string_view<Unit> path, std::basic_string_view<Unit> separators,
                    std::basic_string<Unit>& directory) {
    if (path.size() < 2) {
        return false;
    }
    const size_t last = path.find_last_of(separators);
    // A separator at index 0 alone ("\x") names no folder.
    if (last == std::basic_string_view<Unit>::npos || last == 0) {
        return false;
    }
    directory.assign(path.substr(0, last + 1));
    return true;
}

}  // namespace

// Splits at runs of '\\' or '/'. Every component except possibly the last ends in exactly one
// backslash, so "C:/a//b" gives "C:\\", "a\\", "b". A leading separator becomes the component
// "\\", and an empty path gives no components.
std::vector<std::wstring> ParsePathComponents(std::wstring_view path) {
    std::vector<std::wstring> components;
    size_t start = 0;
    while (start < path.size()) {
        const size_t separator = path.find_first_of(kWideSeparators, start);
        if (separator == std::wstring_view::npos) {
            components.emplace_back(path.substr(start));
            break;
        }
        // Whatever separator was found, the component ends in the first of the set.
        components.emplace_back(path.substr(start, separator - start));
        components.back().push_back(kWideSeparators[0]);
        // Skipping the whole separator run collapses "//" into one component end. When the path
        // ends in separators this yields npos, so no empty trailing component is added.
        start = path.find_first_not_of(kWideSeparators, separator);
        if (start == std::wstring_view::npos) {
            break;
        }
    }
    return components;
}

bool FilePathApartDirectory(std::wstring_view path, std::wstring& directory) {
    return ApartDirectory(path, kWideSeparators, directory);
}

// The result ends in exactly one '/'. A trailing backslash is turned into '/' rather than followed
// by one, and an empty folder comes back empty.
std::string FolderWithTrailingSeparator(std::string folder) {
    if (folder.empty() || folder.back() == '/') {
        return folder;
    }
    if (folder.back() == '\\') {
        folder.back() = '/';
    } else {
        folder.push_back('/');
    }
    return folder;
}

bool FilePathApartDirectory(std::string_view path, std::string& directory) {
    return ApartDirectory(path, kSeparators, directory);
}

bool FilePathExtension(std::wstring_view path, std::wstring& extension) {
    // rfind searches the whole path, so a dot in a folder name also counts when the file name has
    // none. The extension includes the dot, and on failure the output keeps its old value.
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring_view::npos) {
        return false;
    }
    extension.assign(path.substr(dot));
    return true;
}

bool FilePathIsExist(const wchar_t* path, bool isDirectory) {
    if (path == nullptr) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    // With isDirectory false, any existing entry counts, folders included.
    return !isDirectory || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FilePathIsExist(const std::wstring& path, bool isDirectory) {
    return FilePathIsExist(path.c_str(), isDirectory);
}

// CreateDirectoryW makes only one level at a time. The loop therefore grows the prefix one
// component at a time from the root and creates each missing level in order.
bool CreateDirectoryRecursively(const std::wstring& path) {
    if (FilePathIsExist(path, true)) {
        return true;
    }
    const std::vector<std::wstring> components = ParsePathComponents(path);
    // An empty path yields no components and fails.
    if (components.empty()) {
        return false;
    }
    std::wstring prefix;
    for (const std::wstring& component : components) {
        prefix += component;
        // Levels that already are folders are skipped. A file at a level is not a folder, so
        // creation is attempted, and the re-check below turns that into a failure.
        if (FilePathIsExist(prefix, true)) {
            continue;
        }
        if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
            // "Already exists" is fine when another thread or process made the folder in
            // between, not when a file holds the name.
            if (GetLastError() != ERROR_ALREADY_EXISTS || !FilePathIsExist(prefix, true)) {
                // Folders created at earlier levels are left in place when a later level fails.
                return false;
            }
        }
    }
    return true;
}

bool DeleteFileByPath(const std::wstring& path) {
    return DeleteFileW(path.c_str()) != FALSE;
}

int64_t GetFileSizeByPath(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    // The path is used as a search pattern, and only the first match's data is read. A missing
    // path gives -1.
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // The 64-bit size is built from the high and low 32-bit halves. The find handle is closed
    // first because the data was already copied out.
    FindClose(find);
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                data.nFileSizeLow);
}
