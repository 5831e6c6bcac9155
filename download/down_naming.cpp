#include "down_naming.h"

#include "app/base_util.h"
#include "win32/file_time.h"

namespace oxla_download {

namespace {

std::wstring WithoutAny(std::wstring_view text, std::wstring_view removed) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t unit : text) {
        if (removed.find(unit) == std::wstring_view::npos) {
            out.push_back(unit);
        }
    }
    return out;
}

}  // namespace

std::wstring MakeSafeDownloadName(std::wstring_view name) {
    static constexpr wchar_t kUnsafe[] = {L'/', L'\t', L'\n', L'\r', L'\\', L'*',
                                          L'|', L'\'', L'>',  L'<',  L'\0'};
    const std::wstring cleaned = WithoutAny(name, std::wstring_view(kUnsafe, std::size(kUnsafe)));
    std::wstring unquoted = WithoutAny(cleaned, L"\"'");
    if (unquoted.empty()) {
        unquoted = cleaned;
    }
    std::wstring result = UTF8ToUTF16(RemoveAllSpaces(UTF16ToUTF8(unquoted)));
    if (result.empty() || result == L"." || result == L"..") {
        result = L"download";
    }
    return result;
}

std::string MakeUniqueDownloadName(const std::string& folder, const std::string& name,
                                   const std::function<bool(const std::string&)>& isTaken) {
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    std::string candidate = name;
    for (unsigned counter = 1; isTaken(folder + candidate); ++counter) {
        candidate = stem + "(" + std::to_string(counter) + ")" + extension;
    }
    return candidate;
}

std::string FolderOfPath(std::string_view path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? std::string()
                                               : std::string(path.substr(0, separator + 1));
}

bool IsSafeRecordingId(std::string_view id) {
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string RecordingOutputPath(std::string_view targetPath, std::string_view recordingId) {
    return FolderOfPath(targetPath) + std::string(recordingId) + ".gr";
}

std::string DownloadTimeNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return std::to_string(now.wYear) + "-" + std::to_string(now.wMonth) + "-" +
           std::to_string(now.wDay) + " " + std::to_string(now.wHour) + ":" +
           std::to_string(now.wMinute) + ":" + std::to_string(now.wSecond);
}

}  // namespace oxla_download
