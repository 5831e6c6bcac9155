#include "qvbase/qvautobuf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qvbase/datapackage.h"
#include "qvbase/logwrapper.h"

namespace {
constexpr uint32_t kInitialCapacity = 1024;  // bytes
constexpr uint32_t kMinimumGrowth = 1024;    // bytes
}  // namespace

CQVAutoBuf::CQVAutoBuf() : m_pBuffer(static_cast<char*>(std::malloc(kInitialCapacity))) {
    m_nCapacity = m_pBuffer != nullptr ? kInitialCapacity : 0;
}

CQVAutoBuf::~CQVAutoBuf() {
    std::free(m_pBuffer);
}

CQVAutoBuf::CQVAutoBuf(const CQVAutoBuf& other) : CQVAutoBuf() {
    *this = other;
}

// A deep copy: sharing the pointer would leave both objects freeing it.
CQVAutoBuf& CQVAutoBuf::operator=(const CQVAutoBuf& other) {
    if (this == &other) {
        return *this;
    }
    char* buffer = static_cast<char*>(std::malloc(std::max<uint32_t>(other.m_nCapacity, 1)));
    if (buffer == nullptr) {
        return *this;  // out of memory: keep what this object held
    }
    if (other.m_nWriteOffset > 0) {
        std::memcpy(buffer, other.m_pBuffer, other.m_nWriteOffset);
    }
    std::free(m_pBuffer);
    m_pBuffer = buffer;
    m_nCapacity = other.m_nCapacity;
    m_nReadOffset = other.m_nReadOffset;
    m_nWriteOffset = other.m_nWriteOffset;
    return *this;
}

QvResult CQVAutoBuf::Write(const void* data, uint32_t length, uint32_t* written) {
    if (written != nullptr) {
        *written = 0;
    }
    if (length == 0) {
        return QV_OK;
    }
    if (data == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    const uint64_t needed = static_cast<uint64_t>(m_nWriteOffset) + length;
    if (m_nCapacity < needed) {
        const uint64_t capacity =
            static_cast<uint64_t>(m_nCapacity) + std::max(length, kMinimumGrowth);
        if (capacity > UINT32_MAX) {
            return QV_ERROR_OUT_OF_MEMORY;
        }
        char* grown = static_cast<char*>(std::realloc(m_pBuffer, capacity));
        if (grown == nullptr) {
            return QV_ERROR_OUT_OF_MEMORY;
        }
        m_pBuffer = grown;
        m_nCapacity = static_cast<uint32_t>(capacity);
    }
    std::memcpy(m_pBuffer + m_nWriteOffset, data, length);
    m_nWriteOffset += length;
    if (written != nullptr) {
        *written = length;
    }
    return QV_OK;
}

QvResult CQVAutoBuf::Read(void*, uint32_t, uint32_t*, int) {
    QvAssertFailed("qvautobuf.cpp", 22, "FALSE");
    return QV_ERROR_NOT_IMPLEMENTED;
}

CDataPackage* CQVAutoBuf::Change2Package() const {
    if (m_nWriteOffset < m_nReadOffset) {
        QvAssertFailed("qvautobuf.cpp", 54, "m_nWriteOffset >= m_nReadOffset");
        return nullptr;
    }
    const uint32_t length = m_nWriteOffset - m_nReadOffset;
    if (length == 0) {
        return nullptr;
    }
    CDataPackage* package =
        new (std::nothrow) CDataPackage(length, nullptr, CDataPackage::DUPLICATED, 0);
    if (package == nullptr) {
        return nullptr;
    }
    if (package->Write(m_pBuffer + m_nReadOffset, length) != QV_OK) {
        delete package;  // its blob could not be made
        return nullptr;
    }
    return package;
}

CStringWrapper CQVAutoBuf::Change2String() const {
    if (m_nWriteOffset < m_nReadOffset) {
        QvAssertFailed("qvautobuf.cpp", 65, "m_nWriteOffset >= m_nReadOffset");
        return CStringWrapper();
    }
    if (m_nWriteOffset == m_nReadOffset) {
        return CStringWrapper();
    }
    return CStringWrapper(m_pBuffer + m_nReadOffset, m_nWriteOffset - m_nReadOffset);
}
