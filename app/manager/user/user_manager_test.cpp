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

#include "base_util.h"
#include "db_manager.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "regedit_manager.h"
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

// ---------------------------------------------------------------------------------------
// Download folder. The registry, the database and the drives all live in the test's folder:
// the mount table is a file listing two disk roots "c" and "d", and their free space comes
// from a table the test fills.

std::map<std::string, unsigned long long>& FreeMegabytes() {
    static std::map<std::string, unsigned long long> table;
    return table;
}

int FakeStatFileSystem(const char* path, struct statvfs* st) {
    std::string root = path;
    if (root.back() != '/') {
        root.push_back('/');
    }
    const auto found = FreeMegabytes().find(root);
    if (found == FreeMegabytes().end()) {
        errno = ENOENT;
        return -1;
    }
    *st = {};
    st->f_bsize = st->f_frsize = 1024 * 1024;
    st->f_bfree = st->f_bavail = found->second;
    st->f_blocks = found->second * 2;
    return 0;
}

class DownloadPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = folder_.path();
        ASSERT_TRUE(env_.Set("HOME", root_.string()));
        ASSERT_TRUE(env_.Set("XDG_CONFIG_HOME", (root_ / "config").string()));
        ASSERT_TRUE(env_.Set("XDG_DATA_HOME", (root_ / "data").string()));
        driveC_ = (root_ / "c").string() + "/";
        driveD_ = (root_ / "d").string() + "/";
        fs::create_directories(driveC_);
        fs::create_directories(driveD_);
        mounts_ = (root_ / "mounts").string();
        std::ofstream(mounts_) << "/dev/sda1 " << driveD_ << " ext4 rw 0 0\n"
                               << "/dev/sda2 " << driveC_ << " ext4 rw 0 0\n"
                               << "tmpfs " << root_.string() << "/ram tmpfs rw 0 0\n"
                               << "proc /proc proc rw 0 0\n";
        win32::SystemCalls calls = win32::DefaultSystemCalls();
        calls.mountsPath = mounts_.c_str();
        calls.statFileSystem = &FakeStatFileSystem;
        previous_ = win32::SetSystemCallsForTesting(calls);
        // The user's database is the process's: this test's user opens it in this test's home.
        CDbManager::GetInstance()->ResetForTesting();
        // The drives an earlier test's manager saw are gone with that test's folder.
        CUserManager::GetInstance()->ResetForTesting();
        FreeMegabytes().clear();

        UserInfo user;
        user.userId = "1001";
        CUserManager::GetInstance()->SetUserInfo(user);
        CUserManager::GetInstance()->SetProgramFolderForTesting(
            UTF8ToUTF16((root_ / "program").string() + "/"));
    }
    void TearDown() override {
        CDbManager::GetInstance()->ResetForTesting();
        CUserManager::GetInstance()->ResetForTesting();
        FreeMegabytes().clear();
        win32::SetSystemCallsForTesting(previous_);
    }

    static std::string Registry() {
        return CRegeditManager::GetInstance()->QueryRegStringValue("SOFTWARE\\oxla",
                                                                   "OxlaDownLoad");
    }

    TempFolder folder_;
    fs::path root_;
    oxla_testing::ScopedEnvironment env_;  // HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
    std::string driveC_;
    std::string driveD_;
    std::string mounts_;
    win32::SystemCalls previous_{};
};

TEST_F(DownloadPathTest, RegistryFolderWinsAndIsCopiedToTheDatabase) {
    const std::string chosen = (root_ / "mine").string();
    fs::create_directories(chosen);
    CRegeditManager::GetInstance()->SetRegDownLoadValue(chosen);
    // The registry manager gives folders back with a trailing separator.
    EXPECT_EQ(CUserManager::GetInstance()->CheckDownloadPath(false), chosen + "/");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), "");
    EXPECT_EQ(CUserManager::GetInstance()->CheckDownloadPath(true), chosen + "/");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), chosen + "/");
}

