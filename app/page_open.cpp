// Opening pages and files with the shell.

#include "page_open.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base_util.h"
#include "client_config.h"
#include "client_log.h"
#include "app/manager/user/download_folder.h"
#include "http_request.h"
#include "pathsearch/program_path.h"
#include "request_signing.h"
#include <unistd.h>
#include <cstdlib>
#include "service_domains.h"
#include "signon_page.h"
#include "win32/shell.h"

namespace {

constexpr wchar_t kFallbackBrowser[] = L"IEXPLORE.EXE";

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::wstring Trimmed(const std::wstring& text) {
    return StringTrimRight(StringTrimLeft(text));
}

std::wstring ForwardSlashes(std::wstring path) {
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

std::wstring WithTrailingSlash(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'/') {
        folder += L'/';
    }
    return folder;
}

// True when `path` (absolute, existing) is `folder` or lies under it, symbolic links and ".."
// resolved on both sides.
bool IsInsideFolder(const std::filesystem::path& path, const std::wstring& folder) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(path, error);
    if (error) {
        return false;
    }
    const std::filesystem::path root =
        std::filesystem::weakly_canonical(std::filesystem::path(UTF16ToUTF8(folder)), error);
    if (error || root.empty()) {
        return false;
    }
    auto fileIt = file.begin();
    for (auto rootIt = root.begin(); rootIt != root.end(); ++rootIt) {
        if (rootIt->empty()) {
            continue;  // the empty last element of a path ending in "/"
        }
        if (fileIt == file.end() || *fileIt != *rootIt) {
            return false;
        }
        ++fileIt;
    }
    return true;
}

bool IsOpenableLocalPath(const std::wstring& url) {
    const std::wstring path = ForwardSlashes(url);
    if (path.empty() || path.front() != L'/') {
        return false;  // relative paths would depend on the current folder
    }
    const std::string utf8 = UTF16ToUTF8(path);
    if (utf8.empty()) {
        return false;
    }
    for (const std::wstring& folder : OpenableFolders()) {
        if (IsInsideFolder(std::filesystem::path(utf8), folder)) {
            return true;
        }
    }
    return false;
}

bool ShellFailed(HINSTANCE result) {
    return reinterpret_cast<intptr_t>(result) <= 32;
}

// The fallback browser program, looked up on PATH only. A bare name would
// otherwise be found in the current folder, where anyone who can drop a file
// (a download folder, say) could plant a program that then runs with the
// user's address and ticket. Empty when no such program is installed.
std::wstring FindFallbackBrowser() {
    const std::string name = UTF16ToUTF8(kFallbackBrowser);
    const std::string bare = name.substr(0, name.size() - 4);  // without ".EXE"
    for (const std::string& candidate : {name, bare}) {
        const std::string full = pathsearch::FindProgramInPath(candidate);
        if (!full.empty()) {
            return UTF8ToUTF16(full);
        }
    }
    return {};
}

void ShellOpen(const std::wstring& address, int showCmd) {
    if (ShellFailed(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, showCmd))) {
        const std::wstring browser = FindFallbackBrowser();
        if (!browser.empty()) {
            ShellExecuteW(nullptr, L"open", browser.c_str(), address.c_str(), nullptr, showCmd);
        }
    }
}

}  // namespace

bool IsWebAddress(std::wstring_view url) {
    return StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://");
}

std::vector<std::wstring> OpenableFolders() {
    std::vector<std::wstring> folders;
    // The folder downloads go to, as the start handed it in (download_folder.h).
    const std::string chosen = InstalledDownloadFolderSource().current();
    if (!chosen.empty()) {
        folders.push_back(WithTrailingSlash(ForwardSlashes(UTF8ToUTF16(chosen))));
    }
    const std::wstring program = GetConfigProgramFolder();
    if (!program.empty()) {
        folders.push_back(program + L"download/");
        folders.push_back(program + L"updatebox/");
    }
    return folders;
}

std::wstring BuildPageOpenUrl(const std::wstring& url, const UserInfo& user) {
    const std::string target = UTF16ToUTF8(url);
    const std::string signedText = "rl=" + target + "&tc=" + user.ticket + "&ud=" + user.userId;
    const std::string digest = GetStringMd5(signedText + RequestSigningSalt());
    const std::string query =
        "tc=" + user.ticket + "&ud=" + user.userId + "&rl=" + EncodeUrlTail(target);
    return UTF8ToUTF16(ssoDomain + "uc/pc-op-web?" + query + "&" + "signature" + "=" + digest);
}

