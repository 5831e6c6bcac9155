// The version check's decisions and the update folder.
#include "client_version.h"

#include <vector>

#include "base_util.h"
#include "client_log.h"
#include "win32/fileapi.h"
#include "win32/last_error.h"
#include "win32/utf16.h"

namespace {

// Exactly four parts joined by "."; false otherwise.
bool SplitVersion(std::string_view text, std::vector<std::string_view>* parts) {
    parts->clear();
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        parts->push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts->size() == 4;
}

bool AllDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Numbers of any length: leading zeros dropped, then the longer is larger, then byte order.
int CompareNumberTexts(std::string_view a, std::string_view b) {
    const auto strip = [](std::string_view t) {
        const size_t first = t.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : t.substr(first);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return Sign(a.compare(b));
}

}  // namespace

int CompareVersion(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        return 3;
    }
    std::vector<std::string_view> left;
    std::vector<std::string_view> right;
    if (!SplitVersion(a, &left) || !SplitVersion(b, &right)) {
        return 3;
    }
    for (size_t i = 0; i < 4; ++i) {
        const int d = AllDigits(left[i]) && AllDigits(right[i])
                          ? CompareNumberTexts(left[i], right[i])
                          : Sign(left[i].compare(right[i]));
        if (d != 0) {
            return d;
        }
    }
    return 0;
}

VersionDecision DecideVersion(bool ok, int responseCode, const std::string& reply,
                              const std::string& localVersion, const std::string& updateFolder) {
    // The reply names a public installer address and a version: nothing secret in it.
    LOG_VERBOSE << "ret:[" << ok << "] response_code:[" << responseCode << "] reply:[" << reply
                << "]";
    VersionDecision decision;
    if (!ok || reply.empty()) {
        return decision;
    }
    const size_t hash = reply.find('#');
    if (hash == std::string::npos) {
        return decision;
    }
    const std::string server = reply.substr(0, hash);
    LOG_VERBOSE << "localVersion:[" << localVersion << "] serverVersion:[" << server << "]";
    const int d = CompareVersion(localVersion, server);
    if (d < 0) {
        LOG_INFO << "Need Update.";
        const std::wstring folder = win32::Utf8ToUtf16Lenient(updateFolder);
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            LOG_WARNING << "cannot create the update folder [" << updateFolder << "] error:["
                        << GetLastError() << "]";
        }
        decision.updateTarget = updateFolder + "/oxlaApp.exe";
        decision.updateAddress = reply.substr(hash + 1);
        StringTrim(decision.updateAddress);
        decision.latest = false;
    } else if (d == 0) {
        LOG_INFO << "the local version is latest.";
    } else {
        LOG_INFO << "服务器版本低.";
    }
    return decision;
}

int ClearUpdateBox(const std::wstring& folder) {
    if (!FilePathIsExist(folder, true)) {
        return 0;
    }
    WIN32_FIND_DATAW data;
    const std::wstring pattern = folder + L"/*.*";
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int deleted = 0;
    do {
        if (data.cFileName[0] == L'.' || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        const std::wstring path = folder + L"/" + data.cFileName;
        if (DeleteFileW(path.c_str())) {
            ++deleted;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return deleted;
}
