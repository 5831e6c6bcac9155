// The settings file's keeper: remembered accounts, the cipher against openssl, and defaults.
#include "session_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "app/base_util.h"
#include "app/client_secrets.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "win32/profile.h"

namespace {

namespace fs = std::filesystem;

class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = std::make_unique<oxla_testing::TempDir>("oxla_session");
        dir_ = temp_->Path();
        ASSERT_TRUE(env_.Set("HOME", dir_.string()));
        ini_ = dir_ / "oxla.ini";
        manager_ = std::make_unique<CSessionManager>(UTF8ToUTF16(ini_.string()));
    }
    void TearDown() override { temp_.reset(); }

    std::wstring Ini(const wchar_t* section, const wchar_t* key) {
        return manager_->GetIniString(section, key, L"");
    }
    void SetIni(const wchar_t* section, const wchar_t* key, const std::wstring& value) {
        ASSERT_TRUE(WritePrivateProfileStringW(section, key, value.c_str(),
                                               UTF8ToUTF16(ini_.string()).c_str()));
    }

    std::unique_ptr<oxla_testing::TempDir> temp_;
    fs::path dir_;  // temp_'s path
    oxla_testing::ScopedEnvironment env_;  // HOME
    fs::path ini_;
    std::unique_ptr<CSessionManager> manager_;
};

// ---------------------------------------------------------------------------------------
// Remembered accounts: each row runs its steps on an empty file, then compares the list
// (name, section and ticket of each account, in order) and "Main"/"CurrentUser".

struct Step {
    enum Kind { kSave, kSaveForgetPwd, kDelete, kRaw } kind;
    std::wstring name;         // user name; for kRaw the section
    std::wstring key = L"";    // kRaw only
    std::wstring value = L"";  // kRaw: the value; kSave: the ticket (default "t-" + name)
};

struct Listed {
    std::wstring name;
    std::wstring section;
    std::wstring ticket;
};

struct Scenario {
    const char* title;
    std::vector<Step> steps;
    std::vector<Listed> expected;
    std::wstring current;
};

Step Save(std::wstring name, std::wstring ticket = L"") {
    return {Step::kSave, std::move(name), L"", std::move(ticket)};
}
Step Delete(std::wstring name) {
    return {Step::kDelete, std::move(name)};
}
Step Raw(std::wstring section, std::wstring key, std::wstring value) {
    return {Step::kRaw, std::move(section), std::move(key), std::move(value)};
}

// The stored form of "alice" saved without her password (see the cipher test below).
const std::wstring kAliceHex =
    L"7e7e4c1303f0b01554830eb30fc5815513785549ee9e611a10174bfab0900c439dfb477fbd14ae"
    L"3175d106f9ab59801ee092aa818847122540c27820b2b330efe692d3eb332ac91cb82de3737a4a"
    L"ce2b7d5f22372de9f42831031fe4a33c6734";

