// Reading "OxlaLogConf.ini" at start-up, and the product version.

#include "client_config.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>
#include <vector>

#include "base_util.h"
#include "client_log.h"
#include "client_secrets.h"
#include "ini_read.h"
#include "service_domains.h"
#include "win32/module_path.h"
#include "win32/profile.h"

#ifndef OXLA_PRODUCT_VERSION
// When the build defines no version, FormatVersion gets "" and GetExeVersion reports no version.
#define OXLA_PRODUCT_VERSION ""
#endif

namespace {

// Indexed by envIndex. The default index 3 picks "pro", which matches the ConfigState defaults.
constexpr std::array<const wchar_t*, 4> kEnvironmentNames = {L"local", L"test", L"rd", L"pro"};

// Written by InitOxlaPLog before other threads start; read-only afterwards.
struct ConfigState {
    ClientLogSettings log;
    // These defaults stay when the file lacks the keys. ResetClientConfigForTesting brings them
    // back by assigning a fresh ConfigState.
    int envIndex = 3;
    std::wstring environmentName = L"pro";
    int resourceTemplateId = 3;
    bool userEffect = true;
    std::string imEndpoint;
};

ConfigState& State() {
    static ConfigState state;
    return state;
}

std::mutex g_folderMutex;
// Guarded by g_folderMutex; set by tests only.
std::wstring g_programFolderForTesting;

std::mutex g_versionMutex;
// Guarded by g_versionMutex.
std::string g_registeredVersion = OXLA_PRODUCT_VERSION;
// Empty means no version was found yet. GetExeVersion runs FormatVersion again on each call until
// the result is non-empty.
std::string g_cachedVersion;

void ToForwardSlashes(std::wstring& path) {
    for (wchar_t& c : path) {
        if (c == L'\\') {
            c = L'/';
        }
    }
}

// "a.b.c.d" with four parts of 0-65535 -> "%d.%d.%d.%d"; anything else -> "" (the program
// carries no version).
std::string FormatVersion(const std::string& text) {
    // parts[part] collects the current group's value. digits counts that group's digits so that an
    // empty group, as in "1..2.3" or a trailing dot, is rejected.
    std::array<unsigned, 4> parts = {};
    size_t part = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
            // Checked after every digit, so the value never grows past 65535 plus one digit.
            // "65536" fails, while leading zeros pass: "01.2.0.65535" formats as "1.2.0.65535".
            if (parts[part] > 0xFFFF) {
                return "";
            }
            ++digits;
        } else if (c == '.' && digits > 0 && part < 3) {
            ++part;
            digits = 0;
        } else {
            return "";
        }
    }
    // Fewer than four groups ("1.2.3") or a last group with no digits ("1.2.3.") fails here.
    if (part != 3 || digits == 0) {
        return "";
    }
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    return buffer;
}

int ReadIniInt(const wchar_t* section, const wchar_t* key, int defaultValue,
               const std::wstring& file) {
    // GetPrivateProfileIntW returns the default when the file, section or key is missing. This is
    // why every key can be read even when there is no file.
    return static_cast<int>(GetPrivateProfileIntW(section, key, defaultValue, file.c_str()));
}

}  // namespace

std::unique_ptr<char[]> WideToAnsi(std::wstring_view text) {
    const std::string narrow = UTF16ToUTF8(text);
    // An empty result from non-empty input counts as a failed conversion and gives null; the tests
    // use a lone surrogate 0xDC00. Empty input still gives a one-byte "" buffer.
    if (narrow.empty() && !text.empty()) {
        return nullptr;
    }
    auto result = std::make_unique<char[]>(narrow.size() + 1);
    // size()+1 so that the terminating NUL is copied too.
    memcpy(result.get(), narrow.c_str(), narrow.size() + 1);
    return result;
}

std::string GetExeVersion() {
    std::lock_guard<std::mutex> lock(g_versionMutex);
    // Only a non-empty result is cached, so a version registered after an empty lookup is still
    // picked up. Once a version is cached, later SetExeVersionForBuild calls change nothing until
    // the reset clears the cache.
    if (g_cachedVersion.empty()) {
        g_cachedVersion = FormatVersion(g_registeredVersion);
    }
    return g_cachedVersion;
}

void SetExeVersionForBuild(std::string version) {
    std::lock_guard<std::mutex> lock(g_versionMutex);
    g_registeredVersion = std::move(version);
}

const ClientLogSettings& GetClientLogSettings() {
    return State().log;
}
int GetEnvIndex() {
    return State().envIndex;
}
const std::wstring& GetEnvironmentName() {
    return State().environmentName;
}
int GetResourceTemplateId() {
    return State().resourceTemplateId;
}
const std::string& GetImEndpoint() {
    return State().imEndpoint;
}

bool IsUserEffectOn() {
    return State().userEffect;
}

std::wstring GetConfigProgramFolder() {
    {
        // The mutex is held only while the override is read.
        std::lock_guard<std::mutex> lock(g_folderMutex);
        if (!g_programFolderForTesting.empty()) {
            return g_programFolderForTesting;
        }
    }
    std::vector<WCHAR> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // 0 means the call failed.
        if (length == 0) {
            return L"";
        }
        // A length equal to the buffer size means the path was cut. Only a shorter length is the
        // whole path.
        if (length < path.size()) {
            std::wstring folder;
            // On failure the folder is empty, and the ini path in InitOxlaPLog becomes the bare
            // file name.
            if (!FilePathApartDirectory(std::wstring_view(path.data(), length), folder)) {
                return L"";
            }
            ToForwardSlashes(folder);
            return folder;
        }
        // Doubles from MAX_PATH (260 to 520 to 1040, and so on) until the whole path fits.
        path.resize(path.size() * 2);  // cut: the path is longer than the buffer
    }
}

