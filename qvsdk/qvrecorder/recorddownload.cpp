#include "recorddownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "PLATFORM/recorder/grcontainer.h"
#include "cachefiles.h"
#include "ownfile.h"
#include "packagecounts.h"
#include "packagefinish.h"
#include "packagestate.h"
#include "packagetakeup.h"
#include "packworker.h"
#include "qvbase/logwrapper.h"
#include "qvnet/threadmanager.h"
#include "recordindex.h"
#include "transport.h"

namespace {

constexpr long kStallSeconds = 60;
// libcurl hands a body over in pieces of at most its buffer (16 KiB by default); a larger buffer
// and writes gathered to 1 MiB keep the file's write calls few.
constexpr long kReceiveBuffer = 512 * 1024;
constexpr size_t kWriteBatch = 1024 * 1024;
// The copy of the index a cache folder was filled for (kIndexCopy): partial files of another
// recording must not be resumed as if they were this one's.
using qvrecorder::kIndexCopy;
using qvrecorder::kMaxIndexBytes;

std::atomic<void (*)(const char*)> g_pointHook{nullptr};

// A named point of a download, for a test that stops the process there.
void PassPoint(const char* point) {
    if (void (*hook)(const char*) = g_pointHook.load()) {
        hook(point);
    }
}

// One download's work, on its network thread (the *_n methods); the sink is detached from the
// caller's thread.
class CRecordJob : public qvnet::CNetTransfer,
                   public qvrecorder::ITakeUpJob,
                   public std::enable_shared_from_this<CRecordJob> {
public:
    CRecordJob(std::string cache, IRecordDownloadSink* sink, std::string xmlUrl,
               std::string localPath, std::string trackId, qvnet::CNetThread* thread)
        : m_cache(std::move(cache)), m_xmlUrl(std::move(xmlUrl)),
          m_localPath(std::move(localPath)), m_trackId(std::move(trackId)), m_thread(thread),
          m_package(m_cache, m_localPath), m_sink(sink) {}
    ~CRecordJob() override {
        m_counts.StopRecording();  // not on the network thread, maybe
        CloseFile_n();
    }

    qvnet::CNetThread* Thread() const { return m_thread; }

    // Caller's thread: no report reaches the sink after this returns.
    void Detach() {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        m_sink = nullptr;
    }

    void Start_n() {
        m_netOwner.Bind();
        Report(0, 0, 0);
        FetchIndex_n();
    }
    void Stop_n() {
        DropTransfer_n();
        DropPacking_n();
        m_phase = Phase::kEnded;
    }
    void Pause_n() {
        if (m_phase != Phase::kEnded && !m_paused) {
            m_paused = true;
            DropTransfer_n();
        }
    }
    void Resume_n() {
        if (m_phase == Phase::kEnded || !m_paused) {
            return;
        }
        m_paused = false;
        if (m_phase == Phase::kIndex) {
            FetchIndex_n();
        } else {
            NextFile_n();
        }
    }

    void OnTransferDone(CURLcode code) override {
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
        // The loop no longer holds the job; keep it alive to the end of this call.
        std::shared_ptr<CRecordJob> self = std::move(m_self);
        QvResult result = qvrecorder::MapCurlCode(code);
        if (code == CURLE_WRITE_ERROR && m_writeFailure != QV_OK) {
            result = m_writeFailure;
        }
        if (m_phase == Phase::kIndex) {
            OnIndex_n(result, status);
        } else {
            OnFile_n(code, result, status);
        }
    }

private:
    enum class Phase { kIndex, kFiles, kEnded };

    void Report(int type, int percent, int error) {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        if (m_sink != nullptr) {
            m_sink->OnProcess(&m_trackId, type, percent, error);
        }
    }

    void Fail_n(QvResult error) {
        QV_LOG(QV_LOG_WARN, "CRecordDownload::Fail, error=" << error << ", file=" << m_fileIndex
                                                            << this);
        DropTransfer_n();
        DropPacking_n();
        m_phase = Phase::kEnded;
        Report(3, m_lastPercent, error);
    }

    CURL* NewTransfer_n(const std::string& url) {
        CURL* easy = curl_easy_init();
        if (easy != nullptr) {
            qvrecorder::ApplyCommonOptions(easy, url, qvrecorder::GetTransportSettings(),
                                           kStallSeconds);
        }
        return easy;
    }

    void Launch_n(CURL* easy) {
        m_counts.NewTransfer();
        m_writeFailure = QV_OK;
        m_statusChecked = false;
        m_discard = false;
        m_easy = easy;
        m_self = shared_from_this();
        if (m_thread->AddTransfer(easy, this) != QV_OK) {
            curl_easy_cleanup(easy);
            m_easy = nullptr;
            m_self.reset();
            Fail_n(QV_ERROR_FAILURE);
        }
    }

    void DropTransfer_n() {
        if (m_easy != nullptr) {
            m_thread->RemoveTransfer(m_easy);
            curl_easy_cleanup(m_easy);
            m_easy = nullptr;
            m_self.reset();  // the caller (a posted message) still holds the job
        }
        CloseFile_n();
    }

    // Writes what was gathered, once: enciphered into its place in the package while streaming,
    // else plain to the cache file. False (and m_writeFailure) when the disk refuses.
    bool Flush_n() {
        if (m_streaming && !m_pending.empty()) {
            auto* bytes = reinterpret_cast<unsigned char*>(m_pending.data());
            const int64_t held = m_counts.Count(m_fileIndex);
            if (m_placed->WriteData(m_fileIndex, static_cast<uint64_t>(held), bytes,
                                    m_pending.size()) != QV_OK) {
                m_pending.clear();
                m_streaming = false;
                m_writeFailure = QV_ERROR_FAILURE;
                return false;
            }
            // Counted in the record once a sync covers them.
            m_counts.Written(m_fileIndex, m_pending.size());
            PassPoint("written");
        }
        for (size_t done = 0; !m_streaming && done < m_pending.size();) {
            const ssize_t wrote = ::write(m_fd, m_pending.data() + done, m_pending.size() - done);
            if (wrote <= 0) {
                m_pending.clear();
                m_writeFailure = QV_ERROR_FILE_OPEN;
                return false;
            }
            done += static_cast<size_t>(wrote);
        }
        m_pending.clear();
        return true;
    }

    // Keeps what arrived (a paused or cut transfer resumes after it) and closes the file.
    void CloseFile_n() {
        if (m_fd >= 0 || m_streaming) {
            Flush_n();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_pending.clear();
    }

    // A sync of the package ended: the counts it covers are recorded.
    void OnSynced_n(qvrecorder::SyncOutcome outcome) {
        if (!m_netOwner.Check()) {
            return;
        }
        const bool counted = m_counts.OnSynced(std::move(outcome));
        PassPoint(counted ? "counted" : "uncounted");
        GoOn_n();
    }

    void FetchIndex_n() {
        m_phase = Phase::kIndex;
        m_indexText.clear();
        CURL* easy = NewTransfer_n(m_xmlUrl);
        if (easy == nullptr) {
            Fail_n(QV_ERROR_OUT_OF_MEMORY);
            return;
        }
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CRecordJob::OnIndexData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        Launch_n(easy);
    }

    void OnIndex_n(QvResult result, long status) {
        if (result == QV_OK && (status < 200 || status > 299)) {
            result = qvrecorder::MapHttpStatus(status);
        }
        if (result == QV_OK) {
            result = qvrecorder::ParseRecordIndex(m_indexText, &m_files);
        }
        if (result != QV_OK) {
            Fail_n(result);
            return;
        }
        const std::string copy = m_cache + "/" + kIndexCopy;
        if (qvrecorder::ReadOwnFile(copy, kMaxIndexBytes) != m_indexText) {
            for (const auto& file : m_files) {
                ::unlink((m_cache + "/" + file.name).c_str());
            }
            m_package.Forget();
            if (!qvrecorder::ReplaceOwnFile(copy, m_indexText)) {
                Fail_n(QV_ERROR_FILE_OPEN);
                return;
            }
        }
        m_totalBytes = 0;
        for (const auto& file : m_files) {
            m_totalBytes = file.size < 0 || m_totalBytes < 0 ? -1 : m_totalBytes + file.size;
        }
        m_phase = Phase::kFiles;
        m_fileIndex = 0;
        m_doneBytes = 0;
        PlanPackage_n();
        NextFile_n();
    }

    // With every length listed the package is laid out at once: a file's bytes go into it, and
    // only into it, as they arrive, and files already whole in the cache are packed into their
    // places meanwhile. It is written in the cache folder (beside the output under a hidden name
    // when that lies on another file system), and an unfinished one an earlier start left there
    // is taken up again with what it holds. Otherwise (or when it cannot be laid out) files are
    // kept in the cache folder and packed whole one after another.
    void PlanPackage_n() {
        DropPacking_n();
        m_packedFiles = 0;
        m_counts.Reset(m_files.size());
        m_packageInCache = m_package.KeptInCache();
        if (m_totalBytes < 0) {
            m_package.Forget();
            return;
        }
        std::vector<GREntryPlan> plan;
        plan.reserve(m_files.size());
        for (const auto& file : m_files) {
            plan.push_back({file.name, static_cast<uint64_t>(file.size)});
        }
        auto placed = std::make_shared<CGRPlacedFile>();
        if (m_packageInCache) {
            m_package.Layout(m_files);
            const std::vector<int64_t> counts = m_package.Load(m_files);
            const int fd = counts.empty() ? -1 : m_package.ReopenPackage();
            if (fd >= 0 && placed->Reopen(fd, m_package.PackagePath(), 0, 0, plan)) {
                m_placed = std::move(placed);
                if (m_takeUp.Begin(m_placed, m_package.PackagePath(), m_package.Recorded(counts),
                                   m_files, m_thread, weak_from_this(),
                                   [this](auto held, bool check) { KeepRecord_n(held, check); })) {
                    return;
                }
                m_placed.reset();
                placed = std::make_shared<CGRPlacedFile>();
            }
        }
        m_package.Forget();
        if (placed->Create(WrittenPath_n(), 0, 0, plan)) {
            m_placed = std::move(placed);
            if (m_packageInCache) {
                KeepRecord_n(std::vector<qvrecorder::HeldBytes>(m_files.size()));
            }
        }
    }

    // Counts reach the record as syncs of the package end.
    void KeepRecord_n(std::vector<qvrecorder::HeldBytes> held, bool awaitCheck = false) {
        std::weak_ptr<CRecordJob> weak = weak_from_this();
        m_counts.KeepRecord(std::move(held), m_package.PackagePath(), *m_placed, m_thread,
                            [weak](qvrecorder::SyncOutcome outcome) {
                                if (std::shared_ptr<CRecordJob> job = weak.lock()) {
                                    job->OnSynced_n(std::move(outcome));
                                }
                            },
                            awaitCheck);
    }

    // ITakeUpJob: the check of what an earlier start left (packagetakeup.h).
    qvrecorder::CPackageTakeUp& TakeUp_n() override { return m_takeUp; }
    void OnCheckProgress_n(int percent) override { Report(4, percent, 0); }
    void OnCheckEnded_n() override {
        if (m_lastPercent > 0) {
            Report(1, m_lastPercent, 0);  // the download's own percent again
        }
    }
    void OnCutBack_n(size_t index) override {
        if (index == m_fileIndex && m_easy != nullptr) {
            DropTransfer_n();  // its next bytes would go where the count no longer reaches
        } else if (m_takeUp.Passed(index, m_fileIndex)) {
            m_doneBytes -= m_files[index].size;
            --m_packedFiles;
            m_takeUp.Owe(index);
        }
    }
    void GoOn_n() override {
        if (m_easy != nullptr && m_counts.GoOn(static_cast<int64_t>(m_pending.size()) +
                                               kReceiveBuffer)) {
            curl_easy_pause(m_easy, CURLPAUSE_CONT);
        } else if (m_easy == nullptr && !m_paused && m_phase == Phase::kFiles) {
            NextFile_n();
        }
    }

    // Whether this transfer's bytes go into the package as they arrive: with a planned package,
    // from the file's start, or on from what the package holds of it. False when the entry's
    // head cannot be written.
    bool BeginStream_n(int64_t resumeFrom) {
        m_streaming = m_placed != nullptr &&
                      (resumeFrom == 0 || m_counts.Count(m_fileIndex) == resumeFrom);
        if (!m_streaming || resumeFrom > 0) {
            return true;
        }
        if (m_counts.Count(m_fileIndex) > 0) {
            // Its bytes are written again from the start: the old count no longer holds.
            m_counts.Restart(m_fileIndex, false);
        }
        if (m_placed->WriteHead(m_fileIndex) != QV_OK) {
            m_streaming = false;
            return false;
        }
        m_counts.Begin(m_fileIndex);
        return true;
    }

    // Starts (or resumes) the first file not complete yet; ends once every file is there and
    // packed.
    void NextFile_n() {
        if (!m_takeUp.MayRequest()) {
            return;  // the end of the file it resumes is checked first
        }
        m_fileIndex = m_takeUp.NextFile(m_fileIndex);
        while (m_fileIndex < m_files.size()) {
            const auto& file = m_files[m_fileIndex];
            const std::string path = m_cache + "/" + file.name;
            const int64_t inPackage = m_placed != nullptr ? m_counts.Count(m_fileIndex) : -1;
            if (inPackage >= 0 && inPackage == file.size) {
                m_doneBytes += inPackage;  // whole in the package already
                ++m_packedFiles;
                ++m_fileIndex;
                continue;
            }
            int64_t have = qvrecorder::FileSize(path);
            if (file.size >= 0 && have == file.size) {
                m_doneBytes += have;
                Pack_n(m_fileIndex);
                ++m_fileIndex;
                continue;
            }
            if (inPackage >= 0 || (file.size >= 0 && have > file.size) || have == 0) {
                ::unlink(path.c_str());
                have = -1;
            }
            StartFile_n(path, inPackage >= 0 ? inPackage : have < 0 ? 0 : have);
            return;
        }
        if (!m_takeUp.Checking()) {  // else the check's end comes back here
            FinishWhenPacked_n();
        }
    }

    void StartFile_n(const std::string& path, int64_t resumeFrom) {
        m_resumeFrom = resumeFrom;
        m_fileBytes = resumeFrom;
        if (!BeginStream_n(resumeFrom)) {
            Fail_n(QV_ERROR_FAILURE);
            return;
        }
        if (!m_streaming) {
            m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                          0600);
            if (m_fd < 0) {
                QV_LOG(QV_LOG_WARN,
                       "CRecordDownload::StartFile, can't open, errno=" << errno << this);
                Fail_n(QV_ERROR_FILE_OPEN);
                return;
            }
        }
        CURL* easy = NewTransfer_n(qvrecorder::FileUrlBesideIndex(m_xmlUrl,
                                                                  m_files[m_fileIndex].name));
        if (easy == nullptr) {
            Fail_n(QV_ERROR_OUT_OF_MEMORY);
            return;
        }
        if (resumeFrom > 0) {
            curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeFrom));
        }
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CRecordJob::OnFileData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        Launch_n(easy);
    }

    void OnFile_n(CURLcode code, QvResult result, long status) {
        CloseFile_n();
        if (result == QV_OK && m_writeFailure != QV_OK) {
            result = m_writeFailure;
        }
        const int64_t size = m_files[m_fileIndex].size;
        if (code == CURLE_RANGE_ERROR && m_resumeFrom > 0) {
            // The server sends whole files only: fetch this one again from its start.
            const std::string path = m_cache + "/" + m_files[m_fileIndex].name;
            if (!m_streaming && ::truncate(path.c_str(), 0) != 0) {
                Fail_n(QV_ERROR_FILE_OPEN);
                return;
            }
            StartFile_n(path, 0);
            return;
        }
        // A range past the end of a file we already hold whole.
        const bool alreadyWhole =
            status == 416 && m_resumeFrom > 0 && (size < 0 || m_resumeFrom == size);
        if (alreadyWhole) {
            m_fileBytes = m_resumeFrom;
        } else if (result == QV_OK && (status < 200 || status > 299)) {
            result = qvrecorder::MapHttpStatus(status);
        } else if (result == QV_OK && size >= 0 && m_fileBytes != size) {
            result = QV_ERROR_PARTIAL_DATA;
        }
        if (result != QV_OK) {
            Fail_n(result);
            return;
        }
        m_doneBytes += m_fileBytes;
        FileWhole_n(m_fileIndex);
        ++m_fileIndex;
        ReportProgress_n(0);
        PassPoint("file");
        NextFile_n();
    }

    // The file `index` was just downloaded whole: packed already when all of it went into the
    // package as it arrived, else packed from the cache folder.
    void FileWhole_n(size_t index) {
        const bool streamed = m_streaming && m_counts.Count(index) == m_files[index].size;
        m_streaming = false;
        if (streamed) {
            if (m_files[index].size == 0) {
                m_counts.Written(index, 0);  // no batch: its head alone makes it whole
            }
            ++m_packedFiles;
        } else {
            Pack_n(index);
        }
    }

    // The file `index` is whole in the cache folder: it goes into the package (on the packing
    // thread, while the next files download). A package packed in order is begun with the first
    // file.
    void Pack_n(size_t index) {
        if (m_packer == nullptr) {
            const uint64_t generation = ++m_packGeneration;
            std::weak_ptr<CRecordJob> weak = weak_from_this();
            auto done = [weak, generation](size_t packed, QvResult rv) {
                if (std::shared_ptr<CRecordJob> job = weak.lock()) {
                    job->OnPacked_n(generation, packed, rv);
                }
            };
            if (m_placed != nullptr) {
                m_packer = std::make_unique<qvrecorder::CPackWorker>(m_placed, m_thread, done);
            } else {
                m_packer = std::make_unique<qvrecorder::CPackWorker>(WrittenPath_n(), m_thread,
                                                                     done);
            }
        }
        m_packer->Add(index, m_cache + "/" + m_files[index].name);
    }

    // A packing result, on the network thread; results of a packing dropped since are ignored.
    void OnPacked_n(uint64_t generation, size_t /*index*/, QvResult rv) {
        if (!m_netOwner.Check()) {
            return;
        }
        if (generation != m_packGeneration || m_packer == nullptr || m_phase == Phase::kEnded) {
            return;
        }
        if (rv != QV_OK) {
            Fail_n(rv);
            return;
        }
        ++m_packedFiles;  // each file is handed over once
        if (!m_takeUp.Checking()) {
            FinishWhenPacked_n();
        }
    }

    // Ends the download once every file is downloaded and packed.
    void FinishWhenPacked_n() {
        if (m_phase != Phase::kFiles || m_fileIndex < m_files.size() ||
            m_packedFiles < m_files.size()) {
            return;
        }
        // The outcome of a sync still running comes first: were it a failure, a later sync of
        // the same file could report clean what the disk lost.
        if (m_placed != nullptr && m_counts.SyncInFlight()) {
            return;
        }
        if (m_packer != nullptr) {
            m_packer->KeepPackage();
            m_packer.reset();  // idle: its thread ends, the package stays
        }
        if (!PlacePackage_n()) {
            Fail_n(QV_ERROR_FAILURE);
            return;
        }
        qvrecorder::ClearFinishedCache(m_cache, m_files, m_package);
        m_phase = Phase::kEnded;
        m_lastPercent = 100;
        Report(2, 100, 0);
    }

    // Where the package is written until it is whole: in the cache folder, else beside the
    // output under a hidden name; never at the output path, which only a whole one reaches.
    std::string WrittenPath_n() const {
        return m_packageInCache ? m_package.PackagePath() : qvrecorder::PartPathOf(m_localPath);
    }

    // The whole package goes to the output path once it is on the disk (packagefinish.h), its
    // record counting every byte of it. False when it cannot: a package kept in the cache
    // folder stays there with its record for the next start, which checks it again.
    bool PlacePackage_n() {
        const std::string written = WrittenPath_n();
        const bool recorded = m_placed != nullptr && m_packageInCache;
        bool counted = true;
        if (m_placed != nullptr) {
            PassPoint("closing");
            // Every byte is counted by now (the finish waited for the syncs in flight), unless
            // a sync failed: the disk may then hold less than was written.
            counted = !recorded || !m_counts.SyncFailed();
            m_counts.StopRecording();
            m_package.Close();
            counted = m_placed->Close(true) && counted;
            m_placed.reset();
        }
        if (counted && qvrecorder::PutPackageInPlace(written, m_localPath, &PassPoint)) {
            return true;
        }
        QV_LOG(QV_LOG_WARN, "CRecordDownload::Finish, package not in place, file="
                                << written.c_str() << this);
        if (!recorded) {
            ::unlink(written.c_str());  // nothing records what it holds
        }
        return false;
    }

    // A download that ends unfinished leaves no package at the output path: a half-written one
    // would look like the recording. What it streamed into the package has no other copy, so
    // the unfinished package stays in the cache folder for the next start.
    void DropPacking_n() {
        m_takeUp.End();  // its thread may write into the package
        if (m_packer != nullptr) {
            m_packer->Cancel(true);
            m_packer.reset();
        }
        if (m_placed != nullptr) {
            const bool keep = m_packageInCache && m_counts.AnyBegun();
            if (keep) {
                PassPoint("dropping");
                m_counts.RecordAllNow();  // what is written is synced and counted
                m_package.Close();
            }
            m_counts.StopRecording();
            if (!m_placed->Close(keep)) {
                m_package.Forget();
            }
            m_placed.reset();
        }
        m_streaming = false;
        ++m_packGeneration;
    }

    void ReportProgress_n(int64_t current) {
        int percent;
        if (m_totalBytes > 0) {
            percent = static_cast<int>((m_doneBytes + current) * 100 / m_totalBytes);
        } else {
            percent = static_cast<int>(m_fileIndex * 100 / m_files.size());
        }
        percent = std::min(percent, 99);
        if (percent > m_lastPercent) {
            m_lastPercent = percent;
            if (!m_takeUp.Checking()) {  // else the row shows the check until its end
                Report(1, percent, 0);
            }
        }
    }

    static size_t OnIndexData(char* data, size_t size, size_t count, void* self) {
        auto* job = static_cast<CRecordJob*>(self);
        const size_t bytes = size * count;
        PassPoint("index");
        if (job->m_indexText.size() + bytes > kMaxIndexBytes) {
            job->m_writeFailure = QV_ERROR_NOT_AVAILABLE;
            return 0;
        }
        job->m_indexText.append(data, bytes);
        return bytes;
    }

    // The first bytes tell whether the server honoured the range: a whole body (200) starts
    // the file again.
    void CheckStatus_n() {
        m_statusChecked = true;
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            m_discard = true;
        } else if (status != 206 && m_resumeFrom > 0) {
            // The cache file starts again; or the package's entry, whose head is written.
            m_pending.clear();
            m_fileBytes = 0;
            if (m_streaming) {
                m_counts.Restart(m_fileIndex, true);
            } else if (::ftruncate(m_fd, 0) != 0) {
                m_writeFailure = QV_ERROR_FILE_OPEN;
            }
        }
    }

    static size_t OnFileData(char* data, size_t size, size_t count, void* self) {
        auto* job = static_cast<CRecordJob*>(self);
        const size_t bytes = size * count;
        if (!job->m_statusChecked) {
            job->CheckStatus_n();
        }
        if (job->m_writeFailure != QV_OK) {
            return 0;
        }
        if (job->m_discard) {
            return bytes;
        }
        bool began = false;
        if (job->m_streaming && job->m_counts.Hold(job->m_pending.size() + bytes, &began)) {
            PassPoint(began ? "held" : "holding");
            return CURL_WRITEFUNC_PAUSE;  // the same bytes come again when it goes on
        }
        const int64_t expected = job->m_files[job->m_fileIndex].size;
        if (expected >= 0 && job->m_fileBytes + static_cast<int64_t>(bytes) > expected) {
            job->m_writeFailure = QV_ERROR_NETWORK_INVALID_PDU;  // longer than the index says
            return 0;
        }
        job->m_pending.append(data, bytes);
        if (job->m_pending.size() >= kWriteBatch && !job->Flush_n()) {
            return 0;
        }
        job->m_fileBytes += static_cast<int64_t>(bytes);
        job->ReportProgress_n(job->m_fileBytes);
        return bytes;
    }

    const std::string m_cache;
    const std::string m_xmlUrl;
    const std::string m_localPath;
    const std::string m_trackId;
    qvnet::CNetThread* const m_thread;
    qvrecorder::CPackageState m_package;  // the unfinished package and what it holds

    std::mutex m_sinkMutex;  // guards m_sink; held while the sink is called
    IRecordDownloadSink* m_sink;

    // Network thread only.
    threadcheck::OwnerThread m_netOwner;  // bound to the network thread by Start_n
    Phase m_phase = Phase::kIndex;
    bool m_paused = false;
    CURL* m_easy = nullptr;
    std::shared_ptr<CRecordJob> m_self;  // while the loop holds m_easy
    std::string m_indexText;
    std::vector<qvrecorder::RecordFileEntry> m_files;
    size_t m_fileIndex = 0;
    int m_fd = -1;
    std::string m_pending;  // received bytes of the current file not written yet
    int64_t m_resumeFrom = 0;
    int64_t m_fileBytes = 0;   // bytes of the current file received (on disk or pending)
    int64_t m_doneBytes = 0;   // bytes of the files before it
    int64_t m_totalBytes = -1; // -1: some size unknown
    int m_lastPercent = 0;
    // A package laid out at the start of the files (every length known); removed when dropped.
    std::shared_ptr<CGRPlacedFile> m_placed;
    bool m_packageInCache = false;  // the package is written in the cache folder (WrittenPath_n)
    bool m_streaming = false;  // the current transfer's bytes go into m_placed (and only there)
    // Each file's data bytes in m_placed, written as they arrived, and their record.
    qvrecorder::CPackageCounts m_counts{&m_package};
    qvrecorder::CPackageTakeUp m_takeUp{&m_counts, this};  // of what an earlier start left
    std::unique_ptr<qvrecorder::CPackWorker> m_packer;  // from the first file it packs to the end
    uint64_t m_packGeneration = 0;
    size_t m_packedFiles = 0;  // files whose entry is written whole
    bool m_statusChecked = false;
    bool m_discard = false;  // an error reply's body
    QvResult m_writeFailure = QV_OK;
};