TEST_F(SessionManagerTest, RememberedAccountScenarios) {
    const std::wstring longTicket(600, L'T');
    const std::vector<Scenario> scenarios = {
        {"three accounts fill slots 0-2, newest slot first",
         {Save(L"a"), Save(L"b"), Save(L"c")},
         {{L"c", L"User_2", L"t-c"}, {L"b", L"User_1", L"t-b"}, {L"a", L"User_0", L"t-a"}},
         L"User_2"},
        {"saving a again updates slot 0 and makes it current",
         {Save(L"a"), Save(L"b"), Save(L"c"), Save(L"a", L"new")},
         {{L"a", L"User_0", L"new"}, {L"c", L"User_2", L"t-c"}, {L"b", L"User_1", L"t-b"}},
         L"User_0"},
        {"a deleted slot is reused by the next new account",
         {Save(L"a"), Save(L"b"), Save(L"c"), Delete(L"b"), Save(L"d")},
         {{L"d", L"User_1", L"t-d"}, {L"c", L"User_2", L"t-c"}, {L"a", L"User_0", L"t-a"}},
         L"User_1"},
        {"deleting the current account leaves CurrentUser naming its section",
         {Save(L"a"), Save(L"b"), Delete(L"b")},
         {{L"a", L"User_0", L"t-a"}},
         L"User_1"},
        {"deleting an unknown name changes nothing",
         {Save(L"a"), Delete(L"zz")},
         {{L"a", L"User_0", L"t-a"}},
         L"User_0"},
        {"an empty user name is not saved and keeps CurrentUser",
         {Save(L"a"), Save(L"b"), Save(L"a"), Save(L"")},
         {{L"a", L"User_0", L"t-a"}, {L"b", L"User_1", L"t-b"}},
         L"User_0"},
        {"a 600-unit ticket reads back whole and keeps its slot on each save",
         {Save(L"a", longTicket), Save(L"a", longTicket), Save(L"b"), Save(L"a", longTicket)},
         {{L"a", L"User_0", longTicket}, {L"b", L"User_1", L"t-b"}},
         L"User_0"},
        {"MaxUser 2 full: the third account replaces slot 0",
         {Raw(L"Main", L"MaxUser", L"2"), Save(L"a"), Save(L"b"), Save(L"c")},
         {{L"c", L"User_0", L"t-c"}, {L"b", L"User_1", L"t-b"}},
         L"User_0"},
        {"MaxUser 2 hides slots beyond it",
         {Save(L"a"), Save(L"b"), Save(L"c"), Raw(L"Main", L"MaxUser", L"2")},
         {{L"b", L"User_1", L"t-b"}, {L"a", L"User_0", L"t-a"}},
         L"User_2"},
        {"MaxUser that is no number counts as 30",
         {Raw(L"Main", L"MaxUser", L"many"), Raw(L"User_29", L"userInfo", kAliceHex),
          Raw(L"User_30", L"userInfo", kAliceHex), Save(L"b")},
         {{L"b", L"User_0", L"t-b"}, {L"alice", L"User_29", L""}},
         L"User_0"},
        {"an empty MaxUser counts as 30",
         {Raw(L"Main", L"MaxUser", L""), Raw(L"User_29", L"userInfo", kAliceHex)},
         {{L"alice", L"User_29", L""}},
         L""},
        // Regression: a MaxUser near the integer limit made every account operation read two
        // billion sections (the sign-in window never appeared).
        {"a huge MaxUser is bounded: slot 999 is read, slot 1000 is not",
         {Raw(L"Main", L"MaxUser", L"2147483647"), Raw(L"User_999", L"userInfo", kAliceHex),
          Raw(L"User_1000", L"userInfo", kAliceHex)},
         {{L"alice", L"User_999", L""}},
         L""},
        {"MaxUser 29 leaves slot 29 out",
         {Raw(L"Main", L"MaxUser", L"29"), Raw(L"User_29", L"userInfo", kAliceHex)},
         {},
         L""},
        {"an undecipherable slot is listed empty and counts as taken",
         {Raw(L"User_0", L"userInfo", L"00112233"), Save(L"a")},
         {{L"a", L"User_1", L"t-a"}, {L"", L"User_0", L""}},
         L"User_1"},
        {"a forgotten password keeps only the user name",
         {{Step::kSaveForgetPwd, L"a"}},
         {{L"a", L"User_0", L""}},
         L"User_0"},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.title);
        fs::remove(ini_);
        for (const Step& step : scenario.steps) {
            const std::wstring ticket = step.value.empty() ? L"t-" + step.name : step.value;
            switch (step.kind) {
                case Step::kSave:
                    manager_->SaveCurrentUser(step.name, L"pw", ticket, L"ak", L"acc", L"tok", true,
                                              true);
                    break;
                case Step::kSaveForgetPwd:
                    manager_->SaveCurrentUser(step.name, L"pw", ticket, L"ak", L"acc", L"tok",
                                              false, true);
                    break;
                case Step::kDelete:
                    manager_->DeleteRememberedUser(step.name);
                    break;
                case Step::kRaw:
                    SetIni(step.name.c_str(), step.key.c_str(), step.value);
                    break;
            }
        }
        const std::vector<RememberedUser> users = manager_->GetRememberedUsers();
        ASSERT_EQ(users.size(), scenario.expected.size());
        for (size_t i = 0; i < users.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(users[i].userName, scenario.expected[i].name);
            EXPECT_EQ(users[i].section, scenario.expected[i].section);
            EXPECT_EQ(users[i].userTicket, scenario.expected[i].ticket);
        }
        EXPECT_EQ(Ini(L"Main", L"CurrentUser"), scenario.current);
    }
}

