// The traditional zip encryption (the PKWARE stream cipher that "zip -P" and "unzip -P" speak),
// shared by the log archives, which write password-protected zips, and the readers of
// recordings, which open them. Debian's minizip is built without it, so entries are enciphered
// and deciphered here around minizip's raw entry calls. A CZipCrypto is one entry's cipher
// state: one thread at a time. The free functions are any thread.
//
// The cipher is weak by today's measure; it is used because the archives' readers know only it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qvbase/qvresult.h"

class CZipCrypto {
public:
    // Bytes in front of an enciphered entry's data.
    static constexpr size_t kHeaderSize = 12;

    // Keys for one entry under `password` (null: the empty password).
    explicit CZipCrypto(const char* password);

    void Encrypt(unsigned char* data, size_t length);
    void Decrypt(unsigned char* data, size_t length);

    // Fills and enciphers the header that opens an entry: ten random bytes, then the check
    // bytes, the two high bytes of the entry's CRC-32. False (nothing enciphered) when the
    // system gave no random bytes: a predictable header would weaken the cipher.
    bool MakeHeader(unsigned char (&header)[kHeaderSize], uint32_t crc);
    // Deciphers an entry's header in place; true when its last byte is `check` (the CRC's high
    // byte, or the high byte of the DOS time for an entry with a data descriptor). A wrong
    // password still passes one time in 256: the entry's CRC-32 decides.
    bool CheckHeader(unsigned char (&header)[kHeaderSize], unsigned char check);

private:
    void UpdateKeys(unsigned char plain);
    unsigned char KeyByte() const;

    uint32_t m_keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Reads the entry `entryName` of the zip `zipPath` into `out`: stored or deflated, enciphered
// under `password` or not enciphered. 0; QV_ERROR_NOT_FOUND no such archive or entry;
// QV_ERROR_INVALID_ARG wrong password (header check or CRC-32 mismatch); QV_ERROR_NOT_IMPLEMENTED a
// compression method other than 0 and 8; QV_ERROR_FAILURE the archive is damaged. `out` is left
// empty on failure.
QvResult ReadZipEntry(const std::string& zipPath, const std::string& entryName,
                      const char* password, std::string& out);
