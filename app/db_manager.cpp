/*
 * Keeps one SQLite database per user for the download client: a `user_down` table of download
 * records and a one-row `system_set` table of settings, in `<dataFolder>/<userId>/user_data.db`.
 * The file is opened lazily: every public operation except `CommitBatch` first calls `createDb`,
 * which opens once per process, moves an unreadable file aside, and adds any late columns.
 * `m_openMutex` guards opening and the user fields, and `m_dataLock` guards every statement on
 * `m_db`; every method here takes `m_openMutex` before `m_dataLock`, never the reverse. The
 * encryption key comes from `DatabaseKey`, so `SetDatabaseKey` must run before the first open to
 * take effect.
 */
#include "db_manager.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "client_log.h"
#include "client_secrets.h"
#include "db_codec.h"
#include "win32/fileapi.h"

namespace {

// Table and file names used both in DDL and in the fixed SQL text of the queries below.
constexpr char kDownTable[] = "user_down";
constexpr char kSetTable[] = "system_set";
constexpr char kDbFileName[] = "user_data.db";
// The columns in record order (stored: never renumber); SELECTs name them so that a table
// whose late columns were added by ALTER reads the same as a new one.
constexpr char kDownColumns[] =
    "uid, fileName, fileUrl, filePath, currSize, totleSize, fileStatus, fileTime, "
    "scheduleSerialNum, lectureSerialNum, currentScheduleId, isStandardClass, videoProvider, "
    "liveDownId, down_curr_percent";
// fileTime is written without leading zeros ("2020-9-1 8:05:07"), so its text does not sort
// by time; lists order by this function of it instead.
constexpr char kTimeKeyFunction[] = "oxla_time_key";

// One column added after the first schema: its name is looked up with `ColumnExists`, its message
// is logged when it is absent, and its clause is appended to `ALTER TABLE user_down`.
struct LateColumn {
    const char* name;
    const char* message;
    const char* clause;
};
constexpr LateColumn kLateColumns[] = {
    {"scheduleSerialNum", "The Database Not Contains scheduleSerialNum. Alert It.",
     " ADD COLUMN scheduleSerialNum TEXT"},
    {"lectureSerialNum", "The Database Not Contains lectureSerialNum. Alert It.",
     " ADD COLUMN lectureSerialNum TEXT"},
    {"currentScheduleId", "The Database Not Contains currentScheduleId. Alert It.",
     " ADD COLUMN currentScheduleId INTEGER"},
    {"isStandardClass", "The Database Not Contains isStandardClass. Alert It.",
     " ADD COLUMN isStandardClass INTEGER"},
    {"videoProvider", "The Database Not Contains videoProvider. Alert It.",
     " ADD COLUMN videoProvider INTEGER"},
    {"liveDownId", "The Database Not Contains liveDownId. Alert It.",
     " ADD COLUMN liveDownId TEXT"},
    {"down_curr_percent", "The Database Not Contains down_curr_percent. Alert It.",
     " ADD COLUMN down_curr_percent INTEGER"},
};

// A function-local static, so the mutex exists before any caller of `DatabaseKey` or
// `SetDatabaseKey` uses it.
std::mutex& KeyMutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty: the client secret (the configured value, else kDefaultDatabaseKey) is in force.
std::string& KeyOverride() {  // guarded by KeyMutex()
    static std::string key;
    return key;
}

// "Y-M-D h:m:s" (any number of digits per field, leading zeros or not) as one integer that
// orders like the time it names: YYYYMMDDhhmmss. NULL for a text of another shape, which
// sorts after every time in a descending list.
void TimeKey(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // A NULL or a call with a wrong argument count gives NULL, the same key as an unparsable text.
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // Six fields in order year, month, day, hour, minute, second; `%n` stores how many characters
    // were consumed without adding to the count of six.
    int fields[6] = {};
    int length = 0;
    // The trailing-character check rejects texts with anything after the seconds, e.g. "2020-9-1
    // 8:05:07x".
    if (text == nullptr ||
        std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &fields[0], &fields[1], &fields[2],
                    &fields[3], &fields[4], &fields[5], &length) != 6 ||
        text[length] != '\0') {
        sqlite3_result_null(context);
        return;
    }
    int64_t key = 0;
    for (int field : fields) {
        // A sign read by `%d` (e.g. "2020--9-1 ...") gives a negative field, which would break the
        // digit places, so it yields NULL.
        if (field < 0) {
            sqlite3_result_null(context);
            return;
        }
        // Two decimal places per field after the year. For example, "2020-9-1 8:05:07" gives 2020,
        // 09, 01, 08, 05, 07 and so 20200901080507; the largest possible value, from 9999 and five
        // fields of 99, fits easily in 64 bits.
        key = key * 100 + field;
    }
    // The year has four digits and takes the top place.
    sqlite3_result_int64(context, key);
}

