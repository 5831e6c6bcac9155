#include "user_manager.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "base_util.h"
#include "client_config.h"
#include "client_log.h"
#include "db_manager.h"
#include "http_request.h"
#include "regedit_manager.h"
#include "win32/fileapi.h"
#include "win32/module_path.h"

namespace {

constexpr char kRegKey[] = "SOFTWARE\\oxla";
constexpr char kRegValue[] = "OxlaDownLoad";
constexpr int kDateFields = 8;

bool IsFolder(const std::string& path) {
    return !path.empty() && PathIsDirectoryW(UTF8ToUTF16(path).c_str()) != FALSE;
}

// The drive roots, each with its trailing "/". Linux may have more mount points than fit in
// the 256 units Windows callers reserve, so the list is read again at the size it needs.
// The user's home folder with a trailing "/" ($HOME, else the password database's); empty
// when there is none.
std::string HomeFolder() {
    std::string home;
    if (const char* env = getenv("HOME"); env != nullptr && env[0] == '/') {
        home = env;
    } else if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir) {
        home = entry->pw_dir;
    }
    if (!home.empty() && home.back() != '/') {
        home += '/';
    }
    return home.size() > 1 ? home : std::string();
}

// `folder` (with a trailing "/") made where missing, each new level private to the user; true
// when it and its parent are then folders of the user's own (no links). A folder someone else
// made, or a root the user may not write, is no place for the user's downloads.
bool MakeOwnFolder(const std::string& folder) {
    // Without their final "/", which would make lstat follow a link.
    const std::string own = folder.substr(0, folder.size() - 1);
    const std::string parent = own.substr(0, own.rfind('/'));
    for (const std::string& level : {parent, own}) {
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        struct stat info {};
        if (::lstat(level.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != geteuid()) {
            return false;
        }
    }
    return true;
}

std::vector<std::wstring> DriveRoots() {
    std::vector<wchar_t> buffer(256);
    DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        buffer.assign(length, L'\0');
        length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length >= buffer.size()) {
            return {};
        }
    }
    std::vector<std::wstring> roots;
    for (size_t i = 0; i < length && buffer[i] != L'\0';) {
        std::wstring root(&buffer[i]);
        i += root.size() + 1;
        roots.push_back(std::move(root));
    }
    return roots;
}

// A format of literal text, "%%" and at most eight "%<width>d" conversions: only such a
// format may be handed to sscanf with the eight int targets.
bool IsDateFormat(const char* format) {
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        if (*p == '%') {
            continue;
        }
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
        if (*p != 'd' || ++conversions > kDateFields) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::wstring GetUserAppDataDir(const std::string& account) {
    std::string folder;
    const char* data = getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        folder = data;
    } else {
        const char* home = getenv("HOME");
        folder = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    folder += "/OxlaDataApp/";
    if (!account.empty()) {
        folder += account + "/";
    }
    return UTF8ToUTF16(folder);
}

std::string GetFileIconByExt(const std::string& extension) {
    static const std::map<std::string, std::string> kIcons = {
        {"ppt", "Default_Ex_ppt.png"},   {"pptx", "Default_Ex_ppt.png"},
        {"xls", "Default_Ex_excel.png"}, {"xlsx", "Default_Ex_excel.png"},
        {"png", "Default_Ex_image.png"}, {"jpg", "Default_Ex_image.png"},
        {"bmp", "Default_Ex_image.png"}, {"mp3", "Default_Ex_mp3.png"},
        {"pdf", "Default_Ex_pdf.png"},   {"psd", "Default_Ex_psd.png"},
        {"rar", "Default_Ex_rar.png"},   {"txt", "Default_Ex_text.png"},
        {"mp4", "Default_Ex_video.png"}, {"gr", "Default_Ex_video.png"},
        {"ccr", "Default_Ex_video.png"}, {"doc", "Default_Ex_word.png"},
        {"docx", "Default_Ex_word.png"},
    };
    const auto found = kIcons.find(extension);
    return found != kIcons.end() ? found->second : "Default_Ex_default.png";
}

int64_t ParseDateTime(const std::string& text, const char* format) {
    if (format == nullptr || !IsDateFormat(format)) {
        return -1;
    }
    int v[kDateFields] = {};
    // The format was checked above: "%d" conversions only, at most eight.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int read =
        std::sscanf(text.c_str(), format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
#pragma GCC diagnostic pop
    if (read < 3) {
        return -1;
    }
    struct tm fields = {};
    fields.tm_year = v[0] - 1900;
    fields.tm_mon = v[1] - 1;
    fields.tm_mday = v[2];
    fields.tm_hour = v[3];
    fields.tm_min = v[4];
    fields.tm_sec = 0;     // the seconds read are dropped
    fields.tm_isdst = -1;  // let the zone decide: a fixed 0 put summer times an hour off
    return static_cast<int64_t>(mktime(&fields));
}

// ---------------------------------------------------------------------------------------

CUserManager* CUserManager::GetInstance() {
    static CUserManager instance;
    return &instance;
}

CUserManager::CUserManager() : m_programFolder(GetConfigProgramFolder()) {}

UserInfo CUserManager::GetUserInfo() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_user;
}

void CUserManager::SetUserInfo(const UserInfo& info) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_user = info;
    }
    CDbManager::GetInstance()->SetUser(UTF16ToUTF8(GetUserAppDataDir("")), info.userId);
}

