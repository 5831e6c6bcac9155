// FLV readers for playback: CFlvReader reads one file forwards (GetNextTag) and
// backwards (GetRTag); CFlvMultiReader reads a stream cut into part files as one
// stream and copes with parts not downloaded yet. One thread at a time (the
// playback's); each reader holds one reference to its open file, and one to the
// last tag it handed out until its next read or its end (the tag's count is plain:
// a tag goes to another thread only once the reader is no longer read from).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/flv/qvflvtag.h"
#include "qvbase/blobdata.h"
#include "qvbase/qvfile.h"
#include "qvbase/qvrefptr.h"
#include "qvbase/qvresult.h"

// One tag as ScanTag hands it out: its header fields and its payload where the reader holds
// it. The payload stays valid until the next call on the reader (or its end).
struct FlvTagView {
    uint32_t type = 0;
    uint32_t dataSize = 0;
    uint32_t timeStamp = 0;  // ms: (extension << 24) | low 24 bits
    uint32_t streamId = 0;
    const char* payload = nullptr;  // dataSize bytes
};

// Results: 0; QV_ERROR_WRONG_STATUS at the end of the stream, without a file or opened twice;
// QV_ERROR_FAILURE for anything wrong in the file (short tag, bad type, previous-tag size that does
// not match, missing part). A file's contents never make a reader crash, allocate more than one tag
// (at most 16 MB), or loop.
class IFlvReader {
public:
    // Readers are deleted through this interface.
    virtual ~IFlvReader() = default;

    virtual QvResult Open(const std::string& path) = 0;
    virtual QvResult Close() = 0;
    // Steps over the 13-byte file header (its values are not checked).
    virtual QvResult ReadHeader(CFlvHeader& header) = 0;
    // On success `*tag` holds one reference, which the caller releases.
    virtual QvResult GetNextTag(CQVFlvTag** tag) = 0;
    // The next tag as GetNextTag would give it (the same header, time stamp, payload bytes,
    // position after it, result and log lines), without a tag object: for walks that look at
    // headers and payload bytes they do not keep (TagFromView keeps one).
    virtual QvResult ScanTag(FlvTagView& view) = 0;
    // Non-zero at the end of the stream (and without a file).
    virtual int IsEOF() = 0;
    // Byte position in the stream; -1 without a file.
    virtual int64_t Tell() = 0;
    // Origin 0 from the start, 1 from the current position, 2 from the end.
    virtual QvResult Seek(int64_t offset, int origin) = 0;
    // The tag that ends at the current position and its start offset in
    // `*position`. Not supported here: assertion "FALSE", 10004.
    virtual QvResult GetRTag(CQVFlvTag** tag, int64_t* position);
};

// A counted tag (one reference, for the caller) holding the view's header and a copy of its
// payload, as GetNextTag would have handed it out; null when memory runs out.
CQVFlvTag* TagFromView(const FlvTagView& view);

// GetNextTag with the caller's reference in a counted pointer: null when it fails, and then
// `result` (when given) gets its code.
inline CQvRefPtr<CQVFlvTag> NextTag(IFlvReader& reader, QvResult* result = nullptr) {
    CQVFlvTag* tag = nullptr;
    const QvResult rv = reader.GetNextTag(&tag);
    if (result != nullptr) {
        *result = rv;
    }
    return rv == QV_OK ? CQvRefPtr<CQVFlvTag>::Adopt(tag) : nullptr;
}

class CFlvReader : public IFlvReader {
public:
    CFlvReader() = default;
    // Closes the file.
    ~CFlvReader() override;
    CFlvReader(const CFlvReader&) = delete;
    CFlvReader& operator=(const CFlvReader&) = delete;

    // Opens `path` for reading through a buffered file. QV_ERROR_WRONG_STATUS when a file is open
    // already, else the file's code (QV_ERROR_FILE_OPEN when it cannot be opened).
    QvResult Open(const std::string& path) override;
    QvResult Close() override;
    // QV_ERROR_FAILURE when the file is shorter than its header.
    QvResult ReadHeader(CFlvHeader& header) override;
    QvResult GetNextTag(CQVFlvTag** tag) override;
    // A tag in the buffered window is not copied. Reads this one file (a multi-part reader's
    // parts are its own). Inline: a walk over a CFlvReader itself makes no virtual call.
    QvResult ScanTag(FlvTagView& view) override {
        return ScanInWindow(view) ? QV_OK : ScanTagSlowly(view);
    }
    int IsEOF() override;
    int64_t Tell() override;
    QvResult Seek(int64_t offset, int origin) override;
    // Reads the previous-tag size before the current position p, moves to the
    // tag it names and reads it, which leaves the position at p again. A caller
    // walking backwards seeks to `*position` before the next call.
    QvResult GetRTag(CQVFlvTag** tag, int64_t* position) override;

