// The codec's entry points: sqlite3_key, sqlite3_rekey, sqlite3CodecGetKey.
#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "client_log.h"
#include "db_codec.h"
#include "db_codec_internal.h"

namespace oxla_codec {
namespace {

// Holds the connection's mutex (a no-op for a connection opened without one).
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* db) : m_mutex(sqlite3_db_mutex(db)) {
        sqlite3_mutex_enter(m_mutex);
    }
    ~ConnectionLock() { sqlite3_mutex_leave(m_mutex); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

class ScopedConnection {
public:
    ScopedConnection() = default;
    ~ScopedConnection() { sqlite3_close_v2(m_db); }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    sqlite3** out() { return &m_db; }
    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// First column of the first row of `sql` as text; an SQLite result code.
int QueryText(sqlite3* db, const char* sql, std::string* out) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        *out = text != nullptr ? text : "";
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        out->clear();
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return rc;
}

int QueryInt(sqlite3* db, const char* sql, int64_t* out) {
    std::string text;
    const int rc = QueryText(db, sql, &text);
    if (rc == SQLITE_OK)
        *out = std::strtoll(text.c_str(), nullptr, 10);
    return rc;
}

int Backup(sqlite3* to, sqlite3* from) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr)
        return sqlite3_errcode(to);
    const int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    return rc == SQLITE_DONE ? finished : rc;
}

