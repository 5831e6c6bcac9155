#include "session_manager.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>

#include "app/base_util.h"
#include "app/client_config.h"
#include "app/client_log.h"
#include "app/client_secrets.h"
#include "sound_player.h"
#include "win32/resource.h"
#include "win32/module_path.h"
#include "win32/profile.h"

namespace {

constexpr const wchar_t* kMainSection = L"Main";
constexpr const wchar_t* kSpecialTopicSection = L"SpecialTopicCourseShowTime";
constexpr const wchar_t* kUserInfoKey = L"userInfo";
constexpr int kDefaultSlotCount = 30;
// Each slot is one section read from the file: a value near the integer limit would keep every
// account operation (and the sign-in window's start) reading for hours.
constexpr int kMaxSlotCount = 1000;
constexpr int kReminderLimit = 3;
constexpr size_t kBlock = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Enciphers or deciphers whole blocks only; the padding is done by the callers, so that
// deciphering can accept padding bytes that were never checked when they were written.
std::string AesEcbBlocks(const unsigned char* key, std::string_view data, bool encrypt) {
    std::string out;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key, nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        LOG_ERROR << "AES-128-ECB is not available";
        return out;
    }
    out.resize(data.size());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) != 1 ||
        static_cast<size_t>(written) != data.size()) {
        out.clear();
    }
    return out;
}

// A text of decimal digits (blanks around it allowed) that fits in an int; else `fallback`.
int ReadDecimal(std::wstring text, int fallback) {
    StringTrim(text);
    if (text.empty()) {
        return fallback;
    }
    long long value = 0;
    for (wchar_t unit : text) {
        if (unit < L'0' || unit > L'9') {
            return fallback;
        }
        value = value * 10 + (unit - L'0');
        if (value > std::numeric_limits<int>::max()) {
            return fallback;
        }
    }
    return static_cast<int>(value);
}

std::wstring SlotSection(int slot) {
    std::wstring section;
    return StringPrintf(section, "User_%d", slot);
}

std::string NativePath(const std::wstring& path) {
    std::string native = UTF16ToUTF8(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

// One "%[flags][width]d" conversion at format[at] ('%' included); its length, or 0.
size_t IntConversionLength(std::wstring_view format, size_t at) {
    size_t i = at + 1;
    while (i < format.size() &&
           std::wstring_view(L"-+ 0").find(format[i]) != std::wstring_view::npos) {
        ++i;
    }
    while (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
        ++i;
    }
    return i < format.size() && format[i] == L'd' ? i + 1 - at : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CAesStringCipher

CAesStringCipher::CAesStringCipher(std::string_view key) {
    std::memset(m_key, 0, sizeof(m_key));
    std::memcpy(m_key, key.data(), std::min(key.size(), sizeof(m_key)));
}

CAesStringCipher::~CAesStringCipher() {
    OPENSSL_cleanse(m_key, sizeof(m_key));
}

std::string CAesStringCipher::Encrypt(std::string_view text) const {
    if (text.empty()) {
        return {};
    }
    const size_t pad = kBlock - text.size() % kBlock;  // 1 to 16
    std::string padded(text);
    padded.append(pad, static_cast<char>(pad));
    return AesEcbBlocks(m_key, padded, true);
}

std::string CAesStringCipher::Decrypt(std::string_view data) const {
    const size_t whole = data.size() - data.size() % kBlock;
    if (whole == 0) {
        return {};
    }
    std::string plain = AesEcbBlocks(m_key, data.substr(0, whole), false);
    if (plain.empty()) {
        return plain;
    }
    const auto pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > kBlock) {
        return {};
    }
    plain.erase(plain.size() - pad);
    return plain;
}

// ---------------------------------------------------------------------------------------
// CSessionManager

CSessionManager* CSessionManager::GetInstance() {
    static CSessionManager instance(GetConfigProgramFolder() + L"oxla.ini");
    return &instance;
}

void CSessionManager::ResetInstanceForTesting() {
    CSessionManager* instance = GetInstance();
    instance->m_iniPath = GetConfigProgramFolder() + L"oxla.ini";
    instance->m_soundOn = false;
}

CSessionManager::CSessionManager(std::wstring iniPath)
    : CSessionManager(std::move(iniPath), GetClientSecret(ClientSecret::kAccountsCipherKey)) {}

CSessionManager::CSessionManager(std::wstring iniPath, std::string_view key)
    : m_iniPath(std::move(iniPath)), m_cipher(key) {}

std::wstring CSessionManager::GetIniString(const std::wstring& section, const std::wstring& key,
                                           const std::wstring& defaultValue) const {
    // A cut value would be an unreadable account (and one saved again into a new slot at each
    // sign-in), so the buffer grows until the whole value fits.
    std::wstring buffer(1024, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length =
            GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(),
                                     buffer.data(), size, m_iniPath.c_str());
        if (length + 1 < size || size >= (1u << 30)) {
            buffer.resize(std::min(length, size));
            return buffer;
        }
        buffer.assign(static_cast<size_t>(size) * 2, L'\0');
    }
}

bool CSessionManager::WriteIniString(const wchar_t* section, const wchar_t* key,
                                     const wchar_t* value) {
    // The profile layer keeps the mode of the file it replaces, so the file only needs to be
    // made owner-only once; a looser mode set by hand is narrowed again.
    const std::string native = NativePath(m_iniPath);
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
            ::fchmod(fd, st.st_mode & 0700);
        }
        ::close(fd);
    }
    return WritePrivateProfileStringW(section, key, value, m_iniPath.c_str()) != FALSE;
}

