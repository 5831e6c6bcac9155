// The engine window and the class window: where other threads' reports enter the UI thread and
// where download messages leave it.
#include "down_engine.h"

#include <atomic>
#include <set>
#include <vector>

#include "app/client_log.h"
#include "win32/messages.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace oxla_download {

namespace {

std::atomic<HWND> g_engineWindow{nullptr};
EngineHandler g_handler = nullptr;  // set once, on the UI thread, before the window exists
HWND g_classWindow = nullptr;       // UI thread

constexpr UINT_PTR kCommitTimer = 1;
bool g_batchOpen = false;            // UI thread: a batch of records awaits its commit
std::set<std::string> g_batchedUids;  // UI thread: the uids whose records the batch holds
std::vector<uint64_t> g_startsAfterCommit;  // UI thread: workers waiting for the commit
bool g_commitPosted = false;  // UI thread: kMsgCommitRecords is on its way
size_t g_commits = 0;  // UI thread: batches committed

}  // namespace

bool OpenRecordBatch() {
    if (g_batchOpen) {
        return true;
    }
    HWND window = g_engineWindow.load();
    if (window == nullptr || !CDbManager::GetInstance()->BeginBatch()) {
        return false;
    }
    if (SetTimer(window, kCommitTimer, kRecordCommitDelayMs, nullptr) == 0) {
        CDbManager::GetInstance()->CommitBatch();
        return false;
    }
    g_batchOpen = true;
    return true;
}

namespace {

LRESULT EngineProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kMsgTransferProgress:
        case kMsgTransferEnded:
        case kMsgRecordingStatus:
        case kMsgSizeLearnt:
            g_handler(message, wParam, lParam);
            return 0;
        case WM_TIMER:
            if (wParam == kCommitTimer) {
                CommitRecords();
            }
            return 0;
        case kMsgCommitRecords: {
            g_commitPosted = false;
            CommitRecords();
            const std::vector<uint64_t> starts = std::move(g_startsAfterCommit);
            g_startsAfterCommit.clear();
            for (const uint64_t id : starts) {
                g_handler(kMsgStartCommitted, static_cast<WPARAM>(id), 0);
            }
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

HWND MakeEngineWindow() {
    return win32::CreateWindowWithProcedure(0, L"OxlaDownloadEngine", L"", 0, 0, 0, 0, 0,
                                            HWND_MESSAGE, &EngineProcedure);
}

}  // namespace

void OpenEngine(EngineHandler handler) {
    g_handler = handler;
    HWND window = MakeEngineWindow();
    if (window == nullptr) {
        LOG_ERROR << "the engine window cannot be made: downloads will not progress";
    }
    g_engineWindow = window;
}

void ReopenEngineForTesting() {
    CommitRecords();
    g_startsAfterCommit.clear();  // the queue has no worker left (MoveToThisThreadForTesting)
    g_commitPosted = false;
    g_classWindow = nullptr;
    HWND old = g_engineWindow.exchange(nullptr);
    if (old != nullptr && IsWindow(old)) {
        DestroyWindow(old);
    }
    g_engineWindow = MakeEngineWindow();
}

void SaveRecordBatched(const DownloadRecord& record) {
    const bool batched = OpenRecordBatch();
    CDbManager::GetInstance()->SaveDownloadRecord(record);
    if (batched) {
        g_batchedUids.insert(record.uid);
    }
}

void CommitRecords() {
    if (!g_batchOpen) {
        return;
    }
    HWND window = g_engineWindow.load();
    if (window != nullptr) {
        KillTimer(window, kCommitTimer);
    }
    g_batchOpen = false;
    g_batchedUids.clear();
    CDbManager::GetInstance()->CommitBatch();
    ++g_commits;
}

size_t RecordCommitsForTesting() {
    return g_commits;
}

void CommitRecordsOf(const std::string& uid) {
    if (g_batchedUids.count(uid) > 0) {
        CommitRecords();
    }
}

namespace {

// Posts kMsgCommitRecords once; false when it cannot be posted.
bool PostCommit() {
    if (g_commitPosted) {
        return true;
    }
    HWND window = g_engineWindow.load();
    if (window == nullptr || PostMessageW(window, kMsgCommitRecords, 0, 0) == FALSE) {
        return false;
    }
    g_commitPosted = true;
    return true;
}

}  // namespace

bool StartAfterCommit(const std::string& uid, uint64_t id) {
    if (!g_batchOpen || g_batchedUids.count(uid) == 0) {
        return false;
    }
    if (!PostCommit()) {
        CommitRecords();  // nothing would come back to start it: commit now
        return false;
    }
    g_startsAfterCommit.push_back(id);
    return true;
}

LPARAM PackRecordingStatus(int status, int percent, int error) {
    const uint64_t packed = (static_cast<uint64_t>(static_cast<uint8_t>(status)) << 48) |
                            (static_cast<uint64_t>(static_cast<uint16_t>(percent)) << 32) |
                            static_cast<uint32_t>(error);
    return static_cast<LPARAM>(packed);
}

void UnpackRecordingStatus(LPARAM packed, int* status, int* percent, int* error) {
    const uint64_t bits = static_cast<uint64_t>(packed);
    *status = static_cast<int8_t>(bits >> 48);
    *percent = static_cast<int16_t>(bits >> 32);
    *error = static_cast<int32_t>(bits);
}

bool PostToEngine(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = g_engineWindow.load();
    return window != nullptr && PostMessageW(window, message, wParam, lParam) != FALSE;
}

void SetClassWindow(HWND classWindow) {
    g_classWindow = classWindow;
}

bool ClassWindowExists() {
    return g_classWindow != nullptr && IsWindow(g_classWindow);
}

LRESULT SendToClassWindow(UINT message, WPARAM wParam, LPARAM lParam) {
    return g_classWindow != nullptr ? SendMessageW(g_classWindow, message, wParam, lParam) : 0;
}

}  // namespace oxla_download
