// The client's database: owner-only enciphered files, lock waits within a bound, the keyed open.
#include "db_manager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db_codec.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class DbManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = std::make_unique<oxla_testing::TempDir>("oxla_db");
        root_ = temp_->Path();
        ASSERT_TRUE(env_.Set("HOME", root_.string()));
        data_ = (root_ / "OxlaDataApp").string();
        path_ = data_ + "/123/user_data.db";
        // The manager is a process-wide singleton: each test starts with no user and no file.
        Db()->ResetForTesting();
    }
    void TearDown() override {
        Db()->ResetForTesting();
        temp_.reset();
    }

    static CDbManager* Db() { return CDbManager::GetInstance(); }
    void OpenAsUser() { Db()->SetUser(data_, "123"); }

    static DownloadRecord Record(const std::string& uid, int status, const std::string& time,
                                 const std::string& name = "") {
        DownloadRecord r;
        r.uid = uid;
        r.fileName = name.empty() ? uid + ".mp4" : name;
        r.fileUrl = "http://files/" + uid;
        r.filePath = "/dl/" + uid;
        r.fileStatus = status;
        r.fileTime = time;
        return r;
    }
    static std::vector<std::string> Uids(const std::vector<DownloadRecord>& records) {
        std::vector<std::string> uids;
        for (const DownloadRecord& r : records) {
            uids.push_back(r.uid);
        }
        return uids;
    }
    // Makes a database file at path_ under `key` by SQL of the test's own.
    void MakeDatabase(const std::string& key, const std::string& sql) {
        fs::create_directories(fs::path(path_).parent_path());
        ndb::SQLiteDB db;
        ASSERT_TRUE(db.Open(path_, key));
        ASSERT_EQ(db.Exec(sql), SQLITE_OK) << sql;
    }

    std::unique_ptr<oxla_testing::TempDir> temp_;
    fs::path root_;  // temp_'s path
    oxla_testing::ScopedEnvironment env_;  // HOME
    std::string data_;
    std::string path_;
};

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;  // 01000: missing
}

// The database and its journals hold the user's downloads and settings: owner-only, whatever the
// umask, like "oxla.ini". Regression: the file was made with SQLite's default 0644 and its
// journals copied that mode.
TEST_F(DbManagerTest, DatabaseAndItsJournalsAreOwnerOnly) {
    const mode_t previous = ::umask(022);
    OpenAsUser();
    Db()->SaveDownloadPath("/home/u/dl");
    EXPECT_EQ(ModeOf(path_), 0600u);

    // A journal that stays after the write (PERSIST) shows the mode SQLite gives journals.
    {
        ndb::SQLiteDB raw;
        ASSERT_TRUE(raw.Open(path_, kDefaultDatabaseKey));
        ASSERT_EQ(raw.Exec("PRAGMA journal_mode=PERSIST"), SQLITE_OK);
        ASSERT_EQ(raw.Exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)"), SQLITE_OK);
        EXPECT_EQ(ModeOf(path_ + "-journal"), 0600u);
    }

    // Files an earlier build left world-readable are narrowed at the next open.
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((path_ + "-journal").c_str(), 0644), 0);
    {
        ndb::SQLiteDB raw;
        ASSERT_TRUE(raw.Open(path_, kDefaultDatabaseKey));
    }
    EXPECT_EQ(ModeOf(path_), 0600u);
    EXPECT_EQ(ModeOf(path_ + "-journal"), 0600u);
    ::umask(previous);
}

// A write that meets another connection's lock on the file (a second process of the same user,
// a reader between two writes) waits for it within a bound instead of failing at once and losing
// the change: every connection the client opens has a busy timeout of seconds.
TEST_F(DbManagerTest, ConnectionsWaitForAnotherConnectionsLockWithinABound) {
    fs::create_directories(fs::path(path_).parent_path());
    ndb::SQLiteDB raw;
    ASSERT_TRUE(raw.Open(path_, kDefaultDatabaseKey));
    ndb::SQLiteStatement statement(raw);
    ASSERT_EQ(statement.Prepare("PRAGMA busy_timeout"), SQLITE_OK);
    ASSERT_EQ(statement.Step(), SQLITE_ROW);
    EXPECT_GE(statement.ColumnInt(0), 1000);
    EXPECT_LE(statement.ColumnInt(0), 10000);
}

