// CDbManager: the signed-in user's encrypted SQLite database "user_data.db" with the download
// records ("user_down") and the client's settings ("system_set"). Any thread: the UI thread
// and the download workers call it at once; one lock runs the operations one at a time.
// Owns the one connection (ndb::SQLiteDB); records are copied out by value.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base_util.h"

struct sqlite3;
struct sqlite3_stmt;

// The database key unless configuration gives another. Never logged.
inline constexpr char kDefaultDatabaseKey[] = "vrom_kt";
// The key in force: SetDatabaseKey's, else the client secret "databaseKey" (see
// client_secrets.h), whose compiled default is kDefaultDatabaseKey. Any thread.
std::string DatabaseKey();
// Replaces the key in force; takes effect at the next open. Any thread.
void SetDatabaseKey(std::string key);

namespace ndb {

// The files SQLite keeps beside a database file: they follow it when it is moved aside and share
// its owner-only mode.
inline constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// The URI that opens `path` through the page codec with `key` (bytes, given as "hexkey"): the
// path percent-encoded, an absolute one after an empty authority. Holds the key: wipe it.
std::string KeyedDatabaseUri(const std::string& path, const std::string& key);

// One SQLite connection. Not copyable; owner's threads (the connection is opened in
// full-mutex mode, so SQLite serialises its use as well).
class SQLiteDB {
public:
    SQLiteDB() = default;
    // Interrupts and closes what is open.
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    // Closes what is open, then opens (creating) the file read-write in full-mutex mode and,
    // with a key, attaches the page codec. False for an empty path or a failed open (the
    // handle is then closed).
    bool Open(const std::string& path, const std::string& key);
    // Interrupts and closes; true when nothing is open afterwards. A failed close keeps the
    // handle.
    bool Close();
    bool IsOpen() const { return m_db != nullptr; }
    sqlite3* Handle() const { return m_db; }

    // A table of this name exists.
    bool TableExists(const std::string& table) const;
    // The table has a column of exactly this name.
    bool ColumnExists(const std::string& table, const std::string& column) const;
    // Runs SQL without values (CREATE, ALTER); the SQLite result, SQLITE_MISUSE (21) when
    // nothing is open.
    int Exec(const std::string& sql) const;

private:
    sqlite3* m_db = nullptr;
};

// One prepared statement over a connection that outlives it; finalized by the destructor.
class SQLiteStatement {
public:
    explicit SQLiteStatement(const SQLiteDB& db) : m_db(db) {}
    ~SQLiteStatement() { Finalize(); }
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    // Finalizes a statement still held; 21 (SQLITE_MISUSE) without a connection or text; a
    // negative length means the text's length plus one; else sqlite3_prepare_v2's result.
    int Prepare(const char* sql, int length = -1);
    int Prepare(const std::string& sql) { return Prepare(sql.c_str(), -1); }
    // Binds without copying: the text must stay alive until the statement has run. Indexes
    // start at 1; 21 when no statement is held.
    int BindText(int index, const std::string& text);
    int BindInt(int index, int value);
    int BindInt64(int index, int64_t value);
    // SQLITE_ROW, SQLITE_DONE or an error; 21 when no statement is held.
    int Step();
    // Columns of the current row; empty or 0 for NULL or when no statement is held.
    std::string ColumnText(int column) const;
    int ColumnInt(int column) const;
    int64_t ColumnInt64(int column) const;
    int ColumnBytes(int column) const;
    void Finalize();

private:
    const SQLiteDB& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace ndb

// One download; also one row of "user_down". Field order is the column order (stored: never
// renumber). Copied by value.
struct DownloadRecord {
    std::string uid;  // empty: no such download
    std::string fileName;
    std::string fileUrl;
    std::string filePath;
    int64_t currSize = 0;
    int64_t totleSize = 0;    // 0 while unknown
    int32_t fileStatus = -1;  // -1 new, 0 not finished, 1 finished
    std::string fileTime;     // "2020-9-1 8:05:07": no leading zeros
    // Late columns: rows written before they existed read back with these defaults.
    std::string scheduleSerialNum;
    std::string lectureSerialNum;
    int64_t currentScheduleId = 0;
    int32_t isStandardClass = 0;
    int32_t videoProvider = 1;  // 1 HTTP file, 2 recorded lesson through the download kit
    std::string liveDownId;
    int32_t down_curr_percent = 0;
};

class CDbManager {
public:
    static CDbManager* GetInstance();
    ~CDbManager();
    CDbManager(const CDbManager&) = delete;
    CDbManager& operator=(const CDbManager&) = delete;

