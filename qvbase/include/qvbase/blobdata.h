// CBlobData: a reference-counted byte block, the storage under data packages.
// The count may change on any thread (interlocked); the bytes belong to whoever
// holds a package over them. One allocation holds the object and its bytes.
#pragma once

#include <cstdint>

#include "qvbase/qvbase_export.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"

class QVBASE_API CBlobData : public CReferenceControlT<CMutexWrapper> {
public:
    // Hands out a block of `size` bytes (uninitialised) holding one reference.
    // Returns 0, QV_ERROR_INVALID_ARG when size is 0 (after an assertion line),
    // QV_ERROR_OUT_OF_MEMORY when memory runs out; `blob` is set only on success.
    static QvResult Create(uint32_t size, CBlobData*& blob);

    uint32_t GetSize() const { return m_dwSize; }
    char* GetData() const { return m_pData; }

protected:
    // Runs the destructor and frees the one allocation.
    void OnReferenceDestroy() override;

private:
    explicit CBlobData(uint32_t size);
    // Only OnReferenceDestroy ends a blob: it never came from new.
    ~CBlobData() override;

    uint32_t m_dwSize;
    char* m_pData;  // the first byte right after this object
};
