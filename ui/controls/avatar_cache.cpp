// Picture cache paths and downloads.
#include "avatar_cache.h"

#include <cctype>

#include "imsdk/nim_cpp.h"
#include "app/request_signing.h"
#include "app/manager/user/user_manager.h"
#include "win32/utf16.h"

namespace oxla_ui {

std::string AvatarCachePath(const std::string& account, const std::string& url) {
    return win32::Utf16ToUtf8Lenient(GetUserAppDataDir(account)) + "res/" + GetStringMd5(url);
}

bool IsFetchableAddress(const std::string& url) {
    const size_t colon = url.find("://");
    if (colon == std::string::npos) {
        return false;
    }
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const size_t hostStart = colon + 3;
    const bool hasHost = hostStart < url.size() && url[hostStart] != '/';
    return (scheme == "http" || scheme == "https") && hasHost;
}

bool FetchAvatar(const std::string& url, AvatarFetched completion) {
    if (!IsFetchableAddress(url) || !completion) {
        return false;
    }
    return nim::NOS::DownloadResource(
        url, [completion = std::move(completion)](int code, const std::string& path) {
            completion(code, path);
        });
}

}  // namespace oxla_ui
