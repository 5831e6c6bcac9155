// The download folder's owner: the stored folder when the user can write it, else a default of
// the user's own (the drive with the most space, then the XDG rules' fallbacks, then a private
// folder in the temporary area), the registry value and the database column kept in step.
#include "download_folder.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/base_util.h"
#include "app/client_config.h"
#include "app/db_manager.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "app/manager/regedit_manager.h"
#include "user_manager.h"
#include "win32/registry.h"
#include "win32/system_calls.h"

namespace {

namespace fs = std::filesystem;

// The shared temporary folder as a path.
class TempFolder : public oxla_testing::TempDir {
public:
    TempFolder() : oxla_testing::TempDir("oxla_dlfolder") {}
    fs::path path() const { return Path(); }
};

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
        // The drives an earlier test's owner saw are gone with that test's folder.
        CDownloadFolder::GetInstance()->ResetForTesting();
        FreeMegabytes().clear();

        UserInfo user;
        user.userId = "1001";
        CUserManager::GetInstance()->SetUserInfo(user);
        SetProgramFolderForTesting(UTF8ToUTF16((root_ / "program").string() + "/"));
    }
    void TearDown() override {
        CDbManager::GetInstance()->ResetForTesting();
        CUserManager::GetInstance()->ResetForTesting();
        CDownloadFolder::GetInstance()->ResetForTesting();
        SetProgramFolderForTesting(L"");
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
    EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(false), chosen + "/");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), "");
    EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(true), chosen + "/");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), chosen + "/");
}

TEST_F(DownloadPathTest, DatabaseFolderIsUsedOnlyWithSyncAndCopiedToTheRegistry) {
    const std::string chosen = (root_ / "from_db").string() + "/";
    fs::create_directories(chosen);
    CDbManager::GetInstance()->SaveDownloadPath(chosen);

    // Without syncDb the database is not asked: a drive is chosen.
    EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(false), driveC_ + "oxla/download/");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), chosen);

    // A registry value naming a missing folder counts as absent.
    CRegeditManager::GetInstance()->SetRegDownLoadValue((root_ / "gone").string());
    EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(true), chosen);
    EXPECT_EQ(Registry(), chosen);
}

TEST_F(DownloadPathTest, DriveWithMostFreeSpaceWinsAndTiesGoToTheFirstRoot) {
    FreeMegabytes() = {{driveC_, 10240}, {driveD_, 10240}};
    const std::string onC = driveC_ + "oxla/download/";
    EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(true), onC);
    EXPECT_TRUE(fs::is_directory(onC));
    EXPECT_EQ(Registry(), onC);
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), onC);

    // The registry now names C:'s folder; once it is gone D:, with more space, is chosen.
    fs::remove_all(driveC_ + "oxla");
    FreeMegabytes()[driveD_] = 20000;
    EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(false), driveD_ + "oxla/download/");
    EXPECT_EQ(Registry(), driveD_ + "oxla/download/");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), onC);  // not synced
}

// Regression: the drive with the most free space was "/" on a usual machine, so the folder was
// "/oxla/download/", shared by every user when run as root, and for anyone else the program
// folder's "download/", which an installed program cannot write. A drive now stands for a
// folder of the user's own on it: under the home on the home's drive, at its root elsewhere
// when the user can make it there as theirs. The same rows hold for root (these tests may run
// as root: a root that cannot be written is one where "oxla" is taken by a file or a link).
// Regression: where /tmp was a mount of its own with the most free space, the folder became
// "/tmp/oxla/download/", a name any local user can make first. A drive whose root anyone may
// write (sticky and world-writable; "common" here, which comes first in root order) is never
// one for the downloads, whatever its space.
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
        unsigned long long commonMb = 0;  // the drive "common", open to everyone; 0: none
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
        {"a drive open to everyone has the most space", 200, 100, kFree, kFree, false, "",
         "sys/home/u/oxla/download/", 900},
        {"a drive open to everyone ties with the most space, and comes first", 100, 900, kFree,
         kFree, false, "", "data/oxla/download/", 900},
        {"the home on no drive, and only a drive open to everyone writable", 900, 900, kFile,
         kFile, true, "", "ram/u/oxla/download/", 9000},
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
        const std::string common = (base / "common").string() + "/";
        if (c.commonMb != 0) {
            fs::create_directories(common);
            ASSERT_EQ(::chmod(common.c_str(), 01777), 0);
            std::ofstream(mounts_, std::ios::app) << "/dev/sdc1 " << common << " ext4 rw 0 0\n";
            FreeMegabytes()[common] = c.commonMb;
        }
        ASSERT_TRUE(env_.Set("HOME", home));
        CDownloadFolder::GetInstance()->ResetForTesting();  // forget the earlier rows' drives
        CRegeditManager::GetInstance()->SetRegDownLoadValue("");
        if (c.registry[0] != '\0') {
            fs::create_directories(base / c.registry);
            CRegeditManager::GetInstance()->SetRegDownLoadValue((base / c.registry).string());
        }
        const std::string expected = (base / c.expected).string();
        EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(true), expected);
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
        EXPECT_FALSE(fs::exists(common + "oxla")) << "nothing in a root open to everyone";
    }
}

