#include "qvbase/datapackage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "qvbase/blobdata.h"
#include "qvbase/logwrapper.h"

namespace {
// Bits the constructors never keep: ownership is decided here, and 8-15 are
// reserved for the package's own use.
constexpr uint32_t kReservedBits = 0xFF00u;

void CopyBytes(void* dst, const void* src, uint32_t count) {
    if (dst != nullptr && src != nullptr && count > 0) {
        std::memcpy(dst, src, count);
    }
}

unsigned long Address(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}
}  // namespace

CDataPackage::CDataPackage(uint32_t size, char* data, uint32_t flags, uint32_t advance) {
    if (data == nullptr || (flags & ALLOCATE_BLOCK) != 0) {
        flags &= ~DONT_DELETE;
        // A failed creation leaves the package without blob, all pointers null.
        CBlobData* created = nullptr;
        if (size != 0 && CBlobData::Create(size, created) == QV_OK) {
            m_pBlobData = CQvRefPtr<CBlobData>::Adopt(created);
            m_pBeginPtr = m_pBlobData->GetData();
            m_pEndPtr = m_pBeginPtr + size;
        }
    } else {
        m_pBeginPtr = data;
        m_pEndPtr = data + size;
        flags |= DONT_DELETE;
    }
    m_pReadPtr = m_pWritePtr = m_pBeginPtr;
    if (advance != 0) {
        if (advance > BlockSpace()) {
            QvAssertFailed("datapackage.cpp", 43, "m_pWritePtr + aStep <= m_pEndPtr");
        } else {
            m_pWritePtr += advance;
        }
    }
    m_dwFlags = flags & ~(ALLOCATE_BLOCK | kReservedBits);
}

CDataPackage::CDataPackage(CBlobData* blob, uint32_t flags)
    : m_pBlobData(blob), m_dwFlags(flags & ~(DONT_DELETE | ALLOCATE_BLOCK | kReservedBits)) {
    if (blob != nullptr) {
        m_pBeginPtr = m_pReadPtr = m_pWritePtr = blob->GetData();
        m_pEndPtr = m_pBeginPtr + blob->GetSize();
    }
}

CDataPackage::~CDataPackage() = default;

void CDataPackage::MoveToBlob(CBlobData* blob) {
    m_pBlobData.Reset(blob);
}

void CDataPackage::LeaveBlob() {
    m_pBlobData.Reset();
    m_pReadPtr = m_pWritePtr = m_pSavedReadPtr = m_pBeginPtr = m_pEndPtr = nullptr;
}

// A rewind of the write pointer may leave the read pointer past it; such a
// block reads as empty rather than as a wrapped-around length.
uint32_t CDataPackage::BlockLength() const {
    return m_pWritePtr > m_pReadPtr ? static_cast<uint32_t>(m_pWritePtr - m_pReadPtr) : 0;
}

uint32_t CDataPackage::BlockSpace() const {
    return static_cast<uint32_t>(m_pEndPtr - m_pWritePtr);
}

QvResult CDataPackage::Peek(void* dst, uint32_t count, uint32_t offset, uint32_t* read) {
    CDataPackage* block = this;
    while (offset >= block->BlockLength()) {
        offset -= block->BlockLength();
        block = block->m_pNext;
        if (block == nullptr) {
            return QV_ERROR_PARTIAL_DATA;
        }
    }
    const uint32_t available = block->BlockLength() - offset;
    if (available >= count) {
        CopyBytes(dst, block->m_pReadPtr + offset, count);
        if (read != nullptr) {
            *read = count;
        }
        return QV_OK;
    }
    CopyBytes(dst, block->m_pReadPtr + offset, available);
    if (block->m_pNext == nullptr) {
        if (read != nullptr) {
            *read = available;
        }
        return QV_ERROR_PARTIAL_DATA;
    }
    uint32_t rest = 0;
    char* restDst = dst != nullptr ? static_cast<char*>(dst) + available : nullptr;
    const QvResult result = block->m_pNext->Read(restDst, count - available, &rest, 0);
    if (read != nullptr) {
        *read = available + rest;
    }
    return result;
}

QvResult CDataPackage::Read(void* dst, uint32_t count, uint32_t* read, int advance) {
    uint32_t taken = 0;
    QvResult result = QV_OK;
    if (count > 0) {
        result = QV_ERROR_PARTIAL_DATA;
        for (CDataPackage* block = this; block != nullptr; block = block->m_pNext) {
            const uint32_t step = std::min(count - taken, block->BlockLength());
            CopyBytes(dst != nullptr ? static_cast<char*>(dst) + taken : nullptr, block->m_pReadPtr,
                      step);
            if (advance != 0) {
                block->m_pReadPtr += step;
            }
            taken += step;
            if (taken == count) {
                result = QV_OK;
                break;
            }
        }
    }
    if (read != nullptr) {
        *read = taken;
    }
    return result;
}

