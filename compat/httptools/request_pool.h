// Internal to compat/httptools: the library's settings, the registry of requests and the pool of
// threads that run them, behind the nim_http_* exports. Every method may be called from any
// thread; completions, progress and (mostly) release callbacks run on the pool's threads. The pool
// owns each request from create to its end; it borrows the callers' user data.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "request_options.h"
#include "transfer.h"

namespace httptools {

// The library's settings and its request log, which outlive each pool (a setting made before
// nim_http_init or after nim_http_uninit holds for the next pool). Any thread; the pool takes
// these locks after its own, never the other way round.
class Settings {
public:
    bool SetCaFile(const std::string& path);
    bool SetMaxThreads(int count);
    bool SetMaxReplySize(int64_t bytes);
    bool SetLogFile(const std::string& path);
    bool IsLogOn();

    size_t MaxThreads();
    // The CA file and reply cap for a transfer starting now.
    void FillTransferSettings(TransferSettings* settings);
    // One line for a finished request (never its query, headers or body).
    void LogEnd(int id, const RequestOptions& options, const char* result, long code,
                const std::string& error);
    // Frees the CA path and closes the log: when the library is unloaded with no pool running.
    void Release();

private:
    std::mutex m_mutex;  // guards m_ca_file, m_max_threads and m_max_reply_bytes
    std::string m_ca_file;
    size_t m_max_threads = NIM_HTTP_DEFAULT_MAX_THREADS;
    size_t m_max_reply_bytes = NIM_HTTP_DEFAULT_MAX_REPLY_BYTES;

    std::mutex m_log_mutex;  // guards m_log
    FILE* m_log = nullptr;
};

// One started library: the registry of requests and the threads that run them, from
// nim_http_init to nim_http_uninit. Made by Library::Init, stopped and freed by Library::Uninit.
// Every method may be called from any thread. Borrows the settings (they outlive it).
class RequestPool {
public:
    // `last_id` is the last request id handed out, by this pool or an earlier one: ids are never
    // reused soon, so that a stale id from before an uninit cannot reach a later request.
    RequestPool(Settings& settings, std::atomic<int>& last_id);
    ~RequestPool();
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    // Makes the pool ready for requests; libcurl is not touched until a request needs it
    // (StartCurlLocked). Once, before any other call; true.
    bool Start();
    // Drops the requests not yet running, cancels the running ones and waits up to `bound` for
    // every thread to end (completions under way run to their end), then gives libcurl's
    // reference back. False when a thread was still in a completion after `bound`: the threads
    // are then left running and the pool must not be freed. Once; never on a pool thread.
    bool Stop(std::chrono::milliseconds bound);

    // A new request in the "created" state; 0 once stopping.
    int Create(RequestOptions options);
    // Runs `edit` on a created, not yet posted request under the lock; false when the id is
    // unknown, the request is posted, or `edit` refuses.
    bool Edit(int id, const std::function<bool(RequestOptions&)>& edit);
    // Queues a created request; its id, or 0.
    int Post(int id);
    // Cancels without waiting; see nim_http_remove_request.
    void Remove(int id);

private:
    enum class State { kCreated, kQueued, kRunning };
    struct Worker;
    struct Request;

    void WorkerMain(Worker* worker);
    bool StartWorkerLocked();
    // Wakes one thread waiting for work, if any waits.
    void WakeIdleWorkerLocked();
    // Makes a running request's thread look at its cancel flag now.
    static void WakeRunningLocked(const Request& request);
    // At the first request that goes through libcurl: takes a reference on libcurl's global
    // state and makes the share handle. False when libcurl cannot start.
    bool StartCurlLocked();
    // The libcurl state a thread needs for such a request: the above, and the thread's multi
    // handle (and easy handle when one can be had). False when libcurl cannot start.
    bool PrepareCurlLocked(Worker* worker);
    // Closes every connection an idle thread keeps: one of them was closed by its server.
    static void DropKeptConnections(Worker* worker);
    int NextIdLocked();
    // The request's last call: its completion with `outcome`, else its release callback.
    static void Finish(const RequestOptions& options, const TransferOutcome* outcome);

    static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* userp);
    static void UnlockShare(CURL*, curl_lock_data data, void* userp);

    Settings& m_settings;
    std::atomic<int>& m_last_id;  // the library's; written only under m_mutex

    // Guards every member below down to m_worker_ended.
    std::mutex m_mutex;
    bool m_started = false;
    bool m_stopping = false;  // Stop is ending the threads
    bool m_curl_started = false;  // StartCurlLocked took libcurl's reference
    CURLSH* m_share = nullptr;
    std::unordered_map<int, std::unique_ptr<Request>> m_requests;
    std::deque<int> m_queue;  // ids of queued requests, oldest first
    std::vector<std::unique_ptr<Worker>> m_workers;
    size_t m_idle_workers = 0;
    size_t m_ended_workers = 0;  // threads that have left WorkerMain (while stopping)
    std::condition_variable m_worker_ended;

    // One lock for each kind of data libcurl shares between threads.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_share_locks;
};

// The process's library state behind the nim_http_* exports: the settings and the running pool,
// if any. Never destroyed (pool threads may outlive static destructors); what it holds on the
// heap is freed by Uninit and, for the settings, when the library is unloaded with no pool
// running, so that unloading after nim_http_uninit leaves nothing behind. Any thread.
class Library {
public:
    static Library& Instance();

    // How long Uninit waits for the pool's threads to end.
    static constexpr std::chrono::milliseconds kStopBound{30000};

    // Idempotent; Init makes a new pool, Uninit stops and frees it.
    void Init();
    void Uninit();

    int Create(RequestOptions options);
    bool Edit(int id, const std::function<bool(RequestOptions&)>& edit);
    int Post(int id);
    void Remove(int id);

    Settings& settings() { return m_settings; }
    // At unload: releases the settings unless a pool still runs.
    void ReleaseIfStopped();

private:
    Library() = default;
    std::shared_ptr<RequestPool> Current();

    Settings m_settings;
    std::atomic<int> m_last_id{0};  // lent to each pool in turn
    // Serialises Init, Uninit and ReleaseIfStopped; taken before m_current_mutex, never by
    // pool threads.
    std::mutex m_lifecycle_mutex;
    std::mutex m_current_mutex;  // guards m_current
    // Shared: a call under way on another thread keeps the pool it found until it returns.
    std::shared_ptr<RequestPool> m_current;
};

}  // namespace httptools
