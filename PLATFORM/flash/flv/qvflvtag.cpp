#include "flash/flv/qvflvtag.h"

#include <cstddef>
#include <new>

#include "qvbase/blobdata.h"

#include "qvbase/logwrapper.h"

namespace {

// The readers hand over one block whose payload starts at the beginning of its
// blob: a window on those bytes is the duplicate-and-cut result at a third of
// its allocations. Null when the package is not of that shape.
CDataPackage* SharePayload(const CDataPackage* package, uint32_t size) {
    CBlobData* blob = package->GetBlobData();
    if (package->GetNext() != nullptr || blob == nullptr ||
        package->GetReadPtr() != blob->GetData() ||
        package->GetWritePtr() - package->GetReadPtr() < static_cast<ptrdiff_t>(size)) {
        return nullptr;
    }
    CDataPackage* payload = new (std::nothrow) CDataPackage(blob, CDataPackage::DUPLICATED);
    if (payload != nullptr) {
        payload->AdvancePackageWritePtr(size);
    }
    return payload;
}

}  // namespace

CFlvHeader::CFlvHeader(bool audio, bool video)
    : signature{'F', 'L', 'V'},
      version(1),
      flags(static_cast<uint8_t>((audio ? 4 : 0) | (video ? 1 : 0))),
      headerSize(kFlvHeaderSize) {}

QvResult CFlvHeader::Encode(CFlashStream& stream) const {
    QvResult rv = stream.WriteBytes(signature, sizeof signature);
    if (rv == QV_OK) {
        rv = stream.WriteUI8(version);
    }
    if (rv == QV_OK) {
        rv = stream.WriteUI8(flags);
    }
    if (rv == QV_OK) {
        rv = stream.WriteUI32(headerSize);
    }
    return rv;
}

QvResult CFlvHeader::Decode(CFlashStream& stream) {
    QvResult rv = stream.ReadBytes(signature, sizeof signature);
    if (rv == QV_OK) {
        rv = stream.ReadUI8(version);
    }
    if (rv == QV_OK) {
        rv = stream.ReadUI8(flags);
    }
    if (rv == QV_OK) {
        rv = stream.ReadUI32(headerSize);
    }
    return rv;
}

CQVFlvTag::CQVFlvTag() = default;

CQVFlvTag::CQVFlvTag(uint32_t tagType, uint32_t timeStamp, CDataPackage* data, uint32_t streamId,
                     uint8_t timeStampExt)
    : m_dwTagType(tagType), m_dwStreamId(streamId) {
    if (timeStamp > 0xFFFFFF) {
        SetTimeStamp(timeStamp);
    } else {
        m_dwTimeStamp = timeStamp;
        m_byTimeStampExt = timeStampExt;
    }
    if (data != nullptr) {
        m_dwDataSize = data->GetPackageLength();
        SetData(data->DuplicatePackage());
    }
}

CQVFlvTag::~CQVFlvTag() {
    SetData(nullptr);
}

void CQVFlvTag::SetData(CDataPackage* data) {
    if (m_data != nullptr) {
        // Duplicates are chains of DUPLICATED blocks; an empty payload is one
        // plain package made here.
        if ((m_data->GetFlags() & CDataPackage::DUPLICATED) != 0) {
            m_data->DestroyPackage();
        } else {
            delete m_data;
        }
    }
    m_data = data;
}

uint32_t CQVFlvTag::GetTimeStamp() const {
    return (uint32_t{m_byTimeStampExt} << 24) | m_dwTimeStamp;
}

void CQVFlvTag::SetTimeStamp(uint32_t timeStamp) {
    m_dwTimeStamp = timeStamp & 0xFFFFFF;
    m_byTimeStampExt = static_cast<uint8_t>(timeStamp >> 24);
}

