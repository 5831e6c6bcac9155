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

#include "app/base_util.h"
#include "app/client_config.h"
#include "app/client_log.h"
#include "app/db_manager.h"
#include "app/http_request.h"
#include "pathsearch/private_folder.h"
#include "win32/fileapi.h"
#include "win32/module_path.h"

namespace {

constexpr int kDateFields = 8;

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
    } else if (const std::string home = pathsearch::ExistingHome(); !home.empty()) {
        folder = home + "/.local/share";
    } else {
        // A user without a home (a system user, HOME=/nonexistent): the user's folder in the
        // temporary area, one for every run, so that the database and pictures are found again.
        folder = pathsearch::UserFolderInTemporaryArea("data");
        if (folder.empty()) {
            const char* home = getenv("HOME");
            folder = std::string(home != nullptr ? home : "") + "/.local/share";
        }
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

CUserManager::CUserManager() = default;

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
    }
}

void InstallUserTicketSource() {
    SetTicketSource([] { return CUserManager::GetInstance()->GetUserInfo().ticket; });
}
