// sqlite3_key, sqlite3_rekey, sqlite3CodecGetKey and the key pragmas over real files.
#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "db_codec_internal.h"
#include "app/testing/db_codec_test_util.h"

namespace oxla_codec_test {
namespace {

constexpr char kKey[] = "vrom_kt";

class DbCodecApiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RegisterCodecVfs(), SQLITE_OK); }

    std::string MakeDatabase(const std::string& key, int rows) {
        const std::string path = m_folder.Path("user_data.db");
        Connection db;
        EXPECT_EQ(db.Open(path, key), SQLITE_OK);
        EXPECT_EQ(FillRows(db, rows), SQLITE_OK) << db.Error();
        return path;
    }

    // Opens `path` with `key` and says whether it reads as the `rows`-row database.
    static bool ReadsWith(const std::string& path, const std::string& key, int rows) {
        Connection db;
        if (db.Open(path, key) != SQLITE_OK)
            return false;
        int rc = SQLITE_OK;
        const std::string count = db.Text("SELECT count(*) FROM t", &rc);
        return rc == SQLITE_OK && count == std::to_string(rows) &&
               db.Text("PRAGMA integrity_check") == "ok";
    }

    TempFolder m_folder;
};

TEST_F(DbCodecApiTest, GetKeyNeverHandsOutKeyBytes) {
    const std::string path = MakeDatabase(kKey, 5);
    void* key = reinterpret_cast<void*>(1);
    int length = -1;
    Connection db;
    ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
    sqlite3CodecGetKey(db.get(), 0, &key, &length);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(length, 1);

    Connection plain;
    ASSERT_EQ(plain.Open(m_folder.Path("plain.db")), SQLITE_OK);
    key = reinterpret_cast<void*>(1);
    sqlite3CodecGetKey(plain.get(), 2, &key, &length);  // Always the main database.
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(DbCodecApiTest, KeyEdgeCases) {
    // An in-memory database has no file to encipher.
    Connection memory;
    ASSERT_EQ(memory.Open(":memory:"), SQLITE_OK);
    EXPECT_EQ(sqlite3_key(memory.get(), kKey, 7), SQLITE_OK);
    int length = -1;
    void* key = nullptr;
    sqlite3CodecGetKey(memory.get(), 0, &key, &length);
    EXPECT_EQ(length, 0);

    // Opened around the codec: keying would silently leave the file plain.
    Connection stock;
    ASSERT_EQ(stock.Open(m_folder.Path("stock.db"), "", "unix"), SQLITE_OK);
    EXPECT_EQ(sqlite3_key(stock.get(), kKey, 7), SQLITE_MISUSE);
    EXPECT_EQ(sqlite3_key(nullptr, kKey, 7), SQLITE_MISUSE);

    // No key bytes change nothing.
    Connection db;
    ASSERT_EQ(db.Open(m_folder.Path("empty-key.db")), SQLITE_OK);
    EXPECT_EQ(sqlite3_key(db.get(), nullptr, 5), SQLITE_OK);
    EXPECT_EQ(sqlite3_key(db.get(), kKey, 0), SQLITE_OK);
    sqlite3CodecGetKey(db.get(), 0, &key, &length);
    EXPECT_EQ(length, 0);
}

TEST_F(DbCodecApiTest, EmptyRekeyLeavesPlainDatabase) {
    const std::string path = MakeDatabase(kKey, 300);
    {
        Connection db;
        ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
        EXPECT_EQ(db.Exec("PRAGMA cache_size=5"), SQLITE_OK);
        ASSERT_EQ(sqlite3_rekey(db.get(), nullptr, 0), SQLITE_OK) << db.Error();
        EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "300");
        int length = -1;
        void* key = nullptr;
        sqlite3CodecGetKey(db.get(), 0, &key, &length);
        EXPECT_EQ(length, 0);
    }
    EXPECT_TRUE(StartsWithSqliteHeader(ReadFileOrEmpty(path)));
    Connection stock;
    ASSERT_EQ(stock.Open(path, "", "unix"), SQLITE_OK);
    EXPECT_EQ(stock.Text("SELECT count(*) FROM t"), "300");
    EXPECT_EQ(stock.Text("PRAGMA integrity_check"), "ok");
}

