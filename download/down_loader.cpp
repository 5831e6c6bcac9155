#include "down_loader.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "app/log_redaction.h"
#include "down_engine.h"
#include "down_messages.h"
#include "down_naming.h"
#include "down_settings.h"
#include "down_transfer.h"
#include "gr_download_manager.h"
#include "app/request_signing.h"
#include "app/service_domains.h"

namespace {

// A server size of this many bytes or fewer is an error page, not a course file.
constexpr int64_t kSmallestCourseFile = 162;

}  // namespace

CDownLoader::CDownLoader(uint64_t id) : m_id(id) {}

CDownLoader::~CDownLoader() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CDownLoader::SetUserModel(const DownloadRecord& record, bool stored) {
    if (!m_owner.Check()) {
        return false;
    }
    m_record = record;
    if (m_record.totleSize != 0) {
        LOG_DEBUG << "重新下载";
        if (m_record.totleSize != m_record.currSize) {
            return true;
        }
        return CompleteWithoutTransfer();
    }
    if (m_record.videoProvider == 2 && !m_record.liveDownId.empty()) {
        if (!stored) {
            oxla_download::SaveRecordBatched(m_record);
        }
        return true;
    }
    // The server's size comes with the transfer's reply, on the worker's own thread: the UI
    // thread never waits on it. The record is stored meanwhile, as a task to run: a waiting
    // task, or one a kill interrupts, is queued again at the next start, and its file name
    // stays taken.
    m_probePending = true;
    if (stored) {
        m_storedForProbe = false;  // a waiting task's: stored, as it is, when it was queued
        return true;
    }
    m_storedForProbe = CDbManager::GetInstance()->GetDownloadRecord(m_record.uid).uid.empty();
    oxla_download::SaveRecordBatched(m_record);
    return true;
}

bool CDownLoader::TakeServerSize(int64_t size) {
    LOG_DEBUG << "首次下载 fileSize:[" << size << "]";
    if (m_checkFreeSpace && size > 0) {
        const int64_t freeBytes = getDeskResidue(m_record.filePath);
        if (freeBytes >= 0 && freeBytes < size) {
            LOG_DEBUG << "磁盘空间不足,文件路径:[" << m_record.filePath << "] diskFreeSize:["
                      << freeBytes << "] fileSize:[" << size << "]";
            m_sizeRefusal = SizeRefusal::kNoSpace;
            return false;
        }
    }
    if (size <= kSmallestCourseFile) {
        LOG_DEBUG << "课程文件大小小于162,down_file_url:[" << RedactForLog(m_record.fileUrl) << "]";
        m_sizeRefusal = SizeRefusal::kTooSmall;
        return false;
    }
    oxla_download::PostToEngine(oxla_download::kMsgSizeLearnt, static_cast<WPARAM>(m_id),
                                static_cast<LPARAM>(size));
    return true;
}

void CDownLoader::StoreServerSize(int64_t size) {
    if (!m_owner.Check() || !m_probePending ||
        m_removed.load() || m_paused.load()) {
        return;  // a stopped task's end stores what it has
    }
    m_probePending = false;
    m_record.totleSize = size;
    oxla_download::SaveRecordBatched(m_record);
}

bool CDownLoader::RefuseForSize() {
    if (!m_owner.Check() ||
        m_sizeRefusal == SizeRefusal::kNone) {
        return false;
    }
    if (m_sizeRefusal == SizeRefusal::kNoSpace) {
        oxla_download::SendToClassWindow(WM_DOWN_NO_SPACE, 0, 0);
    }
    m_sizeRefusal = SizeRefusal::kNone;
    if (m_storedForProbe) {
        CDbManager::GetInstance()->DeleteDownloadRecord(m_record.uid);  // it never ran
    }
    return true;
}

bool CDownLoader::CompleteWithoutTransfer() {
    m_record.fileStatus = 1;
    m_record.fileTime = oxla_download::DownloadTimeNow();
    oxla_download::SaveRecordBatched(m_record);
    oxla_download::SendToClassWindow(WM_DOWN_END, reinterpret_cast<WPARAM>(&m_record.uid),
                                     DOWN_END_FINISHED);
    return false;
}

int64_t CDownLoader::ThreadDown() {
    if (!m_owner.Check() || m_record.uid.empty()) {
        return 0;
    }
    m_run = true;
    LOG_VERBOSE << "ThreadDown Set Ture bRun:[" << 1 << "] uid:[" << m_record.uid << "]";
    if (m_thread.joinable()) {
        return 0;  // a transfer of this worker runs
    }
    if (m_startAfterCommit) {
        return 1;  // starts with the commit it waits for
    }
    if (m_record.videoProvider == 2) {
        // A recorded lesson commits its record itself (GrStartDown).
        return StartThread();
    }
    // The file a transfer makes must never be on disk without its committed record: a record
    // the open batch holds is committed first, together with every other one of this turn.
    if (oxla_download::StartAfterCommit(m_record.uid, m_id)) {
        m_startAfterCommit = true;
        return 1;
    }
    return StartThread();
}

int64_t CDownLoader::StartCommitted() {
    if (!m_owner.Check() || !m_startAfterCommit) {
        return 0;
    }
    m_startAfterCommit = false;
    if (m_thread.joinable() || m_paused.load() || m_removed.load()) {
        return 0;
    }
    return StartThread();
}

