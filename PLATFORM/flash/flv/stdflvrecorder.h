// CSTDFLVRecorder: turns a live stream of recording data into a recording folder: audio and
// video into "record.flv" through CFlvWriter, every other class activity (documents, pages,
// annotations, votes, surveys, actions, lotteries, layouts, photos, screen sharing, live text,
// pauses) into the index "record.xml", and page contents, thumbnails, page texts and photos as
// files beside it.
// One thread: whoever delivers the recording data calls every method; no locks, no threads, no
// timers of its own. Owns its writer, its records and the configuration copy; borrows the data
// packages for the duration of a call. Clocks are injected (SetClockForTesting).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flash/flv/flvwriter.h"
#include "flash/flv/segmenteventwriter.h"
#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"

// The audio of a recording: FLV sound format, rate index (0..3), 8-bit and mono flags.
struct AudioFormat {
    uint32_t codecId = 2;
    uint32_t rateIndex = 1;
    uint32_t is8Bit = 0;
    uint32_t isMono = 1;
};

// Kinds of module data handed to RecordRawData. Stored in recordings' callers: never renumber.
enum RecordDataType : uint32_t {
    kRecordDocument = 0,
    kRecordPage = 1,
    kRecordAnnotation = 2,
    kRecordVote = 3,
    kRecordSurvey = 4,
    kRecordAction = 5,
    kRecordLiveText = 8,
    kRecordDocumentEnd = 9,
    kRecordPhoto = 10,
    kRecordLottery = 11,
    kRecordLayout = 13,
    kRecordBDInfo = 14,
};

// One item of module data. Which fields count depends on `type` (see RecordDataType).
struct RecordDataInfo {
    uint32_t type = 0;
    uint32_t id = 0;    // document id (0, 9), page id (1), lottery command (11), layout (13)
    std::string text;   // document name, page title, module XML, live text, lottery info
    uint16_t docType = 0;       // type 0
    std::string thumb;          // type 1: thumbnail file content
    uint32_t height = 0;        // type 1 (also the photo's height for type 10, 16-bit)
    uint32_t width = 0;         // type 1 (also the photo's width for type 10, 16-bit)
    std::string url;            // type 1
    std::string pageText;       // type 1: text file content
    std::string animation;      // type 1: the page's animation-setting XML
    uint32_t speedup = 0;       // type 1
    uint16_t step = 0;          // type 1
    uint8_t flag = 0;           // type 10
};

// The clocks of a recording: wall-clock seconds since 1970 (index times, checkpoints, pauses),
// a millisecond tick (Pause without a time stamp, segment names) and the random draw of segment
// names. Each defaults to the system's (rand seeded with the wall clock).
struct RecorderClock {
    std::function<int64_t()> wallSeconds;
    std::function<uint32_t()> tickMs;
    std::function<uint32_t()> random;
};

