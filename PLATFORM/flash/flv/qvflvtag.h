// FLV records: the file header (CFlvHeader), one tag (CQVFlvTag) and the first
// payload bytes of audio and video tags. One thread at a time; a tag is counted
// (plain count) and owns a package that shares the blocks it was made from.
// Tags made for reading are kept, once released, in a small cache of the
// releasing thread with their payload package, for the next reads on that thread
// (a reader also reads into the tag it handed out last once its caller let it go).
// A small payload read from a file is a window on a read block shared by the
// tags read after one another; a tag put in the cache lets go of such a block,
// so that the reader can fill it again.
#pragma once

#include <cstdint>
#include <cstring>

#include "flash/amf/flashstream.h"
#include "qvbase/datapackage.h"
#include "qvbase/referencecontrol.h"

// FLV tag types. Stored in files: never renumber.
enum : uint32_t {
    FLV_TAG_AUDIO = 8,
    FLV_TAG_VIDEO = 9,
    FLV_TAG_SCRIPT = 18,
};

// Sizes in bytes of the fixed parts of an FLV file.
inline constexpr uint32_t kFlvHeaderSize = 9;
inline constexpr uint32_t kFlvFileHeaderSize = 13;  // header + first previous-tag size
inline constexpr uint32_t kFlvTagHeaderSize = 11;
inline constexpr uint32_t kFlvTagTrailerSize = 4;  // previous-tag size

// The 9-byte FLV file header.
struct CFlvHeader {
    explicit CFlvHeader(bool audio = true, bool video = true);

    // Signature, version, flags, header size (9 bytes).
    QvResult Encode(CFlashStream& stream) const;
    // Reads the 9 bytes; the values are not checked.
    QvResult Decode(CFlashStream& stream);

    char signature[3];
    uint8_t version;
    uint8_t flags;  // bit 2 audio, bit 0 video
    uint32_t headerSize;
};