QvResult CQVFlvTag::Encode(CFlashStream& stream) {
    if (m_data == nullptr) {
        QvAssertFailed("qvflvtag.cpp", __LINE__, "m_data");
        return QV_ERROR_WRONG_STATUS;
    }
    QvResult rv = stream.WriteUI8(static_cast<UI8>(m_dwTagType));
    if (rv == QV_OK) {
        rv = stream.WriteUI24(m_dwDataSize);
    }
    if (rv == QV_OK) {
        rv = stream.WriteUI24(m_dwTimeStamp);
    }
    if (rv == QV_OK) {
        rv = stream.WriteUI8(m_byTimeStampExt);
    }
    if (rv == QV_OK) {
        rv = stream.WriteUI24(m_dwStreamId);
    }
    // The payload goes piece by piece: the bytes are the same as those of the
    // flattened package, without the copy.
    for (const CDataPackage* block = m_data; rv == QV_OK && block != nullptr;
         block = block->GetNext()) {
        if (block->GetWritePtr() > block->GetReadPtr()) {
            rv = stream.WriteBytes(block->GetReadPtr(), static_cast<uint32_t>(block->GetWritePtr() -
                                                                              block->GetReadPtr()));
        }
    }
    if (rv == QV_OK) {
        rv = stream.WriteUI32(m_dwDataSize + kFlvTagHeaderSize);
    }
    return rv;
}

QvResult CQVFlvTag::Decode(CFlashStream& stream, bool headerOnly) {
    UI8 type = 0;
    QvResult rv = stream.ReadUI8(type);
    if (rv != QV_OK) {
        return rv;
    }
    if (type != FLV_TAG_AUDIO && type != FLV_TAG_VIDEO && type != FLV_TAG_SCRIPT) {
        return QV_ERROR_FAILURE;
    }
    m_dwTagType = type;
    rv = stream.ReadUI24(m_dwDataSize);
    if (rv == QV_OK) {
        rv = stream.ReadUI24(m_dwTimeStamp);
    }
    if (rv == QV_OK) {
        rv = stream.ReadUI8(m_byTimeStampExt);
    }
    if (rv == QV_OK) {
        rv = stream.ReadUI24(m_dwStreamId);
    }
    if (headerOnly || rv != QV_OK) {
        return rv;
    }
    return ReadData(stream);
}

QvResult CQVFlvTag::ReadData(CFlashStream& stream) {
    if (m_dwDataSize > 0) {
        if (stream.GetReadableLength() < m_dwDataSize) {
            return stream.ReadBytes(nullptr, m_dwDataSize);  // the stream's assertion and code
        }
        // The payload shares the stream's blocks: duplicate, then cut off what
        // follows it.
        CDataPackage* payload = SharePayload(stream.GetPackage(), m_dwDataSize);
        if (payload == nullptr) {
            payload = stream.GetPackage()->DuplicatePackage();
            if (payload == nullptr) {
                return QV_ERROR_OUT_OF_MEMORY;
            }
            CDataPackage* rest = payload->Disjoint(m_dwDataSize);
            if (rest != nullptr) {
                rest->DestroyPackage();
            }
        }
        SetData(payload);
        stream.ReadBytes(nullptr, m_dwDataSize);
    } else {
        SetData(new (std::nothrow) CDataPackage(0, nullptr));
    }
    UI32 previousTagSize = 0;
    const QvResult rv = stream.ReadUI32(previousTagSize);
    if (rv != QV_OK) {
        return rv;
    }
    return previousTagSize == m_dwDataSize + kFlvTagHeaderSize ? QV_OK : QV_ERROR_FAILURE;
}

uint8_t MakeAudioTagHeader(uint32_t soundFormat, uint32_t rateIndex, uint32_t is8Bit,
                           uint32_t isMono) {
    return static_cast<uint8_t>((soundFormat << 4) | (rateIndex << 2) | (is8Bit == 0 ? 2 : 0) |
                                (isMono == 0 ? 1 : 0));
}

void SplitTagByte(uint8_t byte, uint8_t& high, uint8_t& low) {
    high = static_cast<uint8_t>(byte >> 4);
    low = static_cast<uint8_t>(byte & 0x0F);
}