namespace {

// What is handed to the opener for a web page.
struct WebPageTarget {
    std::wstring address;  // empty: nothing is opened
    bool noPage = false;   // the sign-on page could not be written (logged)
};

// The address SafeOpenUrl hands on for `url`: the trimmed web address itself, or (with the
// ticket) the "file://" address of a sign-on page that forwards the browser to the sign-on
// service's page-opening address. The ticket never goes on an opener's command line, where
// every local user could read it. Empty when refused (logged) or when no page could be written.
WebPageTarget PageOpenTarget(const std::wstring& url, bool withOutTicket) {
    const std::wstring target = Trimmed(url);
    if (!IsWebAddress(target)) {
        LOG_WARNING << "refused to open a non-web address. url:["
                    << RedactForLog(UTF16ToUTF8(target)) << "]";
        return {};
    }
    if (withOutTicket) {
        return {target};
    }
    const std::wstring address =
        BuildPageOpenUrl(target, CUserManager::GetInstance()->GetUserInfo());
    if (!IsWebAddress(address)) {
        LOG_WARNING << "refused to open: the sign-on address is not a web address";
        return {};
    }
    const std::string page = WriteSignOnPage(UTF16ToUTF8(address));
    if (page.empty()) {
        LOG_ERROR << "the sign-on page could not be written: not opened. url:["
                  << RedactForLog(UTF16ToUTF8(target)) << "]";
        return {L"", true};
    }
    return {UTF8ToUTF16(page)};
}

// Hands `address` (a web address, or a sign-on page's "file://" address) to the desktop's opener,
// which tells `opened` how it fared; when it cannot start, to the fallback browser (with
// showCmd), whose outcome is not looked at. kStarted or kNoOpener.
LocalOpen OpenWebTarget(const std::wstring& address, int showCmd,
                        std::function<void(win32::OpenerOutcome)> told) {
    const int err = win32::OpenWithDesktopOpener(UTF16ToUTF8(address), kOpenerFailureBoundMs,
                                                 std::move(told));
    if (err == 0) {
        return LocalOpen::kStarted;
    }
    LOG_WARNING << "the desktop's opener did not start. errno:[" << err << "]";
    const std::wstring browser = FindFallbackBrowser();
    if (!browser.empty() && !ShellFailed(ShellExecuteW(nullptr, L"open", browser.c_str(),
                                                       address.c_str(), nullptr, showCmd))) {
        return LocalOpen::kStarted;
    }
    return LocalOpen::kNoOpener;
}

std::mutex g_tellerMutex;  // guards g_teller
PageOpenTeller g_teller;

// The installed teller's tell for one page; empty when there is none.
PageFailureTell MakePageFailureTell() {
    PageOpenTeller teller;
    {
        std::lock_guard<std::mutex> lock(g_tellerMutex);
        teller = g_teller;
    }
    return teller ? teller() : PageFailureTell();
}

}  // namespace

void SetPageOpenTeller(PageOpenTeller teller) {
    std::lock_guard<std::mutex> lock(g_tellerMutex);
    g_teller = std::move(teller);
}

void CSessionManager::SafeOpenUrl(const std::wstring& url, int showCmd, bool withOutTicket) {
    LOG_VERBOSE << "withOutTicket:[" << withOutTicket << "] url:[" << RedactForLog(UTF16ToUTF8(url))
                << "]";
    const WebPageTarget target = PageOpenTarget(url, withOutTicket);
    if (target.address.empty()) {
        if (target.noPage) {  // logged
            if (const PageFailureTell tell = MakePageFailureTell()) {
                tell(LocalOpen::kNoPage);
            }
        }
        return;
    }
    // The signed address is in the page only: the target is logged.
    LOG_VERBOSE << "withOutTicket:[" << withOutTicket << "] Open URL:["
                << RedactForLog(UTF16ToUTF8(Trimmed(url))) << "]";
    const PageFailureTell tell = MakePageFailureTell();
    const auto told = [tell](win32::OpenerOutcome outcome) {
        if (outcome != win32::OpenerOutcome::kOpened) {
            LOG_WARNING << "the desktop's opener could not open the page";
            if (tell) {
                tell(LocalOpen::kNoOpener);
            }
        }
    };
    const LocalOpen started = OpenWebTarget(target.address, showCmd, told);
    if (started == LocalOpen::kNoOpener) {
        LOG_WARNING << "no program could be started to open the page";
        if (tell) {
            tell(LocalOpen::kNoOpener);
        }
    }
}

LocalOpen OpenWebPageWithOutcome(const std::wstring& url, bool withOutTicket,
                                 std::function<void(win32::OpenerOutcome)> told) {
    const WebPageTarget target = PageOpenTarget(url, withOutTicket);
    if (target.address.empty()) {
        return target.noPage ? LocalOpen::kNoPage : LocalOpen::kRefused;
    }
    // The signed address is in the page only: the target is logged.
    LOG_VERBOSE << "withOutTicket:[" << withOutTicket << "] Open URL:["
                << RedactForLog(UTF16ToUTF8(Trimmed(url))) << "]";
    return OpenWebTarget(target.address, SW_SHOWNORMAL, std::move(told));
}

int OpenUrl(const std::wstring& url) {
    const std::wstring target = Trimmed(url);
    if (!IsWebAddress(target) && !IsOpenableLocalPath(target)) {
        LOG_WARNING << "refused to open. url:[" << RedactForLog(UTF16ToUTF8(target)) << "]";
        return 0;
    }
    ShellOpen(target, SW_SHOWNORMAL);
    return 0;
}

LocalOpen OpenLocalPathWithOutcome(const std::wstring& path,
                                   std::function<void(win32::OpenerOutcome)> told) {
    const std::wstring target = Trimmed(path);
    if (!IsOpenableLocalPath(target)) {
        LOG_WARNING << "refused to open. path:[" << RedactForLog(UTF16ToUTF8(target)) << "]";
        return LocalOpen::kRefused;
    }
    const std::string native = UTF16ToUTF8(ForwardSlashes(target));
    const int err = win32::OpenWithDesktopOpener(native, kOpenerFailureBoundMs, std::move(told));
    if (err != 0) {
        LOG_WARNING << "the desktop's opener did not start. path:[" << native << "] errno:["
                    << err << "]";
        return LocalOpen::kNoOpener;
    }
    return LocalOpen::kStarted;
}