    // Shared read blocks made since the reader was built.
    size_t ReadBlocksMadeForTesting() const { return m_blocksMade; }

protected:
    bool IsOpen() const { return static_cast<bool>(m_file); }
    // ScanTag's common case: a good tag whose header, payload and previous-tag size lie in the
    // buffered window fills `view` and is passed over. False, with nothing moved or logged,
    // for anything else (no file, the window's end, a bad tag), which ScanTagSlowly reads.
    bool ScanInWindow(FlvTagView& view) {
        // One look at the window (the file is open for reading only) for the whole tag.
        const char* header = nullptr;
        const int64_t unread = m_buffered != nullptr ? m_buffered->Unread(&header) : 0;
        if (unread < kFlvTagHeaderSize) {
            return false;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(header);
        const uint32_t typeAndSize = CQVFlvTag::BigEndian32(bytes);
        const uint32_t type = typeAndSize >> 24;
        const uint32_t size = typeAndSize & 0xFFFFFF;
        const uint32_t length = kFlvTagHeaderSize + size + kFlvTagTrailerSize;
        if (!CQVFlvTag::IsKnownType(type) || unread < length ||
            CQVFlvTag::BigEndian32(bytes + kFlvTagHeaderSize + size) != size + kFlvTagHeaderSize) {
            return false;
        }
        DecodeView(bytes, view);
        view.payload = header + kFlvTagHeaderSize;
        m_buffered->SkipBuffered(length);
        return true;
    }
    // The 11 header bytes into `view` (all but the payload); false for a type other than 8, 9
    // or 18, as CQVFlvTag::DecodeHeader.
    static bool DecodeView(const uint8_t* bytes, FlvTagView& view) {
        const uint32_t typeAndSize = CQVFlvTag::BigEndian32(bytes);
        const uint32_t time = CQVFlvTag::BigEndian32(bytes + 4);
        view.type = typeAndSize >> 24;
        view.dataSize = typeAndSize & 0xFFFFFF;
        view.timeStamp = (time >> 8) | (time << 24);
        view.streamId = CQVFlvTag::BigEndian32(bytes + 7) & 0xFFFFFF;
        return CQVFlvTag::IsKnownType(view.type);
    }

    // GetNextTag's common case, without a call: a good tag whose header, small payload and
    // previous-tag size lie in the buffered window is read into the last tag handed out, when
    // its caller has let it go and its payload is still a window on the shared read block with
    // room behind it; the window passes over the tag. Null, with nothing moved or changed, for
    // anything else (a bad tag included), which GetNextTag's steps then read and report. With
    // kMoveTime the tag's time stamp is moved by `timeOffset` ms (a part's start).
    template <bool kMoveTime>
    CQVFlvTag* RefillInWindow(uint32_t timeOffset);

private:
    // GetNextTag when RefillInWindow did not take the tag.
    QvResult ReadNextTag(CQVFlvTag** tag);
    // The steps of GetNextTag for a small payload that lies in the buffered window with its
    // previous-tag size (`window`), after its 11 header bytes (`header`): the tag to fill,
    // its header, the previous-tag size checked, the payload copied into the shared read
    // block, the tag handed out.
    QvResult ReadSmallTag(const char* header, const char* window, CQVFlvTag** tag);
    // `size` bytes of room in the shared read block for the payload of `filling`; null when
    // memory runs out.
    char* RoomForPayload(const CQVFlvTag* filling, uint32_t size);
    // The start of a shared read block with nothing handed out from it yet (m_sharedUsed
    // 0) for the payload of `filling`, or null when memory runs out.
    char* SharedRoom(const CQVFlvTag* filling);
    // Whether a tag other than `filling` holds a slice of `block`, which the reader holds.
    static bool HeldByTags(const CBlobData* block, const CQVFlvTag* filling);
    // The tag to read into: the last one handed out when its caller has let it go, else a
    // new one (the reader holds one reference to it); null when memory runs out.
    CQVFlvTag* TagToFill() {
        return m_tag && m_tag->GetReference() == 1 ? m_tag.Get() : NewTagToFill();
    }
    CQVFlvTag* NewTagToFill();
    // The caller's reference to the filled tag.
    static QvResult HandOut(CQVFlvTag* filled, CQVFlvTag** tag) {
        *tag = CQvRefPtr<CQVFlvTag>(filled).Detach();
        return QV_OK;
    }
    // The rest of a tag whose 11 header bytes were taken (`header`) but whose payload and
    // previous-tag size are not a small payload in the buffered window.
    QvResult ReadTagBody(const char* header, CQVFlvTag** tag);
    // A tag whose header is not in the buffered window: read through the file.
    QvResult ReadTagThroughFile(CQVFlvTag** tag);
    // ScanTag for anything but a good tag in the buffered window: without a file, at the
    // end, a bad tag (logged as GetNextTag does), or a tag read through the file into
    // m_scratch.
    QvResult ScanTagSlowly(FlvTagView& view);
    // QV_ERROR_FAILURE with the WARN line of a previous-tag size that does not match.
    QvResult PreviousTagSizeWrong();
    // Reads 11 header bytes through the file into `header`: 0, QV_ERROR_WRONG_STATUS at the end of
    // the file, QV_ERROR_FAILURE (INFO line) when fewer are left.
    QvResult ReadHeaderBytes(char* header);

    CQvRefPtr<IQVFile> m_file;            // null when closed
    CQVBufferFile* m_buffered = nullptr;  // m_file when it is the buffered file (borrowed)
    // Small payloads are copied one after another into this block, which their tags share;
    // bytes handed out are never written again. Null until needed.
    CQvRefPtr<CBlobData> m_shared;
    uint32_t m_sharedUsed = 0;
    // The block filled before m_shared, filled again once no tag holds it: a scan that keeps
    // each tag until it has the next one moves between two blocks. Null until needed.
    CQvRefPtr<CBlobData> m_spare;
    size_t m_blocksMade = 0;
    // The last tag handed out: read into again once its caller has released it (a scan does
    // not go through the tag cache a tag). Null until needed.
    CQvRefPtr<CQVFlvTag> m_tag;
    // The payload package of m_tag while it is the window on m_shared that the last small tag
    // read left, and the file is open in the buffered file: RefillInWindow moves it along.
    // Null otherwise (every other read, and Close, clear it).
    CDataPackage* m_refill = nullptr;
    // ScanTag's payload and previous-tag size when they are not in the buffered window.
    std::vector<char> m_scratch;
};

class CFlvMultiReader : public CFlvReader {
public:
    CFlvMultiReader() = default;
    ~CFlvMultiReader() override;