class CSTDFLVRecorder : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // The index is written at most this often while recording (single file), in seconds.
    static constexpr int64_t kCheckpointSeconds = 60;
    // The sequence header is written again before a key frame this long after it, in ms.
    static constexpr uint32_t kConfigRepeatMs = 30000;
    // Split recording: a segment changes at a key frame once it holds this much media (ms) or
    // this many bytes; a segment below kKeptSegmentBytes is never closed early.
    static constexpr uint32_t kMinSegmentMs = 60000;
    static constexpr int64_t kMaxSegmentBytes = 5242880;
    static constexpr int64_t kKeptSegmentBytes = 1024;
    // Screen sharing that starts or stops this long into a segment begins a new one (ms).
    static constexpr uint32_t kShareSegmentMs = 30000;
    // Offsets and sizes in the index are 32-bit: an audio-only segment changes before this.
    static constexpr int64_t kMaxSegmentOffset = 0xF0000000ll;

    CSTDFLVRecorder();
    // Stops a running recording.
    ~CSTDFLVRecorder() override;
    CSTDFLVRecorder(const CSTDFLVRecorder&) = delete;
    CSTDFLVRecorder& operator=(const CSTDFLVRecorder&) = delete;

    // Before Start: replaces the clocks (an empty function keeps the system's).
    void SetClockForTesting(RecorderClock clock);

    // Begins a recording at `fileName` ("/" or "\" separators; a relative name goes under the
    // record home when `useRecordHome` is set, else it is taken as given). A name with ".xml"
    // names the index and the media file gets ".flv"; otherwise the name is the media file and
    // the index has its last three characters replaced by "xml". 0; 10008 empty name; 10015
    // started already; 10007 no writer; the writer's code when the file cannot be made.
    // `splitMinutes` other than 0 cuts the media into ".grf" segments of about that many
    // minutes (at least one), changed at key frames.
    QvResult Start(const std::string& confID, const std::string& id, const std::string& fileName,
                   uint16_t width, uint16_t height, const AudioFormat& audioFormat,
                   uint32_t useRecordHome, uint32_t splitMinutes);
    // Finishes the media file (metadata with the duration) and writes the final index. 0;
    // 10015 when not started. Twice is harmless.
    QvResult Stop();
    // `bPlay` non-zero resumes, zero pauses; `dwTimeStamp` 0 means now. 10015 when already in
    // the asked state.
    QvResult Pause(uint32_t bPlay, uint32_t dwTimeStamp);

    QvResult RecordRawMP3(uint32_t dwTimeStamp, CDataPackage* data, uint32_t header);
    // `frameType` 1 key frame, 2 other frame. 10015 before the configuration or the first key.
    QvResult RecordRawAVC(uint32_t dwTimeStamp, CDataPackage* data, uint32_t frameType);
    QvResult SetAVCConfigure(CDataPackage* data);
    QvResult SetVideoParameters(uint16_t width, uint16_t height, uint16_t fps);
    QvResult AsStart(uint16_t width, uint16_t height, uint16_t fps);
    QvResult AsStop();
    // One item of module data; `data` holds the page file (type 1) or the picture (type 10).
    QvResult RecordRawData(uint32_t dwTimeStamp, CDataPackage* data, const RecordDataInfo* info);
    // kind 1 sets the title, 2 the url of the recorded pages with these ids. 0.
    QvResult UpdatePageInfo(uint32_t documentId, uint32_t pageId, const std::string& text,
                            uint8_t kind);
    // Writes `content` as `fileName` (a full path). A file of that name with the same bytes is
    // not written again. 0, the open's code, or 10001 on a short write.
    QvResult WriteData(const std::string& fileName, const std::string& content);

    // The paths of the running (or last) recording.
    const std::string& GetRecordFolder() const { return m_strRecordFolder; }
    const std::string& GetIndexPath() const { return m_strIndexPath; }
    const std::string& GetMediaPath() const { return m_strMediaPath; }
    // Writes the index now, as the minute checkpoint does.
    void FlushIndexForTesting() { FlushIndex(); }

