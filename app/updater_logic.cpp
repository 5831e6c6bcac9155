// The updater's decisions (see updater_logic.h).
#include "updater_logic.h"

#include <errno.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>

#include "base_util.h"
#include "client_log.h"
#include "client_config.h"
#include "ini_read.h"
#include "player_launch.h"
#include "service_domains.h"
#include "win32/shell.h"

namespace {

// Guards g_settings, so a copy taken by GetUpdaterSettings never sees a record that
// SetUpdaterSettings is only halfway through assigning.
std::mutex g_settingsMutex;  // guards g_settings
UpdaterSettings g_settings;

}  // namespace

// The record is taken by value and only moved under the lock, so the caller's copy is made before
// the lock is held.
void SetUpdaterSettings(UpdaterSettings settings) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = std::move(settings);
}

// Returns a copy, so a download keeps the values it started with even if the settings are replaced
// later.
UpdaterSettings GetUpdaterSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

UpdaterSettings ReadUpdaterSettings(const std::wstring& iniFile) {
    UpdaterSettings settings;
    // An absent key reads as the empty default, which leaves installCommand empty and so no update
    // can be installed.
    settings.installCommand = ReadIniString(L"update", L"installCommand", L"", iniFile);
    StringTrim(settings.installCommand);
    std::wstring ca = ReadIniString(L"update", L"caFile", L"", iniFile);
    // The trimmed value is stored in UTF-8, unlike installCommand, which stays wide.
    settings.caFile = UTF16ToUTF8(StringTrim(ca));
    // connectTimeoutSeconds and maxPackageBytes are not read from the file and keep their
    // defaults.
    settings.packageHosts = ServiceDomainHosts();
    return settings;
}

namespace {

// The host of "scheme://[user@]host[:port][/...]" or of a bare "host[:port]", lower case;
// `hadUser` tells whether user information came before it.
std::string HostOf(std::string_view address, bool* hadUser) {
    // A bare "host:port" has no "://", so the whole address is parsed as the authority.
    const size_t scheme = address.find("://");
    std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
    // Cutting at a backslash as well keeps "a.example\@b.example" as host "a.example" with no user
    // part, so the part after the '@' is never taken as the host.
    rest = rest.substr(0, rest.find_first_of("/?#\\"));
    const size_t at = rest.rfind('@');
    *hadUser = at != std::string_view::npos;
    if (at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    // A bracketed IPv6 literal keeps its brackets, and its colons are not read as a port. A '['
    // with no ']' makes find return npos, npos + 1 wraps to 0, and the host comes out empty.
    if (!rest.empty() && rest.front() == '[') {
        rest = rest.substr(0, rest.find(']') + 1);
    } else {
        // With no ':' find returns npos and substr keeps the whole rest.
        rest = rest.substr(0, rest.find(':'));
    }
    std::string host(rest);
    for (char& c : host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return host;
}

}  // namespace

// Hosts keep their table order. An entry whose host is empty or has user information is skipped,
// and a host already listed is not added again.
std::vector<std::string> ServiceDomainHosts() {
    std::vector<std::string> hosts;
    for (const ServiceDomainEntry& entry : ServiceDomainTable()) {
        const std::string address = entry.utf8 != nullptr ? *entry.utf8 : UTF16ToUTF8(*entry.wide);
        bool hadUser = false;
        std::string host = HostOf(address, &hadUser);
        if (!host.empty() && !hadUser &&
            std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            hosts.push_back(std::move(host));
        }
    }
    return hosts;
}

bool UpdateAddressAllowed(std::string_view address, const std::vector<std::string>& hosts) {
    constexpr std::string_view kHttps = "https://";
    if (address.size() <= kHttps.size()) {
        return false;
    }
    for (size_t i = 0; i < kHttps.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(address[i])) != kHttps[i]) {
            return false;
        }
    }
    for (char c : address) {
        // Bytes of 0x80 and above pass this check, so UTF-8 in the path is not refused here.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return false;  // blanks and control bytes have no place in the address
        }
    }
    bool hadUser = false;
    const std::string host = HostOf(address, &hadUser);
    // The match must be exact, so "h.example.other" does not match "h.example".
    return !hadUser && !host.empty() && std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// Tests the same conditions as the first four steps of DecideUpdateEnd, so the checksum is fetched
// only when it can still change the outcome.
bool UpdateWorthVerifying(const UpdateTransferResult& result) {
    return result.transferred && !result.writeFailed && !result.tooLarge &&
           result.httpStatus >= 200 && result.httpStatus < 300 &&
           result.fileBytes >= kMinUpdateFileBytes;
}