    // Stores the folder that every part name is appended to; opens nothing. QV_ERROR_INVALID_ARG
    // (assertion "strPath.length() > 0") for an empty path.
    QvResult Open(const std::string& path) override;
    // Appends a part: `name` relative to the base path, `startTimeStamp` (ms)
    // its place on the recording's time line. Its length is taken now (0 while
    // the file is missing). The first part becomes the current one. 0.
    QvResult AddFlv(const std::string& name, uint32_t startTimeStamp);
    // Forgets all parts and closes the current file; base path and index stay.
    QvResult Close() override;
    // Goes back to the first part and steps over its header. QV_ERROR_FAILURE (assertion
    // "m_currentIndex >=0") before any part was added.
    QvResult ReadHeader(CFlvHeader& header) override;
    // The next tag, moving on to the next part at the end of one (at most one part per call). Time
    // stamps are moved by the part's start time stamp. QV_ERROR_FAILURE while the next part's file
    // is missing; the next call tries again.
    QvResult GetNextTag(CQVFlvTag** tag) override;
    // The end of the current file when it is the last part; else 0.
    int IsEOF() override;
    // Lengths of the parts before the current one + position in the current one.
    int64_t Tell() override;
    // Origin 0: the part holding that position (QV_ERROR_FAILURE when a part on the way is missing
    // or the position lies beyond every known part); origin 2: within the last part; origin 1:
    // 10004.
    QvResult Seek(int64_t offset, int origin) override;
    // Not supported: assertion "FALSE", 10004.
    QvResult GetRTag(CQVFlvTag** tag, int64_t* position) override;
    // As GetNextTag, part changes and time line included.
    QvResult ScanTag(FlvTagView& view) override;

    // Sum of the lengths of the parts before part `number`; 0 (assertion
    // "nNum < m_flvs.size()") for a number past the last part.
    int64_t GetFileOffset(uint32_t number);
    uint32_t GetFlvCount() const { return static_cast<uint32_t>(m_flvs.size()); }
    // The part's length in bytes; 0 while it was never found on disk.
    int64_t GetFlvLength(uint32_t number) const;
    // The part's length, looked up on disk again while it is 0 (a segment that arrived after
    // it was added); 0 while still missing or for a number past the last part.
    int64_t RefreshFlvLength(uint32_t number);
    int32_t GetCurrentIndex() const { return m_currentIndex; }

private:
    struct CFlvPart {
        std::string name;         // relative to m_strBasePath
        uint32_t startTimeStamp;  // ms on the recording's time line
        int64_t length;           // bytes; 0 until the file was found
    };

    std::string FullPath(const CFlvPart& part) const { return m_strBasePath + part.name; }
    // Closes the current file and opens part `index` as the current one.
    void OpenPart(int32_t index);
    // Enters the current part after the previous one ended: records its length when unknown, opens
    // it and steps over its header. QV_ERROR_FAILURE (WARN line) while its file is missing.
    QvResult EnterCurrentPart();
    // Reads a tag of the current file and moves its time stamp by the part's start.
    QvResult ReadPartTag(CQVFlvTag** tag);
    // GetNextTag's step when the open part's window did not give the tag at once.
    QvResult StepToNextTag(CQVFlvTag** tag);
    // ScanTag's step when the open part's window did not give the tag at once.
    QvResult StepToNextView(FlvTagView& view);
    // One step of the stream with `read` (ReadPartTag, or the same through ScanTag): enters
    // the current part when it was missing, and moves on to the next part at the end of one.
    template <typename Read>
    QvResult Step(Read read);

    std::string m_strBasePath;
    std::vector<CFlvPart> m_flvs;  // in playing order
    int32_t m_currentIndex = -1;   // the open part; -1 until a part is added
    uint32_t m_partStart = 0;      // the start time stamp of the part whose file is open
};