// True only for a non-empty run of ASCII digits: "42" passes, while "", "-1", "4 2" and "12a"
// fail.
bool IsDecimalId(const std::string& id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// LIKE pattern "%text%" in which the text's own "%", "_" and "\" match themselves
// (ESCAPE '\').
std::string ContainsPattern(const std::string& text) {
    // Example: "50%_a" becomes "%50\%\_a%", which matches any fileName containing that literal
    // text.
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    pattern.push_back('%');
    return pattern;
}

// Paths are UTF-8 here and converted to UTF-16 for each Windows call.
bool FileExists(const std::string& path) {
    return PathFileExistsW(UTF8ToUTF16(path).c_str());
}

// Moves the file and whatever SQLite keeps beside it to "<path>.unreadable-<n>" with the
// first free n, so that a journal of the old file is never played into the new one. The
// chosen path, or empty when the database file itself cannot be moved.
std::string MoveAside(const std::string& path) {
    // Tries ".unreadable-1" through ".unreadable-999" and takes the first name not yet used, so
    // earlier moved copies are kept.
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = path + ".unreadable-" + std::to_string(n);
        if (FileExists(aside)) {
            continue;
        }
        // The main file is moved first; if that fails, nothing else is touched and the caller
        // keeps the open error.
        if (!MoveFileW(UTF8ToUTF16(path).c_str(), UTF8ToUTF16(aside).c_str())) {
            LOG_ERROR << "cannot move [" << path << "] to [" << aside << "], error "
                      << GetLastError();
            return {};
        }
        // Each suffix in `ndb::kCompanionSuffixes` that exists beside the file goes with it under
        // the same number. A companion that cannot be moved is deleted instead, so it is not left
        // to pair with a new file at the old path.
        for (const char* companion : ndb::kCompanionSuffixes) {
            const std::string from = path + companion;
            if (FileExists(from) &&
                !MoveFileW(UTF8ToUTF16(from).c_str(), UTF8ToUTF16(aside + companion).c_str())) {
                LOG_ERROR << "cannot move [" << from << "] aside, error " << GetLastError();
                DeleteFileW(UTF8ToUTF16(from).c_str());
            }
        }
        return aside;
    }
    LOG_ERROR << "no free name to move [" << path << "] aside";
    return {};
}

// Scoped lock on a `CriticalSectionLock`: locked for the guard's lifetime and unlocked on every
// return path.
class DataGuard {
public:
    explicit DataGuard(CriticalSectionLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~DataGuard() { m_lock.Unlock(); }
    DataGuard(const DataGuard&) = delete;
    DataGuard& operator=(const DataGuard&) = delete;

private:
    CriticalSectionLock& m_lock;
};

}  // namespace

// A non-empty override wins. The mutex is released before the client secret is read, so
// `GetClientSecret` runs unlocked.
std::string DatabaseKey() {
    {
        std::lock_guard<std::mutex> lock(KeyMutex());
        if (!KeyOverride().empty()) {
            return KeyOverride();
        }
    }
    return GetClientSecret(ClientSecret::kDatabaseKey);
}