class CQVFlvTag : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // All fields 0, no data.
    CQVFlvTag();
    // The data size is the package's readable length; the tag keeps a duplicate
    // of `data` that shares its blocks. A time stamp above 0xFFFFFF is split into
    // its low 24 bits and bits 24-31, and `timeStampExt` is then ignored.
    CQVFlvTag(uint32_t tagType, uint32_t timeStamp, CDataPackage* data, uint32_t streamId,
              uint8_t timeStampExt);

    // Header, payload and previous-tag size (data size + 15 bytes). QV_ERROR_WRONG_STATUS (after
    // the assertion "m_data") without data, or the stream's code.
    QvResult Encode(CFlashStream& stream);
    // Reads the 11-byte header: QV_ERROR_FAILURE for a type other than 8, 9 or 18, or the stream's
    // code. Without `headerOnly` the payload and trailer follow (as ReadData).
    QvResult Decode(CFlashStream& stream, bool headerOnly);
    // After the header: takes data-size bytes of payload (sharing the stream's
    // blocks) and checks the previous-tag size behind them. QV_ERROR_FAILURE when it is not
    // data size + 11, QV_ERROR_WRONG_STATUS when the stream is short.
    QvResult ReadData(CFlashStream& stream);

    // The readers' path, one tag after another without a stream in between:
    // a tag counted once (as after AddReference), from this thread's cache when
    // it has one, else new; null when memory runs out.
    static CQVFlvTag* CreateForReading();
    // The 11 header bytes as Decode reads them: QV_ERROR_FAILURE for a type other than 8, 9 or 18
    // (nothing is set then).
    QvResult DecodeHeader(const uint8_t* bytes) {
        if (!IsKnownType(bytes[0])) {
            return QV_ERROR_FAILURE;
        }
        DecodeKnownHeader(bytes);
        return QV_OK;
    }
    // The same for header bytes whose type was found known already.
    void DecodeKnownHeader(const uint8_t* bytes) {
        const uint32_t typeAndSize = BigEndian32(bytes);
        const uint32_t time = BigEndian32(bytes + 4);
        m_dwTagType = typeAndSize >> 24;
        m_dwDataSize = typeAndSize & 0xFFFFFF;
        m_dwTimeStamp = time >> 8;
        m_byTimeStampExt = static_cast<uint8_t>(time);
        m_dwStreamId = BigEndian32(bytes + 7) & 0xFFFFFF;
    }
    // The same with the time stamp moved by `timeOffset` ms (a part's start on a recording's
    // time line).
    void DecodeKnownHeader(const uint8_t* bytes, uint32_t timeOffset) {
        const uint32_t typeAndSize = BigEndian32(bytes);
        const uint32_t time = BigEndian32(bytes + 4);  // low 24 bits, then the extension
        m_dwTagType = typeAndSize >> 24;
        m_dwDataSize = typeAndSize & 0xFFFFFF;
        SetTimeStamp(((time >> 8) | (time << 24)) + timeOffset);
        m_dwStreamId = BigEndian32(bytes + 7) & 0xFFFFFF;
    }
    // Audio, video or script data: the types a tag may have.
    static bool IsKnownType(uint32_t type) {
        return type == FLV_TAG_AUDIO || type == FLV_TAG_VIDEO || type == FLV_TAG_SCRIPT;
    }
    // The four bytes at `bytes`, most significant first.
    static uint32_t BigEndian32(const uint8_t* bytes) {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return __builtin_bswap32(value);
    }
    // Room for the payload and the previous-tag size (data size + 4 bytes) in a
    // block of the tag's own, which the payload will share; null when memory
    // runs out. FinishBody takes them once they are filled in.
    char* PrepareBody();
    // The payload becomes the first data-size bytes of that room; QV_ERROR_FAILURE when
    // the previous-tag size behind them is not data size + 11.
    QvResult FinishBody();
    // Instead of PrepareBody/FinishBody for a small payload: the payload is the
    // data-size bytes at `payload` inside `block`, a read block that many tags
    // share (the tag takes a reference, or keeps the one it has on that block).
    // False when memory runs out.
    bool SharePayload(CBlobData* block, char* payload) {
        // A tag read again keeps a package of the shape KeepsPackage accepts; any other
        // (a caller may have chained blocks to it) is dropped.
        if (!KeepsPackage() && !NewSharedPackage(block)) {
            return false;
        }
        m_data->ShareWindow(block, payload, m_dwDataSize);
        return true;
    }

    // (extension << 24) | low 24 bits.
    uint32_t GetTimeStamp() const { return (uint32_t{m_byTimeStampExt} << 24) | m_dwTimeStamp; }
    // Stores a full time stamp as its low 24 bits and its extension byte.
    void SetTimeStamp(uint32_t timeStamp) {
        m_dwTimeStamp = timeStamp & 0xFFFFFF;
        m_byTimeStampExt = static_cast<uint8_t>(timeStamp >> 24);
    }
    uint32_t GetTagType() const { return m_dwTagType; }
    uint32_t GetDataSize() const { return m_dwDataSize; }
    uint32_t GetStreamId() const { return m_dwStreamId; }
    uint8_t GetTimeStampExt() const { return m_byTimeStampExt; }
    // The payload; borrowed, lives as long as the tag. Null before a payload
    // was given or read.
    CDataPackage* GetData() const { return m_data; }

protected:
    // Tags die through ReleaseReference only.
    ~CQVFlvTag() override;
    // A tag made for reading goes to this thread's cache when it has room.
    void OnReferenceDestroy() override;

private:
    friend struct CQVFlvTagCache;

    void SetData(CDataPackage* data);
    // The payload package is one block of its own blob, that nobody else
    // shares, with at least `length` bytes: it can take the next tag's bytes.
    bool CanReuseData(uint32_t length) const;
    // The payload package is one duplicated block over a blob, or one that left
    // its blob: a cached tag keeps it to point at the next tag's bytes.
    bool KeepsPackage() const {
        return m_data != nullptr && m_data->GetNext() == nullptr &&
               (m_data->GetFlags() & CDataPackage::DUPLICATED) != 0 &&
               (m_data->GetBlobData() != nullptr || m_data->GetBeginPtr() == nullptr);
    }
    bool NewSharedPackage(CBlobData* block);

    uint32_t m_dwTagType = 0;
    uint32_t m_dwDataSize = 0;
    uint32_t m_dwTimeStamp = 0;      // low 24 bits, ms
    uint8_t m_byTimeStampExt = 0;    // bits 24-31
    uint32_t m_dwStreamId = 0;       // 24 bits used
    CDataPackage* m_data = nullptr;  // owned
    bool m_bForReading = false;      // made by CreateForReading: cached when released
};

// First payload byte of an audio tag: format, rate index, 16-bit unless
// `is8Bit`, stereo unless `isMono`.
uint8_t MakeAudioTagHeader(uint32_t soundFormat, uint32_t rateIndex, uint32_t is8Bit,
                           uint32_t isMono);
// The high nibble (sound format, or video frame type) and the low nibble
// (video codec id) of a tag's first payload byte.
void SplitTagByte(uint8_t byte, uint8_t& high, uint8_t& low);
