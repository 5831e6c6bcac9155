// CLocalPlayback: plays one recording from disk. It merges, in time order, the main FLV stream
// (one file or the segments of a split recording), the optional second video stream and the
// index's module events into ReaderPackages; keeps a key-frame index (read from the index, or
// grown while playing) for seeking, and the AVC configurations that a seek hands the decoder.
// One thread (the record reader's). Owns its readers, its held tags and its lists; the module
// records it hands out are copies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dflvreader/localxmlreader.h"
#include "flash/flvreader.h"
#include "qvbase/qvrefptr.h"

// Kinds of packages. Stored in the reader's callers: never renumber.
enum ReaderPackageType : uint32_t {
    kPackageAudio = 8,
    kPackageModule = 18,  // module data, a page file, or a script tag in step mode
    kPackageAvcConfig = 201,
    kPackageKeyFrame = 217,
    kPackageFrame = 233,
};

// Kind 254: a page file. `value` is the page (block) id, `text` the file's bytes.
inline constexpr uint32_t kXmlPageFile = 254;
struct XmlPageFileRecord : XmlCommandRecord {
    XmlPageFileRecord() : XmlCommandRecord(kXmlPageFile) {}
    std::unique_ptr<XmlCommandRecord> Clone() const override {
        return std::make_unique<XmlPageFileRecord>(*this);
    }
    uint32_t fileHandle = 0;  // the page's document id
};

// One package as playback delivers it.
struct ReaderPackage {
    uint32_t time = 0;  // ms on the index's time line
    uint32_t type = 0;  // ReaderPackageType
    uint32_t stream = 1;
    std::string data;  // audio after its 1-byte header, video after its 5-byte header
    std::unique_ptr<XmlCommandRecord> record;  // module data: a copy of the index's record
};

class CLocalPlayback {
public:
    // Returned by GetNextPackage when the main stream ends inside a tag (a recording that is
    // still being written): the tag is read again by the next call.
    static constexpr QvResult kWaitForData = QV_ERROR_WOULD_BLOCK;

    struct KeyEntry {
        uint32_t time = 0;     // stream time, ms
        int64_t position = 0;  // of the tag in the (multi-part) stream
        bool isConfig = false;
    };

    CLocalPlayback();
    ~CLocalPlayback();
    CLocalPlayback(const CLocalPlayback&) = delete;
    CLocalPlayback& operator=(const CLocalPlayback&) = delete;

    // Opens the index ("/" or "\" separators) and its streams. 0; QV_ERROR_WRONG_STATUS a path
    // without a folder; the index reader's and the stream's open errors as they are.
    QvResult Init(const std::string& indexPath, bool stepMode, bool mergeMode);
    // Back to the start (the grown key-frame index stays).
    void Rewind();
    // The next package in time order: a module event, then the main stream, then the second
    // stream at equal times. 0; QV_ERROR_FAILURE when every source is exhausted; kWaitForData when
    // the main stream ends mid-tag.
    QvResult GetNextPackage(ReaderPackage* package);
    // The next page file due at or before `latestTime`. 0; QV_ERROR_FAILURE when none is due or its
    // file is missing (that page is dropped).
    QvResult GetNextPagePackage(ReaderPackage* package, uint32_t latestTime);
    // Seeks (SeekAV) and positions the module events; `keyTime` gets the time reached, and
    // `package` the AVC configuration in force there (type 201), when there is one. In merge
    // mode the document in force is handed out again before the events from there on. 0.
    QvResult Skip(uint32_t dwTimeStamp, uint32_t* keyTime, ReaderPackage* package);
    // Positions the streams at the key frame nearest `dwTimeStamp` (stream time; the earlier
    // one on a tie and always in merge mode), or at the first audio at or after it without
    // video. 0, or QV_ERROR_FAILURE when the stream ends before the target.
    QvResult SeekAV(uint32_t dwTimeStamp, uint32_t* keyTime);
    // The key frames around `dwTimeStamp`: 0, or QV_ERROR_FAILURE when the stream ends first.
    QvResult GetNearKeyTime(uint32_t dwTimeStamp, uint32_t* before, uint32_t* after);
    // A split recording whose segments were not all on disk at Init: builds its key-frame
    // index now (the owner calls this again a second later while it returns QV_ERROR_FAILURE). A
    // segment's length still 0 is looked up again.
    QvResult RetryMultiRecordIndex();
    // True while a split recording's key-frame index waits for a segment (the owner's retry
    // timer should run).
    bool IndexRetryPending() const { return m_bIndexRetryPending; }