// Taking the key by value and moving it keeps the copy outside the lock. An empty key restores the
// client secret.
void SetDatabaseKey(std::string key) {
    std::lock_guard<std::mutex> lock(KeyMutex());
    KeyOverride() = std::move(key);
}

// ---------------------------------------------------------------------------------------
// ndb::SQLiteDB

// ---------------------------------------------------------------------------------------
// CDbManager: opening

CDbManager* CDbManager::GetInstance() {
    // A function-local static, so construction is done once even with concurrent first calls, and
    // the object lives until program exit.
    static CDbManager instance;
    return &instance;
}

namespace {

// Commits the transaction a batch left open (closing would roll it back).
void CommitOpenBatch(ndb::SQLiteDB& db) {
    // Autocommit 0 means a `BEGIN` from `BeginBatch` is still pending.
    if (db.IsOpen() && sqlite3_get_autocommit(db.Handle()) == 0) {
        db.Exec("COMMIT");
    }
}

}  // namespace

// Takes both locks in the usual order, so no operation holds the connection while it is closed.
CDbManager::~CDbManager() {
    std::lock_guard<std::mutex> open(m_openMutex);
    DataGuard data(m_dataLock);
    if (m_opened) {
        CommitOpenBatch(m_db);
        m_db.Close();
        m_opened = false;
    }
}

// Once a database is open, the folder and user stay fixed: a different user id only logs a
// warning. Resetting `m_badIdLogged` lets a new bad id be logged once.
void CDbManager::SetUser(const std::string& dataFolder, const std::string& userId) {
    std::lock_guard<std::mutex> open(m_openMutex);
    if (m_opened) {
        if (userId != m_userId) {
            LOG_WARNING << "the database stays with user " << m_userId << " until restart";
        }
        return;
    }
    m_dataFolder = dataFolder;
    m_userId = userId;
    m_badIdLogged = false;
}

// Returns the manager to its never-opened state, so the next operation opens again, possibly for
// another folder or user after `SetUser`.
void CDbManager::ResetForTesting() {
    std::lock_guard<std::mutex> open(m_openMutex);
    DataGuard data(m_dataLock);
    CommitOpenBatch(m_db);
    m_db.Close();
    m_opened = false;
    m_badIdLogged = false;
    m_dataFolder.clear();
    m_userId.clear();
}

// Returns `SQLITE_OK` with the connection open, or an SQLite code with it closed; a failing `Open`
// is reported as `SQLITE_CANTOPEN`.
int CDbManager::OpenAndProbe(const std::string& path) {
    if (!m_db.Open(path, DatabaseKey())) {
        return SQLITE_CANTOPEN;
    }
    // A wrong key or a file that is no database shows only when a page is read.
    const int rc = m_db.Exec("SELECT count(*) FROM sqlite_master");
    // Closing on failure means callers that test `m_db.IsOpen()` see no half-usable connection.
    if (rc != SQLITE_OK) {
        m_db.Close();
    }
    return rc;
}

