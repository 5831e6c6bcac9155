// The queue's answers to what transfer threads and the recorded-lesson library report through
// the engine window. Each handler runs on the UI thread between two messages of its loop, so the
// tables and the workers are touched by that thread only.
#include "app/base_util.h"
#include "app/client_log.h"
#include "down_engine.h"
#include "down_manager.h"
#include "down_messages.h"
#include "down_move.h"
#include "down_naming.h"
#include "down_queue.h"
#include "gr_download_manager.h"

namespace oxla_download {

namespace {

void SendProgress(const std::string& uid, int percent) {
    SendToClassWindow(WM_DOWN_PROGRESS, reinterpret_cast<WPARAM>(&uid), percent);
}

void SendChecking(const std::string& uid, int percent) {
    SendToClassWindow(WM_DOWN_CHECKING, reinterpret_cast<WPARAM>(&uid), percent);
}

void SendEnd(const std::string& uid, LPARAM how) {
    SendToClassWindow(WM_DOWN_END, reinterpret_cast<WPARAM>(&uid), how);
}

// A stopped task keeps its record with fileStatus 0 and the bytes it has, so that a resume (also
// after a restart of the program) goes on from there. A removed record is not brought back.
void StoreStopped(const DownloadRecord& record) {
    CDbManager* db = CDbManager::GetInstance();
    DownloadRecord stored = db->GetDownloadRecord(record.uid);
    if (stored.uid.empty() || stored.fileStatus == 1) {
        return;
    }
    stored.fileStatus = 0;
    stored.currSize = record.currSize;
    if (record.totleSize > 0) {
        stored.totleSize = record.totleSize;  // a total the server changed is kept
    }
    SaveRecordBatched(stored);
}

void OnTransferProgress(uint64_t id, int percent) {
    DownQueue& queue = Queue();
    CDownLoader* worker = queue.FindWorker(id);
    if (worker == nullptr || worker->IsPaused() || worker->IsRemoved() ||
        queue.FindDownloading(worker->Record().uid) != worker) {
        return;  // a stopping transfer's late report
    }
    SendProgress(worker->Record().uid, percent);
}

void OnTransferEnded(uint64_t id) {
    DownQueue& queue = Queue();
    CDownLoader* worker = queue.FindWorker(id);
    if (worker == nullptr) {
        return;
    }
    const bool finished = worker->FinishTransfer();
    if (worker->RefusedForSize() && !worker->IsPaused() && !worker->IsRemoved() &&
        queue.FindDownloading(worker->Record().uid) == worker) {
        EndRefusedTask(worker);  // its size refused it: nothing was written
        return;
    }
    const DownloadRecord record = worker->Record();
    queue.TakeDownloading(record.uid, worker);
    const bool removed = worker->IsRemoved();
    const bool restart = worker->m_restartAfterEnd && !removed;
    if (removed) {
        DeleteFileByPath(UTF8ToUTF16(record.filePath));
        SendEnd(record.uid, DOWN_END_REMOVED);
    } else if (finished) {
        SaveRecordBatched(record);
        if (queue.DownloadingCount() == 0 && queue.WaitingCount() == 0) {
            CommitRecords();  // the last task: the class window reads a committed record
        }
        SendEnd(record.uid, DOWN_END_FINISHED);
    } else {
        StoreStopped(record);
        if (!worker->IsPaused()) {
            queue.failures[record.uid] = worker->Failure();
            SendProgress(record.uid, -1);  // a pause has said so already
        }
    }
    queue.DeleteWorker(id);
    if (restart) {
        const DownloadRecord stored = CDbManager::GetInstance()->GetDownloadRecord(record.uid);
        if (stored.uid.empty()) {
            QueueRecord(record);  // stopped before anything was stored
        } else if (stored.fileStatus != 1) {
            QueueRecord(stored);
        }
    }
    CDownManager::OnDownTaskEnd(std::string());
}

// A first download's transfer accepted the server's size: the record takes it.
void OnSizeLearnt(uint64_t id, int64_t size) {
    DownQueue& queue = Queue();
    CDownLoader* worker = queue.FindWorker(id);
    if (worker != nullptr && queue.FindDownloading(worker->Record().uid) == worker) {
        worker->StoreServerSize(size);
    }
}

// The records a task's start waited for are committed: it starts, unless it no longer holds its
// place (paused or removed meanwhile).
void OnStartCommitted(uint64_t id) {
    DownQueue& queue = Queue();
    CDownLoader* worker = queue.FindWorker(id);
    if (worker != nullptr && queue.FindDownloading(worker->Record().uid) == worker) {
        worker->StartCommitted();
    }
}

// The library's output becomes the record's file: moved onto filePath (MoveFileReplacing),
// stored as finished.
void CompleteRecording(CDownLoader* worker) {
    DownQueue& queue = Queue();
    DownloadRecord record = worker->Record();
    const std::string output = worker->Manager()->OutputFile();
    const int64_t size = GetFileSizeByPath(UTF8ToUTF16(output));
    queue.TakeDownloading(record.uid, worker);
    if (size >= 0 && MoveFileReplacing(output, record.filePath) == 0) {
        record.fileStatus = 1;
        record.fileTime = DownloadTimeNow();
        record.down_curr_percent = 100;
        record.totleSize = size;
        record.currSize = size;
        // The package is already at filePath and its cache is gone: the record must say so
        // before anything else happens.
        CDbManager::GetInstance()->SaveDownloadRecord(record);
        CommitRecords();
        LOG_VERBOSE << "model.down_totle_size:[" << record.totleSize << "] model.down_file_path:["
                    << record.filePath << "]";
        SendEnd(record.uid, DOWN_END_FINISHED);
    } else {
        // The record stays unfinished: a finished record always names its whole file.
        LOG_ERROR << "rename failed from:[" << output << "] to:[" << record.filePath << "]";
        queue.failures[record.uid] = {DownloadFailureCause::kFileNotWritable};
        StoreStopped(record);
        SendProgress(record.uid, -1);
    }
    queue.DeleteWorker(worker->Id());
    CDownManager::OnDownTaskEnd(std::string());
}

void OnRecordingStatus(uint64_t id, LPARAM packed) {
    DownQueue& queue = Queue();
    CDownLoader* worker = queue.FindWorker(id);
    if (worker == nullptr || worker->Manager() == nullptr) {
        return;
    }
    if (worker->m_retired) {
        return;  // paused or removed: the library's late reports change nothing
    }
    int status = 0;
    int percent = 0;
    int error = 0;
    UnpackRecordingStatus(packed, &status, &percent, &error);
    int shown = percent;
    switch (worker->Manager()->HandleStatus(status, percent, error, &shown)) {
        case CGrDownLoadManager::StatusAction::kNone:
            return;
        case CGrDownLoadManager::StatusAction::kProgress:
            if (queue.FindDownloading(worker->Record().uid) == worker) {
                // Kept with the record: after a restart its row starts from the cache's share.
                // The library reports the same percent many times over: only a new one goes
                // to the database.
                if (shown != worker->m_storedPercent) {
                    StoreShownPercent(worker->Record().uid, shown);
                    worker->m_storedPercent = shown;
                }
                SendProgress(worker->Record().uid, shown);
            }
            return;
        case CGrDownLoadManager::StatusAction::kChecking:
            // Not stored: a restart checks again, and its row shows the download's share.
            if (queue.FindDownloading(worker->Record().uid) == worker) {
                SendChecking(worker->Record().uid, shown);
            }
            return;
        case CGrDownLoadManager::StatusAction::kFinished:
            CompleteRecording(worker);
            return;
        case CGrDownLoadManager::StatusAction::kFailed: {
            // A final status: the object may go, and the place goes to a waiting task.
            const DownloadRecord record = worker->Record();
            queue.TakeDownloading(record.uid, worker);
            StoreStopped(record);
            queue.failures[record.uid] = {DownloadFailureCause::kRecordingLibrary, error};
            SendProgress(record.uid, -1);
            queue.DeleteWorker(id);
            CDownManager::OnDownTaskEnd(std::string());
            return;
        }
    }
}

}  // namespace

bool StoreShownPercent(const std::string& uid, int percent) {
    if (uid.empty() || percent <= 0 || percent >= 100) {
        return false;
    }
    OpenRecordBatch();  // the next percent or the end covers it
    return CDbManager::GetInstance()->SaveDownloadPercent(uid, percent);
}

void HandleEngineReport(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kMsgTransferProgress:
            OnTransferProgress(static_cast<uint64_t>(wParam), static_cast<int>(lParam));
            return;
        case kMsgTransferEnded:
            OnTransferEnded(static_cast<uint64_t>(wParam));
            return;
        case kMsgRecordingStatus:
            OnRecordingStatus(static_cast<uint64_t>(wParam), lParam);
            return;
        case kMsgSizeLearnt:
            OnSizeLearnt(static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam));
            return;
        case kMsgStartCommitted:
            OnStartCommitted(static_cast<uint64_t>(wParam));
            return;
        default:
            return;
    }
}

}  // namespace oxla_download