private:
    // Index records: see stdflvrecorder_index.cpp.
    struct DocPageRecord {
        uint32_t type = 0;  // 0 document, 1 page
        uint32_t id = 0;
        std::string name;  // document name or page title
        uint16_t docType = 0;
        uint32_t height = 0;
        uint32_t width = 0;
        std::string url;
        uint32_t speedup = 0;
        uint16_t step = 0;
        std::string attributes;  // page: the " content", " thumb" and " text" attributes
        uint32_t time = 0;       // ms
    };
    struct PhotoRecord {
        uint32_t type = 0;
        uint32_t id = 0;
        std::string fileName;  // short name
        uint8_t flag = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        uint32_t start = 0;  // ms
        uint32_t stop = 0;   // ms, 0 while shown
        std::string digest;  // 16 bytes
    };
    // The running values of WriteDPXML.
    struct DPState {
        uint32_t lastType = 0xff;
        uint32_t lastTime = 0;
        uint32_t lastDocument = 0;
        uint32_t lastPageTime = 0;
    };
    enum Module : size_t {
        kModDocument,
        kModAnnotation,
        kModVote,
        kModSurvey,
        kModAction,
        kModAs,
        kModVideoKey,
        kModAnimation,
        kModLottery,
        kModVideoParam,
        kModLayout,
        kModMultiRecord,
        kModuleCount
    };
    static const char* const kModuleTags[kModuleCount];

    int64_t Now() const;
    uint32_t Tick() const;
    // Relative time of a raw stamp (0 when before the start plus pauses).
    uint32_t Relative(uint32_t dwTimeStamp, const char* caller) const;
    void ResetState();
    QvResult OpenMedia();
    void ResetModule(Module module);
    void FlushIndex();
    void RewriteMetaData();
    QvResult WriteVideoFrame(CDataPackage* data, bool key);

    // Module data (stdflvrecorder_data.cpp).
    QvResult RecordDocumentPath(CDataPackage* data, const RecordDataInfo& info);
    QvResult RecordPage(CDataPackage* data, const RecordDataInfo& info, DocPageRecord* record);
    QvResult RecordAnnotation(const std::string& text);
    QvResult RecordStamped(Module module, const std::string& xml, const char* format,
                           const char* caller);
    QvResult RecordAction(const std::string& xml);
    QvResult RecordLiveText(const std::string& text);
    QvResult RecordPhoto(CDataPackage* data, const RecordDataInfo& info);
    QvResult RecordLottery(const RecordDataInfo& info);
    QvResult RecordLayout(const RecordDataInfo& info);

    // Split recording (stdflvrecorder_split.cpp).
    QvResult SaveAnotherRecordFile(bool final);
    std::string NextSegmentName();
    void WriteContentEvent(bool final);
    void AppendMultiRecord(const std::string& events, int64_t fileSize);
    void CheckSegmentAtAudio();
    void CheckSegmentAtKey(bool firstKeyOfShare);
    void SegmentOnShareChange(bool start);
    void AddSingleEvent(const std::string& xml);

    // Index (stdflvrecorder_index.cpp).
    void WriteDataIndex(bool final);
    std::string ComposeIndexHeader(bool final);
    void ComposeModules(bool final, std::string* out);
    QvResult WriteDocumentModule(bool final);
    QvResult WriteDPXML(const DocPageRecord& record, DPState* state);
    QvResult WritePhotoModule(bool final, std::string* text);
    void WriteLiveTextFile();

    RecorderClock m_clock;

    std::string m_strId;
    std::string m_strConfID;
    std::string m_strRecordFolder;  // ends in "/"
    std::string m_strMediaName;
    std::string m_strMediaPath;
    std::string m_strIndexPath;
    std::string m_strLiveTextPath;
    int64_t m_tStartTime = 0;  // wall clock, s

    std::unique_ptr<CFlvWriter> m_pWriter;
    int64_t m_metaDataPosition = 0;
    uint32_t m_metaDataSize = 0;
    uint8_t m_audioTagHeader = 0;
    uint32_t m_dwStartTime = 0;
    uint32_t m_dwVideoWidth = 0;
    uint32_t m_dwVideoHeight = 0;
    uint32_t m_dwStartAVTime = 0;
    uint32_t m_dwLastMediaTime = 0;
    uint32_t m_dwLastAudioTime = 0;
    uint32_t m_dwLastTime = 0;

    std::string m_modules[kModuleCount];
    std::string m_strLiveText;

    std::string m_avcConfig;  // 5-byte tag header + configuration record; empty when none
    uint32_t m_dwCurrentPage = 0xFFFFFFFF;
    uint32_t m_dwCurrentDocument = 0xFFFFFFFF;
    uint16_t m_wStepCount = 0;
    uint32_t m_dwAnnouncedDocument = 0xFFFFFFFF;
    uint32_t m_dwLastInfoType = 0xff;
    uint32_t m_dwBackwardStep = 1;

    uint32_t m_dwPauseTimeStamp = 0;
    uint32_t m_dwPauseTimeInterval = 0;
    bool m_bKeySeen = false;
    uint32_t m_bUseRecordHome = 0;
    bool m_bNoVideo = true;
    int64_t m_mediaFilePosition = 0;
    uint16_t m_wLastVideoWidth = 0;
    uint16_t m_wLastVideoHeight = 0;
    bool m_bConfigWritten = false;
    uint32_t m_dwConfigWrittenTime = 0;

    std::vector<DocPageRecord> m_records;
    std::vector<PhotoRecord> m_photos;
    bool m_bPhotoShown = false;

    uint32_t m_dwAsWidth = 0;
    uint32_t m_dwAsHeight = 0;
    uint32_t m_dwAsFps = 0xFFFFFFFF;
    bool m_bASStarted = false;
    uint32_t m_dwASStartTime = 0xFFFFFFFF;
    bool m_bFirstDocumentSeen = false;

    uint32_t m_dwAudioCodec = 2;
    int64_t m_tLastIndexSave = 0;
    std::map<std::pair<uint32_t, uint32_t>, std::string> m_animations;
    uint32_t m_dwDocumentEndTime = 0xFFFFFFFF;
    std::vector<std::pair<int64_t, int64_t>> m_pauses;  // wall clock, s; end 0 while paused
    uint64_t m_storedBytes = 0;

    // Split recording.
    bool m_bSplit = false;
    uint32_t m_dwSplitInterval = 0;  // ms
    uint32_t m_dwRecordStartTime = 0;
    uint32_t m_dwSegmentCount = 0;
    AudioFormat m_splitAudio;
    uint32_t m_dwCurrentLayout = 0xFFFFFFFF;
    uint32_t m_dwLastVideoParamChange = 0xFFFFFFFF;
    uint32_t m_dwLastVideoFrameTime = 0;
    uint32_t m_dwLastAnnotationTime = 0xFFFFFFFF;
    std::vector<std::string> m_annotationIds;
    std::vector<std::string> m_usedNames;
    std::unique_ptr<CSegmentEventWriter> m_xml_writer;
};
