// Internal to download/: the UI thread's two ends of the download engine. Transfer threads and
// the recorded-lesson library post to the engine window (a message-only window of the UI thread,
// made together with the queue); its handler runs on the UI thread between two messages of the
// loop. The class window, the receiver of every download message, is reached with SendMessageW
// on the UI thread, so every download message reaches it from the UI thread, in the order its
// events happened. The engine knows nothing of the queue: the queue hands it its handler.
#pragma once

#include <cstdint>
#include <string>

#include "app/db_manager.h"
#include "win32/timer.h"
#include "win32/types.h"

namespace oxla_download {

// wParam: the worker's id; lParam: the percent of the whole file.
inline constexpr UINT kMsgTransferProgress = WM_USER + 0x700;
// wParam: the worker's id; lParam 0. The worker's transfer thread has ended (its last act).
inline constexpr UINT kMsgTransferEnded = WM_USER + 0x701;
// wParam: the worker's id; lParam: PackRecordingStatus.
inline constexpr UINT kMsgRecordingStatus = WM_USER + 0x702;
// wParam: the worker's id; lParam: the server size a first download's transfer accepted
// (before its first byte is written).
inline constexpr UINT kMsgSizeLearnt = WM_USER + 0x703;

// Not posted by other threads: the engine's own. kMsgCommitRecords (posted to itself) commits
// the open batch after the UI thread's turn; the handler then gets kMsgStartCommitted for each
// worker whose start waited for that commit (wParam: the worker's id; see StartAfterCommit).
inline constexpr UINT kMsgCommitRecords = WM_USER + 0x704;
inline constexpr UINT kMsgStartCommitted = WM_USER + 0x705;

LPARAM PackRecordingStatus(int status, int percent, int error);
void UnpackRecordingStatus(LPARAM packed, int* status, int* percent, int* error);

// Runs on the UI thread for each of the four messages above that reaches the engine window.
using EngineHandler = void (*)(UINT message, WPARAM wParam, LPARAM lParam);

// Makes the engine window on the calling thread (the UI thread), its messages handed to
// `handler`. Called once, by the queue when it is made.
void OpenEngine(EngineHandler handler);
// The engine window goes with the thread that made it: a new one on the calling thread (tests:
// a new UI thread), with the same handler and no class window.
void ReopenEngineForTesting();

// Posts to the engine window. Any thread; false when it does not exist (before the first task,
// or after the UI thread's loop ended).
bool PostToEngine(UINT message, WPARAM wParam, LPARAM lParam);

// The class window; before it is set nothing is sent. UI thread.
void SetClassWindow(HWND classWindow);
// The class window's handle, when one was recorded and it still exists. UI thread.
bool ClassWindowExists();
// SendMessageW to the class window; 0 and nothing sent while none was recorded. UI thread.
LRESULT SendToClassWindow(UINT message, WPARAM wParam, LPARAM lParam);

// The engine's records are written in batches (CDbManager::BeginBatch): one synced commit
// covers the records of many files instead of one or two a file. A batch is committed when the
// engine window's timer falls due (kRecordCommitDelayMs after the batch opened), when the queue
// has nothing left to run, and right after the UI thread's turn when a worker's start waits for
// it (StartAfterCommit): a thread of a task whose record the batch holds starts only once the
// batch is committed, so a file on disk always has a committed record and a killed process
// resumes it. Every file one click queues is in one batch, committed once, after which their
// threads start together. The delay is the timer's shortest, so a batch holds what one turn of
// the UI thread wrote (the ends that arrive together) and is on disk as soon as the thread is
// idle: a download a person asked for is never lost to a kill after the click was handled.
// Without an engine window every write is committed at once. UI thread.
inline constexpr UINT kRecordCommitDelayMs = USER_TIMER_MINIMUM;
// Opens a batch when none is open: the next writes of the database join it. False when writes
// are committed at once (no engine window on this thread, or no database).
bool OpenRecordBatch();
// Stores the record in the batch (SaveDownloadRecord).
void SaveRecordBatched(const DownloadRecord& record);
// Commits the open batch now.
void CommitRecords();
// The batches committed so far in this process (tests).
size_t RecordCommitsForTesting();
// Commits the open batch when it holds a record of `uid`.
void CommitRecordsOf(const std::string& uid);
// True when the open batch holds a record of `uid`: the worker `id` must not start its thread
// yet. The batch is then committed as soon as the UI thread's turn ends, and the engine's
// handler gets kMsgStartCommitted with `id` (also when the commit failed: it was logged, and
// the task runs as it would have). False: nothing waits, the thread may start now.
bool StartAfterCommit(const std::string& uid, uint64_t id);

// A running task's percent as its row shows it (1-99), stored as the unfinished record's
// down_curr_percent when it differs: a row shown after a restart of the program starts where the
// cache is instead of at 0 % (a recorded lesson's size is unknown until its library reports, so
// its row shows this percent). Removed and finished records, a pause's -1, 0 and 100 store
// nothing. True when stored. One UPDATE, no read; the running task keeps the percent it last
// handed here (CDownLoader::m_storedPercent) so that the library's repeats never come here.
// UI thread (the database's caller).
bool StoreShownPercent(const std::string& uid, int percent);

}  // namespace oxla_download
