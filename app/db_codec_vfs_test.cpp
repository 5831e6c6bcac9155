// The codec VFS over real SQLite files in a temporary folder: what reaches the disk, what
// stock SQLite sees, page sizes, crash recovery, refused memory mapping and WAL, temporary
// files.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "db_codec_internal.h"
#include "app/testing/db_codec_test_util.h"
#include "oxla_testing/child_process.h"

namespace oxla_codec_test {
namespace {

constexpr char kKey[] = "vrom_kt";

class DbCodecVfsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RegisterCodecVfs(), SQLITE_OK); }

    std::string MakeKeyedDatabase(const std::string& name, int rows, int pageSize = 0) {
        const std::string path = m_folder.Path(name);
        Connection db;
        EXPECT_EQ(db.Open(path, kKey), SQLITE_OK);
        if (pageSize != 0) {
            EXPECT_EQ(db.Exec("PRAGMA page_size=" + std::to_string(pageSize)), SQLITE_OK);
        }
        EXPECT_EQ(FillRows(db, rows), SQLITE_OK) << db.Error();
        return path;
    }

    TempFolder m_folder;
};

TEST_F(DbCodecVfsTest, KeyedDatabaseReadsBackAndHidesEveryPage) {
    const std::string path = MakeKeyedDatabase("user_data.db", 300);

    const std::string bytes = ReadFileOrEmpty(path);
    ASSERT_GT(bytes.size(), 4096u);
    EXPECT_FALSE(StartsWithSqliteHeader(bytes));
    EXPECT_EQ(bytes.find(kMarker), std::string::npos);
    EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);  // Page 1 holds the schema.

    Connection db;
    ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "300");
    EXPECT_EQ(db.Text("SELECT body FROM t WHERE id=7").substr(0, sizeof(kMarker) - 1), kMarker);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    // Writes after the reopen (a second transaction) go through the codec too.
    ASSERT_EQ(FillRows(db, 50, 1000), SQLITE_OK);
    db.Close();
    ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "350");
}

// A connection keeps the header it last deciphered and reuses it while the bytes on disk are
// the same: every change another connection makes (rows, then a new key) must still be seen.
TEST_F(DbCodecVfsTest, ReaderSeesEveryChangeOfAnotherConnection) {
    const std::string path = MakeKeyedDatabase("shared.db", 10);
    Connection reader;
    Connection writer;
    ASSERT_EQ(reader.Open(path, kKey), SQLITE_OK);
    ASSERT_EQ(writer.Open(path, kKey), SQLITE_OK);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(reader.Text("SELECT count(*) FROM t"), std::to_string(10 * round));
        EXPECT_EQ(reader.Text("SELECT count(*) FROM t"), std::to_string(10 * round));
        ASSERT_EQ(FillRows(writer, 10, 1000 * round), SQLITE_OK) << writer.Error();
    }
    EXPECT_EQ(reader.Text("SELECT count(*) FROM t"), "40");
    ASSERT_EQ(sqlite3_rekey(writer.get(), "new key", 7), SQLITE_OK);
    EXPECT_EQ(reader.Exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
}

TEST_F(DbCodecVfsTest, StockSqliteSeesNoDatabase) {
    const std::string path = MakeKeyedDatabase("user_data.db", 20);
    for (const char* vfs : {"unix", static_cast<const char*>(nullptr)}) {
        Connection db;
        ASSERT_EQ(db.Open(path, "", vfs), SQLITE_OK);  // No key.
        int rc = SQLITE_OK;
        db.Text("SELECT count(*) FROM sqlite_master", &rc);
        EXPECT_EQ(rc, SQLITE_NOTADB) << (vfs ? vfs : "default");
        EXPECT_EQ(db.Error(), "file is not a database");
    }

    // The sqlite3 tool, when installed, says the same.
    if (access("/usr/bin/sqlite3", X_OK) != 0)
        GTEST_SKIP() << "no sqlite3 tool";
    const std::string command = "/usr/bin/sqlite3 '" + path + "' 'SELECT count(*) FROM t' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
        output += buffer;
    EXPECT_NE(pclose(pipe), 0);
    EXPECT_NE(output.find("file is not a database"), std::string::npos) << output;
}

