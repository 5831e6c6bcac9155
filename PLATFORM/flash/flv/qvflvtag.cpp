#include "flash/flv/qvflvtag.h"

#include <cstddef>
#include <new>

#include "qvbase/blobdata.h"

#include "qvbase/logwrapper.h"
#include "qvbase/qvrefptr.h"

namespace {

// The readers hand over one block whose payload starts at the beginning of its
// blob: a window on those bytes is the duplicate-and-cut result at a third of
// its allocations. Null when the package is not of that shape.
CDataPackage* WindowOnPayload(const CDataPackage* package, uint32_t size) {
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

uint32_t BigEndian24(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
}

}  // namespace

// Released reader tags of one thread, with their payload blocks: a scan reuses
// them instead of two allocations and four interlocked counts a tag. Tags
// released on another thread than the reader's go to that thread's cache.
struct CQVFlvTagCache {
    static constexpr size_t kMaxTags = 16;

    // Plain thread-local data (no guard on each use); the first tag put in arms
    // the clean-up at the thread's end.
    static CQVFlvTagCache& ThisThread() {
        static thread_local CQVFlvTagCache cache;
        return cache;
    }

    bool Put(CQVFlvTag* tag) {
        if (count == kMaxTags) {
            return false;
        }
        if (!armed) {
            static thread_local Cleanup cleanup;
            armed = true;
        }
        tags[count++] = tag;
        return true;
    }

    CQVFlvTag* Take() { return count > 0 ? tags[--count] : nullptr; }

    struct Cleanup {
        ~Cleanup() {
            CQVFlvTagCache& cache = ThisThread();
            while (CQVFlvTag* tag = cache.Take()) {
                delete tag;
            }
            cache.armed = false;
        }
    };

    CQVFlvTag* tags[kMaxTags];  // counts 0; owned
    size_t count;
    bool armed;
};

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

void CQVFlvTag::OnReferenceDestroy() {
    if (m_bForReading) {
        if (!KeepsPackage()) {
            SetData(nullptr);  // chained or borrowed: not ours to point elsewhere
        } else if (const CBlobData* block = m_data->GetBlobData();
                   block != nullptr && block->GetReference() > 1) {
            // A block others hold too (the reader's shared read block): the cache must not
            // keep the reader from filling it again. A block of the tag's own stays for reuse.
            m_data->LeaveBlob();
        }
        if (CQVFlvTagCache::ThisThread().Put(this)) {
            return;
        }
    }
    delete this;
}

CQVFlvTag* CQVFlvTag::CreateForReading() {
    // A cached tag keeps its old fields: DecodeHeader sets every one of them,
    // and a tag whose header is refused is released unseen.
    CQVFlvTag* tag = CQVFlvTagCache::ThisThread().Take();
    if (tag == nullptr) {
        tag = new (std::nothrow) CQVFlvTag();
        if (tag == nullptr) {
            return nullptr;
        }
        tag->m_bForReading = true;
    }
    tag->AddReference();
    return tag;
}

bool CQVFlvTag::CanReuseData(uint32_t length) const {
    if (m_data == nullptr || m_data->GetNext() != nullptr ||
        (m_data->GetFlags() & CDataPackage::DUPLICATED) == 0) {
        return false;
    }
    // A count of 1 is the package's own: no other package can see the bytes.
    const CBlobData* blob = m_data->GetBlobData();
    return blob != nullptr && blob->GetReference() == 1 &&
           m_data->GetBeginPtr() == blob->GetData() &&
           m_data->GetEndPtr() - m_data->GetBeginPtr() >= static_cast<ptrdiff_t>(length);
}

bool CQVFlvTag::NewSharedPackage(CBlobData* block) {
    SetData(nullptr);
    m_data = new (std::nothrow) CDataPackage(block, CDataPackage::DUPLICATED);
    return m_data != nullptr;
}

char* CQVFlvTag::PrepareBody() {
    const uint32_t length = m_dwDataSize + kFlvTagTrailerSize;
    if (CanReuseData(length)) {
        // Back to the begin, which the read pointer was saved at when the block
        // was made (unless a reader saved another place since).
        m_data->RewindPackage(1);
        if (m_data->GetReadPtr() == m_data->GetBeginPtr()) {
            m_data->RewindPackage(0);
            return m_data->GetWritePtr();
        }
    }
    SetData(nullptr);
    CBlobData* created = nullptr;
    if (CBlobData::Create(length, created) != QV_OK) {
        return nullptr;
    }
    const auto blob = CQvRefPtr<CBlobData>::Adopt(created);  // the package takes its own
    CDataPackage* package = new (std::nothrow) CDataPackage(blob.Get(), CDataPackage::DUPLICATED);
    if (package == nullptr) {
        return nullptr;
    }
    package->SavePackageReadPtr();
    m_data = package;
    return package->GetWritePtr();
}

QvResult CQVFlvTag::FinishBody() {
    m_data->AdvancePackageWritePtr(m_dwDataSize);
    const auto* trailer = reinterpret_cast<const uint8_t*>(m_data->GetWritePtr());
    const uint32_t previousTagSize = (uint32_t{trailer[0]} << 24) | BigEndian24(trailer + 1);
    return previousTagSize == m_dwDataSize + kFlvTagHeaderSize ? QV_OK : QV_ERROR_FAILURE;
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
    if (!IsKnownType(type)) {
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
        CDataPackage* payload = WindowOnPayload(stream.GetPackage(), m_dwDataSize);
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
