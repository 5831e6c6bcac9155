#include "flash/amf/flashstream.h"

#include <bit>
#include <cstring>
#include <new>

#include "qvbase/logwrapper.h"

namespace {

constexpr bool kHostIsBigEndian = std::endian::native == std::endian::big;

// std::byteswap is C++23; the builtins are what it would compile to.
inline uint16_t ByteSwap(uint16_t value) {
    return __builtin_bswap16(value);
}
inline uint32_t ByteSwap(uint32_t value) {
    return __builtin_bswap32(value);
}
inline uint64_t ByteSwap(uint64_t value) {
    return __builtin_bswap64(value);
}

template <class T>
T SwapIfNeeded(T value, bool bigEndian) {
    return bigEndian != kHostIsBigEndian ? ByteSwap(value) : value;
}

}  // namespace

CFlashStream::CFlashStream(uint32_t size)
    : m_data(new (std::nothrow) CDataPackage(size, nullptr)), m_bOwnData(true) {}

CFlashStream::CFlashStream(CDataPackage* package, bool duplicate) {
    if (package == nullptr) {
        return;
    }
    if (duplicate) {
        m_data = package->DuplicatePackage();
        m_bOwnData = true;
    } else {
        m_data = package;
    }
}

CFlashStream::~CFlashStream() {
    if (!m_bOwnData || m_data == nullptr) {
        return;
    }
    // A duplicate is a chain of DUPLICATED blocks; a package made here is one
    // plain block.
    if ((m_data->GetFlags() & CDataPackage::DUPLICATED) != 0) {
        m_data->DestroyPackage();
    } else {
        delete m_data;
    }
}

// CDataPackage::Write fills the current block only, so that is the space a
// field must fit in.
uint32_t CFlashStream::WritableSpace() const {
    return static_cast<uint32_t>(m_data->GetEndPtr() - m_data->GetWritePtr());
}

QvResult CFlashStream::Write(const void* bytes, uint32_t length, const char* assertion) {
    if (m_data == nullptr || WritableSpace() < length) {
        QvAssertFailed("flashstream.cpp", __LINE__, assertion);
        return QV_ERROR_WRONG_STATUS;
    }
    if (length > 0) {
        m_data->Write(bytes, length);
    }
    return QV_OK;
}

QvResult CFlashStream::Read(void* bytes, uint32_t length, bool advance, const char* assertion) {
    if (m_data == nullptr || m_data->GetPackageLength() < length) {
        QvAssertFailed("flashstream.cpp", __LINE__, assertion);
        return QV_ERROR_WRONG_STATUS;
    }
    if (length == 0) {
        return QV_OK;
    }
    return advance ? m_data->Read(bytes, length) : m_data->Peek(bytes, length);
}

QvResult CFlashStream::WriteUI8(UI8 value) {
    return Write(&value, 1, "m_data && m_data->GetPackageSpace() >= sizeof(UI8)");
}

QvResult CFlashStream::WriteUI16(UI16 value, bool bigEndian) {
    const UI16 stored = SwapIfNeeded(value, bigEndian);
    return Write(&stored, 2, "m_data && m_data->GetPackageSpace() >= sizeof(UI16)");
}

QvResult CFlashStream::WriteUI24(UI32 value) {
    const UI8 bytes[3] = {static_cast<UI8>(value >> 16), static_cast<UI8>(value >> 8),
                          static_cast<UI8>(value)};
    return Write(bytes, 3, "m_data && m_data->GetPackageSpace() >= 3");
}

QvResult CFlashStream::WriteUI32(UI32 value, bool bigEndian) {
    const UI32 stored = SwapIfNeeded(value, bigEndian);
    return Write(&stored, 4, "m_data && m_data->GetPackageSpace() >= sizeof(UI32)");
}

QvResult CFlashStream::WriteDouble(double value) {
    const uint64_t stored = SwapIfNeeded(std::bit_cast<uint64_t>(value), true);
    return Write(&stored, 8, "m_data && m_data->GetPackageSpace() >= 8");
}

QvResult CFlashStream::WriteBytes(const void* data, uint32_t length) {
    return Write(data, length, "m_data && m_data->GetPackageSpace() >= len");
}

QvResult CFlashStream::ReadUI8(UI8& value) {
    return Read(&value, 1, true, "m_data && m_data->GetPackageLength() >= sizeof(UI8)");
}

QvResult CFlashStream::ReadUI16(UI16& value, bool bigEndian) {
    UI16 stored = 0;
    const QvResult rv =
        Read(&stored, 2, true, "m_data && m_data->GetPackageLength() >= sizeof(UI16)");
    if (rv == QV_OK) {
        value = SwapIfNeeded(stored, bigEndian);
    }
    return rv;
}

QvResult CFlashStream::ReadUI24(UI32& value) {
    UI8 bytes[3] = {};
    const QvResult rv = Read(bytes, 3, true, "m_data && m_data->GetPackageLength() >= 3");
    if (rv == QV_OK) {
        value = (UI32{bytes[0]} << 16) | (UI32{bytes[1]} << 8) | UI32{bytes[2]};
    }
    return rv;
}

QvResult CFlashStream::ReadUI32(UI32& value, bool bigEndian) {
    UI32 stored = 0;
    const QvResult rv =
        Read(&stored, 4, true, "m_data && m_data->GetPackageLength() >= sizeof(UI32)");
    if (rv == QV_OK) {
        value = SwapIfNeeded(stored, bigEndian);
    }
    return rv;
}

QvResult CFlashStream::ReadDouble(double& value) {
    uint64_t stored = 0;
    const QvResult rv = Read(&stored, 8, true, "m_data && m_data->GetPackageLength() >= 8");
    if (rv == QV_OK) {
        value = std::bit_cast<double>(SwapIfNeeded(stored, true));
    }
    return rv;
}

QvResult CFlashStream::ReadBytes(void* buffer, uint32_t length) {
    return Read(buffer, length, true, "m_data && m_data->GetPackageLength() >= len");
}

QvResult CFlashStream::PeekBytes(void* buffer, uint32_t length) {
    return Read(buffer, length, false, "m_data && m_data->GetPackageLength() >= len");
}

bool CFlashStream::IsEmpty(bool readSide) const {
    if (m_data == nullptr) {
        return true;
    }
    return readSide ? m_data->GetPackageLength() == 0 : WritableSpace() == 0;
}

uint32_t CFlashStream::GetReadableLength() const {
    return m_data != nullptr ? m_data->GetPackageLength() : 0;
}

bool CFlashStream::EnterNesting() {
    if (m_nNesting >= kMaxNesting) {
        return false;
    }
    ++m_nNesting;
    return true;
}

void CFlashStream::LeaveNesting() {
    if (m_nNesting > 0) {
        --m_nNesting;
    }
}