TEST_F(DownloadPathTest, DatabaseFolderIsUsedOnlyWithSyncAndCopiedToTheRegistry) {
    const std::string chosen = (root_ / "from_db").string() + "/";
    fs::create_directories(chosen);
    CDbManager::GetInstance()->SaveDownloadPath(chosen);

    // Without syncDb the database is not asked: a drive is chosen.
    EXPECT_EQ(CUserManager::GetInstance()->CheckDownloadPath(false), driveC_ + "oxla/download/");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), chosen);

    // A registry value naming a missing folder counts as absent.
    CRegeditManager::GetInstance()->SetRegDownLoadValue((root_ / "gone").string());
    EXPECT_EQ(CUserManager::GetInstance()->CheckDownloadPath(true), chosen);
    EXPECT_EQ(Registry(), chosen);
}

TEST_F(DownloadPathTest, DriveWithMostFreeSpaceWinsAndTiesGoToTheFirstRoot) {
    FreeMegabytes() = {{driveC_, 10240}, {driveD_, 10240}};
    const std::string onC = driveC_ + "oxla/download/";
    EXPECT_EQ(CUserManager::GetInstance()->CheckDownloadPath(true), onC);
    EXPECT_TRUE(fs::is_directory(onC));
    EXPECT_EQ(Registry(), onC);
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), onC);

    // The registry now names C:'s folder; once it is gone D:, with more space, is chosen.
    fs::remove_all(driveC_ + "oxla");
    FreeMegabytes()[driveD_] = 20000;
    EXPECT_EQ(CUserManager::GetInstance()->CheckDownloadPath(false), driveD_ + "oxla/download/");
    EXPECT_EQ(Registry(), driveD_ + "oxla/download/");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), onC);  // not synced
}

// Regression: the drive with the most free space was "/" on a usual machine, so the folder was
// "/oxla/download/", shared by every user when run as root, and for anyone else the program
// folder's "download/", which an installed program cannot write. A drive now stands for a
// folder of the user's own on it: under the home on the home's drive, at its root elsewhere
// when the user can make it there as theirs. The same rows hold for root (these tests may run
// as root: a root that cannot be written is one where "oxla" is taken by a file or a link).
TEST_F(DownloadPathTest, TheChosenFolderIsTheUsersOwn) {
    enum Block { kFree, kFile, kLink };
    struct Case {
        const char* name;
        unsigned long long systemMb;  // the drive "sys", which holds "sys/home/u"
        unsigned long long dataMb;    // the drive "data"
        Block systemRoot;
        Block dataRoot;
        bool homeOnRam;  // the home lies on a memory file system, on no drive
        const char* registry;  // a folder under the test's folder, or ""
        const char* expected;  // under the test's folder
    };
    const Case cases[] = {
        {"the home's drive has the most space: under the home, though its root is writable",
         900, 100, kFree, kFree, false, "", "sys/home/u/oxla/download/"},
        {"another drive with more space and a root the user may write", 100, 900, kFree,
         kFree, false, "", "data/oxla/download/"},
        {"another drive with more space and a root the user may not write", 100, 900, kFree,
         kFile, false, "", "sys/home/u/oxla/download/"},
        {"another drive whose root holds someone's link where the folder would be", 100, 900,
         kFree, kLink, false, "", "sys/home/u/oxla/download/"},
        {"the system root cannot be written: the home is still the user's", 900, 100, kFile,
         kFile, false, "", "sys/home/u/oxla/download/"},
        {"the home on no drive and no drive root of the user's", 900, 900, kFile, kFile, true,
         "", "ram/u/oxla/download/"},
        {"the registry's folder wins", 900, 900, kFree, kFree, false, "mine",
         "mine/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = root_ / "case";
        fs::remove_all(base);
        const std::string system = (base / "sys").string() + "/";
        const std::string data = (base / "data").string() + "/";
        const fs::path home = c.homeOnRam ? base / "ram" / "u" : base / "sys" / "home" / "u";
        fs::create_directories(home);
        fs::create_directories(base / "data");
        fs::create_directories(base / "elsewhere");
        const std::pair<std::string, Block> roots[] = {{system, c.systemRoot},
                                                       {data, c.dataRoot}};
        for (const auto& [root, block] : roots) {
            if (block == kFile) {
                std::ofstream(root + "oxla") << "a file where the folder would be";
            } else if (block == kLink) {
                fs::create_directory_symlink(base / "elsewhere", root + "oxla");
            }
        }
        std::ofstream(mounts_, std::ios::trunc)
            << "/dev/sda1 " << system << " ext4 rw 0 0\n"
            << "/dev/sdb1 " << data << " ext4 rw 0 0\n"
            << "tmpfs " << (base / "ram").string() << " tmpfs rw 0 0\n";
        FreeMegabytes() = {{system, c.systemMb}, {data, c.dataMb}};
        ASSERT_TRUE(env_.Set("HOME", home));
        CUserManager::GetInstance()->ResetForTesting();  // forget the earlier rows' drives
        CRegeditManager::GetInstance()->SetRegDownLoadValue("");
        if (c.registry[0] != '\0') {
            fs::create_directories(base / c.registry);
            CRegeditManager::GetInstance()->SetRegDownLoadValue((base / c.registry).string());
        }
        const std::string expected = (base / c.expected).string();
        EXPECT_EQ(CUserManager::GetInstance()->CheckDownloadPath(true), expected);
        EXPECT_TRUE(fs::is_directory(expected));
        EXPECT_EQ(Registry(), expected);
        EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), expected);
        struct stat info {};
        ASSERT_EQ(::stat(expected.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, geteuid()) << "the user's own";
        if (c.registry[0] == '\0') {
            EXPECT_EQ(info.st_mode & 077, 0u) << "no other user reaches into it";
        }
        EXPECT_FALSE(fs::exists(base / "elsewhere" / "download")) << "nothing through a link";
    }
}