void CDbManager::createDb() {
    std::lock_guard<std::mutex> open(m_openMutex);
    if (m_opened) {
        return;
    }
    // The id becomes a folder name, so only a plain number is taken; with none known yet
    // the open waits for the next operation.
    if (!IsDecimalId(m_userId)) {
        if (!m_userId.empty() && !m_badIdLogged) {
            LOG_ERROR << "user id is no decimal number: the database stays closed";
            m_badIdLogged = true;
        }
        return;
    }
    // Set before any file work, so a failed open leaves later calls running on a closed `m_db`,
    // whose statements fail to prepare and return their defaults.
    m_opened = true;  // whatever happens below, it is not tried again in this process

    std::string folder = m_dataFolder;
    // Example: folder "C:\data" and user "42" give "C:\data/42/user_data.db"; an empty folder
    // gives the relative path "42/user_data.db".
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
        folder.push_back('/');
    }
    folder += m_userId + "/";
    CreateDirectoryRecursively(UTF8ToUTF16(folder));
    const std::string path = folder + kDbFileName;

    // No operation runs while the connection changes.
    DataGuard data(m_dataLock);
    int rc = OpenAndProbe(path);
    // Only these two codes mean the bytes cannot be read under the key; other errors, such as
    // `SQLITE_CANTOPEN`, leave the file where it is.
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
        const std::string aside = MoveAside(path);
        LOG_ERROR << "[" << path << "] is no database under the key (" << sqlite3_errstr(rc) << ")"
                  << (aside.empty() ? "" : ", moved to [" + aside + "]");
        // After a move the same path holds no database, so the second probe works on a fresh file;
        // without a move the first code is kept and the session stays closed.
        rc = aside.empty() ? rc : OpenAndProbe(path);
    }
    if (rc != SQLITE_OK) {
        LOG_ERROR << "no database for this session: [" << path << "] " << sqlite3_errstr(rc);
        return;
    }
    // Registered on this connection before any list query, since the ORDER BY clauses below call
    // `oxla_time_key`; `SQLITE_DETERMINISTIC` allows SQLite to treat equal inputs as giving equal
    // keys.
    sqlite3_create_function_v2(m_db.Handle(), kTimeKeyFunction, 1,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &TimeKey, nullptr,
                               nullptr, nullptr);
    // Databases made by earlier builds lack the late columns.
    const std::string down = kDownTable;
    if (m_db.TableExists(down)) {
        for (const LateColumn& column : kLateColumns) {
            // Each missing column is appended in table order, so a database several builds old
            // gains all of them in one open.
            if (!m_db.ColumnExists(down, column.name)) {
                LOG_INFO << column.message;
                m_db.Exec("ALTER TABLE " + down + column.clause);
            }
        }
    } else {
        // A new table gets all columns at once, in the same order as `kDownColumns`.
        m_db.Exec("CREATE TABLE IF NOT EXISTS " + down + "(" + "uid VARCHAR PRIMARY KEY, " +
                  "fileName TEXT, " + "fileUrl TEXT, " + "filePath TEXT, " + "currSize INTEGER, " +
                  "totleSize INTEGER, " + "fileStatus INTEGER, " + "fileTime TEXT, " +
                  "scheduleSerialNum TEXT, " + "lectureSerialNum TEXT, " +
                  "currentScheduleId INTEGER, " + "isStandardClass INTEGER, " +
                  "videoProvider INTEGER, " + "liveDownId TEXT, " + "down_curr_percent INTEGER" +
                  ")");
    }
    // A new download's name is checked against the stored paths once for each name it tries
    // ("a(1).mp4", "a(2).mp4", ...): without an index each check read the whole table.
    m_db.Exec("CREATE INDEX IF NOT EXISTS user_down_filePath ON " + down + "(filePath)");
    const std::string set = kSetTable;
    if (!m_db.TableExists(set)) {
        // No key column: the settings live in a single row, which the getters and setters address
        // as rowid 1.
        m_db.Exec("CREATE TABLE IF NOT EXISTS " + set + "(" + "winStart INTEGER, " +
                  "winHide INTEGER, " + "downPath TEXT, " + "soundStart INTEGER," +
                  "appVersion TEXT" + ")");
    }
}

// Empty when the database could not be opened for this session.
std::string CDbManager::DatabasePathForTesting() {
    createDb();
    DataGuard data(m_dataLock);
    if (!m_db.IsOpen()) {
        return {};
    }
    // "main" is the primary database of the connection; SQLite may return NULL for a temporary or
    // in-memory database.
    const char* name = sqlite3_db_filename(m_db.Handle(), "main");
    return name == nullptr ? std::string() : std::string(name);
}

// ---------------------------------------------------------------------------------------
// CDbManager: settings