std::string CUserManager::GetAppDataAccount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_appDataAccount;
}

void CUserManager::SetAppDataAccount(const std::string& account) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_appDataAccount = account;
}

void CUserManager::SetDefaultImages(const std::wstring& teacher, const std::wstring& user,
                                    const std::wstring& team, const std::wstring& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_teacherImage = teacher;
    m_userImage = user;
    m_teamImage = team;
    m_messageImage = message;
}

std::wstring CUserManager::GetDefaultHeaderImage(bool team) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return team ? m_teamImage : m_teacherImage;
}

std::wstring CUserManager::GetDefaultUserHeaderImage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userImage;
}

std::wstring CUserManager::GetDefaultMessageImage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messageImage;
}

void CUserManager::SetHeaderImagePath(const std::string& userId, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_headerImages[userId] = path;
}

std::string CUserManager::GetHeaderImagePath(const std::string& userId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_headerImages.find(userId);
    return found != m_headerImages.end() ? found->second : std::string();
}

void CUserManager::SetProgramFolderForTesting(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_programFolder = folder;
}

void CUserManager::ResetForTesting() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_teacherImage.clear();
        m_userImage.clear();
        m_teamImage.clear();
        m_messageImage.clear();
        m_appDataAccount.clear();
        m_headerImages.clear();
        m_user = UserInfo();
        m_programFolder = GetConfigProgramFolder();
    }
    m_freeSpace.clear();
}

std::string CUserManager::CheckDownloadPath(bool syncDb) {
    CRegeditManager* registry = CRegeditManager::GetInstance();
    CDbManager* database = CDbManager::GetInstance();

    // (1)-(2) The registry's folder.
    std::string path = registry->QueryRegStringValue(kRegKey, kRegValue);
    LOG_VERBOSE << "Download File Path in Regedit:[" << path << "]";
    if (IsFolder(path)) {
        if (syncDb) {
            LOG_VERBOSE << "Set Download File Path to Database:[" << path << "]";
            database->SaveDownloadPath(path);
        }
        return path;
    }
    LOG_VERBOSE << "Download File Path In Regedit is not available";

    // (4) The database's folder.
    if (syncDb) {
        path = database->GetDownloadPath();
        LOG_VERBOSE << "Download File Path in Database:[" << path << "]";
        if (IsFolder(path)) {
            LOG_VERBOSE << "Set Download File Path to Regedit:[" << path << "]";
            registry->SetRegDownLoadValue(path);
            return path;
        }
    }
    LOG_VERBOSE << "Download File Path In Database is not available";

    // (6) Free space of every fixed drive, in megabytes.
    for (const std::wstring& root : DriveRoots()) {
        if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) {
            continue;
        }
        ULARGE_INTEGER totalFree;
        float megabytes = 0;
        if (GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &totalFree)) {
            megabytes = static_cast<float>(totalFree.QuadPart / 1024 / 1024);
        }
        m_freeSpace[UTF16ToUTF8(root)] = megabytes;
    }

    // (7) The drive with the most free space.
    if (!m_freeSpace.empty()) {
        path = ChooseDriveFolder();
        LOG_VERBOSE << "Auto Set Download File Path And Sync to Regedit :[" << path << "]";
        registry->SetRegDownLoadValue(path);
        if (syncDb) {
            LOG_VERBOSE << "Auto Set Download File Path And Sync to Database :[" << path << "]";
            database->SaveDownloadPath(path);
        }
    }
    LOG_VERBOSE << "Auto Set Download File Path:[" << path << "]";
    return path;
}

std::string CUserManager::ChooseDriveFolder() {
    // A drive stands for the place on it where the user may keep files: "oxla/download/" at
    // its root when the user can make that folder there as their own, and under the home on
    // the home's drive (the root of a system disk belongs to the system, whoever runs this).
    // A drive without such a place gives way to the next. On a tie the first in root order.
    const std::string home = HomeFolder();
    std::string homeRoot;
    for (const auto& [root, megabytes] : m_freeSpace) {
        if (home.rfind(root, 0) == 0 && root.size() > homeRoot.size()) {
            homeRoot = root;
        }
    }
    std::map<std::string, float> left = m_freeSpace;
    while (!left.empty()) {
        auto best = left.begin();
        for (auto it = left.begin(); it != left.end(); ++it) {
            if (it->second > best->second) {
                best = it;
            }
        }
        const std::string folder =
            (best->first == homeRoot ? home : best->first) + "oxla/download/";
        if (MakeOwnFolder(folder)) {
            return folder;
        }
        LOG_VERBOSE << "no folder of the user's own on [" << best->first << "]: [" << folder
                    << "]";
        left.erase(best);
    }
    // No drive had a place: the home's folder wherever it lies, else the program folder's.
    if (!home.empty() && MakeOwnFolder(home + "oxla/download/")) {
        return home + "oxla/download/";
    }
    std::wstring program;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        program = m_programFolder;
    }
    const std::string folder = UTF16ToUTF8(program) + "download/";
    CreateDirectoryRecursively(UTF8ToUTF16(folder));
    return folder;
}

void InstallUserTicketSource() {
    SetTicketSource([] { return CUserManager::GetInstance()->GetUserInfo().ticket; });
}