TEST_F(DownloadPathTest, WithoutAFixedDriveTheHomesFolderIsChosenAndRecorded) {
    std::ofstream(mounts_, std::ios::trunc) << "tmpfs /run tmpfs rw 0 0\n";
    CRegeditManager::GetInstance()->SetRegDownLoadValue((root_ / "gone").string());
    const std::string home = root_.string() + "/oxla/download/";
    EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(false), home);
    EXPECT_EQ(Registry(), home);
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), "");  // not synced
    EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(true), home);
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), home);
}

// Regression: with HOME naming a folder that does not exist (nobody's passwd entry) the choice
// fell to the program folder's "download/", which that user cannot write, and every download
// failed. The choice is a folder the user can write, by the XDG rules' fallbacks, else a private
// folder in the temporary area; where none can be had, nothing is recorded and "" says so. The
// rows run without a fixed drive; nothing outside the row's folder may be made (the password
// database's home and the program folder are real ones).
TEST_F(DownloadPathTest, TheChoiceIsAFolderTheUserCanWrite) {
    std::ofstream(mounts_, std::ios::trunc) << "tmpfs /run tmpfs rw 0 0\n";
    struct Case {
        const char* name;
        const char* home;      // under the row's folder: made when `homeExists`
        bool homeExists;
        const char* runtime;   // XDG_RUNTIME_DIR under the row's folder, made; "" unset
        const char* temp;      // TMPDIR under the row's folder, made; "" a missing one
        const char* stored;    // the registry's folder under the row's folder, made; "" none
        bool storedWritable;
        const char* expected;  // under the row's folder; "*" a private folder in `temp`; "" none
    };
    const Case cases[] = {
        {"home", "home", true, "", "tmp", "", true, "home/oxla/download/"},
        {"empty setting", "home", true, "run", "tmp", "", true, "home/oxla/download/"},
        {"stored folder kept", "home", true, "run", "tmp", "mine/", true, "mine/"},
        {"unwritable stored folder", "home", true, "run", "tmp", "mine/", false,
         "home/oxla/download/"},
        {"no home: the runtime folder", "missing", false, "run", "tmp", "", true,
         "run/oxla/download/"},
        {"no home nor runtime folder: a private one", "missing", false, "", "tmp", "", true,
         "*"},
        {"no home, an unwritable stored folder, no runtime folder", "missing", false, "", "tmp",
         "mine/", false, "*"},
        {"none can be had", "missing", false, "", "", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = root_ / "choice";
        fs::remove_all(base);
        fs::create_directories(base);
        const std::string baseText = base.string() + "/";
        if (c.homeExists) {
            fs::create_directories(base / c.home);
        }
        ASSERT_TRUE(env_.Set("HOME", (base / c.home).string()));
        ASSERT_TRUE(env_.Set("XDG_DATA_HOME", std::nullopt));
        std::optional<std::string> runtime;
        if (c.runtime[0] != '\0') {
            fs::create_directories(base / c.runtime);
            runtime = (base / c.runtime).string();
        }
        ASSERT_TRUE(env_.Set("XDG_RUNTIME_DIR", runtime));
        if (c.temp[0] != '\0') {
            fs::create_directories(base / c.temp);
        }
        ASSERT_TRUE(env_.Set("TMPDIR", (base / (c.temp[0] != '\0' ? c.temp : "no-tmp")).string()));
        const std::string stored = c.stored[0] != '\0' ? baseText + c.stored : "";
        if (!stored.empty()) {
            fs::create_directories(stored);
        }
        CRegeditManager::GetInstance()->SetRegDownLoadValue(stored);
        CDbManager::GetInstance()->SaveDownloadPath(stored);

        DownloadFolderOps ops = RealDownloadFolderOps();
        const DownloadFolderOps real = RealDownloadFolderOps();
        ops.makeOwn = [&](const std::string& folder) {
            return folder.rfind(baseText, 0) == 0 && real.makeOwn(folder);
        };
        ops.writable = [&](const std::string& folder) {
            return folder.rfind(baseText, 0) == 0 && real.writable(folder) &&
                   (c.storedWritable || folder != stored);
        };
        CDownloadFolder::GetInstance()->ResetForTesting();
        CDownloadFolder::GetInstance()->SetOpsForTesting(ops);

        const std::string chosen = CDownloadFolder::GetInstance()->Current();
        if (c.expected[0] == '\0') {
            EXPECT_EQ(chosen, "");
            EXPECT_EQ(Registry(), stored);  // nothing recorded
            continue;
        }
        if (std::string(c.expected) == "*") {
            EXPECT_EQ(chosen,
                      baseText + c.temp + "/oxla-" + std::to_string(geteuid()) + "/download/");
            struct stat info {};
            ASSERT_EQ(::stat(chosen.c_str(), &info), 0) << chosen;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << "private to the user";
            EXPECT_EQ(info.st_uid, geteuid());
        } else {
            EXPECT_EQ(chosen, baseText + c.expected);
        }
        EXPECT_TRUE(fs::is_directory(chosen));
        EXPECT_EQ(Registry(), chosen);
        EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), chosen);
        // The next look finds the recorded folder again.
        EXPECT_EQ(CDownloadFolder::GetInstance()->Current(), chosen);
    }
}

