// CMemoryByteStream: the byte-stream reader (base/bytestream.h) over a CMemoryReadBuffer, for
// values that arrive as raw bytes in a caller's block (registry values, a header in memory).
// Little-endian fields and string16 texts come out in order; a field is read whole or not at
// all, so a short block latches QV_ERROR_PARTIAL_DATA and leaves its last bytes unread. Reading
// only: a write is refused with QV_ERROR_NOT_IMPLEMENTED. One thread at a time; the buffer and its
// block outlive the stream.
#pragma once

#include <cstdint>

#include "base/bytestream.h"
#include "tp/core/utilobj.h"

template <>
struct CByteStreamStorage<CMemoryReadBuffer> {
    static QvResult Write(CMemoryReadBuffer&, const void*, uint32_t) {
        return QV_ERROR_NOT_IMPLEMENTED;
    }
    static QvResult Read(CMemoryReadBuffer& buffer, void* out, uint32_t length) {
        // Not attached: the buffer's own refusal (QV_ERROR_NOT_INITIALIZED, logged).
        if (buffer.IsAttached() && buffer.GetLeft() < length) {
            return QV_ERROR_PARTIAL_DATA;
        }
        return buffer.Read(out, length);
    }
    static uint64_t Readable(const CMemoryReadBuffer& buffer) { return buffer.GetLeft(); }
};

using CMemoryByteStream = CByteStreamT<CMemoryReadBuffer>;