bool CSessionManager::IsShowTip() const {
    return GetPrivateProfileIntW(L"AppSet", L"ShowTip", 1, m_iniPath.c_str()) == 1;
}

void CSessionManager::SetRelogin(const std::wstring& value) {
    WriteIniString(kMainSection, L"isRelogin", value.c_str());
}

bool CSessionManager::IsRelogin() const {
    return ReadDecimal(GetIniString(kMainSection, L"isRelogin", L"0"), 0) != 0;
}

bool CSessionManager::ShouldShowSpecialTopicReminder(const std::string& /*user*/,
                                                     const std::string& classKey) {
    const int count =
        ReadDecimal(GetIniString(kSpecialTopicSection, UTF8ToUTF16(classKey), L"0"), 0);
    return count < kReminderLimit;
}

void CSessionManager::CountSpecialTopicReminder(const std::string& /*user*/,
                                                const std::string& classKey) {
    const std::wstring key = UTF8ToUTF16(classKey);
    int count = ReadDecimal(GetIniString(kSpecialTopicSection, key, L"0"), 0);
    if (count < kReminderLimit) {
        ++count;
    }
    WriteIniString(kSpecialTopicSection, key.c_str(), IntToWString(count).c_str());
}

int CSessionManager::SlotCount() const {
    const int count =
        ReadDecimal(GetIniString(kMainSection, L"MaxUser", L"30"), kDefaultSlotCount);
    return std::min(count, kMaxSlotCount);
}

bool CSessionManager::ReadSlot(int slot, std::wstring& section, RememberedUser& user) const {
    section = SlotSection(slot);
    const std::wstring value = GetIniString(section, kUserInfoKey, L"");
    if (value.empty()) {
        return false;
    }
    const std::string cipher = HexStringToBinary(UTF16ToUTF8(value));
    user = RememberedUser();
    ParseRememberedUser(user, UTF8ToUTF16(m_cipher.Decrypt(cipher)));
    return true;
}

std::vector<RememberedUser> CSessionManager::GetRememberedUsers() {
    std::vector<RememberedUser> users;
    const std::wstring current = GetIniString(kMainSection, L"CurrentUser", L"");
    const int count = SlotCount();
    RememberedUser currentUser;
    bool haveCurrent = false;
    for (int slot = 0; slot < count; ++slot) {
        std::wstring section;
        RememberedUser user;
        if (!ReadSlot(slot, section, user)) {
            continue;
        }
        user.section = section;
        if (section == current) {
            currentUser = std::move(user);
            haveCurrent = true;
        } else {
            users.insert(users.begin(), std::move(user));
        }
    }
    if (haveCurrent && !currentUser.userName.empty()) {
        users.insert(users.begin(), std::move(currentUser));
    }
    return users;
}

void CSessionManager::SaveCurrentUser(const std::wstring& userName, const std::wstring& userPwd,
                                      const std::wstring& userTicket, const std::wstring& appkey,
                                      const std::wstring& account, const std::wstring& token,
                                      bool isRememberPwd, bool isAutoLogin) {
    if (userName.empty()) {
        return;
    }
    const int count = SlotCount();
    std::wstring chosen;
    std::wstring firstEmpty;
    for (int slot = 0; slot < count; ++slot) {
        std::wstring section;
        RememberedUser user;
        if (!ReadSlot(slot, section, user)) {
            if (firstEmpty.empty()) {
                firstEmpty = section;
            }
            continue;
        }
        if (user.userName == userName) {
            chosen = section;
            break;
        }
    }
    if (chosen.empty()) {
        chosen = firstEmpty.empty() ? SlotSection(0) : firstEmpty;
    }
    WriteIniString(kMainSection, L"CurrentUser", chosen.c_str());

    RememberedUser user;
    user.section = chosen;
    user.userName = userName;
    user.userPwd = userPwd;
    user.userTicket = userTicket;
    user.appkey = appkey;
    user.account = account;
    user.token = token;
    user.isRememberPwd = isRememberPwd;
    user.isAutoLogin = isAutoLogin;
    const std::string cipher = m_cipher.Encrypt(UTF16ToUTF8(BuildRememberedUser(user)));
    WriteIniString(chosen.c_str(), kUserInfoKey, UTF8ToUTF16(BinaryToHexString(cipher)).c_str());
}

void CSessionManager::DeleteRememberedUser(const std::wstring& userName) {
    const int count = SlotCount();
    for (int slot = 0; slot < count; ++slot) {
        std::wstring section;
        RememberedUser user;
        if (ReadSlot(slot, section, user) && user.userName == userName) {
            WriteIniString(section.c_str(), nullptr, nullptr);
            return;
        }
    }
}

