// The SQLite connection and statement wrappers of the client's database (db_manager.h): a keyed
// open through the codec's VFS, owner-only files, and the few calls the manager makes.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "client_log.h"
#include "db_codec.h"
#include "db_manager.h"

namespace {

// Narrows the open file to owner-only when group or others may use it.
void NarrowToOwner(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        LOG_ERROR << "fchmod [" << path << "] failed, errno " << errno;
    }
}

// The database holds the user's data, so its file is created owner-only (0600), and one made
// looser by an earlier build is narrowed. SQLite gives the journals it creates beside the file
// the file's own mode, so they follow; its temporary files are 0600 and unlinked once opened.
// A journal left by an earlier run is narrowed here too, as SQLite keeps a file's mode.
void MakeDatabaseFilesOwnerOnly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LOG_ERROR << "cannot create [" << path << "] owner-only, errno " << errno;
        return;
    }
    NarrowToOwner(fd, path);
    ::close(fd);
    for (const char* suffix : ndb::kCompanionSuffixes) {
        const std::string companion = path + suffix;
        const int companionFd = ::open(companion.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (companionFd >= 0) {
            NarrowToOwner(companionFd, companion);
            ::close(companionFd);
        }
    }
}

// How long a statement waits for another connection's lock on the file (a second process of
// the same user, a reader between two of our writes) before it fails with SQLITE_BUSY. Without
// it a write that meets a reader's lock fails at once and its change is lost.
constexpr int kBusyTimeoutMs = 3000;

}  // namespace

namespace ndb {

std::string KeyedDatabaseUri(const std::string& path, const std::string& key) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string uri = "file:";
    // An absolute path goes after an empty authority, so that one starting with "//" is
    // never taken for a host name.
    if (!path.empty() && path[0] == '/') {
        uri += "//";
    }
    for (const unsigned char c : path) {
        const bool plain = std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    uri += "?hexkey=";
    for (const unsigned char c : key) {
        uri += kHex[c >> 4];
        uri += kHex[c & 15];
    }
    return uri;
}

SQLiteDB::~SQLiteDB() {
    Close();
}

bool SQLiteDB::Close() {
    if (m_db == nullptr) {
        return true;
    }
    sqlite3_interrupt(m_db);
    if (sqlite3_close(m_db) != SQLITE_OK) {
        return false;
    }
    m_db = nullptr;
    return true;
}

bool SQLiteDB::Open(const std::string& path, const std::string& key) {
    Close();
    if (path.empty()) {
        return false;
    }
    // The codec must be the default VFS before the open, or a keyed file would be written
    // in plain.
    RegisterCodecVfs();
    MakeDatabaseFilesOwnerOnly(path);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    // A key travels in the URI: the codec file takes it when it opens, before SQLite reads the
    // header, so the header is read once and deciphered (sqlite3_key after the open would cost
    // a second read transaction). The URI holds the key, so it is wiped after the open.
    std::string uri;
    if (!key.empty()) {
        uri = KeyedDatabaseUri(path, key);
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(key.empty() ? path.c_str() : uri.c_str(), &m_db, flags, nullptr);
    if (!uri.empty()) {
        OPENSSL_cleanse(uri.data(), uri.size());
    }
    if (rc != SQLITE_OK) {
        LOG_ERROR << "cannot open [" << path << "]: " << sqlite3_errstr(rc);
        if (m_db != nullptr && sqlite3_close(m_db) == SQLITE_OK) {
            m_db = nullptr;
        }
        return false;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    return true;
}

bool SQLiteDB::TableExists(const std::string& table) const {
    SQLiteStatement statement(*this);
    const std::string type = "table";
    if (statement.Prepare("SELECT name FROM sqlite_master WHERE type=? AND name=?") != SQLITE_OK) {
        return false;
    }
    statement.BindText(1, type);
    statement.BindText(2, table);
    return statement.Step() == SQLITE_ROW;
}

bool SQLiteDB::ColumnExists(const std::string& table, const std::string& column) const {
    // PRAGMA takes no bound names: quote the identifier instead.
    std::string quoted = table;
    StringReplaceAll("\"", "\"\"", quoted);
    SQLiteStatement statement(*this);
    if (statement.Prepare("PRAGMA TABLE_INFO(\"" + quoted + "\")") != SQLITE_OK) {
        return false;
    }
    while (statement.Step() == SQLITE_ROW) {
        if (statement.ColumnText(1) == column) {
            return true;
        }
    }
    return false;
}

int SQLiteDB::Exec(const std::string& sql) const {
    if (m_db == nullptr) {
        return SQLITE_MISUSE;
    }
    return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// ndb::SQLiteStatement

int SQLiteStatement::Prepare(const char* sql, int length) {
    Finalize();
    if (m_db.Handle() == nullptr || sql == nullptr) {
        return SQLITE_MISUSE;
    }
    if (length < 0) {
        length = static_cast<int>(std::strlen(sql)) + 1;
    }
    return sqlite3_prepare_v2(m_db.Handle(), sql, length, &m_stmt, nullptr);
}

int SQLiteStatement::BindText(int index, const std::string& text) {
    if (m_stmt == nullptr) {
        return SQLITE_MISUSE;
    }
    return sqlite3_bind_text(m_stmt, index, text.c_str(), static_cast<int>(text.size()),
                             SQLITE_STATIC);
}

int SQLiteStatement::BindInt(int index, int value) {
    return m_stmt == nullptr ? SQLITE_MISUSE : sqlite3_bind_int(m_stmt, index, value);
}

int SQLiteStatement::BindInt64(int index, int64_t value) {
    return m_stmt == nullptr ? SQLITE_MISUSE : sqlite3_bind_int64(m_stmt, index, value);
}

int SQLiteStatement::Step() {
    return m_stmt == nullptr ? SQLITE_MISUSE : sqlite3_step(m_stmt);
}

std::string SQLiteStatement::ColumnText(int column) const {
    if (m_stmt == nullptr) {
        return {};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (text == nullptr) {
        return {};
    }
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

int SQLiteStatement::ColumnInt(int column) const {
    return m_stmt == nullptr ? 0 : sqlite3_column_int(m_stmt, column);
}

int64_t SQLiteStatement::ColumnInt64(int column) const {
    return m_stmt == nullptr ? 0 : sqlite3_column_int64(m_stmt, column);
}

int SQLiteStatement::ColumnBytes(int column) const {
    return m_stmt == nullptr ? 0 : sqlite3_column_bytes(m_stmt, column);
}

void SQLiteStatement::Finalize() {
    if (m_stmt != nullptr) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

}  // namespace ndb
