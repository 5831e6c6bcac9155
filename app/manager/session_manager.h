// CSessionManager keeps the small per-installation state in "oxla.ini" beside the program: the
// remembered accounts (AES-enciphered, hex), the relogin flag, the tip flag and the reminder
// counters. File operations: UI thread; the sound flag: any thread. Nothing is cached.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

// AES-128 in ECB mode with padding of N bytes of value N (1 to 16). Stateless after
// construction; any thread.
class CAesStringCipher {
public:
    // Only the first 16 bytes of the key take part; a shorter key is filled up with zero
    // bytes.
    explicit CAesStringCipher(std::string_view key);
    ~CAesStringCipher();
    CAesStringCipher(const CAesStringCipher&) = delete;
    CAesStringCipher& operator=(const CAesStringCipher&) = delete;

    // Empty for an empty text; otherwise a multiple of 16 bytes, a whole padding block when
    // the text's length is already one.
    std::string Encrypt(std::string_view text) const;
    // Deciphers the whole 16-byte blocks (trailing bytes ignored) and removes as many bytes as
    // the last byte says. Empty when that byte is not 1 to 16, or the input is shorter than
    // one block.
    std::string Decrypt(std::string_view data) const;

private:
    unsigned char m_key[16];
};

// One remembered account; copied by value.
struct RememberedUser {
    std::wstring section;  // the INI section that holds it; not part of the stored text
    std::wstring userName;
    std::wstring userPwd;
    std::wstring userTicket;
    std::wstring appkey;
    std::wstring token;
    std::wstring account;
    bool isRememberPwd = false;
    bool isAutoLogin = false;
};

class CSessionManager {
public:
    // The process-wide instance over the program folder's "oxla.ini"; built on first use.
    static CSessionManager* GetInstance();
    // Points the process-wide instance at the current program folder's "oxla.ini" again and
    // clears its sound flag. Tests only, while no client thread runs: each test has its own
    // program folder.
    static void ResetInstanceForTesting();

    // A manager of the given file (wide path, "\" or "/"), enciphering accounts with `key`
    // (never logged): by default the remembered-accounts key setting of client_secrets.h.
    explicit CSessionManager(std::wstring iniPath);
    CSessionManager(std::wstring iniPath, std::string_view key);
    CSessionManager(const CSessionManager&) = delete;
    CSessionManager& operator=(const CSessionManager&) = delete;

    // The file's path; the my-classes page and the special-topic reminder read and write
    // "AppSet"/"ShowTip" in it directly.
    const std::wstring& IniPath() const { return m_iniPath; }

    // "AppSet"/"ShowTip" is 1 (default 1).
    bool IsShowTip() const;
    // Writes "Main"/"isRelogin" unchanged; IsRelogin is true when it reads as a decimal number
    // other than 0 (anything else, or no value, reads as 0).
    void SetRelogin(const std::wstring& value);
    bool IsRelogin() const;

    // The count of "SpecialTopicCourseShowTime"/<class key> (UTF-8), keyed by the class key
    // alone; `user` is not used. Shown while the count is below 3; counting stops at 3.
    bool ShouldShowSpecialTopicReminder(const std::string& user, const std::string& classKey);
    void CountSpecialTopicReminder(const std::string& user, const std::string& classKey);

    // The current account first, then the others from the highest slot down to slot 0. A slot
    // that cannot be deciphered is listed with its section and empty fields.
    std::vector<RememberedUser> GetRememberedUsers();
    // Stores the account in its own slot, else the first empty one, else slot 0, and makes it
    // current. With isRememberPwd false only the user name is kept. An empty name: nothing.
    void SaveCurrentUser(const std::wstring& userName, const std::wstring& userPwd,
                         const std::wstring& userTicket, const std::wstring& appkey,
                         const std::wstring& account, const std::wstring& token, bool isRememberPwd,
                         bool isAutoLogin);
    // Removes the first slot holding this user name; "CurrentUser" is left as it is.
    void DeleteRememberedUser(const std::wstring& userName);

    // The value, whatever its length, or `defaultValue` when the key or the file is absent.
    std::wstring GetIniString(const std::wstring& section, const std::wstring& key,
                              const std::wstring& defaultValue) const;

    // The text form: key=value lines joined by "\n". Parse accepts an empty text (record
    // unchanged) and returns false only for a text of nothing but line breaks.
    static std::wstring BuildRememberedUser(const RememberedUser& user);
    static bool ParseRememberedUser(RememberedUser& user, const std::wstring& text);

    // A service time stamp (milliseconds since 1970 UTC) as local time: `format` takes up to
    // six integers in the order year, month, day, hour, minute, second, through "%d"
    // conversions with optional flags and width ("%04d-%02d-%02d"); "%%" is a percent sign;
    // any other conversion is copied as it stands. 0 or less gives "时间有误".
    std::wstring FormatMillisTime(int64_t millis, std::wstring_view format) const;

    // Opens a service page in the system browser, through the sign-on service's page-opening
    // address with the user's ticket unless withOutTicket; that address reaches the browser in a
    // private sign-on page (signon_page.h), never on a command line, and nothing is opened when
    // the page cannot be written. When nothing could open the page (no opener, the opener's
    // failure, no sign-on page) it is logged and told through the teller the client installed
    // (SetPageOpenTeller, page_open.h). Defined in app/page_open.cpp.
    static void SafeOpenUrl(const std::wstring& url, int showCmd, bool withOutTicket);

    // Written before each alert sound from the IM threads; nothing reads it for a decision.
    void SetSoundOn(bool on) { m_soundOn.store(on); }
    bool IsSoundOn() const { return m_soundOn.load(); }

private:
    // Slot n's section name ("User_<n>") and, when the slot holds a value, its record.
    bool ReadSlot(int slot, std::wstring& section, RememberedUser& user) const;
    int SlotCount() const;
    // Every write goes through here so that the file is created owner-only (it holds
    // credentials, if enciphered) before the profile layer first writes it.
    bool WriteIniString(const wchar_t* section, const wchar_t* key, const wchar_t* value);

    std::wstring m_iniPath;
    CAesStringCipher m_cipher;
    std::atomic<bool> m_soundOn{false};
};

// A picture's header can claim any size: larger pictures are refused before they are decoded.
inline constexpr int64_t kMaxImagePixels = 40000000;

// True when the file is a picture the client can show: a PNG, JPEG, GIF or BMP that decodes
// whole, of at most maxPixels pixels (read from its header first). A folder, an empty or cut
// file, or one that only begins like a picture is not one. Any thread.
bool IsValidImageFile(const std::wstring& path, int64_t maxPixels = kMaxImagePixels);

// The alert sounds the client carries as WAVE resources: 117 when the instant-messaging
// connection is lost or the account is forced out, 118 when it is back.
inline constexpr WORD kWaveConnectionLost = 117;
inline constexpr WORD kWaveConnectionBack = 118;

// A thread procedure: the thread parameter is the WAVE resource's id (not a pointer). Plays
// that resource of the program through GetSoundPlayer() (sound_player.h) and returns 0 once the
// sound has ended. A missing resource returns 0 at once, quietly. Any thread; callers start a
// short thread per alert and do not wait for it.
DWORD PlayWaveResource(LPVOID id);
