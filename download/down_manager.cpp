#include "down_manager.h"

#include <algorithm>
#include <filesystem>

#include "app/base_util.h"
#include "app/client_log.h"
#include "app/log_redaction.h"
#include "down_engine.h"
#include "down_messages.h"
#include "down_naming.h"
#include "down_queue.h"
#include "down_transfer.h"
#include "gr_download_manager.h"
#include "app/manager/user/download_folder.h"

namespace oxla_download {

namespace {

bool FileExists(const std::string& path) {
    return !path.empty() && FilePathIsExist(UTF8ToUTF16(path), false);
}

std::function<std::string()>& FolderSource() {
    static std::function<std::string()> source;  // UI thread
    return source;
}

// The download folder (UTF-8, ending in "/"), as its owner settles it; "" when none can be
// written.
std::string DownloadFolder() {
    const std::string folder =
        FolderSource() ? FolderSource()() : InstalledDownloadFolderSource().current();
    return FolderWithTrailingSeparator(folder);
}

}  // namespace

bool FileExistsForQueue(const std::string& path) {
    return FileExists(path);
}

bool StoredFileIsLost(const DownloadRecord& stored) {
    if (stored.fileStatus == 1 || stored.filePath.empty()) {
        return true;
    }
    const size_t slash = stored.filePath.rfind('/');
    std::error_code error;
    return slash != std::string::npos &&
           !std::filesystem::is_directory(stored.filePath.substr(0, slash + 1), error);
}

DownloadRecord BuildTaskRecord(const DownloadRecord& stored, const std::wstring& fileName,
                           const std::string& uid, const std::wstring& fileUrl,
                           const std::wstring& scheduleSerialNum,
                           const std::wstring& lectureSerialNum, const int64_t* currentScheduleId,
                           const int* isStandardClass, int videoProvider, std::string liveDownId) {
    DownloadRecord record;
    record.currSize = 0;
    record.totleSize = 0;
    record.fileStatus = 0;
    record.fileName = UTF16ToUTF8(fileName);
    const std::string folder = DownloadFolder();
    const std::string safeName = UTF16ToUTF8(MakeSafeDownloadName(fileName));
    // The task's own stored path is not a clash: a task begun again (after a pause, a failure or
    // a restart of the program) keeps its name instead of becoming "name(1).ext".
    const std::string& ownPath = stored.filePath;
    const std::string unique =
        MakeUniqueDownloadName(folder, safeName, [&ownPath](const std::string& path) {
            if (!ownPath.empty() && path == ownPath) {
                return false;
            }
            return FileExists(path) || !CDbManager::GetInstance()->IsFilePathUnused(path);
        });
    // No folder: no file path, and AddDownTask reports the folder.
    record.filePath = folder.empty() ? std::string() : folder + unique;
    record.fileTime = DownloadTimeNow();
    record.fileUrl = UTF16ToUTF8(fileUrl);
    record.uid = uid;
    record.scheduleSerialNum = UTF16ToUTF8(scheduleSerialNum);
    record.lectureSerialNum = UTF16ToUTF8(lectureSerialNum);
    record.currentScheduleId = currentScheduleId != nullptr ? *currentScheduleId : 0;
    record.isStandardClass = isStandardClass != nullptr ? *isStandardClass : 0;
    record.videoProvider = videoProvider;
    record.liveDownId = std::move(liveDownId);
    record.down_curr_percent = stored.down_curr_percent;
    return record;
}

void QueueRecord(DownloadRecord record) {
    DownQueue& queue = Queue();
    LOG_DEBUG << "down_file_path:[" << record.filePath << "]";
    LOG_DEBUG << "down_file_url:[" << RedactForLog(record.fileUrl) << "]";
    const int64_t size = GetFileSizeByPath(UTF8ToUTF16(record.filePath));
    if (size >= 0) {
        record.currSize = size;
    } else {
        record.fileStatus = 0;
        record.totleSize = 0;
        record.currSize = 0;
    }
    queue.failures.erase(record.uid);  // started again: the last failure is history
    if (queue.FindDownloading(record.uid) != nullptr) {
        LOG_INFO << "已经在下载队列 down_id:[" << record.uid << "]";
        return;
    }
    if (queue.FindWaiting(record.uid) != nullptr) {
        LOG_INFO << "已经在等待队列 down_id:[" << record.uid << "]";
        return;
    }
    if (CDownLoader* stopping = queue.StoppingWorker(record.uid)) {
        // Its thread still writes the file: start again once it has ended.
        if (!stopping->IsRemoved()) {
            stopping->m_restartAfterEnd = true;
            LOG_INFO << "restart after stop down_id:[" << record.uid << "]";
            return;
        }
    }
    if (auto parked = queue.parkedRecordings.find(record.uid);
        parked != queue.parkedRecordings.end()) {
        // The paused object still holds the cache folder: let it go before a new one starts.
        if (CDownLoader* old = queue.FindWorker(parked->second); old && old->Manager()) {
            old->Manager()->Cancel();
        }
        queue.parkedRecordings.erase(parked);
    }
    if (queue.DownloadingCount() >= kMaxRunningDownloads) {
        CDownManager::AddToDownWaitTaskList(record);
        LOG_VERBOSE << "添加任务到等待队列 down_id:[" << record.uid << "] size:["
                    << queue.WaitingCount() << "]";
    } else {
        CDownManager::AddToDownLoadingTaskList(record);
        LOG_VERBOSE << "添加任务到下载队列 down_id:[" << record.uid << "] size:["
                    << queue.DownloadingCount() << "]";
    }
}

void ParkRecording(CDownLoader* worker) {
    DownQueue& queue = Queue();
    auto parked = queue.parkedRecordings.find(worker->Record().uid);
    if (parked != queue.parkedRecordings.end() && parked->second != worker->Id()) {
        if (CDownLoader* old = queue.FindWorker(parked->second); old && old->Manager()) {
            old->Manager()->Cancel();
        }
    }
    worker->m_retired = true;
    queue.parkedRecordings[worker->Record().uid] = worker->Id();
}

}  // namespace oxla_download