TEST_F(DbCodecVfsTest, WrongKeyIsNotADatabaseAtFirstRead) {
    const std::string path = MakeKeyedDatabase("user_data.db", 20);
    Connection db;
    ASSERT_EQ(db.Open(path, "vrom_ku"), SQLITE_OK);  // The codec cannot tell yet.
    int rc = SQLITE_OK;
    db.Text("SELECT count(*) FROM t", &rc);
    EXPECT_EQ(rc, SQLITE_NOTADB);
}

TEST_F(DbCodecVfsTest, EqualPagesDifferOnDisk) {
    // Two tables holding the same single row: their root pages (2 and 3) are equal in plain.
    auto build = [&](const std::string& name, const std::string& key) {
        const std::string path = m_folder.Path(name);
        Connection db;
        EXPECT_EQ(db.Open(path, key), SQLITE_OK);
        EXPECT_EQ(db.Exec("PRAGMA page_size=1024;"
                          "CREATE TABLE a(x); CREATE TABLE b(x);"
                          "INSERT INTO a VALUES('same'); INSERT INTO b VALUES('same');"),
                  SQLITE_OK);
        return ReadFileOrEmpty(path);
    };
    const std::string plain = build("plain.db", "");
    ASSERT_EQ(plain.size(), 3u * 1024);
    ASSERT_EQ(plain.substr(1024, 1024), plain.substr(2048, 1024));  // The premise.

    const std::string keyed = build("keyed.db", kKey);
    ASSERT_EQ(keyed.size(), 3u * 1024);
    EXPECT_NE(keyed.substr(1024, 1024), keyed.substr(2048, 1024));

    // Reopened, SQLite's first read of page 1 (at its default 4096 bytes) runs past the end of
    // this 3 KiB file: the part that exists still deciphers.
    Connection db;
    ASSERT_EQ(db.Open(m_folder.Path("keyed.db"), kKey), SQLITE_OK);
    EXPECT_EQ(db.Text("SELECT x FROM b"), "same");
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

class DbCodecPageSizeTest : public DbCodecVfsTest, public ::testing::WithParamInterface<int> {};

TEST_P(DbCodecPageSizeTest, DatabaseWorksAtPageSize) {
    const int pageSize = GetParam();
    const std::string path = MakeKeyedDatabase("sized.db", 400, pageSize);
    const std::string bytes = ReadFileOrEmpty(path);
    EXPECT_EQ(bytes.size() % pageSize, 0u);
    EXPECT_GT(bytes.size(), static_cast<size_t>(pageSize));
    EXPECT_FALSE(StartsWithSqliteHeader(bytes));
    EXPECT_EQ(bytes.find(kMarker), std::string::npos);

    // Reopened, SQLite first reads the header without knowing the page size.
    Connection db;
    ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
    EXPECT_EQ(db.Text("PRAGMA page_size"), std::to_string(pageSize));
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "400");
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    // A second connection's write makes the first re-check page 1's change counter.
    Connection other;
    ASSERT_EQ(other.Open(path, kKey), SQLITE_OK);
    ASSERT_EQ(FillRows(other, 10, 5000), SQLITE_OK);
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "410");
}

INSTANTIATE_TEST_SUITE_P(Sizes, DbCodecPageSizeTest, ::testing::Values(1024, 4096, 65536));

// Runs in the forked child: a large transaction with a small cache, so that pages spill to
// the file, then the child kills itself. `first` runs inside the transaction before the inserts
// (empty: none). Exit codes other than death by SIGKILL mean failure.
[[noreturn]] void SpillThenDie(const std::string& path, const std::string& key = kKey,
                               const std::string& first = "") {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_key(db, key.data(), static_cast<int>(key.size())) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA cache_size=10; BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        (!first.empty() && sqlite3_exec(db, first.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)) {
        _exit(2);
    }
    struct stat before {};
    if (stat(path.c_str(), &before) != 0)
        _exit(3);
    for (int i = 0; i < 100000; ++i) {
        const std::string sql =
            "INSERT INTO t(body) VALUES('" + std::string(kMarker) + std::string(300, 'z') + "')";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(4);
        struct stat now {};
        if (i % 20 == 0 && stat(path.c_str(), &now) == 0 && now.st_size > before.st_size + 40960) {
            raise(SIGKILL);  // Pages of the open transaction are on disk now.
        }
    }
    _exit(5);
}

// Runs SpillThenDie in a child and expects it killed.
void CrashWriter(const std::string& path, const std::string& key = kKey,
                 const std::string& first = "") {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        SpillThenDie(path, key, first);
    const int status = oxla_testing::ReapWithin(child, "the writer's end");
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
}

