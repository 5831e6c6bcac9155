// CQVAutoBuf: collects bytes in a heap buffer that grows with every write and
// hands them on as a data package or a byte string. One thread at a time; the
// object owns its buffer (a copy owns a copy of the bytes).
#pragma once

#include <cstdint>

#include "qvbase/qvbase_export.h"
#include "qvbase/qvresult.h"
#include "qvbase/stringwrapper.h"

class CDataPackage;

class QVBASE_API CQVAutoBuf {
public:
    CQVAutoBuf();
    ~CQVAutoBuf();
    // Copies own their bytes, so each object frees only its own buffer.
    CQVAutoBuf(const CQVAutoBuf& other);
    CQVAutoBuf& operator=(const CQVAutoBuf& other);

    // Appends `length` bytes. 0; QV_ERROR_INVALID_ARG for null data with a length;
    // QV_ERROR_OUT_OF_MEMORY when the buffer cannot grow (buffer unchanged, `written` 0).
    QvResult Write(const void* data, uint32_t length, uint32_t* written = nullptr);
    // Not supported: always QV_ERROR_NOT_IMPLEMENTED (with an assertion line).
    QvResult Read(void* buffer, uint32_t length, uint32_t* read = nullptr, int advance = 1);

    char* GetBuffer() const { return m_pBuffer; }
    uint32_t GetBufferWriteOffset() const { return m_nWriteOffset; }
    uint32_t GetCapacity() const { return m_nCapacity; }

    // A one-block DUPLICATED chain holding a copy of the bytes, which the
    // caller frees with DestroyPackage; null when there are none.
    CDataPackage* Change2Package() const;
    // The bytes as a string; empty when there are none.
    CStringWrapper Change2String() const;

private:
    char* m_pBuffer = nullptr;  // owned, from malloc
    uint32_t m_nCapacity = 0;   // bytes allocated
    uint32_t m_nReadOffset = 0;
    uint32_t m_nWriteOffset = 0;
};