namespace {

// The row a setter creates: its own value in its column, these in the others.
struct SettingsRow {
    // Defaults are switches on and an empty download path, used only when a setter creates the
    // first row.
    int winStart = 1;
    int winHide = 1;
    std::string downPath;
    int soundStart = 1;
};

// Runs the SELECT that tells whether the settings row exists: SQLITE_ROW, SQLITE_DONE or an
// error (then the setter changes nothing).
int SettingsRowState(const ndb::SQLiteDB& db) {
    // `SQLITE_ROW` when any row exists, `SQLITE_DONE` when the table is empty.
    ndb::SQLiteStatement select(db);
    if (select.Prepare("SELECT rowid FROM system_set") != SQLITE_OK) {
        return SQLITE_ERROR;
    }
    return select.Step();
}

void InsertSettingsRow(const ndb::SQLiteDB& db, const SettingsRow& row) {
    ndb::SQLiteStatement insert(db);
    // appVersion is always stored as an empty text here.
    const std::string appVersion;
    if (insert.Prepare(
            "INSERT INTO system_set(winStart, winHide, downPath, soundStart,appVersion) VALUES "
            "(?, ?, ?, ?,?);") != SQLITE_OK) {
        return;
    }
    insert.BindInt(1, row.winStart);
    insert.BindInt(2, row.winHide);
    insert.BindText(3, row.downPath);
    insert.BindInt(4, row.soundStart);
    insert.BindText(5, appVersion);
    insert.Step();
}

}  // namespace

// `createDb` runs before the lock, as in every operation, keeping the lock order.
void CDbManager::SaveDownloadPath(const std::string& folder) {
    createDb();
    {
        DataGuard data(m_dataLock);
        // An existing row is updated at rowid 1; an empty table gets a default row carrying this
        // path; any error code leaves the table unchanged.
        const int state = SettingsRowState(m_db);
        if (state == SQLITE_ROW) {
            ndb::SQLiteStatement update(m_db);
            if (update.Prepare("UPDATE OR ROLLBACK system_set SET downPath =? where rowid=1") ==
                SQLITE_OK) {
                update.BindText(1, folder);
                update.Step();
            }
        } else if (state == SQLITE_DONE) {
            SettingsRow row;
            row.downPath = folder;
            InsertSettingsRow(m_db, row);
        }
    }
    // Logged after the guard is released, so logging does not hold the connection.
    LOG_VERBOSE << "Set Download File Path in Database:[" << UTF8ToUTF16(folder) << "]";
}

void CDbManager::SetSwitch(const char* column, bool on) {
    createDb();
    DataGuard data(m_dataLock);
    const int state = SettingsRowState(m_db);
    if (state == SQLITE_ROW) {
        // The column is one of the three constants below, never outside text.
        ndb::SQLiteStatement update(m_db);
        // The column name is joined into the SQL, since a bound parameter can only stand for a
        // value, not a column.
        if (update.Prepare(std::string("UPDATE OR ROLLBACK system_set SET ") + column +
                           " =? where rowid=1") == SQLITE_OK) {
            update.BindInt(1, on ? 1 : 0);
            update.Step();
        }
    } else if (state == SQLITE_DONE) {
        SettingsRow row;
        const int value = on ? 1 : 0;
        // Any column other than winStart or winHide is taken as soundStart.
        if (std::strcmp(column, "winStart") == 0) {
            row.winStart = value;
        } else if (std::strcmp(column, "winHide") == 0) {
            row.winHide = value;
        } else {
            row.soundStart = value;
        }
        InsertSettingsRow(m_db, row);
    }
}

void CDbManager::SetWinStart(bool on) {
    SetSwitch("winStart", on);
}
void CDbManager::SetWinHide(bool on) {
    SetSwitch("winHide", on);
}
void CDbManager::SetSoundStart(bool on) {
    SetSwitch("soundStart", on);
}