TEST_F(SessionManagerTest, SavedAccountKeepsEveryField) {
    manager_->SaveCurrentUser(L"学员a", L"p=w", L"ticket", L"appkey", L"account", L"token", true,
                              false);
    const std::vector<RememberedUser> users = manager_->GetRememberedUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].userName, L"学员a");
    EXPECT_EQ(users[0].userPwd, L"p=w");
    EXPECT_EQ(users[0].userTicket, L"ticket");
    EXPECT_EQ(users[0].appkey, L"appkey");
    EXPECT_EQ(users[0].account, L"account");
    EXPECT_EQ(users[0].token, L"token");
    EXPECT_TRUE(users[0].isRememberPwd);
    EXPECT_FALSE(users[0].isAutoLogin);

    // Forgetting the password clears everything else, the auto sign-in asked for included.
    manager_->SaveCurrentUser(L"学员a", L"pw", L"ticket", L"ak", L"acc", L"tok", false, true);
    const RememberedUser forgotten = manager_->GetRememberedUsers().at(0);
    EXPECT_EQ(forgotten.userName, L"学员a");
    EXPECT_EQ(forgotten.userPwd, L"");
    EXPECT_EQ(forgotten.token, L"");
    EXPECT_FALSE(forgotten.isRememberPwd);
    EXPECT_FALSE(forgotten.isAutoLogin);
}

// Expected values from the command-line tool, key = the first 16 bytes of the default key:
//   printf '%s' 'userName=a' |
//       openssl enc -aes-128-ecb -nosalt -K 4b56454c353733365f26252a3f266b76 | xxd -p
TEST_F(SessionManagerTest, CipherMatchesOpenSslCommandLine) {
    // The built-in key is the setting's compiled default.
    const CAesStringCipher cipher(
        GetClientSecretInfo(ClientSecret::kAccountsCipherKey).compiledDefault);
    EXPECT_EQ(BinaryToHexString(cipher.Encrypt("userName=a")), "f799737c8674005e42830b7de7a62282");
    const std::string block = cipher.Encrypt("0123456789abcdef");
    EXPECT_EQ(BinaryToHexString(block),
              "4d2f9a205aba397579dd27d15e5cad4b2e03310b1bd11af22dabf527d6baca07");
    EXPECT_EQ(cipher.Decrypt(block), "0123456789abcdef");
    EXPECT_EQ(cipher.Encrypt("x").size(), 16u);
    EXPECT_EQ(cipher.Encrypt(""), "");
    EXPECT_EQ(cipher.Decrypt(""), "");
    EXPECT_EQ(cipher.Decrypt(std::string(15, 'a')), "");
    // Bytes after the last whole block are ignored.
    EXPECT_EQ(cipher.Decrypt(block + "xyz"), "0123456789abcdef");

    // The stored form of an account saved without its password, as the tool computes it.
    manager_->SaveCurrentUser(L"alice", L"pw", L"t", L"ak", L"acc", L"tok", false, false);
    // (printf 'userName=alice\nuserPwd=\nuserTicket=\nappkey=\naccount=\ntoken=\n
    // isRememberPwd=0\nisAutoLogin=0', one line, through the same command).
    EXPECT_EQ(Ini(L"User_0", L"userInfo"), kAliceHex);
}

TEST_F(SessionManagerTest, CipherRejectsPaddingOutsideOneToSixteen) {
    const CAesStringCipher cipher("0123456789abcdef");
    // Encipher a block whose last byte is 0 and one whose last byte is 17 without padding:
    // the 16-byte text gains a padding block, so take the first block alone.
    for (char last : {'\0', '\x11'}) {
        std::string text(15, 'a');
        text.push_back(last);
        const std::string first = cipher.Encrypt(text).substr(0, 16);
        EXPECT_EQ(cipher.Decrypt(first), "");
    }
    std::string full(15, 'a');
    full.push_back('\x10');  // a whole block of padding: nothing left
    EXPECT_EQ(cipher.Decrypt(cipher.Encrypt(full).substr(0, 16)), "");
}

TEST_F(SessionManagerTest, UpperCaseHexReadsAsLowerCase) {
    manager_->SaveCurrentUser(L"a", L"pw", L"t", L"ak", L"acc", L"tok", true, true);
    std::string hex = UTF16ToUTF8(Ini(L"User_0", L"userInfo"));
    for (char& c : hex) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    SetIni(L"User_0", L"userInfo", UTF8ToUTF16(hex));
    EXPECT_EQ(manager_->GetRememberedUsers().at(0).userName, L"a");
}

