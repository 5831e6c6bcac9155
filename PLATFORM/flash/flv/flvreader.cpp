#include "flash/flvreader.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "flash/amf/flashstream.h"
#include "qvbase/logwrapper.h"

namespace {

// Payloads up to this size are slices of the shared read block; larger ones get a block of
// their own (a slice keeps its whole block alive).
constexpr uint32_t kSharedPayloadMax = 512;
constexpr uint32_t kSharedBlockSize = 16384;
// GetNextTag's common case copies a payload of up to this many bytes whole, without looking at
// its size: the read block has as many bytes of room behind its end, and the window holds that
// many bytes and a previous-tag size after the header (so such a tag lies in it whole).
constexpr uint32_t kWholeCopy = 32;

unsigned long Address(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// A small payload's bytes in pieces of 16, 8 or 4 whose last piece ends at the last byte (and
// may cover bytes already copied): no call and no string instruction for a few bytes.
inline void CopySmall(char* to, const char* from, uint32_t size) {
    if (size >= 16) {
        for (uint32_t done = 16; done < size - 16; done += 16) {
            std::memcpy(to + done, from + done, 16);
        }
        std::memcpy(to, from, 16);
        std::memcpy(to + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + size - 4, from + size - 4, 4);
    } else {
        for (uint32_t i = 0; i < size; ++i) {
            to[i] = from[i];
        }
    }
}

// CopySmall for more than 32 bytes: pieces of 16, the last ending at the last byte.
inline void CopyLonger(char* to, const char* from, uint32_t size) {
    for (uint32_t done = 0; done < size - 16; done += 16) {
        std::memcpy(to + done, from + done, 16);
    }
    std::memcpy(to + size - 16, from + size - 16, 16);
}

[[gnu::noinline, gnu::cold]] void LogDecodeError(QvResult rv) {
    QV_LOG(QV_LOG_INFO, "CFlvReader::GetNextTag, decode error, rv=" << rv);
}

[[gnu::noinline, gnu::cold]] void LogShortRead(IQVFile* file, int64_t nRead, uint32_t length,
                                               const void* buffer) {
    QV_LOG(QV_LOG_INFO, "CFlvReader::GetNextTag, nRead=" << static_cast<long long>(nRead)
                                                         << ", dwLen=" << length << ", ptr=0x"
                                                         << CLogWrapper::HEX << Address(buffer)
                                                         << ", file end?=\t" << file->feof());
}

[[gnu::noinline, gnu::cold]] void LogCantRead(IQVFile* file, const void* reader) {
    QV_LOG(QV_LOG_WARN, "CFlvReader::GetNextTag, can't read, file pos="
                            << static_cast<long long>(file->ftell()) << reader);
}

// The size of the file at `path`, or -1 when it cannot be opened (a part that
// is not downloaded yet).
int64_t FileLength(const std::string& path) {
    const CQvRefPtr<IQVFile> file(CQVFileFactory::CreateQVFile(CQVFileFactory::QV_FILE_SIMPLE));
    if (!file || file->fopen(path, "rb") != QV_OK) {
        return -1;
    }
    file->fseek(0, 2);
    const int64_t length = file->ftell();
    file->fclose();
    return length;
}

}  // namespace

CQVFlvTag* TagFromView(const FlvTagView& view) {
    CDataPackage payload(view.dataSize, nullptr);
    if (view.dataSize > 0 && payload.Write(view.payload, view.dataSize) != QV_OK) {
        return nullptr;
    }
    auto* tag = new (std::nothrow) CQVFlvTag(view.type, view.timeStamp, &payload, view.streamId, 0);
    if (tag != nullptr) {
        tag->AddReference();
    }
    return tag;
}

QvResult IFlvReader::GetRTag(CQVFlvTag**, int64_t*) {
    QvAssertFailed("flvreader.cpp", __LINE__, "FALSE");
    return QV_ERROR_NOT_IMPLEMENTED;
}

CFlvReader::~CFlvReader() {
    CFlvReader::Close();
}

QvResult CFlvReader::Open(const std::string& path) {
    if (m_file != nullptr) {
        return QV_ERROR_WRONG_STATUS;
    }
    CQvRefPtr<IQVFile> file(CQVFileFactory::CreateQVFile(CQVFileFactory::QV_FILE_BUFFER));
    if (!file) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const QvResult rv = file->fopen(path, "rb");
    if (rv != QV_OK) {
        return rv;
    }
    m_buffered = dynamic_cast<CQVBufferFile*>(file.Get());
    m_file = std::move(file);
    return QV_OK;
}

QvResult CFlvReader::Close() {
    m_refill = nullptr;
    m_tag.Reset();
    m_shared.Reset();
    m_spare.Reset();
    if (m_file) {
        m_file->fclose();
        m_file.Reset();
        m_buffered = nullptr;
    }
    return QV_OK;
}

QvResult CFlvReader::ReadHeader(CFlvHeader& header) {
    if (!m_file) {
        return QV_ERROR_WRONG_STATUS;
    }
    char bytes[kFlvFileHeaderSize];
    const int64_t nRead = m_file->fread(bytes, sizeof bytes);
    if (nRead != static_cast<int64_t>(sizeof bytes)) {
        QV_LOG(QV_LOG_INFO,
               "CFlvReader::ReadHeader, nRead=" << static_cast<long long>(nRead) << this);
        return QV_ERROR_FAILURE;
    }
    CDataPackage package(sizeof bytes, bytes, CDataPackage::DONT_DELETE, sizeof bytes);
    CFlashStream stream(&package, false);
    header.Decode(stream);  // nobody uses the values: not checked
    return QV_OK;
}

template <bool kMoveTime>
inline CQVFlvTag* CFlvReader::RefillInWindow(uint32_t timeOffset) {
    // m_refill is set only while a file is open in the buffered file, m_tag holds it and it
    // is a window on m_shared; the caller may have let go of the tag, or chained to or moved
    // its package since.
    CDataPackage* package = m_refill;
    if (package == nullptr) {
        return nullptr;
    }
    CQVFlvTag* filling = m_tag.Get();
    if (filling->GetReference() != 1 || package->GetNext() != nullptr ||
        package->GetBlobData() != m_shared.Get()) {
        return nullptr;
    }
    // One look at the window for the whole tag; the checks that may fail come before
    // anything changes.
    const char* bytes = nullptr;
    const int64_t unread = m_buffered->Unread(&bytes);
    if (unread < kFlvTagHeaderSize + kWholeCopy + kFlvTagTrailerSize) {
        return nullptr;
    }
    const auto* header = reinterpret_cast<const uint8_t*>(bytes);
    const uint32_t typeAndSize = CQVFlvTag::BigEndian32(header);
    const uint32_t size = typeAndSize & 0xFFFFFF;
    if (size > kSharedPayloadMax ||
        (size > kWholeCopy && unread - (kFlvTagHeaderSize + kFlvTagTrailerSize) < size) ||
        !CQVFlvTag::IsKnownType(typeAndSize >> 24) ||
        CQVFlvTag::BigEndian32(header + kFlvTagHeaderSize + size) != size + kFlvTagHeaderSize ||
        m_sharedUsed + size > kSharedBlockSize) {
        return nullptr;
    }
    if constexpr (kMoveTime) {
        filling->DecodeKnownHeader(header, timeOffset);
    } else {
        filling->DecodeKnownHeader(header);
    }
    char* room = m_shared->GetData() + m_sharedUsed;
    m_sharedUsed += size;
    package->MoveWindow(room, size);
    if (size <= kWholeCopy) {
        // Bytes behind the payload land where no tag has been given bytes yet.
        std::memcpy(room, bytes + kFlvTagHeaderSize, kWholeCopy);
    } else {
        CopyLonger(room, bytes + kFlvTagHeaderSize, size);
    }
    m_buffered->SkipBuffered(kFlvTagHeaderSize + size + kFlvTagTrailerSize);
    return filling;
}

QvResult CFlvReader::GetNextTag(CQVFlvTag** tag) {
    CQVFlvTag* filled = tag != nullptr ? RefillInWindow<false>(0) : nullptr;
    if (filled == nullptr) {
        return ReadNextTag(tag);
    }
    filled->AddReference();
    *tag = filled;
    return QV_OK;
}

[[gnu::noinline]] QvResult CFlvReader::ReadNextTag(CQVFlvTag** tag) {
    m_refill = nullptr;  // set again when the tag is read into the shared block
    if (tag == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (!m_file) {
        return QV_ERROR_WRONG_STATUS;
    }
    // 1. The header, from the buffered file's window when it lies there; else the whole tag
    //    through fread (a tag across the window's edge, the file's end).
    const char* header =
        m_buffered != nullptr ? m_buffered->TakeBuffered(kFlvTagHeaderSize) : nullptr;
    if (header == nullptr) {
        return ReadTagThroughFile(tag);
    }
    // 2. A small payload with its previous-tag size in the window becomes a slice of the
    //    shared read block; any other body goes into a block of the tag's own. The data size
    //    is a 24-bit field, so one tag never asks for more than 16 MB. A tag of an unknown
    //    type fails right after its header (ReadTagBody), wherever its body lies, as ScanTag.
    const uint32_t typeAndSize = CQVFlvTag::BigEndian32(reinterpret_cast<const uint8_t*>(header));
    const uint32_t size = typeAndSize & 0xFFFFFF;
    const char* window = size <= kSharedPayloadMax && CQVFlvTag::IsKnownType(typeAndSize >> 24)
                             ? m_buffered->TakeBuffered(size + kFlvTagTrailerSize)
                             : nullptr;
    if (window == nullptr) {
        return ReadTagBody(header, tag);
    }
    return ReadSmallTag(header, window, tag);
}

QvResult CFlvReader::ReadSmallTag(const char* header, const char* window, CQVFlvTag** tag) {
    CQVFlvTag* filling = TagToFill();
    if (filling == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    if (const QvResult rv = filling->DecodeHeader(reinterpret_cast<const uint8_t*>(header));
        rv != QV_OK) {
        LogDecodeError(rv);
        return rv;
    }
    const uint32_t size = filling->GetDataSize();
    if (CQVFlvTag::BigEndian32(reinterpret_cast<const uint8_t*>(window) + size) !=
        size + kFlvTagHeaderSize) {
        return PreviousTagSizeWrong();
    }
    char* room = RoomForPayload(filling, size);
    if (room == nullptr || !filling->SharePayload(m_shared.Get(), room)) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    CopySmall(room, window, size);
    m_refill = filling->GetData();
    return HandOut(filling, tag);
}

inline char* CFlvReader::RoomForPayload(const CQVFlvTag* filling, uint32_t size) {
    // Behind the previous payload while the block has room.
    char* room = m_shared && kSharedBlockSize - m_sharedUsed >= size
                     ? m_shared->GetData() + m_sharedUsed
                     : SharedRoom(filling);
    m_sharedUsed += size;
    return room;
}

CQVFlvTag* CFlvReader::NewTagToFill() {
    // The caller still holds the last tag (or there is none yet): it is left to the caller.
    m_tag = CQvRefPtr<CQVFlvTag>::Adopt(CQVFlvTag::CreateForReading());
    return m_tag.Get();
}

QvResult CFlvReader::ReadHeaderBytes(char* header) {
    const int64_t nRead = m_file->fread(header, kFlvTagHeaderSize);
    if (nRead <= 0 && m_file->feof() != 0) {
        // The file ends right after the last tag: the end of the stream, not a
        // short tag. (The buffered file sees the end only once a read met it.)
        return QV_ERROR_WRONG_STATUS;
    }
    if (nRead < kFlvTagHeaderSize) {
        LogShortRead(m_file.Get(), nRead, kFlvTagHeaderSize, header);
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

QvResult CFlvReader::ReadTagThroughFile(CQVFlvTag** tag) {
    char header[kFlvTagHeaderSize];
    const QvResult rv = ReadHeaderBytes(header);
    return rv == QV_OK ? ReadTagBody(header, tag) : rv;
}

QvResult CFlvReader::PreviousTagSizeWrong() {
    LogCantRead(m_file.Get(), this);
    return QV_ERROR_FAILURE;
}

QvResult CFlvReader::ScanTagSlowly(FlvTagView& view) {
    if (!m_file) {
        return QV_ERROR_WRONG_STATUS;
    }
    // The header is copied first: the buffered window it may lie in is filled again by the
    // reads below.
    const char* header =
        m_buffered != nullptr ? m_buffered->TakeBuffered(kFlvTagHeaderSize) : nullptr;
    char headerBytes[kFlvTagHeaderSize];
    if (header != nullptr) {
        std::memcpy(headerBytes, header, kFlvTagHeaderSize);
    } else if (const QvResult rv = ReadHeaderBytes(headerBytes); rv != QV_OK) {
        return rv;
    }
    if (!DecodeView(reinterpret_cast<const uint8_t*>(headerBytes), view)) {
        LogDecodeError(QV_ERROR_FAILURE);
        return QV_ERROR_FAILURE;
    }
    const uint32_t length = view.dataSize + kFlvTagTrailerSize;
    if (m_scratch.size() < length) {
        m_scratch.resize(length);
    }
    const int64_t nRead = m_file->fread(m_scratch.data(), length);
    if (nRead < static_cast<int64_t>(length)) {
        LogShortRead(m_file.Get(), nRead, length, m_scratch.data());
        m_scratch = std::vector<char>();  // a damaged size does not keep its room
        return QV_ERROR_FAILURE;
    }
    if (CQVFlvTag::BigEndian32(reinterpret_cast<const uint8_t*>(m_scratch.data()) +
                               view.dataSize) != view.dataSize + kFlvTagHeaderSize) {
        LogCantRead(m_file.Get(), this);
        return QV_ERROR_FAILURE;
    }
    view.payload = m_scratch.data();
    return QV_OK;
}

QvResult CFlvReader::ReadTagBody(const char* header, CQVFlvTag** tag) {
    CQVFlvTag* filling = TagToFill();
    if (filling == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const QvResult rv = filling->DecodeHeader(reinterpret_cast<const uint8_t*>(header));
    if (rv != QV_OK) {
        LogDecodeError(rv);
        return rv;
    }
    // The payload and the previous-tag size go straight into the block that the payload
    // shares: a small payload behind the others in the shared read block (the previous-tag
    // size after it is not handed out, and the next payload covers it), so that a tag across
    // the window's edge makes no allocation either; a larger one into a block of its own.
    const uint32_t size = filling->GetDataSize();
    const uint32_t length = size + kFlvTagTrailerSize;
    const char* window = m_buffered != nullptr ? m_buffered->TakeBuffered(length) : nullptr;
    const bool small = size <= kSharedPayloadMax;
    char* body = small ? RoomForPayload(filling, length) : filling->PrepareBody();
    if (body == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    if (small) {
        m_sharedUsed -= kFlvTagTrailerSize;
    }
    int64_t nRead = length;
    if (window != nullptr) {
        std::memcpy(body, window, length);
    } else {
        nRead = m_file->fread(body, length);
    }
    if (nRead < static_cast<int64_t>(length)) {
        LogShortRead(m_file.Get(), nRead, length, body);
        return QV_ERROR_FAILURE;
    }
    if (!small) {
        if (filling->FinishBody() != QV_OK) {
            LogCantRead(m_file.Get(), this);
            return QV_ERROR_FAILURE;
        }
        return HandOut(filling, tag);
    }
    if (CQVFlvTag::BigEndian32(reinterpret_cast<const uint8_t*>(body) + size) !=
        size + kFlvTagHeaderSize) {
        return PreviousTagSizeWrong();
    }
    if (!filling->SharePayload(m_shared.Get(), body)) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    m_refill = filling->GetData();
    return HandOut(filling, tag);
}

bool CFlvReader::HeldByTags(const CBlobData* block, const CQVFlvTag* filling) {
    // The tag being filled does not count: a released tag read into again still points into
    // the block it was read from, and it leaves its old bytes now. Tags in the thread's cache
    // have let go of their blocks.
    int32_t holders = block->GetReference();
    const CDataPackage* old = filling->GetData();
    if (old != nullptr && old->GetBlobData() == block) {
        --holders;
    }
    return holders > 1;
}

char* CFlvReader::SharedRoom(const CQVFlvTag* filling) {
    // A block no tag holds any more is filled again from its start. A full one that tags
    // still hold becomes the spare, and the spare is filled instead once they let it go (in
    // a scan that keeps each tag until it has the next, the two take turns); a spare still
    // held when the new block fills is left to its tags.
    if (m_shared && HeldByTags(m_shared.Get(), filling)) {
        m_shared.Swap(m_spare);
        if (m_shared && HeldByTags(m_shared.Get(), filling)) {
            m_shared.Reset();
        }
    }
    if (!m_shared) {
        CBlobData* block = nullptr;
        if (CBlobData::Create(kSharedBlockSize + kWholeCopy, block) != QV_OK) {
            return nullptr;
        }
        m_shared = CQvRefPtr<CBlobData>::Adopt(block);
        ++m_blocksMade;
    }
    m_sharedUsed = 0;
    return m_shared->GetData();
}

int CFlvReader::IsEOF() {
    return m_file != nullptr ? m_file->feof() : 1;
}

int64_t CFlvReader::Tell() {
    return m_file != nullptr ? m_file->ftell() : -1;
}

QvResult CFlvReader::Seek(int64_t offset, int origin) {
    if (m_file == nullptr) {
        return QV_ERROR_WRONG_STATUS;
    }
    return m_file->fseek(offset, origin);
}

QvResult CFlvReader::GetRTag(CQVFlvTag** tag, int64_t* position) {
    if (tag == nullptr || position == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (m_file == nullptr) {
        return QV_ERROR_WRONG_STATUS;
    }
    const int64_t p = m_file->ftell();
    QvResult rv = m_file->fseek(p - kFlvTagTrailerSize, 0);
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_INFO, "CFlvReader::GetRTag, SEEK wrong, rv=" << rv << this);
        return rv;
    }
    uint8_t sizeBytes[kFlvTagTrailerSize] = {};
    if (m_file->fread(sizeBytes, kFlvTagTrailerSize) != kFlvTagTrailerSize) {
        return QV_ERROR_FAILURE;
    }
    const int64_t previousTagSize = (int64_t{sizeBytes[0]} << 24) | (int64_t{sizeBytes[1]} << 16) |
                                    (int64_t{sizeBytes[2]} << 8) | int64_t{sizeBytes[3]};
    // Always before p, so a backward walk moves at least 4 bytes a step; before
    // the file's start the seek fails.
    rv = m_file->fseek(p - previousTagSize - kFlvTagTrailerSize, 0);
    if (rv != QV_OK) {
        return rv;
    }
    *position = m_file->ftell();
    return CFlvReader::GetNextTag(tag);
}

CFlvMultiReader::~CFlvMultiReader() {
    CFlvMultiReader::Close();
}

QvResult CFlvMultiReader::Open(const std::string& path) {
    if (path.empty()) {
        QvAssertFailed("flvreader.cpp", __LINE__, "strPath.length() > 0");
        return QV_ERROR_INVALID_ARG;
    }
    // A reader opened again starts with no parts, as a new one would.
    CFlvMultiReader::Close();
    m_strBasePath = path;
    m_currentIndex = -1;
    return QV_OK;
}

QvResult CFlvMultiReader::AddFlv(const std::string& name, uint32_t startTimeStamp) {
    CFlvPart part{name, startTimeStamp, 0};
    const int64_t length = FileLength(FullPath(part));
    part.length = length > 0 ? length : 0;
    m_flvs.push_back(part);
    QV_LOG(QV_LOG_INFO, "CFlvMultiReader::AddFlv, FILENAME="
                            << name.c_str() << ", dwStartTimeStamp=" << startTimeStamp
                            << ", file len=" << static_cast<long long>(part.length) << this);
    if (m_flvs.size() == 1) {
        OpenPart(0);
    }
    return QV_OK;
}

QvResult CFlvMultiReader::Close() {
    m_flvs.clear();
    return CFlvReader::Close();
}

void CFlvMultiReader::OpenPart(int32_t index) {
    CFlvReader::Close();
    m_currentIndex = index;
    CFlvPart& part = m_flvs[static_cast<size_t>(index)];
    m_partStart = part.startTimeStamp;
    // A failed open shows at the next read (QV_ERROR_WRONG_STATUS).
    if (CFlvReader::Open(FullPath(part)) == QV_OK && part.length == 0) {
        // The part has arrived since it was added.
        const int64_t length = FileLength(FullPath(part));
        part.length = length > 0 ? length : 0;
    }
}

QvResult CFlvMultiReader::ReadHeader(CFlvHeader& header) {
    if (m_currentIndex < 0 || m_flvs.empty()) {
        QvAssertFailed("flvreader.cpp", __LINE__, "m_currentIndex >=0");
        return QV_ERROR_FAILURE;
    }
    if (m_currentIndex > 0 || !IsOpen()) {
        OpenPart(0);
    } else {
        CFlvReader::Seek(0, 0);
    }
    return CFlvReader::ReadHeader(header);
}

QvResult CFlvMultiReader::EnterCurrentPart() {
    CFlvPart& part = m_flvs[static_cast<size_t>(m_currentIndex)];
    const std::string path = FullPath(part);
    if (part.length == 0) {
        const int64_t length = FileLength(path);
        if (length < 0) {
            QV_LOG(QV_LOG_WARN, "CFlvMultiReader::GetNextTag,file still don't download,file ="
                                    << path.c_str() << this);
            return QV_ERROR_FAILURE;
        }
        part.length = length;
    }
    CFlvReader::Close();
    CFlvReader::Open(path);
    m_partStart = part.startTimeStamp;
    QV_LOG(QV_LOG_INFO, "CFlvMultiReader::GetNextTag, FILE=" << path.c_str() << ", INDEX="
                                                             << m_currentIndex << this);
    CFlvHeader header;
    return CFlvReader::ReadHeader(header);
}

QvResult CFlvMultiReader::ReadPartTag(CQVFlvTag** tag) {
    const QvResult rv = CFlvReader::GetNextTag(tag);
    if (rv == QV_OK) {
        const CFlvPart& part = m_flvs[static_cast<size_t>(m_currentIndex)];
        (*tag)->SetTimeStamp((*tag)->GetTimeStamp() + part.startTimeStamp);
    }
    return rv;
}

template <typename Read>
QvResult CFlvMultiReader::Step(Read read) {
    // An open file is always a part of the list (Close empties both), so the common case, a
    // tag of the open part, asks nothing else first.
    QvResult rv = QV_OK;
    if (IsOpen()) {
        rv = read();
    } else {
        if (m_currentIndex < 0 || static_cast<size_t>(m_currentIndex) >= m_flvs.size()) {
            return QV_ERROR_WRONG_STATUS;
        }
        // The part was missing when the stream reached it: try it again rather
        // than reading through a file that is not there.
        rv = EnterCurrentPart();
        if (rv != QV_OK) {
            return rv;
        }
        rv = read();
    }
    if (rv == QV_OK || static_cast<size_t>(m_currentIndex) + 1 >= m_flvs.size()) {
        return rv;
    }
    CFlvReader::Close();
    ++m_currentIndex;
    rv = EnterCurrentPart();
    if (rv != QV_OK) {
        return rv;
    }
    return read();
}

QvResult CFlvMultiReader::GetNextTag(CQVFlvTag** tag) {
    if (tag == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    // A good small tag in the open part's window, without a call; anything else takes a step.
    if (CQVFlvTag* filled = RefillInWindow<true>(m_partStart)) {
        filled->AddReference();
        *tag = filled;
        return QV_OK;
    }
    return StepToNextTag(tag);
}

[[gnu::noinline]] QvResult CFlvMultiReader::StepToNextTag(CQVFlvTag** tag) {
    return Step([this, tag] { return ReadPartTag(tag); });
}

QvResult CFlvMultiReader::ScanTag(FlvTagView& view) {
    // A good tag in the open part's window, without a call; anything else takes a step.
    if (ScanInWindow(view)) {
        view.timeStamp += m_partStart;
        return QV_OK;
    }
    return StepToNextView(view);
}

[[gnu::noinline]] QvResult CFlvMultiReader::StepToNextView(FlvTagView& view) {
    return Step([this, &view] {
        const QvResult rv = CFlvReader::ScanTag(view);
        if (rv == QV_OK) {
            view.timeStamp += m_partStart;
        }
        return rv;
    });
}

int CFlvMultiReader::IsEOF() {
    if (m_currentIndex >= 0 && static_cast<size_t>(m_currentIndex) + 1 < m_flvs.size()) {
        return 0;
    }
    return CFlvReader::IsEOF();
}

int64_t CFlvMultiReader::Tell() {
    const int64_t position = CFlvReader::Tell();
    if (position < 0 || m_currentIndex < 0) {
        return -1;
    }
    // An open file is always a part of the list: the parts before it are summed without
    // GetFileOffset's check (playback asks before every tag).
    int64_t offset = position;
    int32_t index = 0;
    for (auto part = m_flvs.cbegin(); index < m_currentIndex && part != m_flvs.cend();
         ++part, ++index) {
        offset += part->length;
    }
    return offset;
}

QvResult CFlvMultiReader::Seek(int64_t offset, int origin) {
    QV_LOG(QV_LOG_INFO, "CFlvMultiReader::Seek, offset=" << static_cast<long long>(offset)
                                                         << ", origin=" << origin << this);
    if (origin == 0) {
        size_t index = 0;
        int64_t rest = offset;
        for (; index < m_flvs.size(); ++index) {
            const CFlvPart& part = m_flvs[index];
            if (part.length == 0) {
                QV_LOG(QV_LOG_INFO, "CFlvMultiReader::Seek,still can't get the file="
                                        << part.name.c_str() << this);
                return QV_ERROR_FAILURE;
            }
            if (rest < part.length) {
                break;
            }
            rest -= part.length;
        }
        if (index == m_flvs.size()) {
            // The end of the last part is a place too; beyond it lies nothing.
            if (m_flvs.empty() || rest != 0) {
                return QV_ERROR_FAILURE;
            }
            --index;
            rest = m_flvs[index].length;
        }
        OpenPart(static_cast<int32_t>(index));
        QV_LOG(QV_LOG_INFO,
               "CFlvMultiReader::Seek, file=" << m_flvs[index].name.c_str()
                                              << ", real offset=" << static_cast<long long>(rest)
                                              << ", m_currentIndex=" << m_currentIndex << this);
        return CFlvReader::Seek(rest, 0);
    }
    if (origin == 2) {
        if (m_flvs.empty()) {
            return QV_ERROR_FAILURE;
        }
        OpenPart(static_cast<int32_t>(m_flvs.size() - 1));
        QV_LOG(QV_LOG_INFO, "CFlvMultiReader::Seek, file="
                                << m_flvs.back().name.c_str()
                                << ", real offset=" << static_cast<long long>(offset) << this);
        return CFlvReader::Seek(offset, 2);
    }
    return QV_ERROR_NOT_IMPLEMENTED;
}

QvResult CFlvMultiReader::GetRTag(CQVFlvTag** tag, int64_t* position) {
    return IFlvReader::GetRTag(tag, position);
}

int64_t CFlvMultiReader::GetFileOffset(uint32_t number) {
    if (number >= m_flvs.size()) {
        QvAssertFailed("flvreader.cpp", __LINE__, "nNum < m_flvs.size()");
        return 0;
    }
    int64_t offset = 0;
    for (uint32_t i = 0; i < number; ++i) {
        offset += m_flvs[i].length;
    }
    return offset;
}

int64_t CFlvMultiReader::GetFlvLength(uint32_t number) const {
    return number < m_flvs.size() ? m_flvs[number].length : 0;
}

int64_t CFlvMultiReader::RefreshFlvLength(uint32_t number) {
    if (number >= m_flvs.size()) {
        return 0;
    }
    CFlvPart& part = m_flvs[number];
    if (part.length == 0) {
        const int64_t length = FileLength(FullPath(part));
        part.length = length > 0 ? length : 0;
    }
    return part.length;
}