// A reader whose pages come back through the codec again and again (a small page cache) sees
// whatever changes the file under it, never an older page: a rekey, another connection's
// changes, and a writer killed after its changed pages reached the file (rolled back by the
// reader).
TEST_F(DbCodecVfsTest, RereadPagesFollowRekeyChangesAndCrashRecovery) {
    const std::string path = MakeKeyedDatabase("kept.db", 400);
    const std::string rows = "SELECT group_concat(id || '=' || body, ';') FROM t";
    Connection reader;
    ASSERT_EQ(reader.Open(path, kKey), SQLITE_OK);
    ASSERT_EQ(reader.Exec("PRAGMA cache_size=5"), SQLITE_OK);  // pages come back through the VFS
    const std::string before = reader.Text(rows);
    ASSERT_NE(before.find(kMarker), std::string::npos);
    EXPECT_EQ(reader.Text(rows), before);

    ASSERT_EQ(sqlite3_rekey(reader.get(), "second", 6), SQLITE_OK);
    EXPECT_EQ(reader.Text(rows), before);
    {
        Connection fresh;
        ASSERT_EQ(fresh.Open(path, "second"), SQLITE_OK);
        EXPECT_EQ(fresh.Text(rows), before);
        int rc = SQLITE_OK;
        Connection oldKey;
        ASSERT_EQ(oldKey.Open(path, kKey), SQLITE_OK);
        oldKey.Text("SELECT count(*) FROM t", &rc);
        EXPECT_EQ(rc, SQLITE_NOTADB);
    }

    // Another connection changes every row: the reader's kept pages no longer match the file.
    Connection writer;
    ASSERT_EQ(writer.Open(path, "second"), SQLITE_OK);
    ASSERT_EQ(writer.Exec("UPDATE t SET body = 'v2 ' || body"), SQLITE_OK) << writer.Error();
    const std::string committed = writer.Text(rows);
    ASSERT_NE(committed, before);
    EXPECT_EQ(reader.Text(rows), committed);
    writer.Close();

    // Every row changed again, pages spilled to the file, then the writer dies.
    ASSERT_NO_FATAL_FAILURE(
        CrashWriter(path, "second", "UPDATE t SET body = upper(body) || 'lost'"));
    ASSERT_FALSE(ReadFileOrEmpty(path + "-journal").empty()) << "no hot journal left";
    EXPECT_EQ(reader.Text(rows), committed);
    EXPECT_EQ(reader.Text("PRAGMA integrity_check"), "ok");
    Connection fresh;
    ASSERT_EQ(fresh.Open(path, "second"), SQLITE_OK);
    EXPECT_EQ(fresh.Text(rows), committed);
}

// The reader's own pages as the codec counts them.
const oxla_codec::PageCodec* CodecOf(Connection& db) {
    bool inMemory = false;
    return oxla_codec::FindPageCodec(db.get(), "main", &inMemory);
}

// Another connection's commit makes SQLite drop the reader's whole page cache; the pages it
// then reads again come from the codec's kept pages, deciphered only where the commit changed
// them (page 1's change counter, the changed row's leaf).
TEST_F(DbCodecVfsTest, PagesReadAgainAreDecipheredOnlyWhereTheFileChanged) {
    const std::string path = MakeKeyedDatabase("again.db", 400);
    const std::string rows = "SELECT group_concat(id || '=' || body, ';') FROM t";
    Connection reader;
    ASSERT_EQ(reader.Open(path, kKey), SQLITE_OK);
    const oxla_codec::PageCodec* codec = CodecOf(reader);
    ASSERT_NE(codec, nullptr);
    const std::string before = reader.Text(rows);
    const uint64_t pages = codec->pagesDeciphered;
    ASSERT_GT(pages, 10u);
    EXPECT_EQ(reader.Text(rows), before);
    EXPECT_EQ(codec->pagesDeciphered, pages);  // SQLite's own cache held them

    Connection writer;
    ASSERT_EQ(writer.Open(path, kKey), SQLITE_OK);
    ASSERT_EQ(writer.Exec("UPDATE t SET body = 'changed' WHERE id = 7"), SQLITE_OK);
    const std::string after = reader.Text(rows);
    EXPECT_NE(after.find("7=changed;"), std::string::npos);
    EXPECT_LE(codec->pagesDeciphered - pages, 2u);  // page 1 and row 7's leaf
    EXPECT_GE(codec->pagesReused, pages - 2);
    EXPECT_EQ(after, writer.Text(rows));
}

