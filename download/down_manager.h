// CDownManager: the client's queue of file downloads. It turns a request into a DownloadRecord
// with a local path, runs at most five downloads at once (each a CDownLoader), keeps the others
// waiting in order of arrival and starts the first waiting one whenever a running one ends, is
// paused or removed. Reports reach the class window as the messages of down_messages.h.
//
// Threads: every member is called on the UI thread (the first caller becomes it; calls from
// other threads are refused). Transfer threads and the recorded-lesson library never touch the
// tables: they post to the engine window, whose handler runs here on the UI thread, so the UI
// thread's message loop must run for downloads to progress and end.
//
// Ownership: the queue owns every worker. A worker that never ran is deleted when it leaves the
// waiting table; a running one after its transfer thread has ended (the thread's last act is to
// post "ended"); a refused one at once. The tables only refer to workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/db_manager.h"
#include "down_failure.h"
#include "win32/types.h"

class CDownManager {
public:
    // The class window, the receiver of every download message; before this nothing is sent.
    static void SetClassWindow(HWND classWindow);
    // Where new tasks' files go, asked at each new task for the folder (UTF-8, ending in "/";
    // "" when none the user can write can be had: the task is then shown failed,
    // DownloadFailureCause::kFolderNotWritable). The client's start hands in its installed
    // source's `current` (download_folder.h); until then, and when emptied, the installed
    // source's.
    static void SetDownloadFolderSource(std::function<std::string()> source);

    // Builds or reuses the uid's record and queues it: nothing when the uid is running or
    // waiting already; waiting when five run; else started.
    static void AddDownTask(const std::wstring& fileName, const std::wstring& uid,
                            const std::wstring& fileUrl, const std::wstring& scheduleSerialNum,
                            const std::wstring& lectureSerialNum, const int64_t* currentScheduleId,
                            const int* isStandardClass, int unused, int videoProvider,
                            std::string liveDownId);
    // Starts the record's task (WM_DOWN_STARTED) unless SetUserModel refuses it; a refused
    // worker leaves the table at once. The start's result, 0 when refused. A first download's
    // size is asked on the worker's thread: when it refuses the task (too small, no room:
    // WM_DOWN_NO_SPACE), the task ends with WM_DOWN_END 102.
    static int64_t AddToDownLoadingTaskList(const DownloadRecord& record);
    // Queues the record's task (WM_DOWN_PROGRESS 0) unless SetUserModel refuses it.
    static void AddToDownWaitTaskList(const DownloadRecord& record);
    // The uid (may be empty) left the running ones: drops its entry, then starts the first
    // waiting task when fewer than five run.
    static void OnDownTaskEnd(const std::string& uid);
    // Pauses a running task (WM_DOWN_PROGRESS -1; its transfer stops at its next callback) or
    // drops a waiting one; then starts a waiting task if there is room.
    static void PauseDownloading(const std::wstring& uid);
    // Removes the task wherever it is: the transfer stops, the partial file and the stored
    // record are deleted, WM_DOWN_END 102 is sent (again when the stopped transfer has ended).
    static void RemoveDownNow(const std::string& uid);
    // Drops and deletes a running task's worker (a finished recorded lesson's).
    static void DeleteDownloadingTask(const std::string& uid);
    // Why the uid's last transfer failed; kNone when it did not fail, or was started again or
    // removed since. The downloads page words it (down_page::DownloadFailureText).
    static oxla_download::DownloadFailure Failure(const std::string& uid);
    // 0 running, 2 waiting, -1 neither.
    static int GetDownTaskState(const std::string& uid);

    // Queue sizes and the workers still alive (running, waiting, stopping, or parked recorded
    // lessons), for tests.
    static size_t DownloadingCountForTesting();
    static size_t WaitingCountForTesting();
    static size_t WorkerCountForTesting();
    // Makes the calling thread the queue's UI thread, with a new engine window: a test's UI
    // thread after an earlier test's. False, changing nothing, while a worker is alive.
    static bool MoveToThisThreadForTesting();
};
