// CByteStreamT: little-endian fields, raw byte runs and length-prefixed
// strings over a data package or a growable buffer (CQVAutoBuf). One thread
// at a time, as its storage; borrows the storage, which outlives the stream.
// The first failed write and the first failed read are latched: that access
// and every later one of the same direction move nothing and log an ERROR.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qvbase/datapackage.h"
#include "qvbase/logwrapper.h"
#include "qvbase/qvautobuf.h"
#include "qvbase/qvresult.h"
#include "qvbase/stringwrapper.h"

// How a stream moves bytes in and out of its storage: all of a run or none.
template <class StorageType>
struct CByteStreamStorage;

// A package takes writes into its current block only and gives reads across
// its chain; the room is checked first, so a field never lands half-written.
template <>
struct CByteStreamStorage<CDataPackage> {
    static QvResult Write(CDataPackage& package, const void* data, uint32_t length) {
        if (static_cast<uint64_t>(package.GetEndPtr() - package.GetWritePtr()) < length) {
            return QV_ERROR_PARTIAL_DATA;
        }
        return package.Write(data, length);
    }
    static QvResult Read(CDataPackage& package, void* buffer, uint32_t length) {
        if (package.GetPackageLength() < length) {
            return QV_ERROR_PARTIAL_DATA;
        }
        return package.Read(buffer, length, nullptr, 1);
    }
    static uint64_t Readable(const CDataPackage& package) { return package.GetPackageLength(); }
};

// The growable buffer starts at 1024 bytes and grows by the needed size but at
// least 1024 (QV_ERROR_OUT_OF_MEMORY when it cannot grow). It cannot be read back
// (QV_ERROR_NOT_IMPLEMENTED): hand its bytes on with Change2Package and read those.
template <>
struct CByteStreamStorage<CQVAutoBuf> {
    static QvResult Write(CQVAutoBuf& buffer, const void* data, uint32_t length) {
        return buffer.Write(data, length);
    }
    static QvResult Read(CQVAutoBuf& buffer, void* out, uint32_t length) {
        return buffer.Read(out, length);
    }
    static uint64_t Readable(const CQVAutoBuf&) { return UINT32_MAX; }
};

template <class StorageType, class Storage = CByteStreamStorage<StorageType>>
class CByteStreamT {
public:
    // A string16 of this many bytes or more is refused with QV_ERROR_UNEXPECTED.
    static constexpr uint32_t kMaxString16 = 32767;

    explicit CByteStreamT(StorageType& storage) : m_Storage(storage) {}
    CByteStreamT(const CByteStreamT&) = delete;
    CByteStreamT& operator=(const CByteStreamT&) = delete;

    // Integers of any width, little-endian (bool is no field of the format).
    template <std::integral T>
    requires(!std::same_as<T, bool>) CByteStreamT& operator<<(T value) {
        using Unsigned = std::make_unsigned_t<T>;
        unsigned char bytes[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = static_cast<unsigned char>(static_cast<Unsigned>(value) >> (8 * i));
        }
        Write(bytes, sizeof bytes);
        return *this;
    }

    // A failed read leaves `value` as it was.
    template <std::integral T>
    requires(!std::same_as<T, bool>) CByteStreamT& operator>>(T& value) {
        using Unsigned = std::make_unsigned_t<T>;
        unsigned char bytes[sizeof(T)];
        if (Read(bytes, sizeof bytes) == QV_OK) {
            Unsigned assembled = 0;
            for (size_t i = 0; i < sizeof(T); ++i) {
                assembled =
                    static_cast<Unsigned>(assembled | (static_cast<Unsigned>(bytes[i]) << (8 * i)));
            }
            value = static_cast<T>(assembled);
        }
        return *this;
    }