QvResult CDataPackage::Write(const void* src, uint32_t count, uint32_t* written) {
    const uint32_t step = std::min(count, BlockSpace());
    CopyBytes(m_pWritePtr, src, step);
    m_pWritePtr += step;
    if (written != nullptr) {
        *written = step;
    }
    return step == count ? QV_OK : QV_ERROR_PARTIAL_DATA;
}

QvResult CDataPackage::Update(const void* src, uint32_t count, uint32_t offset) {
    if (count == 0 || src == nullptr) {
        QvAssertFailed("datapackage.cpp", 209, "aCount > 0 && aSrc");
        return QV_ERROR_INVALID_ARG;
    }
    // 64-bit sum: count + offset must not wrap past a short chain.
    if (static_cast<uint64_t>(GetPackageLength()) < static_cast<uint64_t>(count) + offset) {
        QvAssertFailed("datapackage.cpp", 210, "GetPackageLength() >=(aCount + dwOffset)");
        return QV_ERROR_INVALID_ARG;
    }
    CDataPackage* block = this;
    while (block != nullptr && offset >= block->BlockLength()) {
        offset -= block->BlockLength();
        block = block->m_pNext;
    }
    const char* from = static_cast<const char*>(src);
    uint32_t done = 0;
    for (; block != nullptr && done < count; block = block->m_pNext) {
        const uint32_t step = std::min(count - done, block->BlockLength() - offset);
        CopyBytes(block->m_pReadPtr + offset, from + done, step);
        done += step;
        offset = 0;
    }
    if (done < count) {
        QvAssertFailed("datapackage.cpp", 226,
                       "pNext && pNext->GetPackageLength() >=(aCount + dwOffset)");
        return QV_ERROR_INVALID_ARG;
    }
    return QV_OK;
}

uint32_t CDataPackage::GetPackageLength() const {
    uint32_t length = 0;
    for (const CDataPackage* block = this; block != nullptr; block = block->m_pNext) {
        length += block->BlockLength();
    }
    return length;
}

uint32_t CDataPackage::GetPackageSpace() const {
    uint32_t space = 0;
    for (const CDataPackage* block = this; block != nullptr; block = block->m_pNext) {
        space += block->BlockSpace();
    }
    return space;
}

void CDataPackage::Append(CDataPackage* package) {
    CDataPackage* last = this;
    while (last->m_pNext != nullptr) {
        last = last->m_pNext;
    }
    last->m_pNext = package;
}

QvResult CDataPackage::AdvancePackageReadPtr(uint32_t count, uint32_t* advanced) {
    return Read(nullptr, count, advanced, 1);
}

QvResult CDataPackage::AdvancePackageWritePtr(uint32_t count, uint32_t* advanced) {
    uint32_t done = 0;
    for (CDataPackage* block = this; block != nullptr && done < count; block = block->m_pNext) {
        // Space after a block that was read from would leave a gap between
        // what was consumed and what is written next.
        if (block->m_pReadPtr != block->m_pBeginPtr) {
            QV_LOG(QV_LOG_ERROR, "CDataPackage::AdvancePackageWritePtr, can't advance. m_pBeginPtr="
                                     << "0x" << CLogWrapper::HEX << Address(block->m_pBeginPtr)
                                     << " m_pReadPtr="
                                     << "0x" << CLogWrapper::HEX << Address(block->m_pReadPtr));
            break;
        }
        const uint32_t step = std::min(count - done, block->BlockSpace());
        block->m_pWritePtr += step;
        done += step;
    }
    if (advanced != nullptr) {
        *advanced = done;
    }
    return done == count ? QV_OK : QV_ERROR_PARTIAL_DATA;
}

CDataPackage* CDataPackage::DuplicateBlock() const {
    const uint32_t flags =
        (m_dwFlags & ~(DONT_DELETE | ALLOCATE_BLOCK | kReservedBits)) | DUPLICATED;
    CDataPackage* copy;
    if ((m_dwFlags & DONT_DELETE) != 0) {
        // Caller memory does not outlive the call: copy it into a blob.
        CBlobData* created = nullptr;
        if (CBlobData::Create(static_cast<uint32_t>(m_pEndPtr - m_pBeginPtr), created) != QV_OK) {
            return nullptr;
        }
        const auto blob = CQvRefPtr<CBlobData>::Adopt(created);  // the package takes its own
        std::memcpy(blob->GetData(), m_pBeginPtr, blob->GetSize());
        copy = new (std::nothrow) CDataPackage(blob.Get(), flags);
    } else {
        copy = new (std::nothrow) CDataPackage(m_pBlobData.Get(), flags);
        if (copy != nullptr && m_pBlobData != nullptr) {
            // The same window of the blob, which need not start at the blob's start.
            copy->m_pBeginPtr = m_pBeginPtr;
            copy->m_pEndPtr = m_pEndPtr;
        }
    }
    if (copy != nullptr) {
        copy->m_pReadPtr = copy->m_pBeginPtr + (m_pReadPtr - m_pBeginPtr);
        copy->m_pWritePtr = copy->m_pBeginPtr + (m_pWritePtr - m_pBeginPtr);
        copy->m_dwFlags = flags;
    }
    return copy;
}