UpdateEnd DecideUpdateEnd(const UpdateTransferResult& result, bool haveInstallCommand,
                          std::string* why) {
    auto decide = [why](UpdateEnd end, const char* reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return end;
    };
    if (result.tooLarge) {  // (2) before (1): libcurl reports our refusal as its error
        return decide(UpdateEnd::kFailed, "the update file is too large");
    }
    if (result.writeFailed) {  // (2)
        return decide(UpdateEnd::kFailed, "the update file could not be written");
    }
    if (!result.transferred) {  // (1)
        return decide(UpdateEnd::kSignIn, "the transfer failed");
    }
    if (result.httpStatus < 200 || result.httpStatus >= 300) {  // (3)
        return decide(UpdateEnd::kFailed, "the server did not send the update");
    }
    // An unknown size (-1) is also below the minimum, so a missing size fails here.
    if (result.fileBytes < kMinUpdateFileBytes) {  // (4)
        return decide(UpdateEnd::kFailed, "the update file is too small");
    }
    if (result.checksum == UpdateChecksum::kMismatch) {  // (5)
        return decide(UpdateEnd::kFailed, "the update file does not match its checksum");
    }
    // Both kMissing and kNotChecked end here.
    if (result.checksum != UpdateChecksum::kMatch) {
        return decide(UpdateEnd::kFailed, "no checksum was published for the update");
    }
    if (!haveInstallCommand) {  // (6)
        return decide(UpdateEnd::kFailed, "no install command is configured");
    }
    return decide(UpdateEnd::kInstall, "verified");
}

std::string ChecksumAddressFor(std::string_view address) {
    const size_t end = address.find_first_of("?#");
    if (end == std::string_view::npos) {
        return std::string(address) + ".sha256";
    }
    return std::string(address.substr(0, end)) + ".sha256" + std::string(address.substr(end));
}

std::optional<std::string> ParseChecksumText(std::string_view text) {
    size_t begin = 0;
    // Skipping leading blanks and stopping at the next blank accepts sha256sum's "digest  name"
    // line.
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    size_t end = begin;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    std::string digest(text.substr(begin, end - begin));
    // A SHA-256 digest is 64 hex digits. An empty or blank text gives an empty word here and so
    // nothing.
    if (digest.size() != 64) {
        return std::nullopt;
    }
    for (char& c : digest) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digest;
}

void RemoveRefusedPackage(const std::string& path) {
    struct stat info {};
    // lstat does not follow a link, so a link is never removed. A path that does not exist returns
    // quietly.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    if (::unlink(path.c_str()) != 0) {
        LOG_ERROR << "the refused update file could not be removed, path:[" << path
                  << "] errno:[" << errno << "]";
    }
}

std::optional<std::string> Sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The context is freed on every return path, including the early failures.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    char buffer[64 * 1024];
    // The last short read sets eof and fail, but gcount still counts its bytes, so they are hashed
    // before the loop ends.
    while (in) {
        in.read(buffer, sizeof(buffer));
        if (in.gcount() > 0 &&
            EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(in.gcount())) != 1) {
            return std::nullopt;
        }
    }
    // Only bad() marks a read error. The eof and fail left by the normal end of the file are
    // expected.
    if (in.bad()) {
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    return BinaryToHexString(digest, length);
}

int UpdatePercent(int64_t downloaded, int64_t total) {
    // A total of 0 or less means the server sent no length, and the caller shows no progress.
    if (downloaded <= 0 || total <= 0) {
        return -1;
    }
    // More bytes than were announced still show as 100.
    if (downloaded >= total) {
        return 100;
    }
    // For example, 32768 of 65536 gives 50 and 1 of 3 gives 33, since the division truncates.
    return static_cast<int>(downloaded * 100 / total);
}

bool BuildInstallLaunch(std::wstring_view command, std::wstring_view package,
                        std::wstring* program, std::wstring* parameters) {
    // The program is split by the same rules as its arguments, so a quoted path with blanks
    // works; an empty first word is no program.
    std::vector<std::wstring> words = win32::SplitCommandLineArguments(command);
    // A command of only blanks splits into no words and is refused the same way as an empty one.
    if (words.empty() || words.front().empty()) {
        return false;
    }
    *program = words.front();
    parameters->clear();
    // Every word is quoted again, so `"/opt/my tools/install" --yes "a b"` splits back into --yes,
    // "a b" and the package.
    for (size_t i = 1; i < words.size(); ++i) {
        *parameters += QuoteCommandLineArgument(words[i]) + L" ";
    }
    *parameters += QuoteCommandLineArgument(package);
    return true;
}