TEST_F(DownloadPathTest, NoFixedDriveReturnsTheLastValueAndWritesNothing) {
    std::ofstream(mounts_, std::ios::trunc) << "tmpfs /run tmpfs rw 0 0\n";
    CRegeditManager::GetInstance()->SetRegDownLoadValue((root_ / "gone").string());
    EXPECT_EQ(CUserManager::GetInstance()->CheckDownloadPath(false),
              (root_ / "gone").string() + "/");
    EXPECT_EQ(Registry(), (root_ / "gone").string() + "/");
    EXPECT_EQ(CUserManager::GetInstance()->CheckDownloadPath(true), "");  // the database's
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), "");
}

// Regression: the folder came back with a "\\" glued on, so a download's file name appended to
// it named a file beside the folder ("mine\\f.bin"), not one inside it.
TEST_F(DownloadPathTest, AFileNameJoinedToTheAnswerLandsInsideTheFolder) {
    const fs::path fromRegistry = root_ / "from_registry";
    const fs::path fromDatabase = root_ / "from_database";
    fs::create_directories(fromRegistry);
    fs::create_directories(fromDatabase);
    struct Case {
        const char* name;
        std::string registry;
        std::string database;
        fs::path folder;
    };
    const Case cases[] = {
        {"registry value without separator", fromRegistry.string(), "", fromRegistry},
        {"registry value an earlier build stored", fromRegistry.string() + "\\", "",
         fromRegistry},
        {"database value without separator", "", fromDatabase.string(), fromDatabase},
        {"database value an earlier build stored", "", fromDatabase.string() + "\\",
         fromDatabase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRegeditManager::GetInstance()->SetRegDownLoadValue(c.registry);
        CDbManager::GetInstance()->SaveDownloadPath(c.database);
        const std::string file = CUserManager::GetInstance()->CheckDownloadPath(true) + "f.bin";
        std::ofstream(file) << "x";  // as the downloads write: the joined text, no conversion
        EXPECT_TRUE(fs::exists(c.folder / "f.bin")) << file;
        fs::remove(c.folder / "f.bin");
    }
}

}  // namespace
