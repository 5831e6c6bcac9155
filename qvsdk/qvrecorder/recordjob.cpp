#include "recordjob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cachefiles.h"
#include "ownfile.h"
#include "packagefinish.h"
#include "qvbase/logwrapper.h"
#include "transport.h"

namespace qvrecorder {
namespace {

constexpr long kStallSeconds = 60;
// libcurl hands a body over in pieces of at most its buffer (16 KiB by default); a larger buffer
// and writes gathered to 1 MiB keep the file's write calls few.
constexpr long kReceiveBuffer = 512 * 1024;
constexpr size_t kWriteBatch = 1024 * 1024;

}  // namespace

CRecordJob::CRecordJob(std::string cache, IRecordDownloadSink* sink, std::string xmlUrl,
                       std::string localPath, std::string trackId, qvnet::CNetThread* thread)
    : m_cache(std::move(cache)),
      m_xmlUrl(std::move(xmlUrl)),
      m_localPath(std::move(localPath)),
      m_trackId(std::move(trackId)),
      m_thread(thread),
      m_package(m_cache, m_localPath),
      m_sink(sink) {}

CRecordJob::~CRecordJob() {
    m_counts.StopRecording();  // not on the network thread, maybe
    CloseFile_n();
}

void CRecordJob::Detach() {
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sink = nullptr;
}

void CRecordJob::Start_n() {
    m_netOwner.Bind();
    Report(0, 0, 0);
    FetchIndex_n();
}

void CRecordJob::Stop_n() {
    DropTransfer_n();
    DropPacking_n();
    m_phase = Phase::kEnded;
}

void CRecordJob::Pause_n() {
    if (m_phase != Phase::kEnded && !m_paused) {
        m_paused = true;
        DropTransfer_n();
    }
}

void CRecordJob::Resume_n() {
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

void CRecordJob::OnTransferDone(CURLcode code) {
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(m_easy);
    m_easy = nullptr;
    // The loop no longer holds the job; keep it alive to the end of this call.
    std::shared_ptr<CRecordJob> self = std::move(m_self);
    QvResult result = MapCurlCode(code);
    if (code == CURLE_WRITE_ERROR && m_writeFailure != QV_OK) {
        result = m_writeFailure;
    }
    if (m_phase == Phase::kIndex) {
        OnIndex_n(result, status);
    } else {
        OnFile_n(code, result, status);
    }
}

void CRecordJob::Report(int type, int percent, int error) {
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (m_sink != nullptr) {
        m_sink->OnProcess(&m_trackId, type, percent, error);
    }
}

void CRecordJob::Fail_n(QvResult error) {
    QV_LOG(QV_LOG_WARN,
           "CRecordDownload::Fail, error=" << error << ", file=" << m_fileIndex << this);
    DropTransfer_n();
    DropPacking_n();
    m_phase = Phase::kEnded;
    Report(3, m_lastPercent, error);
}

CURL* CRecordJob::NewTransfer_n(const std::string& url) {
    CURL* easy = curl_easy_init();
    if (easy != nullptr) {
        ApplyCommonOptions(easy, url, GetTransportSettings(), kStallSeconds);
    }
    return easy;
}

void CRecordJob::Launch_n(CURL* easy) {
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

void CRecordJob::DropTransfer_n() {
    if (m_easy != nullptr) {
        m_thread->RemoveTransfer(m_easy);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
        m_self.reset();  // the caller (a posted message) still holds the job
    }
    CloseFile_n();
}

bool CRecordJob::Flush_n() {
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

void CRecordJob::CloseFile_n() {
    if (m_fd >= 0 || m_streaming) {
        Flush_n();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_pending.clear();
}

void CRecordJob::OnSynced_n(SyncOutcome outcome) {
    if (!m_netOwner.Check()) {
        return;
    }
    const bool counted = m_counts.OnSynced(std::move(outcome));
    PassPoint(counted ? "counted" : "uncounted");
    GoOn_n();
}

void CRecordJob::FetchIndex_n() {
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

void CRecordJob::OnIndex_n(QvResult result, long status) {
    if (result == QV_OK && (status < 200 || status > 299)) {
        result = MapHttpStatus(status);
    }
    if (result == QV_OK) {
        result = ParseRecordIndex(m_indexText, &m_files);
    }
    if (result != QV_OK) {
        Fail_n(result);
        return;
    }
    // The copy of the index a cache folder was filled for (kIndexCopy): partial files of another
    // recording must not be resumed as if they were this one's.
    const std::string copy = m_cache + "/" + kIndexCopy;
    if (ReadOwnFile(copy, kMaxIndexBytes) != m_indexText) {
        for (const auto& file : m_files) {
            ::unlink((m_cache + "/" + file.name).c_str());
        }
        m_package.Forget();
        if (!ReplaceOwnFile(copy, m_indexText)) {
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

void CRecordJob::PlanPackage_n() {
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
            KeepRecord_n(std::vector<HeldBytes>(m_files.size()));
        }
    }
}

void CRecordJob::KeepRecord_n(std::vector<HeldBytes> held, bool awaitCheck) {
    std::weak_ptr<CRecordJob> weak = weak_from_this();
    m_counts.KeepRecord(
        std::move(held), m_package.PackagePath(), *m_placed, m_thread,
        [weak](SyncOutcome outcome) {
            if (std::shared_ptr<CRecordJob> job = weak.lock()) {
                job->OnSynced_n(std::move(outcome));
            }
        },
        awaitCheck);
}

void CRecordJob::OnCheckEnded_n() {
    if (m_lastPercent > 0) {
        Report(1, m_lastPercent, 0);  // the download's own percent again
    }
}

void CRecordJob::OnCutBack_n(size_t index) {
    if (index == m_fileIndex && m_easy != nullptr) {
        DropTransfer_n();  // its next bytes would go where the count no longer reaches
    } else if (m_takeUp.Passed(index, m_fileIndex)) {
        m_doneBytes -= m_files[index].size;
        --m_packedFiles;
        m_takeUp.Owe(index);
    }
}

void CRecordJob::GoOn_n() {
    if (m_easy != nullptr &&
        m_counts.GoOn(static_cast<int64_t>(m_pending.size()) + kReceiveBuffer)) {
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
    } else if (m_easy == nullptr && !m_paused && m_phase == Phase::kFiles) {
        NextFile_n();
    }
}

bool CRecordJob::BeginStream_n(int64_t resumeFrom) {
    m_streaming =
        m_placed != nullptr && (resumeFrom == 0 || m_counts.Count(m_fileIndex) == resumeFrom);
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

void CRecordJob::NextFile_n() {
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
        int64_t have = FileSize(path);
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

void CRecordJob::StartFile_n(const std::string& path, int64_t resumeFrom) {
    m_resumeFrom = resumeFrom;
    m_fileBytes = resumeFrom;
    if (!BeginStream_n(resumeFrom)) {
        Fail_n(QV_ERROR_FAILURE);
        return;
    }
    if (!m_streaming) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            QV_LOG(QV_LOG_WARN, "CRecordDownload::StartFile, can't open, errno=" << errno << this);
            Fail_n(QV_ERROR_FILE_OPEN);
            return;
        }
    }
    CURL* easy = NewTransfer_n(FileUrlBesideIndex(m_xmlUrl, m_files[m_fileIndex].name));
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

void CRecordJob::OnFile_n(CURLcode code, QvResult result, long status) {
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
        result = MapHttpStatus(status);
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

void CRecordJob::FileWhole_n(size_t index) {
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

void CRecordJob::Pack_n(size_t index) {
    if (m_packer == nullptr) {
        const uint64_t generation = ++m_packGeneration;
        std::weak_ptr<CRecordJob> weak = weak_from_this();
        auto done = [weak, generation](size_t packed, QvResult rv) {
            if (std::shared_ptr<CRecordJob> job = weak.lock()) {
                job->OnPacked_n(generation, packed, rv);
            }
        };
        if (m_placed != nullptr) {
            m_packer = std::make_unique<CPackWorker>(m_placed, m_thread, done);
        } else {
            m_packer = std::make_unique<CPackWorker>(WrittenPath_n(), m_thread, done);
        }
    }
    m_packer->Add(index, m_cache + "/" + m_files[index].name);
}

void CRecordJob::OnPacked_n(uint64_t generation, size_t /*index*/, QvResult rv) {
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

void CRecordJob::FinishWhenPacked_n() {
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
    ClearFinishedCache(m_cache, m_files, m_package);
    m_phase = Phase::kEnded;
    m_lastPercent = 100;
    Report(2, 100, 0);
}

std::string CRecordJob::WrittenPath_n() const {
    return m_packageInCache ? m_package.PackagePath() : PartPathOf(m_localPath);
}

bool CRecordJob::PlacePackage_n() {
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
    if (counted && PutPackageInPlace(written, m_localPath, &PassPoint)) {
        return true;
    }
    QV_LOG(QV_LOG_WARN,
           "CRecordDownload::Finish, package not in place, file=" << written.c_str() << this);
    if (!recorded) {
        ::unlink(written.c_str());  // nothing records what it holds
    }
    return false;
}

void CRecordJob::DropPacking_n() {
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

void CRecordJob::ReportProgress_n(int64_t current) {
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

size_t CRecordJob::OnIndexData(char* data, size_t size, size_t count, void* self) {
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

void CRecordJob::CheckStatus_n() {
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

size_t CRecordJob::OnFileData(char* data, size_t size, size_t count, void* self) {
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

}  // namespace qvrecorder