using oxla_download::DownQueue;
using oxla_download::Queue;

namespace {

bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) {
    return Queue().owner.Check(where);
}

// Deletes a worker that left the tables and runs nothing (never started, or refused).
void DeleteIdleWorker(CDownLoader* worker) {
    if (!worker->HasTransferThread() && !(worker->Record().videoProvider == 2 && worker->Manager())) {
        Queue().DeleteWorker(worker->Id());
    }
}

// The stored record's partial file, once no transfer writes it any more.
void DeletePartialFile(const std::string& uid) {
    const DownloadRecord stored = CDbManager::GetInstance()->GetDownloadRecord(uid);
    if (stored.uid.empty() || stored.fileStatus == 1 || stored.filePath.empty()) {
        return;
    }
    DeleteFileByPath(UTF8ToUTF16(stored.filePath));
    if (stored.videoProvider == 2) {
        // A recorded lesson's bytes so far live in its cache folder (and, while packing, in
        // the library's output file), also when no worker of this process holds the task.
        std::error_code error;
        std::filesystem::remove_all(CGrDownLoadManager::CacheFolderFor(stored.filePath, uid),
                                    error);
        if (oxla_download::IsSafeRecordingId(stored.liveDownId)) {
            DeleteFileByPath(UTF8ToUTF16(
                oxla_download::RecordingOutputPath(stored.filePath, stored.liveDownId)));
        }
    }
}

void StoreStopped(const std::string& uid) {
    DownloadRecord stored = CDbManager::GetInstance()->GetDownloadRecord(uid);
    if (!stored.uid.empty() && stored.fileStatus != 1) {
        stored.fileStatus = 0;
        oxla_download::SaveRecordBatched(stored);
    }
}

}  // namespace

void CDownManager::SetDownloadFolderSource(std::function<std::string()> source) {
    if (OnOwnerThread()) {
        oxla_download::FolderSource() = std::move(source);
    }
}