// A plain copy of the main database in a private temporary database (its file, if the cache
// spills, is under a random key), with the change counter that the copy was taken at.
int TakeSnapshot(sqlite3* db, PageCodec* codec, int64_t pageSize, ScopedConnection* snapshot,
                 uint8_t counter[4]) {
    int rc = sqlite3_open_v2("", snapshot->out(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             kCodecVfsName);
    if (rc != SQLITE_OK)
        return rc;
    // A temporary database only takes a backup of its own page size.
    const std::string pragma = "PRAGMA page_size=" + std::to_string(pageSize);
    rc = sqlite3_exec(snapshot->get(), pragma.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    // The counter and the copy are read in one read transaction.
    rc = sqlite3_exec(db, "BEGIN; SELECT count(*) FROM main.sqlite_master", nullptr, nullptr,
                      nullptr);
    if (rc == SQLITE_OK)
        rc = ReadPage1Bytes(codec, counter, 4, 24);
    if (rc == SQLITE_OK)
        rc = Backup(snapshot->get(), db);
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return rc;
}

// A derived key, wiped whichever way the rekey ends.
struct WipedKey {
    std::optional<Key16> key;
    WipedKey() = default;
    WipedKey(const WipedKey&) = delete;
    WipedKey& operator=(const WipedKey&) = delete;
    ~WipedKey() {
        if (key)
            OPENSSL_cleanse(key->data(), key->size());
    }
};

// A rekey needs autocommit and a rollback journal on disk: a rollback must read the journal
// back so that the pages it restores go under the old key, and WAL would bypass the codec
// altogether.
int CheckRekeyAllowed(sqlite3* db) {
    if (!sqlite3_get_autocommit(db)) {
        LOG_ERROR << "rekey refused inside a transaction";
        return SQLITE_ERROR;
    }
    std::string mode;
    const int rc = QueryText(db, "PRAGMA main.journal_mode", &mode);
    if (rc != SQLITE_OK)
        return rc;
    if (mode != "delete" && mode != "truncate" && mode != "persist") {
        LOG_ERROR << "rekey refused in journal mode " << mode;
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

// A database with nothing written yet: the keys alone change.
void SwapKeysOfEmptyDatabase(PageCodec* codec, std::optional<Key16>& newKey) {
    if (newKey) {
        codec->SetKey(*newKey);
        OPENSSL_cleanse(newKey->data(), newKey->size());
    } else {
        codec->Clear();
    }
}

// Takes a plain snapshot of the database and a backup that will copy it back over the
// database, holding the database's write lock. SQLITE_BUSY when a writer committed since the
// snapshot: copying back would undo its work.
int PrepareCopyBack(sqlite3* db, PageCodec* codec, int64_t pageSize, ScopedConnection* snapshot,
                    sqlite3_backup** out) {
    uint8_t counter[4] = {};
    int rc = TakeSnapshot(db, codec, pageSize, snapshot, counter);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_backup* backup = sqlite3_backup_init(db, "main", snapshot->get(), "main");
    if (backup == nullptr)
        return sqlite3_errcode(db);
    // Zero pages: only takes the write lock.
    rc = sqlite3_backup_step(backup, 0);
    uint8_t now[4] = {};
    if (rc == SQLITE_OK)
        rc = ReadPage1Bytes(codec, now, 4, 24);
    if (rc == SQLITE_OK && std::memcmp(counter, now, sizeof(now)) != 0)
        rc = SQLITE_BUSY;
    if (rc != SQLITE_OK) {
        sqlite3_backup_finish(backup);
        return rc;
    }
    *out = backup;
    return SQLITE_OK;
}

// From here pages are written under the new key (or in plain), and the ones already rewritten
// are read back with it; pages restored by a rollback still go under the old key.
void WriteUnderNewKey(PageCodec* codec, std::optional<Key16>& newKey) {
    codec->encrypted = true;
    codec->hasWriteKey = newKey.has_value();
    if (newKey) {
        codec->writeKey = *newKey;
        OPENSSL_cleanse(newKey->data(), newKey->size());
    } else {
        OPENSSL_cleanse(codec->writeKey.data(), codec->writeKey.size());
    }
    codec->rewritten.clear();
    codec->restorePage = 0;
    codec->rekeying = true;
}

// Copies the snapshot back over every page in one write transaction; the rollback journal
// keeps the old pages under the old key until the commit. A failed copy is rolled back by
// the backup's finish, while the codec still restores pages under the old key.
int CopySnapshotBack(PageCodec* codec, sqlite3_backup* backup) {
    int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE)
        rc = finished;
    codec->rekeying = false;
    codec->rewritten.clear();
    codec->restorePage = 0;
    return rc;
}

// After the copy: committed, the new key reads every page (no key left means a plain
// database); rolled back, the old key (or plain) again.
void SettleKeys(PageCodec* codec, int rc) {
    if (rc == SQLITE_OK) {
        if (codec->hasWriteKey) {
            codec->codecCopyKey(false);
        } else {
            codec->Clear();
        }
        return;
    }
    LOG_ERROR << "rekey failed and was rolled back, result " << rc;
    if (codec->hasReadKey) {
        codec->codecCopyKey(true);
    } else {
        codec->Clear();
    }
}

int Rekey(sqlite3* db, PageCodec* codec, const void* key, int length) {
    const bool hasNewKey = key != nullptr && length > 0;
    if (!hasNewKey && !codec->encrypted)
        return SQLITE_OK;  // a plain database that stays plain
    int rc = CheckRekeyAllowed(db);
    if (rc != SQLITE_OK)
        return rc;
    WipedKey newKey;
    if (hasNewKey) {
        newKey.key = codecDeriveKey(key, length);
        if (!newKey.key)
            return SQLITE_NOMEM;
    }
    int64_t pages = 0;
    int64_t pageSize = 0;
    rc = QueryInt(db, "PRAGMA main.page_count", &pages);
    if (rc == SQLITE_OK)
        rc = QueryInt(db, "PRAGMA main.page_size", &pageSize);
    if (rc != SQLITE_OK)
        return rc;
    if (pages == 0) {
        SwapKeysOfEmptyDatabase(codec, newKey.key);
        return SQLITE_OK;
    }
    ScopedConnection snapshot;
    sqlite3_backup* backup = nullptr;
    rc = PrepareCopyBack(db, codec, pageSize, &snapshot, &backup);
    if (rc != SQLITE_OK)
        return rc;
    WriteUnderNewKey(codec, newKey.key);
    rc = CopySnapshotBack(codec, backup);
    SettleKeys(codec, rc);
    return rc;
}

}  // namespace

void ReloadHeader(sqlite3* db) {
    sqlite3_exec(db, "PRAGMA main.schema_version", nullptr, nullptr, nullptr);
}

}  // namespace oxla_codec

using oxla_codec::FindPageCodec;
using oxla_codec::PageCodec;

namespace {

// What sqlite3_key and sqlite3_rekey share: with the connection's lock held, `act` runs on the
// main database's codec and its result is returned. Without a codec there is nothing to act
// on: SQLITE_OK for an in-memory database, SQLITE_MISUSE (logged) for a file opened without the
// codec VFS, and for a null connection.
template <class Act>
int WithMainCodec(sqlite3* db, Act act) {
    if (db == nullptr)
        return SQLITE_MISUSE;
    oxla_codec::ConnectionLock lock(db);
    bool inMemory = false;
    PageCodec* codec = FindPageCodec(db, "main", &inMemory);
    if (codec == nullptr) {
        if (inMemory)
            return SQLITE_OK;
        LOG_ERROR << "database opened without the codec VFS: call RegisterCodecVfs first";
        return SQLITE_MISUSE;
    }
    codec->db = db;
    return act(codec);
}

}  // namespace

extern "C" int sqlite3_key(sqlite3* db, const void* pKey, int nKey) {
    return WithMainCodec(db, [&](PageCodec* codec) {
        if (pKey == nullptr || nKey <= 0)
            return SQLITE_OK;
        std::optional<oxla_codec::Key16> key = oxla_codec::codecDeriveKey(pKey, nKey);
        if (!key)
            return SQLITE_NOMEM;
        codec->SetKey(*key);
        OPENSSL_cleanse(key->data(), key->size());
        oxla_codec::ReloadHeader(db);
        return SQLITE_OK;
    });
}

extern "C" int sqlite3_rekey(sqlite3* db, const void* pKey, int nKey) {
    return WithMainCodec(
        db, [&](PageCodec* codec) { return oxla_codec::Rekey(db, codec, pKey, nKey); });
}

extern "C" void sqlite3CodecGetKey(sqlite3* db, int /*iDb*/, void** pKey, int* nKey) {
    if (pKey != nullptr)
        *pKey = nullptr;
    if (nKey != nullptr)
        *nKey = 0;
    if (db == nullptr || nKey == nullptr)
        return;
    oxla_codec::ConnectionLock lock(db);
    bool inMemory = false;
    const PageCodec* codec = FindPageCodec(db, "main", &inMemory);
    if (codec != nullptr && codec->encrypted)
        *nKey = 1;
}