// The column is an index into the SELECT list: 0 winStart, 1 winHide, 2 downPath, 3 soundStart. A
// missing row, a failed prepare or a closed database reads as on.
bool CDbManager::GetSwitch(int column) {
    createDb();
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement select(m_db);
    if (select.Prepare("SELECT winStart, winHide, downPath, soundStart FROM system_set where "
                       "rowid=1") != SQLITE_OK ||
        select.Step() != SQLITE_ROW) {
        return true;
    }
    return select.ColumnInt(column) != 0;
}

bool CDbManager::GetWinStart() {
    return GetSwitch(0);
}
bool CDbManager::GetWinHide() {
    return GetSwitch(1);
}
bool CDbManager::GetSoundStart() {
    return GetSwitch(3);
}

// Empty when no settings row exists or the database is closed; otherwise the stored folder goes
// through `FolderWithTrailingSeparator`.
std::string CDbManager::GetDownloadPath() {
    createDb();
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement select(m_db);
    if (select.Prepare("SELECT downPath FROM system_set where rowid=1") != SQLITE_OK ||
        select.Step() != SQLITE_ROW) {
        return {};
    }
    return FolderWithTrailingSeparator(select.ColumnText(0));
}

// ---------------------------------------------------------------------------------------
// CDbManager: download records

std::vector<DownloadRecord> CDbManager::ReadRecords(ndb::SQLiteStatement& statement) {
    // Column indexes follow `kDownColumns`, so every SELECT read here must name exactly those
    // columns in that order.
    std::vector<DownloadRecord> records;
    while (statement.Step() == SQLITE_ROW) {
        DownloadRecord r;
        r.uid = statement.ColumnText(0);
        r.fileName = statement.ColumnText(1);
        r.fileUrl = statement.ColumnText(2);
        r.filePath = statement.ColumnText(3);
        r.currSize = statement.ColumnInt64(4);
        r.totleSize = statement.ColumnInt64(5);
        r.fileStatus = statement.ColumnInt(6);
        r.fileTime = statement.ColumnText(7);
        // A late column of a row written before it existed is NULL: keep the default.
        auto present = [&statement](int column) { return statement.ColumnBytes(column) != 0; };
        if (present(8)) {
            r.scheduleSerialNum = statement.ColumnText(8);
        }
        if (present(9)) {
            r.lectureSerialNum = statement.ColumnText(9);
        }
        if (present(10)) {
            r.currentScheduleId = statement.ColumnInt64(10);
        }
        if (present(11)) {
            r.isStandardClass = statement.ColumnInt(11);
        }
        if (present(12)) {
            r.videoProvider = statement.ColumnInt(12);
        }
        if (present(13)) {
            r.liveDownId = statement.ColumnText(13);
        }
        if (present(14)) {
            r.down_curr_percent = statement.ColumnInt(14);
        }
        records.push_back(std::move(r));
    }
    return records;
}