void CDownManager::SetClassWindow(HWND classWindow) {
    if (OnOwnerThread()) {
        oxla_download::SetClassWindow(classWindow);
    }
}

void CDownManager::AddDownTask(const std::wstring& fileName, const std::wstring& uid,
                               const std::wstring& fileUrl, const std::wstring& scheduleSerialNum,
                               const std::wstring& lectureSerialNum,
                               const int64_t* currentScheduleId, const int* isStandardClass, int,
                               int videoProvider, std::string liveDownId) {
    if (!OnOwnerThread()) {
        return;
    }
    const std::string uidText = UTF16ToUTF8(uid);
    if (uidText.empty()) {
        LOG_ERROR << "empty uid, fileName:[" << fileName << "]";
        return;
    }
    const DownloadRecord stored = CDbManager::GetInstance()->GetDownloadRecord(uidText);
    const bool found = !stored.uid.empty();
    if (found && oxla_download::FileExistsForQueue(stored.filePath)) {
        oxla_download::QueueRecord(stored);
        return;
    }
    if (found && oxla_download::StoredFileIsLost(stored)) {
        LOG_WARNING << "DownLoad Folder in Database is not available,down_file_dict:["
                    << stored.filePath << "]";
    } else if (found) {
        // An unfinished task whose file is not written yet: a recorded lesson's is put there
        // when it finishes, a file never begun is fetched from its start.
        LOG_INFO << "resume down_id:[" << uidText << "] down_file_path:[" << stored.filePath
                 << "] not written yet"
                 << (stored.videoProvider == 2 ? ": put in place when the lesson is whole"
                                               : ": fetched from its start");
    }
    DownloadRecord record = oxla_download::BuildTaskRecord(
        stored, fileName, uidText, fileUrl, scheduleSerialNum, lectureSerialNum,
        currentScheduleId, isStandardClass, videoProvider, std::move(liveDownId));
    if (record.filePath.empty()) {
        // No folder the user can write: the task's row is shown failed, and says why.
        LOG_ERROR << "no download folder can be written, uid:[" << uidText << "]";
        Queue().failures[uidText] = {oxla_download::DownloadFailureCause::kFolderNotWritable};
        oxla_download::SendToClassWindow(WM_DOWN_STARTED, 0, reinterpret_cast<LPARAM>(&record));
        oxla_download::SendToClassWindow(WM_DOWN_PROGRESS,
                                         reinterpret_cast<WPARAM>(&record.uid), -1);
        return;
    }
    oxla_download::QueueRecord(std::move(record));
}

namespace {

// Lets a refused or already complete task go: its place goes to a waiting task.
void DropRefused(CDownLoader* worker) {
    LOG_ERROR << "SetUserModel failed, uid:[" << worker->Record().uid << "]";
    Queue().TakeDownloading(worker->Record().uid, worker);
    DeleteIdleWorker(worker);
    CDownManager::OnDownTaskEnd(std::string());
}

// Announces an accepted task (WM_DOWN_STARTED) and starts its transfer, unless the class window
// removed or paused it from inside the announcement.
int64_t AnnounceAndRun(uint64_t id, const std::string& uid, bool existed) {
    DownQueue& queue = Queue();
    CDownLoader* worker = queue.FindWorker(id);
    oxla_download::SendToClassWindow(WM_DOWN_STARTED, 0,
                                     reinterpret_cast<LPARAM>(&worker->Record()));
    worker = queue.FindWorker(id);
    if (worker == nullptr || queue.FindDownloading(uid) != worker) {
        if (worker != nullptr) {
            DeleteIdleWorker(worker);
        }
        return 0;
    }
    return existed ? worker->RestDown() : worker->ThreadDown();
}

// AddToDownLoadingTaskList's work. `stored`: a waiting task's record, stored as it is.
int64_t StartTask(const DownloadRecord& record, bool stored) {
    DownQueue& queue = Queue();
    CDownLoader* worker = nullptr;
    bool existed = false;
    {
        std::lock_guard<std::mutex> lock(queue.downloadingMutex);
        auto it = queue.downloading.find(record.uid);
        existed = it != queue.downloading.end();
        if (!existed) {
            it = queue.downloading.emplace(record.uid, queue.NewWorker()).first;
        }
        worker = it->second;
    }
    const uint64_t id = worker->Id();
    // The class window may call back into the queue from inside these sends (a file found
    // complete ends at once): look the worker up again after each.
    const bool run = worker->SetUserModel(record, stored);
    worker = queue.FindWorker(id);
    if (worker == nullptr) {
        return 0;
    }
    if (!run) {
        DropRefused(worker);
        return 0;
    }
    // A first download is announced at once and its thread asks the server for the size.
    return AnnounceAndRun(id, record.uid, existed);
}

}  // namespace

