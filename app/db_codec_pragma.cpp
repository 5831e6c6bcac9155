// The codec's pragmas, reached through SQLITE_FCNTL_PRAGMA while SQLite prepares the PRAGMA
// statement: "key", "hexkey", "rekey", "hexrekey", and the refusal of WAL for an encrypted
// database. They answer "ok"; a key is never shown.
#include <openssl/crypto.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "db_codec.h"
#include "db_codec_internal.h"

namespace oxla_codec {
namespace {

bool Is(const char* text, const char* name) {
    return text != nullptr && strcasecmp(text, name) == 0;
}

// The pragma's answer (args[0] is freed by SQLite).
int Answer(char** args, int rc, const char* text) {
    args[0] = sqlite3_mprintf("%s", text);
    return rc;
}

// Key bytes of the pragma's value; nullopt when a hex value is malformed.
std::optional<std::string> KeyBytes(const char* value, bool hex) {
    if (hex)
        return DecodeHexKey(value);
    return std::string(value);
}

// Size of the database file; -1 when unknown.
int64_t FileSize(PageCodec* codec) {
    sqlite3_int64 size = -1;
    if (codec->file == nullptr ||
        codec->file->pMethods->xFileSize(codec->file, &size) != SQLITE_OK) {
        return -1;
    }
    return size;
}

}  // namespace

int HandleCodecPragma(PageCodec* codec, char** args) {
    const char* name = args[1];
    const char* value = args[2];
    const bool isKey = Is(name, "key") || Is(name, "hexkey");
    const bool isRekey = Is(name, "rekey") || Is(name, "hexrekey");
    if (isKey || isRekey) {
        // Asked without a value: nothing to tell.
        if (value == nullptr)
            return SQLITE_OK;
        std::optional<std::string> bytes = KeyBytes(value, name[0] == 'h' || name[0] == 'H');
        if (!bytes)
            return Answer(args, SQLITE_ERROR, "the key must be an even number of hex digits");
        int rc = SQLITE_OK;
        if (isRekey) {
            // sqlite3_rekey needs the connection, known for main databases only.
            rc = codec->db != nullptr
                     ? sqlite3_rekey(codec->db, bytes->data(), static_cast<int>(bytes->size()))
                     : SQLITE_MISUSE;
        } else if (!bytes->empty()) {  // As sqlite3_key: an empty key changes nothing.
            std::optional<Key16> key =
                codecDeriveKey(bytes->data(), static_cast<int>(bytes->size()));
            if (key) {
                codec->SetKey(*key);
                OPENSSL_cleanse(key->data(), key->size());
                if (codec->db != nullptr)
                    ReloadHeader(codec->db);
            } else {
                rc = SQLITE_NOMEM;
            }
        }
        OPENSSL_cleanse(bytes->data(), bytes->size());
        if (rc == SQLITE_MISUSE && codec->db == nullptr) {
            return Answer(args, rc, "rekey works on the main database only");
        }
        return Answer(args, rc, rc == SQLITE_OK ? "ok" : sqlite3_errstr(rc));
    }
    if (Is(name, "cache_size") && value != nullptr) {
        // SQLite sets its own cache; the deciphered pages kept follow its size.
        codec->pages.SetCacheSize(std::atoll(value));
        return SQLITE_NOTFOUND;
    }
    if (Is(name, "journal_mode") && Is(value, "wal") && codec->encrypted) {
        return Answer(args, SQLITE_ERROR, "WAL is not available for an encrypted database");
    }
    if (Is(name, "page_size") && value != nullptr && codec->encrypted && codec->pageSize != 0 &&
        std::atoi(value) != codec->pageSize && FileSize(codec) != 0) {
        // VACUUM would rewrite the pages at the new size, which the codec cannot follow.
        return Answer(args, SQLITE_ERROR, "the page size of an encrypted database cannot change");
    }
    return SQLITE_NOTFOUND;
}

}  // namespace oxla_codec
