// Internal to the web engine: one page transfer over libcurl on a worker thread of its own.
// The owner (the view's UI thread) starts, aborts and joins it; the worker only fills the
// result and calls onDone, which forwards to the UI thread by window message.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "webview/wke.h"

typedef void CURLM;

namespace oxla_wke {

// Pages larger than this fail ("page too large"): a view shows service pages, not downloads.
inline constexpr size_t kMaxPageBytes = 8 * 1024 * 1024;

struct FetchResult {
    long status = 0;    // HTTP status of the last response; 0 when none came
    std::string url;    // the address that answered (after redirects)
    std::string body;   // complete only when error is empty
    std::string error;  // why the transfer failed; empty when it completed
};

class FetchJob {
public:
    // Only http and https are spoken, also across redirects; TLS peers are verified.
    FetchJob(std::string url, std::string userAgent, std::function<void()> onDone);
    ~FetchJob();  // Abort and Join
    FetchJob(const FetchJob&) = delete;
    FetchJob& operator=(const FetchJob&) = delete;

    // Starts the worker; false (onDone never runs) when libcurl or the thread cannot start.
    // Owner thread, once.
    bool Start();
    // Makes the worker stop at once (its onDone still runs, with error "aborted"). Any thread;
    // idempotent.
    void Abort();
    // Waits for the worker to end. Owner thread; idempotent.
    void Join();
    // The result; valid after Join. Owner thread.
    FetchResult TakeResult();

private:
    void Run();

    const std::string m_url;
    const std::string m_userAgent;
    std::function<void()> m_onDone;
    std::atomic<bool> m_abort{false};
    CURLM* m_multi = nullptr;  // lives from Start to the destructor: Abort wakes it
    std::thread m_thread;
    FetchResult m_result;  // written by the worker before onDone, read by the owner after Join
};

}  // namespace oxla_wke