TEST_F(DbManagerTest, OpensOnlyForADecimalUserId) {
    // No user yet: defaults, nothing on disk.
    EXPECT_TRUE(Db()->GetWinStart());
    Db()->SetWinStart(false);
    EXPECT_EQ(Db()->DatabasePathForTesting(), "");

    for (const char* bad : {"", "12/../../x", "..", "12a", " 12"}) {
        SCOPED_TRACE(bad);
        Db()->SetUser(data_, bad);
        EXPECT_EQ(Db()->DatabasePathForTesting(), "");
    }
    EXPECT_FALSE(fs::exists(data_));

    OpenAsUser();
    EXPECT_EQ(Db()->DatabasePathForTesting(), path_);
    EXPECT_TRUE(Db()->GetWinStart());  // the early write went nowhere

    // The database stays with the first user until restart.
    Db()->SetUser(data_, "456");
    EXPECT_EQ(Db()->DatabasePathForTesting(), path_);
}

TEST_F(DbManagerTest, FileIsEnciphered) {
    OpenAsUser();
    Db()->SaveDownloadRecord(Record("plain-uid-marker", 1, "2020-1-1 0:0:0"));
    std::ifstream file(path_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(bytes.find("plain-uid-marker"), std::string::npos);

    ndb::SQLiteDB other;
    ASSERT_TRUE(other.Open(path_, kDefaultDatabaseKey));
    EXPECT_TRUE(other.TableExists("user_down"));
}

// The key travels in the open's URI, so the path must survive percent-encoding and the header
// must be deciphered at the first read, whatever the page size (SQLite takes the page size from
// that read). Each file is written through SQLiteDB, then read back both through SQLiteDB and
// through open + sqlite3_key, and must not open without the key or under another one.
TEST_F(DbManagerTest, KeyedOpenKeepsPathAndPageSize) {
    struct Case {
        const char* name;
        int pageSize;
        std::string key;
    };
    const Case cases[] = {
        {"/twice.db", 4096, kDefaultDatabaseKey},
        {"a b?c#d%41&hexkey=00.db", 1024, "k?ey=&x"},
        {"\xe4\xb8\xad\xe6\x96\x87 +.db", 65536, std::string("bin\0\xff key", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name starting with '/' makes a path starting with "//", never read as a host.
        const std::string path =
            c.name[0] == '/' ? "/" + root_.string() + c.name : (root_ / c.name).string();
        {
            ndb::SQLiteDB db;
            ASSERT_TRUE(db.Open(path, c.key));
            ASSERT_EQ(db.Exec("PRAGMA page_size=" + std::to_string(c.pageSize) +
                              "; CREATE TABLE t(v TEXT); INSERT INTO t VALUES('row-marker')"),
                      SQLITE_OK);
        }
        ASSERT_TRUE(fs::exists(path)) << "the URI named another file";
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        EXPECT_EQ(bytes.size() % static_cast<size_t>(c.pageSize), 0u);
        EXPECT_EQ(bytes.find("row-marker"), std::string::npos);

        ndb::SQLiteDB again;
        ASSERT_TRUE(again.Open(path, c.key));
        EXPECT_TRUE(again.TableExists("t"));
        EXPECT_TRUE(again.ColumnExists("t", "v"));

        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_key(raw, c.key.data(), static_cast<int>(c.key.size())), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw, "SELECT v FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);

        for (const std::string& wrong : {std::string(), std::string("another key")}) {
            ndb::SQLiteDB other;
            ASSERT_TRUE(other.Open(path, wrong));
            EXPECT_EQ(other.Exec("SELECT v FROM t"), SQLITE_NOTADB) << "key '" << wrong << "'";
        }
    }
}

TEST_F(DbManagerTest, SettingsRowIsMadeByTheFirstSetter) {
    OpenAsUser();
    EXPECT_TRUE(Db()->GetWinStart());
    EXPECT_TRUE(Db()->GetWinHide());
    EXPECT_TRUE(Db()->GetSoundStart());
    EXPECT_EQ(Db()->GetDownloadPath(), "");

    Db()->SetSoundStart(false);
    EXPECT_FALSE(Db()->GetSoundStart());
    EXPECT_TRUE(Db()->GetWinStart());
    EXPECT_TRUE(Db()->GetWinHide());
    Db()->SetWinHide(false);
    Db()->SetWinStart(false);
    EXPECT_FALSE(Db()->GetWinHide());
    EXPECT_FALSE(Db()->GetWinStart());
    Db()->SetWinStart(true);
    EXPECT_TRUE(Db()->GetWinStart());

    const struct {
        const char* saved;
        const char* read;
    } folders[] = {
        {"/home/u/dl", "/home/u/dl/"},
        {"/home/u/dl/", "/home/u/dl/"},
        {"/home/u/it's\\", "/home/u/it's/"},
        {"", ""},
    };
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.saved);
        Db()->SaveDownloadPath(folder.saved);
        EXPECT_EQ(Db()->GetDownloadPath(), folder.read);
    }

    ndb::SQLiteDB raw;
    ASSERT_TRUE(raw.Open(path_, kDefaultDatabaseKey));
    ndb::SQLiteStatement count(raw);
    ASSERT_EQ(count.Prepare("SELECT count(*), max(rowid) FROM system_set"), SQLITE_OK);
    ASSERT_EQ(count.Step(), SQLITE_ROW);
    EXPECT_EQ(count.ColumnInt(0), 1);
    EXPECT_EQ(count.ColumnInt(1), 1);
}

TEST_F(DbManagerTest, RecordsInsertUpdateAndDelete) {
    OpenAsUser();
    EXPECT_EQ(Db()->GetDownloadRecord("nothing").uid, "");
    EXPECT_EQ(Db()->GetDownloadRecord("nothing").fileStatus, -1);
    EXPECT_EQ(Db()->GetDownloadRecord("nothing").videoProvider, 1);

    DownloadRecord first = Record("it's-1", -1, "2020-9-1 8:05:07");
    first.videoProvider = 2;
    first.liveDownId = "live'1";
    Db()->SaveDownloadRecord(first);
    DownloadRecord read = Db()->GetDownloadRecord("it's-1");
    EXPECT_EQ(read.fileStatus, -1);  // a new row keeps -1
    EXPECT_EQ(read.videoProvider, 2);
    EXPECT_EQ(read.liveDownId, "live'1");
    EXPECT_EQ(read.fileName, "it's-1.mp4");
    EXPECT_FALSE(Db()->IsFilePathUnused("/dl/it's-1"));
    EXPECT_TRUE(Db()->IsFilePathUnused("/dl/other"));

    DownloadRecord second = first;
    second.fileName = "renamed";
    second.fileUrl = "http://elsewhere";
    second.filePath = "/dl/moved";
    second.currSize = 5000000000LL;
    second.totleSize = 6000000000LL;
    second.fileStatus = -1;  // stored as 0 on update
    second.fileTime = "2021-1-2 3:04:05";
    second.scheduleSerialNum = "s1";
    second.lectureSerialNum = "l1";
    second.currentScheduleId = 9000000000LL;
    second.isStandardClass = 1;
    second.videoProvider = -3;  // stored as 0
    second.liveDownId = "live2";
    second.down_curr_percent = 83;
    Db()->SaveDownloadRecord(second);
    read = Db()->GetDownloadRecord("it's-1");
    EXPECT_EQ(read.fileName, "it's-1.mp4");  // not changed by an update
    EXPECT_EQ(read.fileUrl, "http://files/it's-1");
    EXPECT_EQ(read.filePath, "/dl/moved");
    EXPECT_EQ(read.currSize, 5000000000LL);
    EXPECT_EQ(read.totleSize, 6000000000LL);
    EXPECT_EQ(read.fileStatus, 0);
    EXPECT_EQ(read.fileTime, "2021-1-2 3:04:05");
    EXPECT_EQ(read.scheduleSerialNum, "s1");
    EXPECT_EQ(read.lectureSerialNum, "l1");
    EXPECT_EQ(read.currentScheduleId, 9000000000LL);
    EXPECT_EQ(read.isStandardClass, 1);
    EXPECT_EQ(read.videoProvider, 0);
    EXPECT_EQ(read.liveDownId, "live2");
    EXPECT_EQ(read.down_curr_percent, 83);
    EXPECT_EQ(Db()->GetUnfinishedDownloads().size(), 1u);

    Db()->DeleteDownloadRecord("it's-1");
    EXPECT_EQ(Db()->GetDownloadRecord("it's-1").uid, "");
    EXPECT_TRUE(Db()->GetUnfinishedDownloads().empty());
}

TEST_F(DbManagerTest, ListsOrderByTheTimeTheTextNames) {
    OpenAsUser();
    // Saved in an order that is neither time order nor text order.
    Db()->SaveDownloadRecord(Record("oct1", 1, "2020-10-1 9:00:00"));
    Db()->SaveDownloadRecord(Record("sep1", 1, "2020-9-1 10:00:00"));
    Db()->SaveDownloadRecord(Record("new", 1, "2021-1-1 0:00:00"));
    Db()->SaveDownloadRecord(Record("oct12", 1, "2020-10-12 0:00:00"));
    Db()->SaveDownloadRecord(Record("oct2", 1, "2020-10-2 23:59:59"));
    Db()->SaveDownloadRecord(Record("oct2late", 1, "2020-10-2 23:59:59"));  // same time
    Db()->SaveDownloadRecord(Record("undated", 1, ""));
    Db()->SaveDownloadRecord(Record("running", 0, "2020-12-1 0:00:00"));
    Db()->SaveDownloadRecord(Record("queued", -1, "2020-2-1 0:00:00"));
    Db()->SaveDownloadRecord(Record("waiting", 0, "2020-11-30 23:00:00"));

    EXPECT_EQ(
        Uids(Db()->GetFinishedDownloads(0, 100)),
        (std::vector<std::string>{"new", "oct12", "oct2late", "oct2", "oct1", "sep1", "undated"}));
    EXPECT_EQ(Uids(Db()->GetFinishedDownloads(1, 3)),
              (std::vector<std::string>{"oct2", "oct1", "sep1"}));
    EXPECT_EQ(Uids(Db()->GetFinishedDownloads(0, 0)), std::vector<std::string>{});
    EXPECT_TRUE(Db()->GetFinishedDownloads(-1, 3).empty());
    EXPECT_TRUE(Db()->GetFinishedDownloads(0, -1).empty());
    EXPECT_EQ(Uids(Db()->GetUnfinishedDownloads()),
              (std::vector<std::string>{"running", "waiting", "queued"}));
}

TEST_F(DbManagerTest, FinishedPagesOfTen) {
    OpenAsUser();
    for (int day = 1; day <= 25; ++day) {
        Db()->SaveDownloadRecord(
            Record("d" + std::to_string(day), 1, "2020-3-" + std::to_string(day) + " 8:0:0"));
    }
    std::vector<std::string> expected;
    for (int day = 15; day >= 6; --day) {
        expected.push_back("d" + std::to_string(day));
    }
    EXPECT_EQ(Uids(Db()->GetFinishedDownloads(1, 10)), expected);
    EXPECT_EQ(Db()->GetFinishedDownloads(2, 10).size(), 5u);
}

TEST_F(DbManagerTest, SearchTakesPercentAndUnderscoreLiterally) {
    OpenAsUser();
    const char* names[] = {"100%_done.mp4", "100x_done.mp4", "1000done.mp4", "a_b.pdf",
                           "axb.pdf",       "ABC.txt",       "back\\slash",  "it's.doc"};
    int n = 0;
    for (const char* name : names) {
        Db()->SaveDownloadRecord(Record("f" + std::to_string(n++), 1, "2020-1-1 0:0:0", name));
    }
    Db()->SaveDownloadRecord(Record("unfinished", 0, "2020-1-1 0:0:0", "a_b-partial.pdf"));

    const struct {
        const char* text;
        std::vector<std::string> uids;  // newest row first
    } cases[] = {
        {"100%", {"f0"}},
        {"_", {"f3", "f1", "f0"}},
        {"a_b", {"f3"}},
        {"%", {"f0"}},
        {"abc", {"f5"}},  // ASCII case ignored
        {"\\", {"f6"}},
        {"'", {"f7"}},
        {"", {"f7", "f6", "f5", "f4", "f3", "f2", "f1", "f0"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Uids(Db()->SearchFinishedDownloads(c.text)), c.uids);
    }
}

TEST_F(DbManagerTest, OldSchemaGainsTheLateColumnsOnce) {
    MakeDatabase(kDefaultDatabaseKey,
                 "CREATE TABLE user_down(uid VARCHAR PRIMARY KEY, fileName TEXT, fileUrl TEXT, "
                 "filePath TEXT, currSize INTEGER, totleSize INTEGER, fileStatus INTEGER, "
                 "fileTime TEXT);"
                 "INSERT INTO user_down VALUES('old', 'old.gr', 'http://x', '/dl/old.gr', 10, "
                 "20, 1, '2019-5-6 7:8:9');"
                 "INSERT INTO user_down VALUES('half', 'half.gr', 'http://y', '/dl/half.gr', 5, "
                 "20, 0, '2019-5-6 7:8:9');");
    OpenAsUser();
    Db()->createDb();
    ndb::SQLiteDB raw;
    ASSERT_TRUE(raw.Open(path_, kDefaultDatabaseKey));
    for (const char* column :
         {"scheduleSerialNum", "lectureSerialNum", "currentScheduleId", "isStandardClass",
          "videoProvider", "liveDownId", "down_curr_percent"}) {
        EXPECT_TRUE(raw.ColumnExists("user_down", column)) << column;
    }
    EXPECT_TRUE(raw.TableExists("system_set"));
    // ... and the index that a new download's name checks (one for each name it tries) go
    // through instead of reading the whole table.
    {
        ndb::SQLiteStatement plan(raw);
        ASSERT_EQ(plan.Prepare("EXPLAIN QUERY PLAN SELECT uid FROM user_down where filePath=?"),
                  SQLITE_OK);
        ASSERT_EQ(plan.Step(), SQLITE_ROW);
        EXPECT_NE(plan.ColumnText(3).find("user_down_filePath"), std::string::npos)
            << plan.ColumnText(3);
    }

    const DownloadRecord old = Db()->GetDownloadRecord("old");
    EXPECT_EQ(old.fileName, "old.gr");
    EXPECT_EQ(old.totleSize, 20);
    EXPECT_EQ(old.videoProvider, 1);
    EXPECT_EQ(old.isStandardClass, 0);
    EXPECT_EQ(old.currentScheduleId, 0);
    EXPECT_EQ(old.down_curr_percent, 0);
    EXPECT_EQ(old.scheduleSerialNum, "");
    EXPECT_EQ(old.liveDownId, "");

    DownloadRecord update = old;
    update.liveDownId = "L";
    update.videoProvider = 2;
    Db()->SaveDownloadRecord(update);
    EXPECT_EQ(Db()->GetDownloadRecord("old").liveDownId, "L");
    EXPECT_EQ(Db()->GetDownloadRecord("old").videoProvider, 2);

    // The late percent column is NULL in the old rows: an unfinished one still takes its first
    // shown percent, a finished one never does.
    EXPECT_TRUE(Db()->SaveDownloadPercent("half", 25));
    EXPECT_EQ(Db()->GetDownloadRecord("half").down_curr_percent, 25);
    EXPECT_FALSE(Db()->SaveDownloadPercent("half", 25));
    EXPECT_FALSE(Db()->SaveDownloadPercent("old", 25));
    EXPECT_EQ(Db()->GetDownloadRecord("old").down_curr_percent, 0);
}

// A file that cannot be read under the key is kept aside, never lost, and a new database
// serves the session.
TEST_F(DbManagerTest, DatabaseUnderAnotherKeyIsMovedAside) {
    MakeDatabase("another key",
                 "CREATE TABLE user_down(uid VARCHAR PRIMARY KEY);"
                 "INSERT INTO user_down VALUES('kept');");
    std::ofstream(path_ + ".unreadable-1") << "an earlier one";  // the next free name is taken

    Db()->SetUser(data_, "123");
    EXPECT_EQ(Db()->DatabasePathForTesting(), path_);
    const std::string aside = path_ + ".unreadable-2";
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(Db()->GetDownloadRecord("kept").uid, "");
    Db()->SaveDownloadRecord(Record("fresh", 0, ""));
    EXPECT_EQ(Db()->GetDownloadRecord("fresh").uid, "fresh");

    // The old file still opens under its own key.
    ndb::SQLiteDB old;
    ASSERT_TRUE(old.Open(aside, "another key"));
    ndb::SQLiteStatement select(old);
    ASSERT_EQ(select.Prepare("SELECT uid FROM user_down"), SQLITE_OK);
    ASSERT_EQ(select.Step(), SQLITE_ROW);
    EXPECT_EQ(select.ColumnText(0), "kept");
}

TEST_F(DbManagerTest, FileThatIsNoDatabaseIsMovedAside) {
    fs::create_directories(fs::path(path_).parent_path());
    const std::string text(8192, 'x');
    std::ofstream(path_) << text;
    OpenAsUser();
    EXPECT_EQ(Db()->DatabasePathForTesting(), path_);
    std::ifstream aside(path_ + ".unreadable-1");
    const std::string kept((std::istreambuf_iterator<char>(aside)), {});
    EXPECT_EQ(kept, text);
    Db()->SetWinHide(false);
    EXPECT_FALSE(Db()->GetWinHide());
}

TEST_F(DbManagerTest, WithoutADatabaseReadersGiveDefaults) {
    // The user's folder cannot be made: a file stands in its way.
    fs::create_directories(data_);
    std::ofstream(data_ + "/123") << "not a folder";
    OpenAsUser();
    EXPECT_EQ(Db()->DatabasePathForTesting(), "");
    Db()->SaveDownloadRecord(Record("r", 1, "2020-1-1 0:0:0"));
    Db()->SaveDownloadPath("/x");
    Db()->SetWinStart(false);
    EXPECT_EQ(Db()->GetDownloadRecord("r").uid, "");
    EXPECT_EQ(Db()->GetDownloadPath(), "");
    EXPECT_TRUE(Db()->GetWinStart());
    EXPECT_TRUE(Db()->GetWinHide());
    EXPECT_TRUE(Db()->GetSoundStart());
    EXPECT_TRUE(Db()->GetFinishedDownloads(0, 10).empty());
    EXPECT_TRUE(Db()->GetUnfinishedDownloads().empty());
    EXPECT_TRUE(Db()->SearchFinishedDownloads("r").empty());
    EXPECT_TRUE(Db()->IsFilePathUnused("/dl/r"));
    EXPECT_EQ(fs::file_size(data_ + "/123"), 12u);  // nothing moved or replaced
}

TEST_F(DbManagerTest, UiThreadAndWorkerUseTheDatabaseAtOnce) {
    OpenAsUser();
    constexpr int kRecords = 100;
    // A download worker reports progress and the end of each download ...
    std::thread worker([] {
        for (int i = 0; i < kRecords; ++i) {
            DownloadRecord r;
            r.uid = "w" + std::to_string(i);
            r.fileName = r.uid + ".gr";
            r.fileStatus = 0;
            r.currSize = i;
            CDbManager::GetInstance()->SaveDownloadRecord(r);
            r.fileStatus = 1;
            r.currSize = r.totleSize = 1000 + i;
            r.fileTime = "2020-5-" + std::to_string(1 + i % 28) + " 1:2:3";
            CDbManager::GetInstance()->SaveDownloadRecord(r);
        }
    });
    // ... while the UI thread pages, searches and changes settings.
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_LE(Db()->GetFinishedDownloads(0, 20).size(), 20u);
        Db()->SearchFinishedDownloads("w1");
        Db()->GetUnfinishedDownloads();
        Db()->SetSoundStart(i % 2 == 0);
        Db()->GetDownloadRecord("w" + std::to_string(i));
    }
    worker.join();
    EXPECT_EQ(Db()->GetFinishedDownloads(0, 1000).size(), static_cast<size_t>(kRecords));
    EXPECT_TRUE(Db()->GetUnfinishedDownloads().empty());
    EXPECT_EQ(Db()->GetDownloadRecord("w7").totleSize, 1007);
    EXPECT_FALSE(Db()->GetSoundStart());
}

TEST(DatabaseKeyTest, SettingDefaultsToTheBuiltInKey) {
    EXPECT_EQ(DatabaseKey(), "vrom_kt");
    SetDatabaseKey("other");
    EXPECT_EQ(DatabaseKey(), "other");
    SetDatabaseKey("");  // the other tests open under the built-in key
    EXPECT_EQ(DatabaseKey(), "vrom_kt");
}

}  // namespace