class CRecordDownload : public IRecordDownload {
public:
    explicit CRecordDownload(const char* cachePath) : m_cache(cachePath ? cachePath : "") {
        while (m_cache.size() > 1 && m_cache.back() == '/') {
            m_cache.pop_back();
        }
    }
    ~CRecordDownload() override { Stop(); }

    QvResult Start(IRecordDownloadSink* sink, const std::string* xmlUrl,
                   const std::string* localPath, const std::string* trackId) override {
        if (sink == nullptr || xmlUrl == nullptr || localPath == nullptr || trackId == nullptr ||
            !qvrecorder::IsHttpUrl(*xmlUrl) || localPath->empty()) {
            QV_LOG(QV_LOG_WARN, "CRecordDownload::Start, refused arguments" << this);
            return QV_ERROR_INVALID_ARG;
        }
        if (m_job != nullptr || m_stopped) {
            return QV_ERROR_WRONG_STATUS;
        }
        if (!qvrecorder::MakeFolders(m_cache)) {
            QV_LOG(QV_LOG_WARN, "CRecordDownload::Start, can't make cache folder, errno="
                                    << errno << this);
            return QV_ERROR_FAILURE;
        }
        auto* thread = qvnet::CThreadManager::Instance()->GetNextNetworkThread();
        m_job = std::make_shared<CRecordJob>(m_cache, sink, *xmlUrl, *localPath, *trackId, thread);
        return Post([](CRecordJob& job) { job.Start_n(); });
    }

    QvResult Stop() override {
        if (m_job != nullptr && !m_stopped) {
            m_stopped = true;
            m_job->Detach();
            Post([](CRecordJob& job) { job.Stop_n(); });
        }
        return QV_OK;
    }
    QvResult Pause() override {
        if (m_job != nullptr && !m_stopped) {
            Post([](CRecordJob& job) { job.Pause_n(); });
        }
        return QV_OK;
    }
    QvResult Resume() override {
        if (m_job != nullptr && !m_stopped) {
            Post([](CRecordJob& job) { job.Resume_n(); });
        }
        return QV_OK;
    }

private:
    template <class Fn>
    QvResult Post(Fn fn) {
        std::shared_ptr<CRecordJob> job = m_job;
        return job->Thread()->PostFunction([job, fn] { fn(*job); });
    }

    std::string m_cache;
    std::shared_ptr<CRecordJob> m_job;
    bool m_stopped = false;
};

}  // namespace

IRecordDownload* CreateRecordDownload(const char* cachePath) {
    return new CRecordDownload(cachePath);
}

void DestroyRecordDownload(IRecordDownload* download) {
    delete download;
}

void SetRecordDownloadPointHookForTesting(void (*hook)(const char* point)) {
    g_pointHook.store(hook);
}