void oxla_download::EndRefusedTask(CDownLoader* worker) {
    const uint64_t id = worker->Id();
    const std::string uid = worker->Record().uid;
    worker->RefuseForSize();
    worker = Queue().FindWorker(id);
    if (worker == nullptr || Queue().FindDownloading(uid) != worker) {
        if (worker != nullptr) {
            DeleteIdleWorker(worker);  // the class window removed or paused it meanwhile
        }
        return;
    }
    if (worker->Record().fileStatus != 1) {
        // Announced, then refused for its size: its row goes as a removed task's does.
        oxla_download::SendToClassWindow(WM_DOWN_END, reinterpret_cast<WPARAM>(&uid),
                                         DOWN_END_REMOVED);
        worker = Queue().FindWorker(id);
        if (worker == nullptr) {
            return;
        }
    }
    DropRefused(worker);
}

int64_t CDownManager::AddToDownLoadingTaskList(const DownloadRecord& record) {
    if (!OnOwnerThread()) {
        return 0;
    }
    return StartTask(record, false);
}

void CDownManager::AddToDownWaitTaskList(const DownloadRecord& record) {
    if (!OnOwnerThread()) {
        return;
    }
    DownQueue& queue = Queue();
    CDownLoader* worker = queue.FindWaiting(record.uid);
    if (worker == nullptr) {
        worker = queue.NewWorker();
        std::lock_guard<std::mutex> lock(queue.waitingMutex);
        queue.waiting.emplace_back(record.uid, worker);
    }
    const uint64_t id = worker->Id();
    const bool run = worker->SetUserModel(record);
    worker = queue.FindWorker(id);
    if (worker == nullptr) {
        return;
    }
    if (!run) {
        // Refused or already complete: it does not wait for a place it would never use.
        LOG_ERROR << "SetUserModel failed, uid:[" << record.uid << "]";
        if (queue.TakeWaiting(record.uid) == worker) {
            queue.DeleteWorker(id);
        }
        return;
    }
    oxla_download::SendToClassWindow(WM_DOWN_PROGRESS,
                                     reinterpret_cast<WPARAM>(&worker->Record().uid), 0);
}

void CDownManager::OnDownTaskEnd(const std::string& uid) {
    if (!OnOwnerThread()) {
        return;
    }
    DownQueue& queue = Queue();
    if (!uid.empty()) {
        queue.TakeDownloading(uid);  // the worker ends through its own end or removal
    }
    if (queue.DownloadingCount() >= oxla_download::kMaxRunningDownloads) {
        return;
    }
    CDownLoader* next = queue.TakeFirstWaiting();
    if (next == nullptr) {
        if (queue.DownloadingCount() == 0) {
            // Nothing left to run: no reason to wait, nor to keep connections open.
            oxla_download::CommitRecords();
            oxla_download::ReleaseIdleConnections();
        }
        return;
    }
    const DownloadRecord record = next->Record();
    queue.DeleteWorker(next->Id());
    StartTask(record, true);
}