void CDbManager::SaveDownloadRecord(const DownloadRecord& record) {
    createDb();
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement select(m_db);
    // The uid lookup decides between updating the existing row and inserting a new one.
    if (select.Prepare("SELECT uid FROM user_down where uid=?") != SQLITE_OK) {
        return;
    }
    select.BindText(1, record.uid);
    const int state = select.Step();
    // Finalized so the read statement is no longer active on the connection when the write runs.
    select.Finalize();
    // Negative values are stored as 0 for the fields wrapped in this. For example, totleSize -5 is
    // written as 0, while currSize is written as given.
    auto notNegative = [](int64_t value) { return value < 0 ? 0 : value; };
    if (state == SQLITE_ROW) {
        // An update leaves fileName and fileUrl as first inserted; all the other columns are
        // replaced.
        ndb::SQLiteStatement update(m_db);
        if (update.Prepare("UPDATE OR ROLLBACK user_down SET currSize =?,fileStatus=?,totleSize=?,"
                           "scheduleSerialNum=?,lectureSerialNum=?,currentScheduleId=?,"
                           "isStandardClass=?,videoProvider=?,liveDownId=?,fileTime=?,filePath=?,"
                           "down_curr_percent=? where uid=?") != SQLITE_OK) {
            return;
        }
        update.BindInt64(1, record.currSize);
        update.BindInt64(2, notNegative(record.fileStatus));
        update.BindInt64(3, notNegative(record.totleSize));
        update.BindText(4, record.scheduleSerialNum);
        update.BindText(5, record.lectureSerialNum);
        update.BindInt64(6, notNegative(record.currentScheduleId));
        update.BindInt64(7, notNegative(record.isStandardClass));
        update.BindInt64(8, notNegative(record.videoProvider));
        update.BindText(9, record.liveDownId);
        update.BindText(10, record.fileTime);
        update.BindText(11, record.filePath);
        update.BindInt64(12, notNegative(record.down_curr_percent));
        update.BindText(13, record.uid);
        update.Step();
    } else if (state == SQLITE_DONE) {
        ndb::SQLiteStatement insert(m_db);
        // A new row stores every field exactly as given, with no clamping.
        if (insert.Prepare(
                "INSERT INTO user_down(uid, fileName, fileUrl, filePath, currSize, totleSize, "
                "fileStatus,fileTime,scheduleSerialNum,lectureSerialNum,currentScheduleId,"
                "isStandardClass,videoProvider,liveDownId,down_curr_percent) VALUES (?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") != SQLITE_OK) {
            return;
        }
        insert.BindText(1, record.uid);
        insert.BindText(2, record.fileName);
        insert.BindText(3, record.fileUrl);
        insert.BindText(4, record.filePath);
        insert.BindInt64(5, record.currSize);
        insert.BindInt64(6, record.totleSize);
        insert.BindInt(7, record.fileStatus);
        insert.BindText(8, record.fileTime);
        insert.BindText(9, record.scheduleSerialNum);
        insert.BindText(10, record.lectureSerialNum);
        insert.BindInt64(11, record.currentScheduleId);
        insert.BindInt(12, record.isStandardClass);
        insert.BindInt(13, record.videoProvider);
        insert.BindText(14, record.liveDownId);
        insert.BindInt(15, record.down_curr_percent);
        insert.Step();
    }
}

// Returns true only when a row actually changed. A finished row (fileStatus 1), an unknown uid, or
// the same percent already stored (e.g. 40 and 40) all give false, so callers can skip work when
// nothing moved.
bool CDbManager::SaveDownloadPercent(const std::string& uid, int32_t percent) {
    createDb();
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement update(m_db);
    // IS NOT: a NULL (a row older than the column) reads back as 0, so it is neither 1 nor
    // the percent.
    if (update.Prepare("UPDATE user_down SET down_curr_percent=?1 WHERE uid=?2 AND "
                       "fileStatus IS NOT 1 AND down_curr_percent IS NOT ?1") != SQLITE_OK) {
        return false;
    }
    update.BindInt(1, percent);
    update.BindText(2, uid);
    return update.Step() == SQLITE_DONE && sqlite3_changes(m_db.Handle()) > 0;
}

// An already open transaction is reused rather than nested, so repeated calls return true and a
// single `CommitBatch` ends them all.
bool CDbManager::BeginBatch() {
    createDb();
    DataGuard data(m_dataLock);
    if (!m_db.IsOpen()) {
        return false;
    }
    return sqlite3_get_autocommit(m_db.Handle()) == 0 || m_db.Exec("BEGIN") == SQLITE_OK;
}

