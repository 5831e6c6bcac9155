// CFlashStream: fixed-width big-endian fields of FLV files and AMF0 data over one
// CDataPackage. One thread at a time. Owns the package it made (or duplicated);
// a package passed without duplication is borrowed and outlives the stream.
#pragma once

#include <cstdint>

#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"

using UI8 = uint8_t;
using UI16 = uint16_t;
using UI32 = uint32_t;

class CFlashStream {
public:
    // Deepest nesting of AMF0 containers a decode accepts: script data that this
    // system writes nests one level, and a deeper input must not exhaust the stack.
    static constexpr int kMaxNesting = 32;

    // A new package of `size` bytes of space, owned.
    explicit CFlashStream(uint32_t size);
    // With `duplicate` clear the caller's package is used and borrowed; with it
    // set the stream owns a duplicate that shares the caller's blocks.
    CFlashStream(CDataPackage* package, bool duplicate);
    ~CFlashStream();
    CFlashStream(const CFlashStream&) = delete;
    CFlashStream& operator=(const CFlashStream&) = delete;

    // Writes append at the write position of the package's current block. Each
    // returns 0, or QV_ERROR_WRONG_STATUS (after an assertion line) when the field does not fit;
    // nothing is written then. With `bigEndian` clear 16- and 32-bit values keep
    // the machine's byte order; UI24 and doubles are always big-endian.
    QvResult WriteUI8(UI8 value);
    QvResult WriteUI16(UI16 value, bool bigEndian = true);
    QvResult WriteUI24(UI32 value);  // the low 24 bits
    QvResult WriteUI32(UI32 value, bool bigEndian = true);
    QvResult WriteDouble(double value);
    QvResult WriteBytes(const void* data, uint32_t length);

    // Reads take from the read position and move it on. Each returns 0, or QV_ERROR_WRONG_STATUS
    // (after an assertion line) when fewer bytes are readable; nothing moves then.
    QvResult ReadUI8(UI8& value);
    QvResult ReadUI16(UI16& value, bool bigEndian = true);
    QvResult ReadUI24(UI32& value);
    QvResult ReadUI32(UI32& value, bool bigEndian = true);
    QvResult ReadDouble(double& value);
    // A null buffer skips `length` bytes without copying them.
    QvResult ReadBytes(void* buffer, uint32_t length);
    // As ReadBytes without moving the read position.
    QvResult PeekBytes(void* buffer, uint32_t length);

    // True without a package; else, for the read side, when nothing is left to
    // read, for the write side, when no space is left in the current block.
    bool IsEmpty(bool readSide) const;
    // Readable bytes (0 without a package).
    uint32_t GetReadableLength() const;

    // The package read from or written into; null only if it could not be made.
    CDataPackage* GetPackage() const { return m_data; }

    // Counts nested AMF0 containers during a decode: EnterNesting gives false
    // (and leaves the count) once kMaxNesting levels are open.
    bool EnterNesting();
    void LeaveNesting();
    // Set when a decode refused the input outright (nesting too deep, a count
    // beyond the bytes): the enclosing containers then fail as well instead of
    // reading on from the middle of the refused one.
    void SetDecodeRefused() { m_bDecodeRefused = true; }
    bool IsDecodeRefused() const { return m_bDecodeRefused; }

private:
    uint32_t WritableSpace() const;
    QvResult Write(const void* bytes, uint32_t length, const char* assertion);
    QvResult Read(void* bytes, uint32_t length, bool advance, const char* assertion);

    CDataPackage* m_data = nullptr;
    bool m_bOwnData = false;  // m_data was made or duplicated here and dies with the stream
    int m_nNesting = 0;       // AMF0 containers open in the current decode
    bool m_bDecodeRefused = false;
};
