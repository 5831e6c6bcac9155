// Internal to qvrecorder. One record download's work (CRecordDownload in recorddownload.cpp
// posts to it): fetches the index, downloads the files into the package or the cache folder,
// packs them and reports to the caller's sink.
// Thread contract: Detach on the caller's thread; everything else on the download's network
// thread. Owns its transfer, the package and its record, the packing worker; borrows the sink
// until Detach and the network thread (outlives it).
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PLATFORM/recorder/grcontainer.h"
#include "packagecounts.h"
#include "packagestate.h"
#include "packagetakeup.h"
#include "packworker.h"
#include "qvbase/qvresult.h"
#include "qvnet/threadmanager.h"
#include "recorddownloadsink.h"
#include "recordindex.h"
#include "threadcheck/owner_thread.h"

namespace qvrecorder {

// A named point of a download, for a test that stops the process there: passed to the hook
// SetRecordDownloadPointHookForTesting set (recorddownload.cpp), if any.
void PassPoint(const char* point);

// One download's work, on its network thread (the *_n methods); the sink is detached from the
// caller's thread.
class CRecordJob : public qvnet::CNetTransfer,
                   public ITakeUpJob,
                   public std::enable_shared_from_this<CRecordJob> {
public:
    CRecordJob(std::string cache, IRecordDownloadSink* sink, std::string xmlUrl,
               std::string localPath, std::string trackId, qvnet::CNetThread* thread);
    ~CRecordJob() override;

    qvnet::CNetThread* Thread() const { return m_thread; }

    // Caller's thread: no report reaches the sink after this returns.
    void Detach();

    void Start_n();
    void Stop_n();
    void Pause_n();
    void Resume_n();

    void OnTransferDone(CURLcode code) override;

private:
    enum class Phase { kIndex, kFiles, kEnded };

    void Report(int type, int percent, int error);

    void Fail_n(QvResult error);

    CURL* NewTransfer_n(const std::string& url);

    void Launch_n(CURL* easy);

    void DropTransfer_n();

    // Writes what was gathered, once: enciphered into its place in the package while streaming,
    // else plain to the cache file. False (and m_writeFailure) when the disk refuses.
    bool Flush_n();

    // Keeps what arrived (a paused or cut transfer resumes after it) and closes the file.
    void CloseFile_n();

    // A sync of the package ended: the counts it covers are recorded.
    void OnSynced_n(SyncOutcome outcome);

    void FetchIndex_n();

    void OnIndex_n(QvResult result, long status);

    // With every length listed the package is laid out at once: a file's bytes go into it, and
    // only into it, as they arrive, and files already whole in the cache are packed into their
    // places meanwhile. It is written in the cache folder (beside the output under a hidden name
    // when that lies on another file system), and an unfinished one an earlier start left there
    // is taken up again with what it holds. Otherwise (or when it cannot be laid out) files are
    // kept in the cache folder and packed whole one after another.
    void PlanPackage_n();

    // Counts reach the record as syncs of the package end.
    void KeepRecord_n(std::vector<HeldBytes> held, bool awaitCheck = false);

    // ITakeUpJob: the check of what an earlier start left (packagetakeup.h).
    CPackageTakeUp& TakeUp_n() override { return m_takeUp; }
    void OnCheckProgress_n(int percent) override { Report(4, percent, 0); }
    void OnCheckEnded_n() override;
    void OnCutBack_n(size_t index) override;
    void GoOn_n() override;

    // Whether this transfer's bytes go into the package as they arrive: with a planned package,
    // from the file's start, or on from what the package holds of it. False when the entry's
    // head cannot be written.
    bool BeginStream_n(int64_t resumeFrom);

    // Starts (or resumes) the first file not complete yet; ends once every file is there and
    // packed.
    void NextFile_n();

    void StartFile_n(const std::string& path, int64_t resumeFrom);

    void OnFile_n(CURLcode code, QvResult result, long status);

    // The file `index` was just downloaded whole: packed already when all of it went into the
    // package as it arrived, else packed from the cache folder.
    void FileWhole_n(size_t index);

    // The file `index` is whole in the cache folder: it goes into the package (on the packing
    // thread, while the next files download). A package packed in order is begun with the first
    // file.
    void Pack_n(size_t index);

    // A packing result, on the network thread; results of a packing dropped since are ignored.
    void OnPacked_n(uint64_t generation, size_t index, QvResult rv);

    // Ends the download once every file is downloaded and packed.
    void FinishWhenPacked_n();

    // Where the package is written until it is whole: in the cache folder, else beside the
    // output under a hidden name; never at the output path, which only a whole one reaches.
    std::string WrittenPath_n() const;

    // The whole package goes to the output path once it is on the disk (packagefinish.h), its
    // record counting every byte of it. False when it cannot: a package kept in the cache
    // folder stays there with its record for the next start, which checks it again.
    bool PlacePackage_n();

    // A download that ends unfinished leaves no package at the output path: a half-written one
    // would look like the recording. What it streamed into the package has no other copy, so
    // the unfinished package stays in the cache folder for the next start.
    void DropPacking_n();

    void ReportProgress_n(int64_t current);

    static size_t OnIndexData(char* data, size_t size, size_t count, void* self);

    // The first bytes tell whether the server honoured the range: a whole body (200) starts
    // the file again.
    void CheckStatus_n();

    static size_t OnFileData(char* data, size_t size, size_t count, void* self);

    const std::string m_cache;
    const std::string m_xmlUrl;
    const std::string m_localPath;
    const std::string m_trackId;
    qvnet::CNetThread* const m_thread;
    CPackageState m_package;  // the unfinished package and what it holds

    std::mutex m_sinkMutex;  // guards m_sink; held while the sink is called
    IRecordDownloadSink* m_sink;

    // Network thread only.
    threadcheck::OwnerThread m_netOwner;  // bound to the network thread by Start_n
    Phase m_phase = Phase::kIndex;
    bool m_paused = false;
    CURL* m_easy = nullptr;
    std::shared_ptr<CRecordJob> m_self;  // while the loop holds m_easy
    std::string m_indexText;
    std::vector<RecordFileEntry> m_files;
    size_t m_fileIndex = 0;
    int m_fd = -1;
    std::string m_pending;  // received bytes of the current file not written yet
    int64_t m_resumeFrom = 0;
    int64_t m_fileBytes = 0;    // bytes of the current file received (on disk or pending)
    int64_t m_doneBytes = 0;    // bytes of the files before it
    int64_t m_totalBytes = -1;  // -1: some size unknown
    int m_lastPercent = 0;
    // A package laid out at the start of the files (every length known); removed when dropped.
    std::shared_ptr<CGRPlacedFile> m_placed;
    bool m_packageInCache = false;  // the package is written in the cache folder (WrittenPath_n)
    bool m_streaming = false;  // the current transfer's bytes go into m_placed (and only there)
    // Each file's data bytes in m_placed, written as they arrived, and their record.
    CPackageCounts m_counts{&m_package};
    CPackageTakeUp m_takeUp{&m_counts, this};  // of what an earlier start left
    std::unique_ptr<CPackWorker> m_packer;     // from the first file it packs to the end
    uint64_t m_packGeneration = 0;
    size_t m_packedFiles = 0;  // files whose entry is written whole
    bool m_statusChecked = false;
    bool m_discard = false;  // an error reply's body
    QvResult m_writeFailure = QV_OK;
};

}  // namespace qvrecorder
