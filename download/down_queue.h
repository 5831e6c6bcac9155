// Internal to download/: the queue's tables and workers (down_queue.cpp), which the queue's
// operations (down_manager.cpp) and its answers to the engine's reports (down_reports.cpp) work
// on. UI thread only, except where a member says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "down_failure.h"
#include "down_loader.h"
#include "threadcheck/owner_thread.h"
#include "win32/types.h"

namespace oxla_download {

inline constexpr size_t kMaxRunningDownloads = 5;

struct DownQueue {
    threadcheck::OwnerThread owner;  // the UI thread: the first caller of the queue

    // The two tables keep to the queue's lock discipline: each lock is held only for a lookup,
    // insertion or removal, never both at once, never while a message is sent.
    std::mutex downloadingMutex;  // guards downloading
    std::unordered_map<std::string, CDownLoader*> downloading;
    std::mutex waitingMutex;  // guards waiting
    std::vector<std::pair<std::string, CDownLoader*>> waiting;  // in order of arrival

    // Every live worker by id. UI thread.
    std::unordered_map<uint64_t, std::unique_ptr<CDownLoader>> workers;
    // Paused recorded lessons by uid: their library object is kept (see ParkRecording).
    std::unordered_map<std::string, uint64_t> parkedRecordings;
    // Why each uid's last transfer failed; a new start or a removal forgets it. UI thread.
    std::unordered_map<std::string, DownloadFailure> failures;
    uint64_t nextWorkerId = 1;

    CDownLoader* NewWorker();
    CDownLoader* FindWorker(uint64_t id);
    void DeleteWorker(uint64_t id);

    CDownLoader* FindDownloading(const std::string& uid);
    // Removes the uid's entry (only when it refers to `only`, if given); the worker it held.
    CDownLoader* TakeDownloading(const std::string& uid, CDownLoader* only = nullptr);
    size_t DownloadingCount();
    CDownLoader* FindWaiting(const std::string& uid);
    CDownLoader* TakeWaiting(const std::string& uid);
    CDownLoader* TakeFirstWaiting();
    size_t WaitingCount();
    // A worker of the uid in neither table whose transfer thread is still stopping.
    CDownLoader* StoppingWorker(const std::string& uid);
};

// The queue, made on first use by the UI thread together with the engine window
// (down_queue.cpp).
DownQueue& Queue();
// The engine window's handler: transfer progress and ends, recorded-lesson statuses
// (down_reports.cpp). UI thread.
void HandleEngineReport(UINT message, WPARAM wParam, LPARAM lParam);
// A first download's transfer refused the server's size (CDownLoader::RefuseForSize) and the
// task still holds its place: the refused task goes (its announced row ended with WM_DOWN_END
// 102) and its place to a waiting one (down_manager.cpp). UI thread.
void EndRefusedTask(CDownLoader* worker);
// Hands the empty queue and a new engine window to the calling thread (tests: a new UI thread).
void RebindQueueForTesting();

// The queue's operations below CDownManager's own (down_manager.cpp).

// True for an existing file or folder at the UTF-8 path.
bool FileExistsForQueue(const std::string& path);
// Whether a stored record whose file is missing lost it (a finished record, no path, or a path
// whose folder is gone), as opposed to an unfinished one whose file is not written yet.
bool StoredFileIsLost(const DownloadRecord& stored);
// A new record for the task (the stored one gives only down_curr_percent): a safe and unique
// file name in the download folder, sizes 0, fileStatus 0, the time now. An empty filePath when
// no download folder the user can write can be had.
DownloadRecord BuildTaskRecord(const DownloadRecord& stored, const std::wstring& fileName,
                               const std::string& uid, const std::wstring& fileUrl,
                               const std::wstring& scheduleSerialNum,
                               const std::wstring& lectureSerialNum,
                               const int64_t* currentScheduleId, const int* isStandardClass,
                               int videoProvider, std::string liveDownId);
// Queues a record built or read by AddDownTask (the tables' checks and the running limit).
void QueueRecord(DownloadRecord record);
// A recorded lesson's worker leaves the tables without being deleted: its library object may
// still have statuses under way, so it is kept, and cancelled before the uid starts again.
void ParkRecording(CDownLoader* worker);

}  // namespace oxla_download
