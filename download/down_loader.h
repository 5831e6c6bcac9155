// CDownLoader: the worker of one queued download. It decides whether a transfer must run
// (SetUserModel; a plain file's first download judges the size its transfer's reply gives),
// then runs a plain file's transfer on a thread of its own, or hands a recorded lesson to
// its CGrDownLoadManager. UI thread for every public method; the transfer thread only
// reads the record's fixed fields and reports through the engine window (down_engine.h).
// Owned by the queue (CDownManager) on the UI thread, which deletes it only after its transfer
// thread has ended; owns its thread and its recorded-lesson manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "app/db_manager.h"
#include "down_failure.h"
#include "down_transfer.h"
#include "threadcheck/owner_thread.h"

class CGrDownLoadManager;

class CDownLoader {
public:
    explicit CDownLoader(uint64_t id);
    // Joins a transfer thread that is still there (the queue deletes a worker only after its
    // ended message, so this join does not wait).
    ~CDownLoader();
    CDownLoader(const CDownLoader&) = delete;
    CDownLoader& operator=(const CDownLoader&) = delete;

    uint64_t Id() const { return m_id; }
    // The worker's record. While a transfer runs only its fixed fields (uid, fileUrl,
    // filePath, videoProvider, liveDownId) are meaningful; the rest is brought up to date by
    // FinishTransfer.
    const DownloadRecord& Record() const { return m_record; }

    // Takes the record and decides: true when a transfer must run, also for a plain file's
    // first download (no server size known yet: its transfer learns the size from the reply and
    // judges it before the first byte, see TakeServerSize; the record is stored with size 0
    // meanwhile). False when the file is already complete (stored as finished, WM_DOWN_END 101
    // sent). A recorded lesson's first record is stored at once. Never waits on the network.
    // `stored`: the record is stored as it is (a waiting task's, queued earlier), so a first
    // download's is not written again.
    bool SetUserModel(const DownloadRecord& record, bool stored = false);
    // The record's server size is unknown: the next transfer judges the size its reply gives.
    bool ProbePending() const { return m_probePending; }
    // After kMsgSizeLearnt: the record takes the server size a first download's transfer
    // accepted and is stored (in the open batch: the transfer does not wait for it; the record
    // stored at queueing, committed before the transfer began, covers its file). Nothing
    // while the task is paused or removed.
    void StoreServerSize(int64_t size);
    // After FinishTransfer: true when the transfer refused the server's size (162 bytes or
    // less, or more than the folder's free space while the class window exists), nothing
    // written: sends WM_DOWN_NO_SPACE for the space, and removes the record stored for the
    // task unless the uid had one before.
    bool RefuseForSize();
    bool RefusedForSize() const { return m_sizeRefusal != SizeRefusal::kNone; }
    // Starts the transfer: a thread for a plain file (returns 1), GrStartDown for a recorded lesson; 0 for an empty uid. While the open
    // batch of records holds this task's record, the start waits for its commit (returns 1;
    // StartCommitted then starts it).
    int64_t ThreadDown();
    // The commit a ThreadDown waited for was made: starts what it would have started, unless
    // the task was paused or removed meanwhile (0).
    int64_t StartCommitted();
    // Starts the recorded-lesson download once: 0, or the library's start result.
    int GrStartDown();
    // Starts again a worker that exists: a plain file without a running thread gets a new
    // transfer from the partial file's size; a recorded lesson is resumed (or started anew once
    // finished).
    int RestDown();
    // Stops for good: the running transfer's connection is shut down, so it aborts at once at its next
    // callback (its end then deletes the partial file), a recorded lesson is cancelled and its files deleted; sends WM_DOWN_END 102.
    void RemoveDown(int unused);
    // Pause: the running transfer's connection is shut down, so it aborts at once (also while
    // the server holds its reply); a resume is a new ranged transfer.
    // A recorded lesson is paused in the library.
    void PauseDown();

    bool IsRemoved() const { return m_removed.load(); }
    bool IsPaused() const { return m_paused.load(); }
    bool IsRunning() const { return m_run; }
    bool HasTransferThread() const { return m_thread.joinable(); }
    // After the ended message: joins the thread and applies its result to the record (sizes,
    // the server's total when the transfer learnt a new one, and fileStatus 1 with the time for
    // a finished file, else 0). True when it finished.
    bool FinishTransfer();

    // Why the last transfer failed (after FinishTransfer); kNone when it did not fail.
    const oxla_download::DownloadFailure& Failure() const { return m_failure; }

    CGrDownLoadManager* Manager() const { return m_manager.get(); }
    void DeleteManager();

    // The engine asks for a new transfer once this one's thread has ended (a resume that came
    // while a paused transfer was still stopping).
    bool m_restartAfterEnd = false;
    // A recorded lesson paused or removed: kept with its library object, whose late reports
    // are ignored from now on (UI thread).
    bool m_retired = false;
    // The shown percent last handed to StoreShownPercent (UI thread); -1 none yet. What the
    // database then holds, unless the record was finished or removed meanwhile.
    int m_storedPercent = -1;

private:
    // The transfer thread's body: the transfer, then the ended message.
    void DownThreadProc();
    // acceptTotal of a first download's transfer (its thread): the first-download rules on the
    // server's size; an accepted size is posted (kMsgSizeLearnt).
    bool TakeServerSize(int64_t size);
    void InitCurl();
    // ThreadDown's start itself.
    int64_t StartThread();
    bool CompleteWithoutTransfer();

    threadcheck::OwnerThread m_owner;
    const uint64_t m_id;
    DownloadRecord m_record;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_removed{false};
    bool m_run = false;  // bRun: a transfer was started or resumed (UI thread)
    bool m_probePending = false;  // UI thread: a first download whose server size is unknown
    bool m_storedForProbe = false;  // UI thread: its record was first stored as a first download
    bool m_startAfterCommit = false;  // UI thread: ThreadDown waits for the batch's commit
    std::unique_ptr<CGrDownLoadManager> m_manager;

    // Written by the transfer thread, read by the UI thread after the join.
    bool m_transferFinished = false;
    int64_t m_transferFileSize = 0;
    int64_t m_transferTotal = -1;  // the server's total as the transfer last saw it; -1 unknown
    oxla_download::DownloadFailure m_failure;  // why the transfer failed
    int m_lastPercent = -2;  // the transfer thread's last reported percent
    // Why the transfer refused the server's size (RefuseForSize).
    enum class SizeRefusal { kNone, kTooSmall, kNoSpace };
    SizeRefusal m_sizeRefusal = SizeRefusal::kNone;
    // Written by the UI thread before the transfer thread starts, read by that thread.
    bool m_checkServerSize = false;  // TakeServerSize judges the reply's size
    bool m_checkFreeSpace = false;   // and the free space with it
    // Ends the running transfer at once on a pause or removal (any thread may stop it).
    oxla_download::ProbeStop m_probeStop;

    std::thread m_thread;  // declared last: started after every member it reads exists
};
