// CUserManager holds the signed-in user (UserInfo), the user's IM account, the default
// picture names and the avatar cache (the download folder has its own owner, CDownloadFolder in
// download_folder.h). Any thread: every member is copied in and out under one lock (the sign-in
// fills it on an HTTP thread). Owns its copies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// The signed-in user; copied by value. Texts are UTF-8.
struct UserInfo {
    std::string account;  // the account name signed in with
    std::string userId;   // decimal text of a 64-bit id
    std::string ticket;   // sign-on ticket: never logged
    std::string userName;
    std::string picUrl;
    std::string sign;  // signature text
    std::string sid;
    int32_t vip = 0;
    int32_t sku = 0;
    std::string mobile;
    int32_t autoLogin = 0;  // 1 when signed in with automatic sign-in
};

// The IM SDK's data folder of `account` (UTF-8), with a trailing "/":
// $XDG_DATA_HOME (else "<home>/.local/share" of pathsearch::ExistingHome, else, with no home,
// the user's "data" folder in the temporary area) + "/OxlaDataApp/" + account + "/"; an empty
// account gives the data folder itself. Any thread.
std::wstring GetUserAppDataDir(const std::string& account);

// The icon file of a file type (extension without ".", exact case). Any thread.
std::string GetFileIconByExt(const std::string& extension);

// Local date and time text → seconds since 1970. `format` is an sscanf format of "%d"
// conversions (optional width) and literal text; up to eight fields are read in the order
// year, month, day, hour, minute, second (seconds are read but not used: the result is at
// second 0). -1 when the format holds another conversion, fewer than three fields are read,
// or the time cannot be made. Any thread.
int64_t ParseDateTime(const std::string& text, const char* format);

// Start-up: makes the signed-in user's ticket the one the request layer's JSON recipe sends in
// its "d_t" cookie (SetTicketSource, http_request.h). Once, on the UI thread, before any request.
void InstallUserTicketSource();

class CUserManager {
public:
    static CUserManager* GetInstance();
    CUserManager(const CUserManager&) = delete;
    CUserManager& operator=(const CUserManager&) = delete;

    // A copy of the current user.
    UserInfo GetUserInfo() const;
    // The sign-in's new user; also names the user whose database CDbManager opens.
    void SetUserInfo(const UserInfo& info);

    std::string GetAppDataAccount() const;
    void SetAppDataAccount(const std::string& account);

    // Set by the sign-in hand-over; empty until then.
    void SetDefaultImages(const std::wstring& teacher, const std::wstring& user,
                          const std::wstring& team, const std::wstring& message);
    // The team picture when `team`, else the teacher picture.
    std::wstring GetDefaultHeaderImage(bool team) const;
    std::wstring GetDefaultUserHeaderImage() const;
    std::wstring GetDefaultMessageImage() const;

    // The main panel's avatar cache: user id → local file (UTF-8); empty when none.
    void SetHeaderImagePath(const std::string& userId, const std::string& path);
    std::string GetHeaderImagePath(const std::string& userId) const;

    // Everything back to what a new manager holds (no user, no pictures), so a test meets
    // nothing an earlier one left. Tests only.
    void ResetForTesting();

private:
    CUserManager();

    // Guards every member below.
    mutable std::mutex m_mutex;
    std::wstring m_teacherImage;
    std::wstring m_userImage;
    std::wstring m_teamImage;
    std::wstring m_messageImage;
    std::string m_appDataAccount;
    std::map<std::string, std::string> m_headerImages;
    UserInfo m_user;
};