int64_t CDownLoader::StartThread() {
    if (m_record.videoProvider == 2) {
        return GrStartDown();
    }
    m_paused = false;
    m_transferFinished = false;
    m_transferTotal = -1;
    m_failure = {};
    m_lastPercent = -2;
    m_probeStop.Reset();
    // A first download's transfer learns the server's size from its reply and judges it
    // before the first byte (TakeServerSize); the free space only while the class window is
    // there to be told.
    m_checkServerSize = m_probePending;
    m_checkFreeSpace = m_probePending && oxla_download::ClassWindowExists();
    m_sizeRefusal = SizeRefusal::kNone;
    m_thread = std::thread(&CDownLoader::DownThreadProc, this);
    return 1;
}

int CDownLoader::GrStartDown() {
    if (!m_owner.Check() || m_manager) {
        return 0;
    }
    oxla_download::CommitRecordsOf(m_record.uid);
    m_manager = std::make_unique<CGrDownLoadManager>(m_id);
    const int result = m_manager->StartDownload(grVideoDomain, m_record.uid, m_record.liveDownId,
                                                m_record.filePath);
    if (result != 0) {
        LOG_VERBOSE << "StartDownload nRet:[" << result << "]";
    }
    return result;
}

int CDownLoader::RestDown() {
    if (!m_owner.Check()) {
        return 0;
    }
    m_run = true;
    LOG_VERBOSE << "RestDown Set Ture bRun:[" << 1 << "] uid:[" << m_record.uid << "]";
    if (m_record.videoProvider != 2) {
        // A transfer still stopping is not taken back: the queue restarts the task after its end.
        return m_thread.joinable() ? 0 : static_cast<int>(ThreadDown());
    }
    if (m_record.fileStatus == 1) {
        DeleteManager();
        return GrStartDown();
    }
    if (m_manager) {
        m_manager->Resume();
        return 0;
    }
    return GrStartDown();
}

void CDownLoader::RemoveDown(int) {
    if (!m_owner.Check()) {
        return;
    }
    if (m_record.videoProvider == 2 && m_manager) {
        m_manager->Cancel();
        m_manager->DeleteFiles();
    }
    m_removed = true;
    m_probeStop.Stop();
    if (m_record.videoProvider != 2) {
        m_run = false;
        // A running transfer still writes the file: its end deletes it, so that a new task
        // cannot take the name in between and lose its file.
        if (!m_thread.joinable()) {
            DeleteFileByPath(UTF8ToUTF16(m_record.filePath));
        }
    }
    oxla_download::SendToClassWindow(WM_DOWN_END, reinterpret_cast<WPARAM>(&m_record.uid),
                                     DOWN_END_REMOVED);
}

void CDownLoader::PauseDown() {
    if (!m_owner.Check()) {
        return;
    }
    m_paused = true;
    m_probeStop.Stop();
    if (m_record.videoProvider == 2 && m_manager) {
        m_manager->Pause();
    }
}

bool CDownLoader::FinishTransfer() {
    if (!m_owner.Check()) {
        return false;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_record.currSize = m_transferFileSize;
    if (m_transferTotal > 0) {
        m_record.totleSize = m_transferTotal;  // the server's file as its last reply told it
    }
    if (m_transferFinished) {
        m_record.totleSize = m_transferFileSize;
        m_record.fileStatus = 1;
        m_record.fileTime = oxla_download::DownloadTimeNow();
    } else {
        m_record.fileStatus = 0;
    }
    return m_transferFinished;
}

void CDownLoader::DeleteManager() {
    m_manager.reset();
}

void CDownLoader::DownThreadProc() {
    InitCurl();
    // The last act of the thread: from here the UI thread may join it and delete the worker.
    oxla_download::PostToEngine(oxla_download::kMsgTransferEnded, static_cast<WPARAM>(m_id), 0);
}

void CDownLoader::InitCurl() {
    oxla_download::TransferRequest request;
    request.url = EncodeDownloadUrl(m_record.fileUrl);
    request.path = m_record.filePath;
    request.knownTotal = m_record.totleSize;
    request.stop = &m_probeStop;
    oxla_download::TransferHooks hooks;
    if (m_checkServerSize) {
        hooks.acceptTotal = [this](int64_t total) { return TakeServerSize(total); };
    }
    hooks.shouldStop = [this] { return m_removed.load() || m_paused.load(); };
    hooks.progress = [this](int64_t current, int64_t total) {
        if (total <= 0) {
            return;
        }
        const int percent = static_cast<int>(current * 100 / total);
        if (percent != m_lastPercent) {
            m_lastPercent = percent;
            oxla_download::PostToEngine(oxla_download::kMsgTransferProgress,
                                        static_cast<WPARAM>(m_id), percent);
        }
    };
    const oxla_download::TransferResult result =
        oxla_download::RunTransfer(request, oxla_download::GetTransferSettings(), hooks);
    m_transferFileSize = result.opened ? result.fileSize : m_record.currSize;
    m_transferTotal = result.total;
    m_transferFinished = result.finished;
    m_failure =
        result.finished ? oxla_download::DownloadFailure{} : oxla_download::FailureOf(result);
    if (result.refused) {
        LOG_VERBOSE << "refused for its size. url:[" << RedactForLog(m_record.fileUrl) << "]";
    } else if (!result.opened) {
        LOG_ERROR << "m_pFile is NULL path:[" << m_record.filePath << "] error:[" << result.error
                  << "]";
    } else if (result.finished) {
        LOG_VERBOSE << "succeed. url:[" << RedactForLog(m_record.fileUrl) << "]";
    } else {
        LOG_VERBOSE << "failed. return_code:[" << result.curlCode << "] ErrorMsg:[" << result.error
                    << "] url:[" << RedactForLog(m_record.fileUrl) << "]";
    }
}