TEST_F(SessionManagerTest, MissingFileGivesDefaultsAndReadsCreateNothing) {
    EXPECT_TRUE(manager_->GetRememberedUsers().empty());
    EXPECT_TRUE(manager_->IsShowTip());
    EXPECT_FALSE(manager_->IsRelogin());
    EXPECT_TRUE(manager_->ShouldShowSpecialTopicReminder("u", "cs1"));
    EXPECT_FALSE(fs::exists(ini_));
}

TEST_F(SessionManagerTest, FileIsWrittenOwnerOnly) {
    manager_->SetRelogin(L"1");
    ASSERT_TRUE(fs::exists(ini_));
    struct stat st;
    ASSERT_EQ(stat(ini_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file loosened by hand is narrowed again by the next write.
    ASSERT_EQ(chmod(ini_.c_str(), 0644), 0);
    manager_->SaveCurrentUser(L"a", L"pw", L"t", L"ak", L"acc", L"tok", true, true);
    ASSERT_EQ(stat(ini_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SessionManagerTest, TipReloginAndReminderCounters) {
    SetIni(L"AppSet", L"ShowTip", L"0");
    EXPECT_FALSE(manager_->IsShowTip());

    manager_->SetRelogin(L"1");
    EXPECT_EQ(Ini(L"Main", L"isRelogin"), L"1");
    EXPECT_TRUE(manager_->IsRelogin());
    manager_->SetRelogin(L"0");
    EXPECT_FALSE(manager_->IsRelogin());
    manager_->SetRelogin(L"yes");  // not a number: reads as 0
    EXPECT_FALSE(manager_->IsRelogin());

    const std::vector<bool> shown = {true, true, true, false, false};
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(manager_->ShouldShowSpecialTopicReminder("user", "班级1"), shown[i]);
        manager_->CountSpecialTopicReminder("ignored", "班级1");
    }
    EXPECT_EQ(Ini(L"SpecialTopicCourseShowTime", L"班级1"), L"3");
    // The counter is keyed by the class alone.
    EXPECT_TRUE(manager_->ShouldShowSpecialTopicReminder("user", "cs2"));
    EXPECT_FALSE(manager_->ShouldShowSpecialTopicReminder("other", "班级1"));
}

TEST_F(SessionManagerTest, ParseRememberedUserCases) {
    RememberedUser user;
    user.userName = L"kept";
    EXPECT_TRUE(CSessionManager::ParseRememberedUser(user, L""));
    EXPECT_EQ(user.userName, L"kept");
    EXPECT_FALSE(CSessionManager::ParseRememberedUser(user, L"\n\n"));

    RememberedUser parsed;
    EXPECT_TRUE(CSessionManager::ParseRememberedUser(
        parsed,
        L"userName=a\nno equals\nuserPwd=x=y\nextra=1\nisRememberPwd=\nisAutoLogin=0"
        L"\nuserName=b\n\ntoken=tk"));
    EXPECT_EQ(parsed.userName, L"b");  // a later line wins
    EXPECT_EQ(parsed.userPwd, L"x=y");
    EXPECT_EQ(parsed.token, L"tk");
    EXPECT_TRUE(parsed.isRememberPwd);  // anything but "0" is true
    EXPECT_FALSE(parsed.isAutoLogin);

    RememberedUser full;
    full.userName = L"n";
    full.userPwd = L"p";
    full.userTicket = L"t";
    full.appkey = L"k";
    full.account = L"a";
    full.token = L"o";
    full.isRememberPwd = true;
    EXPECT_EQ(CSessionManager::BuildRememberedUser(full),
              L"userName=n\nuserPwd=p\nuserTicket=t\nappkey=k\naccount=a\ntoken=o\n"
              L"isRememberPwd=1\nisAutoLogin=0");
}

TEST_F(SessionManagerTest, FormatMillisTimeUsesLocalFields) {
    const oxla_testing::ScopedTimeZone zone("Asia/Shanghai");
    EXPECT_EQ(manager_->FormatMillisTime(0, L"%04d"), L"时间有误");
    EXPECT_EQ(manager_->FormatMillisTime(-5, L"%04d"), L"时间有误");
    // 2020-03-03 21:06:07.890 UTC is 2020-03-04 05:06:07 in UTC+8.
    const int64_t millis = 1583269567890LL;
    EXPECT_EQ(manager_->FormatMillisTime(millis, L"%04d-%02d-%02d %02d:%02d:%02d"),
              L"2020-03-04 05:06:07");
    EXPECT_EQ(manager_->FormatMillisTime(millis, L"%d年%d月%d日"), L"2020年3月4日");
    // Conversions other than integers are never handed to printf; "%%" is a percent sign.
    EXPECT_EQ(manager_->FormatMillisTime(millis, L"%s %d%% %n"), L"%s 2020% %n");
    EXPECT_EQ(manager_->FormatMillisTime(millis, L"%d %d %d %d %d %d %d"), L"2020 3 4 5 6 7 %d");
}

std::string WrittenPicture(int (*write)(stbi_write_func*, void*, int, int, int, const void*, int),
                           int extra) {
    std::string bytes;
    unsigned char pixels[16 * 16 * 3];
    for (size_t i = 0; i < sizeof(pixels); ++i) {
        pixels[i] = static_cast<unsigned char>(i * 7);
    }
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
    };
    write(append, &bytes, 16, 16, 3, pixels, extra);
    return bytes;
}

int WritePng(stbi_write_func* f, void* c, int w, int h, int n, const void* d, int stride) {
    return stbi_write_png_to_func(f, c, w, h, n, d, stride);
}
int WriteJpg(stbi_write_func* f, void* c, int w, int h, int n, const void* d, int quality) {
    return stbi_write_jpg_to_func(f, c, w, h, n, d, quality);
}
int WriteBmp(stbi_write_func* f, void* c, int w, int h, int n, const void* d, int) {
    return stbi_write_bmp_to_func(f, c, w, h, n, d);
}

// Regression: any file that began with a picture's signature passed, so a cut download or a
// file of garbage behind a PNG signature was taken for a picture.
TEST_F(SessionManagerTest, OnlyWholePicturesAreImages) {
    const std::string png = WrittenPicture(&WritePng, 0);
    const std::string jpeg = WrittenPicture(&WriteJpg, 90);
    // A 1 x 1 GIF.
    const std::string gif(
        "GIF89a\x01\0\x01\0\x80\0\0\xff\xff\xff\0\0\0!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0"
        "\x01\0\0\x02\x02" "D\x01\0;",
        43);
    const struct {
        const char* name;
        std::string bytes;
        bool image;
    } cases[] = {
        {"png", png, true},
        {"jpeg", jpeg, true},
        {"bmp", WrittenPicture(&WriteBmp, 0), true},
        {"gif", gif, true},
        {"png signature then garbage", png.substr(0, 8) + std::string(200, 'x'), false},
        {"png header only", png.substr(0, 33), false},
        {"jpeg cut in its header", jpeg.substr(0, 100), false},
        {"jpeg cut in its image data", jpeg.substr(0, jpeg.size() - 40), false},
        {"empty", "", false},
        {"text", "not a picture", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / (std::string(c.name) + ".pic");
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(IsValidImageFile(UTF8ToUTF16(file.string())), c.image);
    }
    EXPECT_FALSE(IsValidImageFile(UTF8ToUTF16((dir_ / "missing.png").string())));
    EXPECT_FALSE(IsValidImageFile(UTF8ToUTF16(dir_.string())));  // a folder

    // The size is checked from the header before the picture is decoded.
    const fs::path file = dir_ / "sixteen.png";
    std::ofstream(file, std::ios::binary) << png;
    EXPECT_TRUE(IsValidImageFile(UTF8ToUTF16(file.string()), 16 * 16));
    EXPECT_FALSE(IsValidImageFile(UTF8ToUTF16(file.string()), 16 * 16 - 1));
}

TEST_F(SessionManagerTest, AccountsUnderAnotherKeyAreNotReadable) {
    manager_->SaveCurrentUser(L"a", L"pw", L"t", L"ak", L"acc", L"tok", true, true);
    CSessionManager other(UTF8ToUTF16(ini_.string()), "another key 1234");
    // The current slot deciphers to an empty name and is therefore not listed.
    EXPECT_TRUE(other.GetRememberedUsers().empty());
}

}  // namespace