// Does not call `createDb`: without an open database or a pending transaction there is nothing to
// commit, which counts as success.
bool CDbManager::CommitBatch() {
    DataGuard data(m_dataLock);
    if (!m_db.IsOpen() || sqlite3_get_autocommit(m_db.Handle()) != 0) {
        return true;
    }
    const int rc = m_db.Exec("COMMIT");
    if (rc != SQLITE_OK) {
        LOG_ERROR << "the batch of records cannot be committed: " << rc;
    }
    // The result is whether the transaction really ended; a failed COMMIT can leave it open, and
    // then the caller gets false and can retry.
    return sqlite3_get_autocommit(m_db.Handle()) != 0;
}

// A uid with no row, or a closed database, gives a default-constructed record.
DownloadRecord CDbManager::GetDownloadRecord(const std::string& uid) {
    createDb();
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement select(m_db);
    if (select.Prepare(std::string("SELECT ") + kDownColumns + " FROM user_down where uid=?") !=
        SQLITE_OK) {
        return {};
    }
    select.BindText(1, uid);
    std::vector<DownloadRecord> records = ReadRecords(select);
    return records.empty() ? DownloadRecord() : std::move(records.front());
}

// Deleting an unknown uid changes nothing and reports nothing.
void CDbManager::DeleteDownloadRecord(const std::string& uid) {
    createDb();
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement remove(m_db);
    if (remove.Prepare("DELETE FROM user_down WHERE uid =?") == SQLITE_OK) {
        remove.BindText(1, uid);
        remove.Step();
    }
}

// `createDb` runs even for arguments that are rejected.
std::vector<DownloadRecord> CDbManager::GetFinishedDownloads(int32_t page, int32_t size) {
    createDb();
    if (page < 0 || size < 0) {
        return {};  // SQLite reads a negative LIMIT as "no limit"
    }
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement select(m_db);
    if (select.Prepare(std::string("SELECT ") + kDownColumns +
                       " FROM user_down where fileStatus=1 order by " + kTimeKeyFunction +
                       "(fileTime) desc, rowid desc limit ?,?") != SQLITE_OK) {
        return {};
    }
    // The offset is computed in 64 bits so page × size cannot overflow `int32_t`. For example,
    // page 3 and size 20 skip 60 rows and return rows 61 to 80 of the ordered list; size 0 returns
    // nothing.
    select.BindInt64(1, static_cast<int64_t>(page) * size);
    select.BindInt64(2, size);
    return ReadRecords(select);
}

std::vector<DownloadRecord> CDbManager::GetUnfinishedDownloads() {
    createDb();
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement select(m_db);
    // Rows with status 0 or -1 are listed, newest time first; equal keys and NULL keys fall back
    // to the newest insert first.
    if (select.Prepare(std::string("SELECT ") + kDownColumns +
                       " FROM user_down where fileStatus=0 or fileStatus=-1 order by " +
                       kTimeKeyFunction + "(fileTime) desc, rowid desc") != SQLITE_OK) {
        return {};
    }
    return ReadRecords(select);
}

std::vector<DownloadRecord> CDbManager::SearchFinishedDownloads(const std::string& text) {
    createDb();
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement select(m_db);
    // Ordered by insertion alone, newest first, unlike the other lists. SQLite's LIKE ignores
    // ASCII case by default.
    if (select.Prepare(std::string("SELECT ") + kDownColumns +
                       " FROM user_down where fileStatus=1 and fileName like ? ESCAPE '\\' "
                       "order by rowid desc ") != SQLITE_OK) {
        return {};
    }
    const std::string pattern = ContainsPattern(text);
    select.BindText(1, pattern);
    return ReadRecords(select);
}

// Also true when the query cannot be prepared, e.g. with the database closed, so callers then
// treat every name as free. The lookup uses the `user_down_filePath` index.
bool CDbManager::IsFilePathUnused(const std::string& path) {
    createDb();
    DataGuard data(m_dataLock);
    ndb::SQLiteStatement select(m_db);
    if (select.Prepare("SELECT uid FROM user_down where filePath=?") != SQLITE_OK) {
        return true;
    }
    select.BindText(1, path);
    return select.Step() != SQLITE_ROW;
}
