// CRecordDownloadMgr: converts a queue of recordings (local indexes "record.xml", recording
// packages, or index addresses fetched through the record reader's remote road) into one new
// recording: each source is played through the record reader in merge mode and written again
// with CSTDFLVRecorder, every further source shifted behind the previous one; the result is
// packed into a recording container. Progress and the result go to an owner.
// Owner thread: the thread that constructs it (a platform thread with a timer queue), which
// runs the readers, their timers and every call. Owns its readers, its recorder and its save
// folder ("qzndowntmp" in the temporary folder: private to this user, 0700, removed with its
// content at destruction). Each source is unpacked into a fresh folder of its own there, and
// the new recording is written into another, so sources never meet each other or the output.
// Borrows the owner, which outlives it or is replaced by SetOwner(nullptr).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dflvreader/dflvreader.h"
#include "flash/flv/stdflvrecorder.h"
#include "qvbase/qvresult.h"
#include "threadcheck/owner_thread.h"
#include "tp/core/timerwrapper.h"

// Where a conversion reports. Called on the manager's thread.
class IRecordDownloadOwner {
public:
    // Stored in no file: never renumber.
    enum ResultKind : uint32_t { kFinished = 1, kFailed = 2 };
    // Once per conversion: kFinished with the container's path, or kFailed with an empty path.
    virtual void OnDownloadResult(uint32_t kind, const std::string& path, uint64_t user) = 0;
    // Percent done, below 100 until the result.
    virtual void OnDownloadProgress(uint32_t percent, uint64_t user) = 0;

protected:
    ~IRecordDownloadOwner() = default;
};

// The record module's values the manager works with.
struct RecordDownloadSettings {
    std::string tempFolder;           // the record module's temporary folder
    std::string containerExt = "gr";  // extension of recording packages, without '.'
    std::string password;             // of zipped packages
};

class CRecordDownloadMgr : public IDFlvReaderSink, public CTimerWrapperSink {
public:
    static constexpr uint32_t kSplitMinutes = 5;

    explicit CRecordDownloadMgr(RecordDownloadSettings settings);
    ~CRecordDownloadMgr();
    CRecordDownloadMgr(const CRecordDownloadMgr&) = delete;
    CRecordDownloadMgr& operator=(const CRecordDownloadMgr&) = delete;

    // Owner thread, before Convert.
    void SetOwner(IRecordDownloadOwner* owner, uint64_t user);
    void AddSource(const std::string& path);
    void SetRange(uint32_t startMs, uint32_t endMs);  // 0, 0: everything
    void SetSplit(bool split) { m_bSplit = split; }
    // Starts converting the queued sources into `containerPath`. With a range, the document
    // and page on show at its start open the new recording at time 0. 0; QV_ERROR_WRONG_STATUS
    // busy; QV_ERROR_FAILURE no source could be opened, or no private save folder (no result
    // follows then).
    QvResult Convert(const std::string& containerPath);

    // Checks one source and prepares its index path: 0; QV_ERROR_INVALID_ARG an unknown extension
    // or a path without a folder; the unpacking's error.
    QvResult CheckOriginalFile(const std::string& fileName, int64_t size);
    // Unpacks a package into a new work folder under the save folder (the previous source's
    // goes). 0; QV_ERROR_INVALID_ARG; QV_ERROR_FAILURE no private save folder; the unpacking's
    // error.
    QvResult CopyRecordFile2Tmp(const std::string& packagePath);
    // Starts a reader on the next queued source: 0; QV_ERROR_FAILURE the queue is empty.
    QvResult Merge();
    // Packs the folder of `indexPath` into `containerPath` and removes the folder.
    QvResult CreateGRFile(const std::string& indexPath, const std::string& containerPath);

    const std::string& GetSavePath() const { return m_strSavePath; }
    bool IsBusy() const { return m_bBusy; }

    // IDFlvReaderSink.
    void OnInit(QvResult result, uint32_t videoCount, uint32_t hasVideo, uint32_t width,
                uint32_t height, uint32_t duration, const std::vector<XmlDocumentInfo>* documents,
                uint32_t audioCodec, uint32_t audioValue) override;
    void OnData(std::vector<ReaderPackage>& packages) override;
    void OnStop(uint32_t lastTimeStamp) override;
    void OnTimer(CTimerWrapper* timer) override;

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }
    void HandleData(uint32_t timeStamp, const ReaderPackage& package);
    void WriteVideo(uint32_t time, const ReaderPackage& package);
    // True for the first document and the first page delivered before the range's start.
    bool TakeShownAtStart(const ReaderPackage& package);
    void NextOrFinish();
    void Finish();
    void Report(uint32_t kind, const std::string& path);
    void Progress(uint32_t percent);
    // A new empty folder in the save folder, or empty when the save folder is not ours.
    std::string WorkFolder(const char* prefix) const;
    void DropSourceFolder();

    RecordDownloadSettings m_settings;
    IRecordDownloadOwner* m_owner_ = nullptr;
    uint64_t m_user = 0;
    std::string m_strSavePath;  // no final '/'
    std::string m_strIndexPath;
    std::string m_strURL;
    std::string m_strContainerPath;
    std::string m_strOutputPath;    // the new recording's "record.flv", in a folder of its own
    std::string m_strSourceFolder;  // the current package's unpacked files, or empty
    bool m_bSaveFolderOurs = false;
    std::unique_ptr<IDFlvReader> m_reader;
    std::unique_ptr<IDFlvReader> m_retired;  // stopped inside its own callback; goes next tick
    std::unique_ptr<CSTDFLVRecorder> m_recorder;
    std::unique_ptr<CVideoHandle> m_videoHandle;
    CTimerWrapper m_nextTimer;  // runs the step after a reader stopped, outside its callback
    uint32_t m_start = 0;
    uint32_t m_end = 0;
    uint32_t m_duration = 0;
    uint32_t m_offset = 0;  // ms added to the current source's time stamps
    uint32_t m_lastTime = 0;
    bool m_bHasAudio = false;
    bool m_bHasConfig = false;
    bool m_bMerging = false;
    bool m_bBusy = false;
    bool m_bWroteFirstFrame = false;
    bool m_bStartDocumentTaken = false;
    bool m_bStartPageTaken = false;
    uint32_t m_merged = 0;
    uint32_t m_sources = 0;
    std::deque<std::string> m_queue;
    int64_t m_lastSize = -1;
    uint32_t m_audioCodec = 2;
    bool m_bSplit = true;
    bool m_bPack = true;
    uint32_t m_tag = 0;
    threadcheck::OwnerThread m_owner;
};