CDataPackage* CDataPackage::DuplicatePackage() const {
    CDataPackage* head = nullptr;
    CDataPackage* tail = nullptr;
    for (const CDataPackage* block = this; block != nullptr; block = block->m_pNext) {
        CDataPackage* copy = block->DuplicateBlock();
        if (copy == nullptr) {
            if (head != nullptr) {
                head->DestroyPackage();
            }
            return nullptr;
        }
        if (tail == nullptr) {
            head = copy;
        } else {
            tail->m_pNext = copy;
        }
        tail = copy;
    }
    return head;
}

CDataPackage* CDataPackage::Disjoint(uint32_t count) {
    CDataPackage* tail = nullptr;
    for (CDataPackage* block = this; block != nullptr; block = block->m_pNext) {
        const uint32_t length = block->BlockLength();
        if (count != 0 && length == count) {
            tail = block->m_pNext;
            block->m_pNext = nullptr;
            break;
        }
        if (length <= count) {
            count -= length;
            continue;
        }
        // The split falls inside this block: its copy starts the tail.
        CDataPackage* copy = block->DuplicateBlock();
        if (copy == nullptr) {
            return nullptr;
        }
        copy->m_pReadPtr += count;
        copy->m_pNext = block->m_pNext;
        block->m_pWritePtr = block->m_pReadPtr + count;
        block->m_pNext = nullptr;
        tail = copy;
        break;
    }
    if (tail == nullptr) {
        return nullptr;
    }
    // The tail is freed with DestroyPackage, so blocks the caller owns must not
    // stay in it: replace each by a copy.
    CDataPackage* previous = nullptr;
    for (CDataPackage* block = tail; block != nullptr;) {
        if ((block->m_dwFlags & DUPLICATED) != 0) {
            previous = block;
            block = block->m_pNext;
            continue;
        }
        QV_LOG(QV_LOG_WARN,
               "CDataPackage::Disjoint, there are not DUPLICATED blocks behind the disjointed "
               "block.");
        CDataPackage* copy = block->DuplicateBlock();
        if (copy == nullptr) {
            // Free what this call made; the caller's blocks are passed over.
            tail->DestroyPackage();
            return nullptr;
        }
        copy->m_pNext = block->m_pNext;
        block->m_pNext = nullptr;
        if (previous == nullptr) {
            tail = copy;
        } else {
            previous->m_pNext = copy;
        }
        previous = copy;
        block = copy->m_pNext;
    }
    return tail;
}

void CDataPackage::DestroyPackage() {
    CDataPackage* block = this;
    while (block != nullptr) {
        CDataPackage* next = block->m_pNext;  // read before the block goes
        if ((block->m_dwFlags & DUPLICATED) != 0) {
            delete block;
        }
        block = next;
    }
}

uint32_t CDataPackage::FillIov(iovec* iov, uint32_t capacity, uint32_t& total,
                               CDataPackage*& rest) const {
    total = 0;
    uint32_t filled = 0;
    if (iov == nullptr) {
        capacity = 0;
    }
    const CDataPackage* block = this;
    for (; block != nullptr && filled < capacity; block = block->m_pNext) {
        const uint32_t length = block->BlockLength();
        if (length == 0) {
            continue;
        }
        iov[filled].iov_base = block->m_pReadPtr;
        iov[filled].iov_len = length;
        total += length;
        ++filled;
    }
    rest = const_cast<CDataPackage*>(block);
    return filled;
}

void CDataPackage::RewindPackage(int toSaved) {
    for (CDataPackage* block = this; block != nullptr; block = block->m_pNext) {
        if (toSaved == 0) {
            block->m_pWritePtr = block->m_pBeginPtr;
        } else if (block->m_pSavedReadPtr != nullptr) {
            block->m_pReadPtr = block->m_pSavedReadPtr;
        }
    }
}

void CDataPackage::SavePackageReadPtr() {
    for (CDataPackage* block = this; block != nullptr; block = block->m_pNext) {
        block->m_pSavedReadPtr = block->m_pReadPtr;
    }
}

CDataPackage* CDataPackage::ReclaimGarbage() {
    CDataPackage* block = this;
    while (block != nullptr && block->BlockLength() == 0) {
        CDataPackage* next = block->m_pNext;
        if ((block->m_dwFlags & DUPLICATED) != 0) {
            delete block;
        }
        block = next;
    }
    return block;
}

CStringWrapper CDataPackage::FlattenPackage() const {
    CStringWrapper flat;
    flat.reserve(static_cast<size_t>(GetPackageLength()) + 1);
    for (const CDataPackage* block = this; block != nullptr; block = block->m_pNext) {
        if (block->BlockLength() > 0) {
            flat.append(block->m_pReadPtr, block->BlockLength());
        }
    }
    return flat;
}
