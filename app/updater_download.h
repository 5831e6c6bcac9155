// The update download: fetches the package from its address into the target file with libcurl
// on a thread of its own, then its published checksum (updater_logic.h), and tells the updater
// window by posted messages only (progress, then one end message). Start, Stop and Result
// belong to the thread that made the object (the UI thread); the download thread touches only
// its own copies, the abort flag and the result under its lock. The object owns the thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "threadcheck/owner_thread.h"
#include "updater_logic.h"
#include "win32/types.h"

// Posted to the window by the download thread (lParam 0).
inline constexpr UINT kUpdateProgressMessage = 1010;  // wParam: percentage 0-100
inline constexpr UINT kUpdateFailedMessage = 1011;    // the transfer failed
inline constexpr UINT kUpdateEndedMessage = 1012;     // the transfer ended; see Result()

struct UpdateDownloadRequest {
    std::string address;  // the package's address (UTF-8, as the version reply gave it)
    std::string target;   // the local file (UTF-8); replaced
    UpdaterSettings settings;
};

class UpdateDownload {
public:
    explicit UpdateDownload(UpdateDownloadRequest request);
    // Stop().
    ~UpdateDownload();
    UpdateDownload(const UpdateDownload&) = delete;
    UpdateDownload& operator=(const UpdateDownload&) = delete;

    // Starts the thread, which posts its messages to `window`. Holds a reference on libcurl's
    // global state until Stop, so that the program's own global clean-up never runs under the
    // transfer. False when already started or the thread could not be made. Owner thread.
    bool Start(HWND window);
    // Ends the transfer early (when it still runs: no end message is then posted), joins the
    // thread and drops the libcurl reference. Idempotent. Owner thread.
    void Stop();
    // The result the end message announced: call after Stop (the end message's handler stops
    // first). Owner thread.
    UpdateTransferResult Result() const;

    // Makes every download of the process that is still running stop and join: run once at
    // process exit, after the message loop, when a window never got its end message. Owner
    // thread of the downloads.
    static void StopAll();

private:
    void Run(HWND window);
    // Fetches the package into the target; fills transfer fields of `result`.
    void FetchPackage(UpdateTransferResult* result, HWND window);
    // Fetches the checksum and compares it with the file.
    UpdateChecksum VerifyChecksum() const;

    const UpdateDownloadRequest m_request;
    threadcheck::OwnerThread m_owner;
    std::thread m_thread;            // owner thread only
    bool m_curlReference = false;    // owner thread only
    std::atomic<bool> m_abort{false};
    mutable std::mutex m_mutex;      // guards m_result
    UpdateTransferResult m_result;
};