TEST_F(DbCodecApiTest, RekeyMovesEveryPageToTheNewKey) {
    // A small cache makes the rewrite spill pages and read some back mid-way.
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {{kKey, "new key"}, {"", "new key"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const std::string path = MakeDatabase(c.from, 400);
        {
            Connection db;
            ASSERT_EQ(db.Open(path, c.from), SQLITE_OK);
            EXPECT_EQ(db.Exec("PRAGMA cache_size=5"), SQLITE_OK);
            ASSERT_EQ(sqlite3_rekey(db.get(), c.to, static_cast<int>(std::strlen(c.to))), SQLITE_OK)
                << db.Error();
            EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "400");
            EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
        }
        const std::string bytes = ReadFileOrEmpty(path);
        EXPECT_EQ(StartsWithSqliteHeader(bytes), *c.to == 0);
        EXPECT_EQ(bytes.find(kMarker) == std::string::npos, *c.to != 0);
        EXPECT_TRUE(ReadsWith(path, c.to, 400));
        if (*c.from != 0 && std::strcmp(c.from, c.to) != 0) {
            EXPECT_FALSE(ReadsWith(path, c.from, 400));
        }
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

TEST_F(DbCodecApiTest, RekeyOfEmptyDatabaseOnlyChangesTheKey) {
    const std::string path = m_folder.Path("new.db");
    {
        Connection db;
        ASSERT_EQ(db.Open(path), SQLITE_OK);
        ASSERT_EQ(sqlite3_rekey(db.get(), "k", 1), SQLITE_OK);
        ASSERT_EQ(FillRows(db, 3), SQLITE_OK);
    }
    EXPECT_FALSE(StartsWithSqliteHeader(ReadFileOrEmpty(path)));
    EXPECT_TRUE(ReadsWith(path, "k", 3));
}

TEST_F(DbCodecApiTest, RekeyRefusedInTransactionOrOtherJournalModes) {
    const std::string path = MakeDatabase(kKey, 20);
    Connection db;
    ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
    ASSERT_EQ(db.Exec("BEGIN"), SQLITE_OK);
    EXPECT_EQ(sqlite3_rekey(db.get(), "x", 1), SQLITE_ERROR);
    ASSERT_EQ(db.Exec("COMMIT"), SQLITE_OK);
    EXPECT_EQ(db.Text("PRAGMA journal_mode=MEMORY"), "memory");
    EXPECT_EQ(sqlite3_rekey(db.get(), "x", 1), SQLITE_ERROR);
    db.Close();
    EXPECT_TRUE(ReadsWith(path, kKey, 20));
}

// pwrite that fails once with ENOSPC on the chosen descriptor after a number of writes there.
int g_failFd = -1;
int g_writesBeforeFailure = 0;
sqlite3_syscall_ptr g_realPwrite = nullptr;

ssize_t FailingPwrite(int fd, const void* data, size_t length, off_t offset) {
    if (fd == g_failFd && g_writesBeforeFailure-- == 0) {
        g_failFd = -1;
        errno = ENOSPC;
        return -1;
    }
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(g_realPwrite)(
        fd, data, length, offset);
}

int DescriptorOf(const std::string& path) {
    DIR* dir = opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) {
            found = std::atoi(entry->d_name);
        }
    }
    if (dir != nullptr)
        closedir(dir);
    return found;
}