// A page whose bytes on disk were changed behind SQLite's back is deciphered again, not taken
// from the kept pages, and SQLite refuses what it deciphers to.
TEST_F(DbCodecVfsTest, TamperedPageReadAgainIsDecipheredAndRefused) {
    const std::string path = MakeKeyedDatabase("tampered.db", 400);
    const std::string rows = "SELECT group_concat(id || '=' || body, ';') FROM t";
    Connection reader;
    ASSERT_EQ(reader.Open(path, kKey), SQLITE_OK);
    ASSERT_NE(reader.Text(rows).find(kMarker), std::string::npos);
    const uint64_t pages = CodecOf(reader)->pagesDeciphered;
    ASSERT_GT(pages, 10u);

    constexpr int kPageSize = 4096;
    constexpr int kTampered = 5;  // a leaf of t
    {
        FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, (kTampered - 1) * kPageSize, SEEK_SET), 0);
        unsigned char block[16];
        ASSERT_EQ(std::fread(block, 1, sizeof block, file), sizeof block);
        for (unsigned char& byte : block)
            byte ^= 0xA5;
        ASSERT_EQ(std::fseek(file, (kTampered - 1) * kPageSize, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(block, 1, sizeof block, file), sizeof block);
        ASSERT_EQ(std::fclose(file), 0);
    }
    // Page 1 alone changes through SQLite: the reader drops its cache and reads every page again.
    Connection writer;
    ASSERT_EQ(writer.Open(path, kKey), SQLITE_OK);
    ASSERT_EQ(writer.Exec("PRAGMA user_version = 3"), SQLITE_OK) << writer.Error();
    int rc = SQLITE_OK;
    reader.Text(rows, &rc);
    EXPECT_EQ(rc, SQLITE_CORRUPT);
    EXPECT_GE(CodecOf(reader)->pagesDeciphered, pages + 2);  // page 1 and the tampered page
}

TEST_F(DbCodecVfsTest, CrashInLargeTransactionRollsBack) {
    // Whoever opens the database next rolls the hot journal back. Its records must survive a
    // reader without the key (stock SQLite) or with a wrong one: they put the enciphered pages
    // back as they are, and the database then opens with its key.
    struct Recovery {
        const char* name;
        const char* vfs;
        const char* key;
    } recoveries[] = {{"with the key", nullptr, kKey},
                      {"stock SQLite first", "unix", ""},
                      {"wrong key first", nullptr, "vrom_ku"}};
    int index = 0;
    for (const Recovery& recovery : recoveries) {
        SCOPED_TRACE(recovery.name);
        const std::string path = MakeKeyedDatabase("crash" + std::to_string(index++) + ".db", 200);
        ASSERT_NO_FATAL_FAILURE(CrashWriter(path));

        const std::string journal = ReadFileOrEmpty(path + "-journal");
        ASSERT_FALSE(journal.empty()) << "no hot journal left";
        EXPECT_EQ(journal.find(kMarker), std::string::npos);
        EXPECT_EQ(ReadFileOrEmpty(path).find(kMarker), std::string::npos);

        if (recovery.key != kKey) {
            Connection first;
            ASSERT_EQ(first.Open(path, recovery.key, recovery.vfs), SQLITE_OK);
            int rc = SQLITE_OK;
            first.Text("SELECT count(*) FROM t", &rc);
            EXPECT_EQ(rc, SQLITE_NOTADB);
        }
        Connection db;
        ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "200");
        EXPECT_NE(access((path + "-journal").c_str(), F_OK), 0);
    }
}

