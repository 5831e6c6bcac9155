// Page codec of the per-user database: every page of a keyed SQLite file is stored enciphered
// (AES-128-CBC under a per-page key). It works as a VFS shim over the "unix" VFS, which must be
// registered (RegisterCodecVfs) before the database is opened. Any thread may call these
// functions; the connection's own mutex serialises the work. Nothing here owns the connection.
//
//   RegisterCodecVfs();                                   // once, before the first open
//   sqlite3_open_v2(path, &db, flags, nullptr);           // the shim is the default VFS
//   sqlite3_key(db, "secret", 6);                         // right after the open
//
// The pragmas "key", "hexkey", "rekey" and "hexrekey" reach the same code. Memory mapping and WAL
// are refused for keyed databases so that no page bypasses the codec.
#pragma once

#include <sqlite3.h>

// Name of the shim's VFS ("oxla-codec"); it wraps "unix".
inline constexpr char kCodecVfsName[] = "oxla-codec";

// Registers the codec VFS over "unix" and makes it the default VFS, so that a plain
// sqlite3_open_v2 goes through it (files without a key pass through unchanged). Idempotent:
// later calls do nothing and return SQLITE_OK. Returns an SQLite result code.
int RegisterCodecVfs();

extern "C" {

// Keys the main database of `db` with the password `pKey` of `nKey` bytes (only the first 32
// bytes count). Call it right after sqlite3_open_v2, before the first statement; it reads page 1
// once, so that SQLite takes the page size from the deciphered header. A wrong key is not an
// error here: SQLite reports SQLITE_NOTADB at the first statement. A null key or nKey <= 0
// changes nothing. An attached database takes its key from its URI ("file:x.db?key=..." or
// "?hexkey=..."), as ATTACH reads its schema at once.
// Returns SQLITE_OK, also for an in-memory database (nothing to encipher); SQLITE_MISUSE when
// `db` is null or the database was opened without the codec VFS (RegisterCodecVfs not called
// first), in which case the file would stay plain.
int sqlite3_key(sqlite3* db, const void* pKey, int nKey);

// Rewrites every page of the main database under the new password (null or nKey <= 0: in plain,
// leaving a database that opens without a key), in one write transaction: a failure rolls back
// and the old key stays valid. Must be called outside a transaction with no statement running,
// on a database whose journal mode is "delete", "truncate" or "persist". Returns an SQLite
// result code (SQLITE_OK when a plain database gets an empty key: nothing to do).
int sqlite3_rekey(sqlite3* db, const void* pKey, int nKey);

// Never hands out key bytes: sets *pKey to null and *nKey to 1 when the main database of `db`
// is keyed, else to 0. `iDb` is ignored (the main database is asked).
void sqlite3CodecGetKey(sqlite3* db, int iDb, void** pKey, int* nKey);

}  // extern "C"