    uint32_t GetVideoCount() const;
    bool HasVideo(uint32_t time) const;
    uint32_t GetWidth(uint32_t time) const;
    uint32_t GetHeight(uint32_t time) const;
    // The last AVC configuration at or before `time` (stream time), or null.
    CQVFlvTag* FindAvcConfig(uint32_t time) const;
    const CXmlReader& GetIndexReader() const { return m_reader; }
    const std::vector<KeyEntry>& GetKeyIndex() const { return m_keys; }
    bool HaveAVIndex() const { return m_bHaveAVIndex; }

private:
    struct PageEntry {
        uint32_t fileHandle = 0;
        uint32_t blockId = 0;
        uint32_t time = 0;
        std::string name;
    };
    struct AvcConfig {
        uint32_t time = 0;
        CQvRefPtr<CQVFlvTag> tag;
    };

    QvResult BuildAVIndex();
    void CollectAvcConfigs();
    void LoadPages(uint32_t time);
    void SetModulePosition(uint32_t time);
    void SeekSecond(uint32_t keyTime);
    QvResult ScanForKey(uint32_t target, uint32_t oldMainTime, bool keyBefore, uint32_t* keyTime);
    QvResult ReadMain();
    // `growIndex`: a tag read from the stream (not a stored configuration) that may extend the
    // growing key-frame index.
    void Assign(ReaderPackage* package, uint32_t time, CQVFlvTag* tag, uint32_t stream,
                bool growIndex);
    QvResult DataChange(const XmlCommand& event, ReaderPackage* package);
    bool ReadSideFile(const std::string& name, std::string* bytes) const;
    void Deliver(ReaderPackage* package, CQvRefPtr<CQVFlvTag>* tag, uint32_t time,
                 uint32_t stream);

    CXmlReader m_reader;
    std::string m_strFolder;  // ends in "/"
    std::string m_strIndexPath;
    const XmlCommand* m_pEvent = nullptr;  // borrowed from m_reader
    bool m_bIndexRetryPending = false;
    // Merge mode, after a seek: the document in force where the cursor landed, handed out
    // before the cursor's first command. Borrowed from m_reader.
    const XmlCommand* m_pPendingDocument = nullptr;
    std::vector<KeyEntry> m_keys;
    std::unique_ptr<IFlvReader> m_pMain;
    CFlvMultiReader* m_pMulti = nullptr;  // m_pMain when the recording is split
    CFlvReader m_second;
    bool m_bHaveSecond = false;
    int64_t m_mainFirst = 0;
    int64_t m_secondFirst = -1;
    uint32_t m_dwSecondStart = 0xFFFFFFFF;
    uint32_t m_dwMainTime = 0;
    uint32_t m_dwSecondTime = 0xFFFFFFFF;
    uint32_t m_dwEventTime = 0;
    CQvRefPtr<CQVFlvTag> m_secondTag;
    CQvRefPtr<CQVFlvTag> m_mainTag;
    uint32_t m_dwFlvStart = 0;
    bool m_bStepMode = false;
    bool m_bMergeMode = false;
    bool m_bVideoIndex = false;
    bool m_bHaveAVIndex = false;
    int64_t m_currentTagPosition = 0;
    uint32_t m_dwLastKeyTimeStamp = 0;
    std::vector<PageEntry> m_pages;
    bool m_bKeyFirst = false;
    bool m_bSharingEnded = false;
    std::vector<AvcConfig> m_avcConfigs;
};
