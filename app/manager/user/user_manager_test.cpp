// The user manager: date parsing, file icons, the user record across threads, folders, and the
// download path.
#include "user_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "app/base_util.h"
#include "app/db_manager.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "app/manager/regedit_manager.h"
#include "win32/registry.h"
#include "win32/system_calls.h"

namespace {

namespace fs = std::filesystem;

// The shared temporary folder as a path.
class TempFolder : public oxla_testing::TempDir {
public:
    TempFolder() : oxla_testing::TempDir("oxla_user") {}
    fs::path path() const { return Path(); }
};

// ---------------------------------------------------------------------------------------

TEST(ParseDateTimeTest, Cases) {
    const oxla_testing::ScopedTimeZone zone("Asia/Shanghai");  // UTC+8 all year
    struct Case {
        const char* text;
        const char* format;
        int64_t expected;  // seconds since 1970 UTC
    };
    const Case cases[] = {
        {"2020-03-04 05:06", "%d-%d-%d %d:%d", 1583269560},
        {"2020-03-04 05:06:59", "%d-%d-%d %d:%d:%d", 1583269560},  // seconds dropped
        {"2020-3-4", "%d-%d-%d", 1583251200},
        {"2020年03月04日 05:06", "%d年%d月%d日 %d:%d", 1583269560},
        {"2021-12-31 23:59 100%", "%4d-%2d-%2d %d:%d %%", 1640966340},
        {"garbage", "%d-%d-%d", -1},
        {"2020-03", "%d-%d", -1},                                 // no day
        {"2020-03-04", "%s", -1},                                 // not an integer conversion
        {"2020-03-04", "%d-%d-%d%n", -1},                         // %n writes where it should not
        {"1 2 3 4 5 6 7 8 9", "%d %d %d %d %d %d %d %d %d", -1},  // nine targets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.format);
        EXPECT_EQ(ParseDateTime(c.text, c.format), c.expected);
    }
    EXPECT_EQ(ParseDateTime("2020-03-04", nullptr), -1);
}

// Scenario: a lesson time in summer, read where daylight saving applies, came
// out one hour late because the parser declared standard time.
TEST(ParseDateTimeTest, SummerTimeInADaylightSavingZone) {
    const oxla_testing::ScopedTimeZone zone("Europe/Berlin");  // UTC+2 in July
    EXPECT_EQ(ParseDateTime("2021-07-01 12:00", "%d-%d-%d %d:%d"), 1625133600);
    EXPECT_EQ(ParseDateTime("2021-01-01 12:00", "%d-%d-%d %d:%d"), 1609498800);
}

TEST(FileIconTest, ExtensionsAreCaseSensitive) {
    EXPECT_EQ(GetFileIconByExt("pptx"), "Default_Ex_ppt.png");
    EXPECT_EQ(GetFileIconByExt("gr"), "Default_Ex_video.png");
    EXPECT_EQ(GetFileIconByExt("docx"), "Default_Ex_word.png");
    EXPECT_EQ(GetFileIconByExt("PDF"), "Default_Ex_default.png");
    EXPECT_EQ(GetFileIconByExt(""), "Default_Ex_default.png");
}

// The manager is the process's: each test starts from a new one's state and leaves the same.
class UserManagerTest : public ::testing::Test {
protected:
    void SetUp() override { CUserManager::GetInstance()->ResetForTesting(); }
    void TearDown() override {
        CUserManager::GetInstance()->ResetForTesting();
        CDbManager::GetInstance()->ResetForTesting();  // the database of this test's user
    }
};

TEST_F(UserManagerTest, UserInfoIsCopiedWholeWhileAnotherThreadReplacesIt) {
    CUserManager* manager = CUserManager::GetInstance();
    TempFolder folder;
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("XDG_DATA_HOME", folder.path().string()));
    auto make = [](int n) {
        UserInfo info;
        const std::string tag = std::to_string(n) + std::string(40, static_cast<char>('a' + n));
        info.account = "acc" + tag;
        info.userId = std::to_string(1000 + n);
        info.ticket = "ticket" + tag;
        info.userName = "name" + tag;
        info.vip = n;
        info.autoLogin = n;
        return info;
    };
    const UserInfo records[2] = {make(1), make(2)};
    manager->SetUserInfo(records[0]);

    // The sign-in replaces the user on an HTTP thread while the UI thread copies it out.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            manager->SetUserInfo(records[i % 2]);
            manager->SetAppDataAccount(records[i % 2].account);
        }
    });
    int torn = 0;
    for (int i = 0; i < 2000; ++i) {
        const UserInfo copy = manager->GetUserInfo();
        const UserInfo& expected = copy.vip == 1 ? records[0] : records[1];
        if (copy.userId != expected.userId || copy.ticket != expected.ticket ||
            copy.account != expected.account || copy.userName != expected.userName ||
            copy.autoLogin != expected.autoLogin) {
            ++torn;
        }
        const std::string account = manager->GetAppDataAccount();
        if (account != records[0].account && account != records[1].account && !account.empty()) {
            ++torn;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(UserManagerTest, PicturesAndDataFolder) {
    TempFolder folder;
    CUserManager* manager = CUserManager::GetInstance();
    EXPECT_EQ(manager->GetDefaultHeaderImage(false), L"");
    manager->SetDefaultImages(L"TecherHeaderIcon.png", L"Default_header_72x72.png",
                              L"Default_team_header.png", L"Default_msg_img.png");
    EXPECT_EQ(manager->GetDefaultHeaderImage(true), L"Default_team_header.png");
    EXPECT_EQ(manager->GetDefaultHeaderImage(false), L"TecherHeaderIcon.png");
    EXPECT_EQ(manager->GetDefaultUserHeaderImage(), L"Default_header_72x72.png");
    EXPECT_EQ(manager->GetDefaultMessageImage(), L"Default_msg_img.png");

    manager->SetHeaderImagePath("42", "/pics/a.png");
    manager->SetHeaderImagePath("42", "/pics/b.png");
    EXPECT_EQ(manager->GetHeaderImagePath("42"), "/pics/b.png");
    EXPECT_EQ(manager->GetHeaderImagePath("43"), "");

    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("XDG_DATA_HOME", folder.path().string()));
    EXPECT_EQ(GetUserAppDataDir(""), UTF8ToUTF16(folder.path().string() + "/OxlaDataApp/"));
    EXPECT_EQ(GetUserAppDataDir("im1"), UTF8ToUTF16(folder.path().string() + "/OxlaDataApp/im1/"));
    ASSERT_TRUE(env.Set("XDG_DATA_HOME", std::nullopt));
    ASSERT_TRUE(env.Set("HOME", folder.path().string()));
    EXPECT_EQ(GetUserAppDataDir(""),
              UTF8ToUTF16(folder.path().string() + "/.local/share/OxlaDataApp/"));
}

}  // namespace