// Scenario: a system user started with `env -i HOME=/nonexistent`: neither store can keep the
// folder (the registry's folder cannot be made here), and each caller asked again. Every call of
// the process, and of the next one, gives one folder: the user's in the temporary area. Where
// that name is not the user's own (a link someone put there), a private folder of the process
// serves, the same for every call, and the link's target gets nothing.
TEST_F(DownloadPathTest, AUserWithoutAHomeHasOneFolderForEveryCallAndRun) {
    std::ofstream(mounts_, std::ios::trunc) << "tmpfs /run tmpfs rw 0 0\n";
    std::ofstream(root_ / "afile") << "x";
    ASSERT_TRUE(env_.Set("HOME", (root_ / "nonexistent").string()));  // in the test's folder
    ASSERT_TRUE(env_.Set("XDG_CONFIG_HOME", (root_ / "afile" / "config").string()));
    ASSERT_TRUE(env_.Set("XDG_DATA_HOME", std::nullopt));
    ASSERT_TRUE(env_.Set("XDG_RUNTIME_DIR", std::nullopt));
    const std::string user = "oxla-" + std::to_string(geteuid());
    for (const bool squatted : {false, true}) {
        SCOPED_TRACE(squatted ? "the user's name is a link" : "the user's folder");
        const fs::path tmp = root_ / (squatted ? "tmp-squatted" : "tmp");
        fs::create_directories(tmp);
        fs::create_directories(root_ / "target");
        if (squatted) {
            fs::create_directory_symlink(root_ / "target", tmp / user);
        }
        ASSERT_TRUE(env_.Set("TMPDIR", tmp.string()));
        DownloadFolderOps ops = RealDownloadFolderOps();
        ops.makeOwn = [](const std::string&) { return false; };  // no home, an installed program
        CDownloadFolder::GetInstance()->ResetForTesting();
        CDownloadFolder::GetInstance()->SetOpsForTesting(ops);

        const std::string first = CDownloadFolder::GetInstance()->Settle(false);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(Registry(), "") << "the registry cannot keep it";
        EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(false), first);
        EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(false), first);
        EXPECT_EQ(first.rfind(tmp.string() + "/", 0), 0u) << first;
        std::set<std::string> made;
        for (const auto& entry : fs::directory_iterator(tmp)) {
            made.insert(entry.path().filename().string());
        }
        EXPECT_EQ(made.size(), squatted ? 2u : 1u) << "one folder made";
        EXPECT_TRUE(fs::is_empty(root_ / "target"));
        if (!squatted) {
            EXPECT_EQ(first, (tmp / user / "download").string() + "/");
            // The next run (a new process) finds the same folder.
            CDownloadFolder::GetInstance()->ResetForTesting();
            CDownloadFolder::GetInstance()->SetOpsForTesting(ops);
            EXPECT_EQ(CDownloadFolder::GetInstance()->Settle(false), first);
        }
    }
}

// The person's choice is recorded in both stores as given, with its separator.
TEST_F(DownloadPathTest, StoreRecordsTheChoiceInBoth) {
    const std::string chosen = (root_ / "picked").string();
    fs::create_directories(chosen);
    EXPECT_EQ(CDownloadFolder::GetInstance()->Store(chosen), chosen + "/");
    EXPECT_EQ(Registry(), chosen + "/");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), chosen + "/");
    EXPECT_EQ(CDownloadFolder::GetInstance()->Current(), chosen + "/");
    EXPECT_EQ(CDownloadFolder::GetInstance()->Store(""), "");
    EXPECT_EQ(Registry(), chosen + "/");  // nothing stored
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
        const std::string file = CDownloadFolder::GetInstance()->Settle(true) + "f.bin";
        std::ofstream(file) << "x";  // as the downloads write: the joined text, no conversion
        EXPECT_TRUE(fs::exists(c.folder / "f.bin")) << file;
        fs::remove(c.folder / "f.bin");
    }
}

}  // namespace
