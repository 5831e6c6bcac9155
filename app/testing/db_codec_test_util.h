// Test-only helpers of the codec's tests: the shared temporary folder as the tests' home,
// connections and small queries over real SQLite files. Single-threaded; each helper owns what it
// opens.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "app/db_codec.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"

namespace oxla_codec_test {

// The shared temporary folder, also made HOME and XDG_CONFIG_HOME while it lives; SQLite's own
// temporary files and the sqlite3 tool's home go there too.
class TempFolder : public oxla_testing::TempDir {
public:
    TempFolder() : oxla_testing::TempDir("oxla_codec") {
        m_env.Set("HOME", Path());
        m_env.Set("XDG_CONFIG_HOME", Path());
        // Read by SQLite when it first initialises: set before the first SQLite call.
        m_env.Set("SQLITE_TMPDIR", Path());
    }

private:
    oxla_testing::ScopedEnvironment m_env;
};

class Connection {
public:
    Connection() = default;
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens `path` through `vfs` (null: the default VFS) and keys it when `key` is not empty.
    int Open(const std::string& path, const std::string& key = "", const char* vfs = nullptr,
             int extraFlags = 0) {
        Close();
        int rc = sqlite3_open_v2(path.c_str(), &m_db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | extraFlags, vfs);
        if (rc == SQLITE_OK && !key.empty()) {
            rc = sqlite3_key(m_db, key.data(), static_cast<int>(key.size()));
        }
        return rc;
    }
    void Close() {
        if (m_db != nullptr) {
            EXPECT_EQ(sqlite3_close(m_db), SQLITE_OK) << sqlite3_errmsg(m_db);
            m_db = nullptr;
        }
    }
    sqlite3* get() const { return m_db; }

    int Exec(const std::string& sql) {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    // First column of the first row as text ("" with no row); *rc gets the step's result.
    std::string Text(const std::string& sql, int* rc = nullptr) {
        sqlite3_stmt* stmt = nullptr;
        int result = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr);
        std::string text;
        if (result == SQLITE_OK) {
            result = sqlite3_step(stmt);
            if (result == SQLITE_ROW) {
                const unsigned char* value = sqlite3_column_text(stmt, 0);
                text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
                result = SQLITE_OK;
            } else if (result == SQLITE_DONE) {
                result = SQLITE_OK;
            }
        }
        sqlite3_finalize(stmt);
        if (rc != nullptr)
            *rc = result;
        return text;
    }
    std::string Error() const { return m_db != nullptr ? sqlite3_errmsg(m_db) : "no connection"; }

private:
    sqlite3* m_db = nullptr;
};

using oxla_testing::ReadFileOrEmpty;

inline bool StartsWithSqliteHeader(const std::string& bytes) {
    return bytes.compare(0, 16, std::string("SQLite format 3\0", 16)) == 0;
}

// A text that shows up in a file only if a page was written in plain.
inline constexpr char kMarker[] = "PLAINTEXT-MARKER-7f3a";

// Creates table t(id INTEGER PRIMARY KEY, body TEXT) with `rows` rows holding the marker.
inline int FillRows(Connection& db, int rows, int first = 0) {
    int rc = db.Exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body TEXT)");
    if (rc != SQLITE_OK)
        return rc;
    rc = db.Exec("BEGIN");
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(db.get(), "INSERT INTO t(id, body) VALUES(?, ?)", -1, &stmt,
                                nullptr);
    }
    for (int i = first; rc == SQLITE_OK && i < first + rows; ++i) {
        const std::string body = std::string(kMarker) + " row " + std::to_string(i) + " " +
                                 std::string(150, static_cast<char>('a' + i % 26));
        sqlite3_bind_int(stmt, 1, i);
        sqlite3_bind_text(stmt, 2, body.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(stmt) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db.get());
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    return db.Exec(rc == SQLITE_OK ? "COMMIT" : "ROLLBACK") == SQLITE_OK ? rc : SQLITE_ERROR;
}

}  // namespace oxla_codec_test