void SetProgramFolderForTesting(std::wstring folder) {
    ToForwardSlashes(folder);
    // The separator is added so that folder + "OxlaLogConf.ini" forms a path. An empty folder
    // stays empty, and GetConfigProgramFolder then goes back to the module path.
    if (!folder.empty() && folder.back() != L'/') {
        folder += L'/';
    }
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_programFolderForTesting = std::move(folder);
}

namespace {
std::atomic<bool> g_configRead{false};  // InitOxlaPLog has run
}  // namespace

void ResetClientConfigForTesting() {
    oxla_log::StopFileLogForTesting();
    State() = ConfigState{};
    {
        std::lock_guard<std::mutex> lock(g_versionMutex);
        g_registeredVersion = OXLA_PRODUCT_VERSION;
        g_cachedVersion.clear();
    }
    // Every service address returns to its compiled default. Each entry targets either a wide
    // string or a UTF-8 string, chosen by whether wide is set.
    for (const ServiceDomainEntry& entry : ServiceDomainTable()) {
        if (entry.wide != nullptr) {
            *entry.wide = UTF8ToUTF16(entry.compiledDefault);
        } else {
            *entry.utf8 = entry.compiledDefault;
        }
    }
    // Cleared last, so the next InitOxlaPLog reads the file again.
    g_configRead = false;
}

void InitOxlaPLog() {
    // exchange sets the flag and returns its old value in one atomic step, so only the first
    // caller goes on.
    if (g_configRead.exchange(true)) {
        return;  // once per process, whichever thread came first
    }
    ConfigState& state = State();

    // (1) The file and the default log folder.
    const std::wstring programFolder = GetConfigProgramFolder();
    const std::wstring ini = programFolder + L"OxlaLogConf.ini";
    const std::wstring defaultLogFolder = programFolder + L"Log/";

    // (2) Log settings, from the file only when it exists.
    ClientLogSettings& log = state.log;
    log.folder = defaultLogFolder;
    // Without the file, the log keeps its struct defaults (level 2, 20 MB, 10 files) and the
    // default folder.
    if (FilePathIsExist(ini, false)) {
        log.level = ReadIniInt(L"global", L"default_loglevel", log.level, ini);
        // logdir counts only when use_custom_logdir is not 0. A missing logdir falls back to the
        // default folder. Its backslashes are turned into slashes.
        if (ReadIniInt(L"global", L"use_custom_logdir", 0, ini) != 0) {
            log.folder = ReadIniString(L"global", L"logdir", defaultLogFolder, ini);
            ToForwardSlashes(log.folder);
        }
        log.maxFileSize = ReadIniInt(L"global", L"maxFileSize", log.maxFileSize, ini);
        log.maxFiles = ReadIniInt(L"global", L"maxFiles", log.maxFiles, ini);
    }
    // (3) The name is glued to the folder text: a folder without a final separator gives a
    // file beside that folder.
    log.fileName = log.folder + L"OxlaClientChat.log";

    // (4) Environment; any other index names no section.
    state.envIndex = ReadIniInt(L"global", L"envIndex", 3, ini);
    // envIndex is read even without the file and then defaults to 3, which is "pro". Indexes
    // outside 0-3, such as 4, -1 or 99, give an empty name. The tests expect the resource id to
    // stay 3 and every address to keep its compiled default in that case. The resource id's key is
    // the environment name: envIndex=1 reads "test=" from [resourceAPIDIndex].
    state.environmentName =
        state.envIndex >= 0 && static_cast<size_t>(state.envIndex) < kEnvironmentNames.size()
            ? kEnvironmentNames[static_cast<size_t>(state.envIndex)]
            : L"";

    // (5) Resource template id, (6) effects flag.
    state.resourceTemplateId = ReadIniInt(L"resourceAPIDIndex", state.environmentName.c_str(),
                                          state.resourceTemplateId, ini);
    // Any value other than 0 turns the effects on; a missing key gives 1.
    state.userEffect = ReadIniInt(L"global", L"UserEffect", 1, ini) != 0;

    // (7) Service addresses of the environment and its IM endpoint, then the secrets.
    ApplyServiceDomainOverrides(state.environmentName, ini);
    // ApplyServiceDomainOverrides above runs for any name. imEndpoint is read only from the chosen
    // environment's own section, so a [pro] endpoint never applies to "test".
    if (!state.environmentName.empty()) {
        const std::unique_ptr<char[]> endpoint =
            WideToAnsi(ReadIniString(state.environmentName, L"imEndpoint", L"", ini));
        // A failed UTF-8 conversion leaves the endpoint empty.
        state.imEndpoint = endpoint != nullptr ? endpoint.get() : "";
    }
    LoadClientSecrets(ini);

    // (8) The log file; maxFileSize is in megabytes.
    const std::unique_ptr<char[]> fileName = WideToAnsi(log.fileName);
    // A log name that cannot be converted leaves the file log unstarted.
    if (fileName != nullptr) {
        // The value goes through uint32_t before widening, and the shift by 20 makes megabytes
        // into bytes: maxFileSize=1 gives 1048576.
        const uint64_t maxBytes = static_cast<uint64_t>(static_cast<uint32_t>(log.maxFileSize))
                                  << 20;
        // The version record below comes after StartFileLog. When verbose records are on (level 6
        // in the tests), it is the file's first record.
        oxla_log::StartFileLog(log.level, fileName.get(), maxBytes, log.maxFiles);
    }

    // (9) The product version is the first record.
    LOG_VERBOSE << "Version:[" << GetExeVersion() << "]";
}
