#include "qvbase/blobdata.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "qvbase/logwrapper.h"

namespace {
// The bytes start right after the object; keep them aligned for any scalar.
constexpr size_t HeaderSize() {
    constexpr size_t align = alignof(std::max_align_t);
    return (sizeof(CBlobData) + align - 1) / align * align;
}
}  // namespace

CBlobData::CBlobData(uint32_t size)
    : m_dwSize(size), m_pData(reinterpret_cast<char*>(this) + HeaderSize()) {}

CBlobData::~CBlobData() = default;

QvResult CBlobData::Create(uint32_t size, CBlobData*& blob) {
    if (size == 0) {
        QvAssertFailed("blobdata.cpp", 9, "aSize > 0");
        return QV_ERROR_INVALID_ARG;
    }
    void* block = std::malloc(HeaderSize() + size);
    if (block == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    CBlobData* created = new (block) CBlobData(size);
    created->AddReference();
    blob = created;
    return QV_OK;
}

void CBlobData::OnReferenceDestroy() {
    void* block = this;
    this->~CBlobData();
    std::free(block);
}