std::wstring CSessionManager::BuildRememberedUser(const RememberedUser& user) {
    if (!user.isRememberPwd) {
        return L"userName=" + user.userName +
               L"\nuserPwd=\nuserTicket=\nappkey=\naccount=\ntoken=\nisRememberPwd=0"
               L"\nisAutoLogin=0";
    }
    return L"userName=" + user.userName + L"\nuserPwd=" + user.userPwd + L"\nuserTicket=" +
           user.userTicket + L"\nappkey=" + user.appkey + L"\naccount=" + user.account +
           L"\ntoken=" + user.token + L"\nisRememberPwd=" + IntToWString(user.isRememberPwd) +
           L"\nisAutoLogin=" + IntToWString(user.isAutoLogin);
}

bool CSessionManager::ParseRememberedUser(RememberedUser& user, const std::wstring& text) {
    if (text.empty()) {
        return true;
    }
    const std::vector<std::wstring> lines = StringTokenize(text, L"\n");
    if (lines.empty()) {
        return false;
    }
    for (const std::wstring& line : lines) {
        const size_t equals = line.find(L'=');
        if (equals == std::wstring::npos) {
            continue;
        }
        const std::wstring key = line.substr(0, equals);
        std::wstring value = line.substr(equals + 1);
        if (key == L"userName") {
            user.userName = std::move(value);
        } else if (key == L"userPwd") {
            user.userPwd = std::move(value);
        } else if (key == L"userTicket") {
            user.userTicket = std::move(value);
        } else if (key == L"appkey") {
            user.appkey = std::move(value);
        } else if (key == L"account") {
            user.account = std::move(value);
        } else if (key == L"token") {
            user.token = std::move(value);
        } else if (key == L"isRememberPwd") {
            user.isRememberPwd = value != L"0";
        } else if (key == L"isAutoLogin") {
            user.isAutoLogin = value != L"0";
        }
    }
    return true;
}

std::wstring CSessionManager::FormatMillisTime(int64_t millis, std::wstring_view format) const {
    if (millis <= 0) {
        return L"时间有误";
    }
    const TimeStruct t = TimeToTimeStruct(TimeFromTimeT(millis / 1000), true);
    const int values[] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    // The format comes from the caller at run time: only conversions checked to be
    // "%[flags][width]d" reach snprintf, one at a time, each with the next field.
    std::wstring out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            out.push_back(format[i]);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            out.push_back(L'%');
            ++i;
            continue;
        }
        const size_t length = IntConversionLength(format, i);
        if (length == 0 || next >= std::size(values)) {
            out.push_back(L'%');
            continue;
        }
        const std::string spec = UTF16ToUTF8(format.substr(i, length));
        char buffer[64] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(buffer, sizeof(buffer), spec.c_str(), values[next++]);
#pragma GCC diagnostic pop
        out += UTF8ToUTF16(buffer);
        i += length - 1;
    }
    return out;
}

// ---------------------------------------------------------------------------------------

namespace {

// PNG, JPEG, GIF and BMP: what the client's picture loader decodes (and all the pictures the
// services hand out). A signature check first, so that the decoder never guesses a format from
// text that merely fits one of its looser tests.
bool HasPictureSignature(const unsigned char (&head)[8], size_t length) {
    auto starts = [&](std::initializer_list<unsigned char> magic) {
        return magic.size() <= length && std::equal(magic.begin(), magic.end(), head);
    };
    return starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) || starts({0xFF, 0xD8, 0xFF}) ||
           starts({'G', 'I', 'F', '8'}) || starts({'B', 'M'});
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

bool IsValidImageFile(const std::wstring& path, int64_t maxPixels) {
    if (!FilePathIsExist(path, false) || FilePathIsExist(path, true)) {
        return false;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(NativePath(path).c_str(), "rbe"));
    if (file == nullptr) {
        return false;
    }
    unsigned char head[8] = {};
    const size_t length = std::fread(head, 1, sizeof(head), file.get());
    if (!HasPictureSignature(head, length) || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return false;
    }
    // (1) The header alone: its size against the cap. stbi_info_from_file puts the file
    // position back where it was.
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_file(file.get(), &width, &height, &channels) == 0 || width <= 0 ||
        height <= 0 || static_cast<int64_t>(width) * height > maxPixels) {
        return false;
    }
    // (2) The whole picture.
    stbi_uc* pixels = stbi_load_from_file(file.get(), &width, &height, &channels, 0);
    if (pixels == nullptr) {
        return false;
    }
    stbi_image_free(pixels);
    return true;
}

// ---------------------------------------------------------------------------------------

DWORD PlayWaveResource(LPVOID id) {
    const WORD resourceId = static_cast<WORD>(reinterpret_cast<uintptr_t>(id));
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), L"WAVE");
    if (resource == nullptr) {
        return 0;
    }
    HGLOBAL loaded = LoadResource(nullptr, resource);
    const void* bytes = LockResource(loaded);
    const DWORD size = SizeofResource(nullptr, resource);
    if (bytes != nullptr && size > 0) {
        GetSoundPlayer().PlayWave(bytes, size);
    }
    FreeResource(loaded);
    return 0;
}