TEST_F(DbCodecApiTest, FailedRekeyKeepsTheOldKey) {
    // Scenario: the disk fills up while the rewritten pages go to the database file. SQLite
    // stops, and the journal (old pages, old key) puts the file back at the next read.
    const std::string path = MakeDatabase(kKey, 400);
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    const char* call = unix->xGetSystemCall(unix, "pwrite64") != nullptr ? "pwrite64" : "pwrite";
    g_realPwrite = unix->xGetSystemCall(unix, call);
    ASSERT_NE(g_realPwrite, nullptr);
    {
        Connection db;
        ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
        ASSERT_EQ(db.Text("SELECT count(*) FROM t"), "400");
        g_failFd = DescriptorOf(path);
        ASSERT_GE(g_failFd, 0);
        g_writesBeforeFailure = 5;
        ASSERT_EQ(
            unix->xSetSystemCall(unix, call, reinterpret_cast<sqlite3_syscall_ptr>(FailingPwrite)),
            SQLITE_OK);
        const int rc = sqlite3_rekey(db.get(), "new key", 7);
        unix->xSetSystemCall(unix, call, g_realPwrite);
        EXPECT_NE(rc, SQLITE_OK);
        EXPECT_EQ(g_failFd, -1) << "the failure was not reached";
        // The same connection goes on with the old key.
        EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "400");
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    }
    EXPECT_TRUE(ReadsWith(path, kKey, 400));
    EXPECT_FALSE(ReadsWith(path, "new key", 400));
}

TEST_F(DbCodecApiTest, RollbackDuringRekeyRestoresPagesUnderTheOldKey) {
    // Scenario: a rekey's transaction is rolled back in process after pages went to the file
    // under the new key. The rollback must put them back under the old key.
    const std::string path = MakeDatabase(kKey, 400);
    {
        Connection db;
        ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
        ASSERT_EQ(db.Exec("PRAGMA cache_size=5"), SQLITE_OK);
        bool inMemory = false;
        oxla_codec::PageCodec* codec = oxla_codec::FindPageCodec(db.get(), "main", &inMemory);
        ASSERT_NE(codec, nullptr);
        codec->writeKey = *oxla_codec::codecDeriveKey("new key", 7);
        codec->rekeying = true;
        ASSERT_EQ(db.Exec("BEGIN; UPDATE t SET body = 'changed'"), SQLITE_OK);
        EXPECT_FALSE(codec->rewritten.empty()) << "nothing spilled";
        EXPECT_EQ(db.Text("SELECT count(*) FROM t WHERE body = 'changed'"), "400");
        ASSERT_EQ(db.Exec("ROLLBACK"), SQLITE_OK);
        EXPECT_TRUE(codec->rewritten.empty());
        codec->rekeying = false;
        codec->codecCopyKey(true);
        EXPECT_EQ(db.Text("SELECT count(*) FROM t WHERE body = 'changed'"), "0");
    }
    EXPECT_TRUE(ReadsWith(path, kKey, 400));
}

TEST_F(DbCodecApiTest, PragmasReachTheCodec) {
    const std::string path = m_folder.Path("pragma.db");
    {
        Connection db;
        ASSERT_EQ(db.Open(path), SQLITE_OK);
        EXPECT_EQ(db.Text("PRAGMA key='first'"), "ok");
        ASSERT_EQ(FillRows(db, 40), SQLITE_OK);
        EXPECT_EQ(db.Text("PRAGMA key"), "");  // Never shown.
    }
    EXPECT_FALSE(StartsWithSqliteHeader(ReadFileOrEmpty(path)));
    {
        Connection db;
        ASSERT_EQ(db.Open(path), SQLITE_OK);
        EXPECT_EQ(db.Text("PRAGMA hexkey='6669727374'"), "ok");  // "first"
        EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "40");
        EXPECT_EQ(db.Text("PRAGMA rekey='second'"), "ok") << db.Error();
        EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "40");
        int rc = SQLITE_OK;
        db.Text("PRAGMA hexkey='zz'", &rc);
        EXPECT_EQ(rc, SQLITE_ERROR);
    }
    EXPECT_TRUE(ReadsWith(path, "second", 40));
    {
        Connection db;
        ASSERT_EQ(db.Open(path, "second"), SQLITE_OK);
        EXPECT_EQ(db.Text("PRAGMA hexrekey=''"), "ok") << db.Error();
    }
    EXPECT_TRUE(StartsWithSqliteHeader(ReadFileOrEmpty(path)));
    EXPECT_TRUE(ReadsWith(path, "", 40));
}

}  // namespace
}  // namespace oxla_codec_test