    // Strings are string16: a 16-bit length and the bytes, no terminator.
    CByteStreamT& operator<<(std::string_view text) {
        WriteString(text.data(), static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX)));
        return *this;
    }
    CByteStreamT& operator<<(const char* text) {
        return *this << std::string_view(text ? text : "");
    }
    CByteStreamT& operator<<(const std::string& text) { return *this << std::string_view(text); }
    CByteStreamT& operator<<(const CStringWrapper& text) {
        return *this << std::string_view(text.str());
    }
    CByteStreamT& operator>>(std::string& text) {
        ReadString(text);
        return *this;
    }
    CByteStreamT& operator>>(CStringWrapper& text) {
        ReadString(text.str());
        return *this;
    }

    // Raw bytes. 0, or the latched write result: the storage's code (QV_ERROR_PARTIAL_DATA no
    // room in the package's block, QV_ERROR_OUT_OF_MEMORY the buffer cannot grow),
    // QV_ERROR_UNEXPECTED after a refused string16, QV_ERROR_INVALID_ARG for null data.
    QvResult Write(const void* data, uint32_t length) {
        if (m_ResultWrite == QV_OK) {
            m_ResultWrite = data == nullptr && length > 0 ? QV_ERROR_INVALID_ARG
                                                          : Storage::Write(m_Storage, data, length);
        }
        if (m_ResultWrite != QV_OK) {
            LogWriteFailure();
        }
        return m_ResultWrite;
    }

    // Raw bytes. 0, or the latched read result: the storage's code (QV_ERROR_PARTIAL_DATA
    // short data, QV_ERROR_NOT_IMPLEMENTED a buffer that cannot be read), QV_ERROR_UNEXPECTED after
    // a refused string16, QV_ERROR_INVALID_ARG for a null buffer.
    QvResult Read(void* buffer, uint32_t length) {
        if (m_ResultRead == QV_OK) {
            m_ResultRead = buffer == nullptr && length > 0
                               ? QV_ERROR_INVALID_ARG
                               : Storage::Read(m_Storage, buffer, length);
        }
        if (m_ResultRead != QV_OK) {
            LogReadFailure();
        }
        return m_ResultRead;
    }

    // string16. A length of 32767 or more latches QV_ERROR_UNEXPECTED and writes nothing.
    QvResult WriteString(const char* data, uint32_t length) {
        if (m_ResultWrite != QV_OK) {
            LogWriteFailure();
            return m_ResultWrite;
        }
        if (length >= kMaxString16) {
            QV_LOG(QV_LOG_ERROR, "CByteStreamT::WriteString, too long, len=" << length << this);
            m_ResultWrite = QV_ERROR_UNEXPECTED;
            return m_ResultWrite;
        }
        if (*this << static_cast<uint16_t>(length); m_ResultWrite != QV_OK) {
            return m_ResultWrite;
        }
        return Write(data, length);
    }

    // string16. A length of 32767 or more latches QV_ERROR_UNEXPECTED; its bytes stay unread.
    // A failed read leaves `text` as it was.
    QvResult ReadString(std::string& text) {
        uint16_t length = 0;
        if (*this >> length; m_ResultRead != QV_OK) {
            return m_ResultRead;
        }
        if (length >= kMaxString16) {
            QV_LOG(QV_LOG_ERROR,
                   "CByteStreamT::operator>>CStringWrapper, too long, len=" << length << this);
            m_ResultRead = QV_ERROR_UNEXPECTED;
            return m_ResultRead;
        }
        return ReadBytes(text, length);
    }

    // string32: a 32-bit length and the bytes; no length limit.
    QvResult WriteString32(const char* data, uint32_t length) {
        if (*this << length; m_ResultWrite != QV_OK) {
            return m_ResultWrite;
        }
        return Write(data, length);
    }
    QvResult ReadString32(std::string& text) {
        uint32_t length = 0;
        if (*this >> length; m_ResultRead != QV_OK) {
            return m_ResultRead;
        }
        return ReadBytes(text, length);
    }

    // Good while neither direction has failed.
    bool IsGood() const { return m_ResultWrite == QV_OK && m_ResultRead == QV_OK; }
    QvResult GetResultWrite() const { return m_ResultWrite; }
    QvResult GetResultRead() const { return m_ResultRead; }

private:
    void LogWriteFailure() {
        QV_LOG(QV_LOG_ERROR,
               "CByteStreamT::Write, can't write. m_ResultWrite=" << m_ResultWrite << this);
    }
    void LogReadFailure() {
        QV_LOG(QV_LOG_ERROR,
               "CByteStreamT::Read, can't read. m_ResultRead=" << m_ResultRead << this);
    }

    // A length beyond the readable bytes fails before memory is taken for it.
    QvResult ReadBytes(std::string& text, uint32_t length) {
        if (Storage::Readable(m_Storage) < length) {
            m_ResultRead = QV_ERROR_PARTIAL_DATA;
            LogReadFailure();
            return m_ResultRead;
        }
        std::string bytes(length, '\0');
        if (Read(bytes.data(), length) == QV_OK) {
            text = std::move(bytes);
        }
        return m_ResultRead;
    }

    StorageType& m_Storage;
    QvResult m_ResultWrite = QV_OK;  // first failed write; 0 while none failed
    QvResult m_ResultRead = QV_OK;   // first failed read; 0 while none failed
};

using CPackageByteStream = CByteStreamT<CDataPackage>;
using CBufferByteStream = CByteStreamT<CQVAutoBuf>;