void CDownManager::PauseDownloading(const std::wstring& uidWide) {
    if (!OnOwnerThread()) {
        return;
    }
    DownQueue& queue = Queue();
    const std::string uid = UTF16ToUTF8(uidWide);
    if (CDownLoader* worker = queue.TakeDownloading(uid)) {
        worker->PauseDown();
        if (worker->Record().videoProvider == 2 && worker->Manager()) {
            oxla_download::ParkRecording(worker);
        } else {
            DeleteIdleWorker(worker);  // a running transfer ends through its thread
        }
        StoreStopped(uid);
        const std::string shownUid = uid;
        oxla_download::SendToClassWindow(WM_DOWN_PROGRESS, reinterpret_cast<WPARAM>(&shownUid),
                                         -1);
    }
    if (CDownLoader* waiting = queue.TakeWaiting(uid)) {
        LOG_VERBOSE << "RemoveDownNow bRun:[" << waiting->IsRunning() << "] uid:[" << uid << "]";
        LOG_VERBOSE << "RemoveDownNow delete item";
        queue.DeleteWorker(waiting->Id());
    }
    OnDownTaskEnd(std::string());
}

void CDownManager::RemoveDownNow(const std::string& uid) {
    if (!OnOwnerThread()) {
        return;
    }
    DownQueue& queue = Queue();
    bool transferStopping = false;
    if (CDownLoader* worker = queue.TakeDownloading(uid)) {
        const uint64_t id = worker->Id();
        worker->RemoveDown(0);
        if ((worker = queue.FindWorker(id)) != nullptr) {
            transferStopping = worker->HasTransferThread();
            if (worker->Record().videoProvider == 2 && worker->Manager()) {
                oxla_download::ParkRecording(worker);
            } else {
                DeleteIdleWorker(worker);
            }
        }
    }
    if (CDownLoader* waiting = queue.TakeWaiting(uid)) {
        LOG_VERBOSE << "RemoveDownNow bRun:[" << waiting->IsRunning() << "] uid:[" << uid << "]";
        LOG_VERBOSE << "RemoveDownNow delete item";
        queue.DeleteWorker(waiting->Id());
    }
    if (auto parked = queue.parkedRecordings.find(uid); parked != queue.parkedRecordings.end()) {
        // A paused recorded lesson: its library object lets go of the cache folder first.
        if (CDownLoader* old = queue.FindWorker(parked->second); old && old->Manager()) {
            old->Manager()->Cancel();
        }
    }
    CDownLoader* stopping = queue.StoppingWorker(uid);
    if (stopping != nullptr && !stopping->IsRemoved()) {
        // A paused transfer still stopping: its end deletes the file.
        stopping->RemoveDown(0);
        stopping->m_restartAfterEnd = false;
        transferStopping = true;
    }
    if (!transferStopping) {
        DeletePartialFile(uid);
    }
    CDbManager::GetInstance()->DeleteDownloadRecord(uid);
    queue.failures.erase(uid);
    OnDownTaskEnd(std::string());
}

void CDownManager::DeleteDownloadingTask(const std::string& uid) {
    if (!OnOwnerThread()) {
        return;
    }
    if (CDownLoader* worker = Queue().TakeDownloading(uid)) {
        if (!worker->HasTransferThread()) {
            Queue().DeleteWorker(worker->Id());
        }
    }
}

oxla_download::DownloadFailure CDownManager::Failure(const std::string& uid) {
    if (!OnOwnerThread()) {
        return {};
    }
    const auto& failures = Queue().failures;
    auto it = failures.find(uid);
    return it != failures.end() ? it->second : oxla_download::DownloadFailure{};
}

int CDownManager::GetDownTaskState(const std::string& uid) {
    if (!OnOwnerThread()) {
        return -1;
    }
    if (Queue().FindDownloading(uid) != nullptr) {
        return 0;
    }
    return Queue().FindWaiting(uid) != nullptr ? 2 : -1;
}

size_t CDownManager::DownloadingCountForTesting() {
    return Queue().DownloadingCount();
}

size_t CDownManager::WaitingCountForTesting() {
    return Queue().WaitingCount();
}

bool CDownManager::MoveToThisThreadForTesting() {
    if (!Queue().workers.empty()) {
        return false;
    }
    oxla_download::RebindQueueForTesting();
    return true;
}

size_t CDownManager::WorkerCountForTesting() {
    return Queue().workers.size();
}