TEST_F(DbCodecVfsTest, KeyedDatabaseRefusesMemoryMappingAndWal) {
    const std::string path = MakeKeyedDatabase("user_data.db", 50);
    Connection db;
    ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
    EXPECT_EQ(db.Text("PRAGMA mmap_size=1048576"), "0");
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "50");

    int rc = SQLITE_OK;
    db.Text("PRAGMA journal_mode=WAL", &rc);
    EXPECT_EQ(rc, SQLITE_ERROR);
    EXPECT_EQ(db.Text("PRAGMA journal_mode"), "delete");
    // Exclusive locking would let SQLite keep the WAL index in memory: still no WAL file.
    EXPECT_EQ(db.Exec("PRAGMA locking_mode=EXCLUSIVE"), SQLITE_OK);
    db.Text("PRAGMA main.journal_mode=wal", &rc);
    EXPECT_NE(rc, SQLITE_OK);
    EXPECT_EQ(db.Text("PRAGMA journal_mode"), "delete");
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");

    // The same database in plain, through the same VFS, maps and goes to WAL as usual.
    Connection plain;
    ASSERT_EQ(plain.Open(m_folder.Path("plain.db")), SQLITE_OK);
    ASSERT_EQ(FillRows(plain, 10), SQLITE_OK);
    EXPECT_EQ(plain.Text("PRAGMA mmap_size=1048576"), "1048576");
    EXPECT_EQ(plain.Text("PRAGMA journal_mode=WAL"), "wal");
    EXPECT_EQ(plain.Text("SELECT count(*) FROM t"), "10");
}

// Contents of SQLite's temporary files this process holds open (unlinked "etilqs_" files),
// read through /proc.
std::vector<std::string> OpenTemporaryFiles() {
    std::vector<std::string> contents;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return contents;
    while (dirent* entry = readdir(dir)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length <= 0)
            continue;
        const std::string name(target, static_cast<size_t>(length));
        if (name.find("/etilqs_") != std::string::npos &&
            name.find("(deleted)") != std::string::npos) {
            contents.push_back(ReadFileOrEmpty(link));
        }
    }
    closedir(dir);
    return contents;
}

TEST_F(DbCodecVfsTest, TemporaryFilesHoldNoPlaintext) {
    // Through stock "unix" the marker shows in the temporary files (so the scan finds them);
    // through the codec it does not, with or without a database key.
    struct Case {
        const char* vfs;
        const char* key;
        bool markerExpected;
    } cases[] = {{"unix", "", true}, {nullptr, kKey, false}, {nullptr, "", false}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vfs != nullptr ? c.vfs : "codec");
        const std::string path = m_folder.Path("temp" + std::to_string(index++) + ".db");
        Connection db;
        ASSERT_EQ(db.Open(path, c.key, c.vfs), SQLITE_OK);
        // With a cache of five pages every spill of the main database syncs its journal first
        // (over a hundred syncs a run, seconds each on a busy disk); the temporary files this
        // test reads are the same without them.
        ASSERT_EQ(db.Exec("PRAGMA temp_store=FILE; PRAGMA cache_size=5; PRAGMA synchronous=OFF"),
                  SQLITE_OK);
        ASSERT_EQ(FillRows(db, 600), SQLITE_OK);
        // A temporary table that spills, a sub-journal that spills (a savepoint over an
        // update of every row), and a sort too large for the cache.
        // The second update's sub-journal holds the pages the first one changed.
        ASSERT_EQ(db.Exec("PRAGMA temp.cache_size=5; BEGIN;"
                          "CREATE TEMP TABLE copy AS SELECT * FROM t;"
                          "UPDATE t SET body = body || '!';"
                          "SAVEPOINT s; UPDATE t SET body = body || '?';"),
                  SQLITE_OK)
            << db.Error();
        // The sorter writes to files once it holds more than 1 MiB.
        const std::string sql =
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
            "SELECT x || ' " +
            std::string(kMarker) +
            " ' || printf('%0100d', x) FROM c "
            "ORDER BY 1 DESC";
        sqlite3_stmt* sort = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &sort, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(sort), SQLITE_ROW);

        const std::vector<std::string> files = OpenTemporaryFiles();
        EXPECT_GE(files.size(), 3u);
        bool markerSeen = false;
        for (const std::string& file : files) {
            markerSeen = markerSeen || file.find(kMarker) != std::string::npos;
        }
        EXPECT_EQ(markerSeen, c.markerExpected);

        sqlite3_finalize(sort);
        ASSERT_EQ(db.Exec("ROLLBACK TO s; RELEASE s; COMMIT"), SQLITE_OK) << db.Error();
        EXPECT_EQ(db.Text("SELECT count(*) FROM t WHERE body LIKE '%?'"), "0");
        EXPECT_EQ(db.Text("SELECT count(*) FROM t WHERE body LIKE '%!'"), "600");
        EXPECT_EQ(db.Text("SELECT count(*) FROM copy"), "600");
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    }
}