    // Names the signed-in user: the first operation afterwards opens
    // <dataFolder>/<userId>/user_data.db. Only a non-empty id of decimal digits is taken (it
    // becomes a folder name); until one is, every operation runs without a database. Once
    // the database is open it stays for the process: a later user needs a restart.
    void SetUser(const std::string& dataFolder, const std::string& userId);
    // Closes the database and forgets the user, as at start-up. Tests only, while no other
    // thread uses the manager: each test names its own data folder.
    void ResetForTesting();

    // Opens and prepares the database once a user is known; called by every operation. A
    // file that is not a database under the key is moved aside ("<name>.unreadable-<n>") and
    // a new one made; when none can be made the process goes on without a database.
    void createDb();
    // The open database's path; empty while none is open.
    std::string DatabasePathForTesting();

    // Settings ("system_set", one row made by the first setter with 1, 1, "", 1, "").
    void SaveDownloadPath(const std::string& folder);
    // The folder ending in "/" (FolderWithTrailingSeparator); empty when none.
    std::string GetDownloadPath();
    void SetWinStart(bool on);
    void SetWinHide(bool on);
    void SetSoundStart(bool on);
    // True when unset or without a database.
    bool GetWinStart();
    bool GetWinHide();
    bool GetSoundStart();

    // Inserts the record, or updates the row of its uid (fileName and fileUrl stay; negative
    // numbers other than currSize are stored as 0).
    void SaveDownloadRecord(const DownloadRecord& record);
    // Sets down_curr_percent of the uid's row, unless the row is finished or holds that
    // percent already: one statement, nothing read. True when the row changed.
    bool SaveDownloadPercent(const std::string& uid, int32_t percent);
    // Group commit of records. BeginBatch opens a transaction when none is open; every later
    // write of this connection (any caller's, any thread's) joins it until CommitBatch, so that
    // many records cost one synced commit. A batched write survives a killed process only once
    // committed: the caller commits before anything depends on it. Closing the database (the
    // destructor, ResetForTesting) commits an open batch. BeginBatch: true when a batch is open
    // afterwards; CommitBatch: true when none is open afterwards.
    bool BeginBatch();
    bool CommitBatch();
    // The row of the uid, or a default record (empty uid).
    DownloadRecord GetDownloadRecord(const std::string& uid);
    void DeleteDownloadRecord(const std::string& uid);
    // Finished downloads, newest fileTime first (by the time the text names, not its
    // spelling), `size` rows from row page × size. Empty for a negative page or size.
    std::vector<DownloadRecord> GetFinishedDownloads(int32_t page, int32_t size);
    // New and unfinished downloads, newest fileTime first.
    std::vector<DownloadRecord> GetUnfinishedDownloads();
    // Finished downloads whose fileName holds the text (ASCII case ignored; "%" and "_" are
    // plain characters), newest row first.
    std::vector<DownloadRecord> SearchFinishedDownloads(const std::string& text);
    // True unless a row has exactly this filePath.
    bool IsFilePathUnused(const std::string& path);

private:
    CDbManager() = default;
    // Opens the file and reads its schema; the SQLite result (SQLITE_OK when usable).
    int OpenAndProbe(const std::string& path);
    void SetSwitch(const char* column, bool on);
    bool GetSwitch(int column);
    std::vector<DownloadRecord> ReadRecords(ndb::SQLiteStatement& statement);

    // Guards m_db's opening and closing, m_opened, m_dataFolder, m_userId, m_badIdLogged.
    std::mutex m_openMutex;
    bool m_opened = false;  // an open was tried for a valid user: never again
    bool m_badIdLogged = false;
    std::string m_dataFolder;
    std::string m_userId;
    // Held by each data operation from its first statement to its last finalize.
    CriticalSectionLock m_dataLock;
    ndb::SQLiteDB m_db;
};
