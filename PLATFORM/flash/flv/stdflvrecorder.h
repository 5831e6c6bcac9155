// CSTDFLVRecorder: turns a live stream of recording data into a recording folder: audio and
// video into "record.flv" (or ".grf" segments), every other class activity (documents, pages,
// annotations, votes, surveys, actions, lotteries, layouts, photos, screen sharing, live text,
// pauses) into the index "record.xml", and page contents, thumbnails, page texts and photos as
// files beside it. It keeps the recording's time line, the video's state (first key frame, size,
// screen sharing) and the paths; the media file (CRecordMedia), the split recording's segments
// (CRecordSegments), the index (CRecordIndex) and the module data (CRecordDataWriter) are pieces
// it owns.
// One thread: whoever delivers the recording data calls every method (the thread that started
// the recording; calls from others are refused); no locks, no threads, no timers of its own.
// Owns those four pieces; borrows the data packages for the duration of a call. Clocks are
// injected (SetClockForTesting).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flash/flv/recorddatawriter.h"
#include "flash/flv/recordindex.h"
#include "flash/flv/recordmedia.h"
#include "flash/flv/recordsegments.h"
#include "flash/flv/segmentsplitter.h"
#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "threadcheck/owner_thread.h"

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
    static constexpr uint32_t kConfigRepeatMs = CRecordMedia::kConfigRepeatMs;
    // Split recording: see CSegmentSplitter.
    static constexpr uint32_t kMinSegmentMs = CSegmentSplitter::kMinSegmentMs;
    static constexpr int64_t kMaxSegmentBytes = CSegmentSplitter::kMaxSegmentBytes;
    static constexpr int64_t kKeptSegmentBytes = CSegmentSplitter::kKeptSegmentBytes;
    static constexpr uint32_t kShareSegmentMs = CSegmentSplitter::kShareSegmentMs;
    static constexpr int64_t kMaxSegmentOffset = CSegmentSplitter::kMaxSegmentOffset;

    CSTDFLVRecorder();
    // Stops a running recording.
    ~CSTDFLVRecorder() override;
    CSTDFLVRecorder(const CSTDFLVRecorder&) = delete;
    CSTDFLVRecorder& operator=(const CSTDFLVRecorder&) = delete;

    // Before Start: replaces the clocks (an empty function keeps the system's).
    void SetClockForTesting(RecorderClock clock);

    // Begins a recording at `fileName` ("/" or "\" separators; a relative name goes under the
    // record home when `useRecordHome` is set, else it is taken as given). A name with ".xml" names
    // the index and the media file gets ".flv"; otherwise the name is the media file and the index
    // has its last three characters replaced by "xml". 0; QV_ERROR_INVALID_ARG empty name;
    // QV_ERROR_WRONG_STATUS started already; QV_ERROR_OUT_OF_MEMORY no writer; the writer's code
    // when the file cannot be made. `splitMinutes` other than 0 cuts the media into ".grf" segments
    // of about that many minutes (at least one), changed at key frames.
    QvResult Start(const std::string& confID, const std::string& id, const std::string& fileName,
                   uint16_t width, uint16_t height, const AudioFormat& audioFormat,
                   uint32_t useRecordHome, uint32_t splitMinutes);
    // Finishes the media file (metadata with the duration) and writes the final index. 0;
    // QV_ERROR_WRONG_STATUS when not started. Twice is harmless.
    QvResult Stop();
    // `bPlay` non-zero resumes, zero pauses; `dwTimeStamp` 0 means now. QV_ERROR_WRONG_STATUS when
    // already in the asked state.
    QvResult Pause(uint32_t bPlay, uint32_t dwTimeStamp);

    QvResult RecordRawMP3(uint32_t dwTimeStamp, CDataPackage* data, uint32_t header);
    // `frameType` 1 key frame, 2 other frame. QV_ERROR_WRONG_STATUS before the configuration or the
    // first key.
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
    // Writes `content` as `fileName` (a full path). A file of that name with the same bytes is not
    // written again. 0, the open's code, or QV_ERROR_FAILURE on a short write.
    QvResult WriteData(const std::string& fileName, const std::string& content);

    // The paths of the running (or last) recording.
    const std::string& GetRecordFolder() const { return m_strRecordFolder; }
    const std::string& GetIndexPath() const { return m_strIndexPath; }
    const std::string& GetMediaPath() const {
        return m_segments.Enabled() ? m_segments.MediaPath() : m_strMediaPath;
    }
    // Writes the index now, as the minute checkpoint does.
    void FlushIndexForTesting() { FlushIndex(); }

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }
    // A time or size not known yet.
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    int64_t Now() const;
    uint32_t Tick() const;
    uint32_t Random() const;
    // Relative time of a raw stamp (0 when before the start plus pauses).
    uint32_t Relative(uint32_t dwTimeStamp, const char* caller) const;
    void ResetState();
    QvResult ReadyToRecord(int line) const;
    QvResult OpenMedia();
    void FlushIndex();
    QvResult WriteVideoFrame(CDataPackage* data, bool key);
    // The camera's or the share's video, for the segments' display events.
    CRecordSegments::RunningVideo RunningVideo() const;
    const std::string& MediaName() const {
        return m_segments.Enabled() ? m_segments.MediaName() : m_strMediaName;
    }
    // Writes "record.xml" (and "livetext.xml") now.
    void WriteDataIndex(bool final);
    void WriteDocumentModule(bool final);

    RecorderClock m_clock;

    std::string m_strId;
    std::string m_strConfID;
    std::string m_strRecordFolder;  // ends in "/"
    std::string m_strMediaName;     // one file; CRecordSegments names the segments
    std::string m_strMediaPath;
    std::string m_strIndexPath;
    std::string m_strLiveTextPath;
    int64_t m_tStartTime = 0;  // wall clock, s

    CRecordIndex m_index;
    CRecordDataWriter m_data{&m_index};
    CRecordMedia m_media;
    CRecordSegments m_segments{&m_media, &m_index, &m_data};

    threadcheck::OwnerThread m_owner;  // the constructing thread, then the one that started
    uint32_t m_dwStartTime = 0;
    uint32_t m_dwStartAVTime = 0;
    uint32_t m_dwLastMediaTime = 0;
    uint32_t m_dwLastAudioTime = 0;
    uint32_t m_dwLastTime = 0;
    uint32_t m_dwBackwardStep = 1;

    uint32_t m_dwPauseTimeStamp = 0;
    uint32_t m_dwPauseTimeInterval = 0;
    uint32_t m_bUseRecordHome = 0;
    bool m_bNoVideo = true;
    uint16_t m_wLastVideoWidth = 0;
    uint16_t m_wLastVideoHeight = 0;
    uint32_t m_dwLastVideoFrameTime = 0;

    uint32_t m_dwAsWidth = 0;
    uint32_t m_dwAsHeight = 0;
    uint32_t m_dwAsFps = 0xFFFFFFFF;
    bool m_bASStarted = false;
    uint32_t m_dwASStartTime = 0xFFFFFFFF;

    int64_t m_tLastIndexSave = 0;
    uint64_t m_storedBytes = 0;  // media of a finished single file
};