TEST_F(DbCodecVfsTest, VacuumKeepsDatabaseEncipheredAtItsPageSize) {
    const std::string path = MakeKeyedDatabase("user_data.db", 500);
    {
        Connection db;
        ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
        ASSERT_EQ(db.Exec("DELETE FROM t WHERE id % 2 = 0; VACUUM"), SQLITE_OK) << db.Error();
        // The pages cannot be re-ciphered at another size: asking for one is an error...
        int rc = SQLITE_OK;
        db.Text("PRAGMA page_size=1024", &rc);
        EXPECT_EQ(rc, SQLITE_ERROR);
        EXPECT_EQ(db.Text("PRAGMA page_size=4096"), "");  // The same size is fine.
        ASSERT_EQ(db.Exec("VACUUM"), SQLITE_OK) << db.Error();
        EXPECT_EQ(db.Text("PRAGMA page_size"), "4096");

        // ...and a backup from a database of another page size fails and rolls back.
        Connection source;
        ASSERT_EQ(source.Open(m_folder.Path("small-pages.db")), SQLITE_OK);
        ASSERT_EQ(source.Exec("PRAGMA page_size=1024"), SQLITE_OK);
        ASSERT_EQ(FillRows(source, 10), SQLITE_OK);
        sqlite3_backup* backup = sqlite3_backup_init(db.get(), "main", source.get(), "main");
        ASSERT_NE(backup, nullptr);
        EXPECT_NE(sqlite3_backup_step(backup, -1), SQLITE_DONE);
        sqlite3_backup_finish(backup);
    }
    const std::string bytes = ReadFileOrEmpty(path);
    EXPECT_FALSE(StartsWithSqliteHeader(bytes));
    EXPECT_EQ(bytes.find(kMarker), std::string::npos);

    Connection db;
    ASSERT_EQ(db.Open(path, kKey), SQLITE_OK);
    EXPECT_EQ(db.Text("PRAGMA page_size"), "4096");  // Before any other read.
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "250");
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

TEST_F(DbCodecVfsTest, AttachTakesItsKeyFromTheUri) {
    const std::string other = MakeKeyedDatabase("other.db", 30);
    Connection db;
    ASSERT_EQ(db.Open(m_folder.Path("main.db"), "another key", nullptr, SQLITE_OPEN_URI),
              SQLITE_OK);
    ASSERT_EQ(db.Exec("CREATE TABLE m(x)"), SQLITE_OK);

    EXPECT_NE(db.Exec("ATTACH 'file:" + other + "' AS plain"), SQLITE_OK);
    ASSERT_EQ(db.Exec("ATTACH 'file:" + other + "?key=" + kKey + "' AS aux"), SQLITE_OK)
        << db.Error();
    EXPECT_EQ(db.Text("SELECT count(*) FROM aux.t"), "30");
    ASSERT_EQ(db.Exec("INSERT INTO aux.t(body) SELECT body FROM aux.t"), SQLITE_OK);
    ASSERT_EQ(db.Exec("DETACH aux"), SQLITE_OK);

    EXPECT_EQ(ReadFileOrEmpty(other).find(kMarker), std::string::npos);
    Connection check;
    ASSERT_EQ(check.Open(other, kKey), SQLITE_OK);
    EXPECT_EQ(check.Text("SELECT count(*) FROM t"), "60");
}

TEST_F(DbCodecVfsTest, UnkeyedDatabasePassesThroughInPlain) {
    const std::string path = m_folder.Path("plain.db");
    {
        Connection db;
        ASSERT_EQ(db.Open(path), SQLITE_OK);
        ASSERT_EQ(FillRows(db, 10), SQLITE_OK);
    }
    EXPECT_TRUE(StartsWithSqliteHeader(ReadFileOrEmpty(path)));
    Connection stock;
    ASSERT_EQ(stock.Open(path, "", "unix"), SQLITE_OK);
    EXPECT_EQ(stock.Text("SELECT count(*) FROM t"), "10");
}

TEST_F(DbCodecVfsTest, RegistrationIsIdempotentAndMakesTheShimDefault) {
    EXPECT_EQ(RegisterCodecVfs(), SQLITE_OK);
    ASSERT_NE(sqlite3_vfs_find(nullptr), nullptr);
    EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, kCodecVfsName);
    EXPECT_EQ(sqlite3_vfs_find(kCodecVfsName), sqlite3_vfs_find(nullptr));
}

}  // namespace
}  // namespace oxla_codec_test
