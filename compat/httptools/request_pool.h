// Internal to compat/httptools: the registry of requests and the pool of threads that run them,
// behind the nim_http_* exports. Every method may be called from any thread; completions,
// progress and (mostly) release callbacks run on the pool's threads. Owns each request from
// create to its end; borrows the callers' user data.
#pragma once

#include <curl/curl.h>

#include <array>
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

class RequestPool {
public:
    // The process's one pool; never destroyed, as its threads may outlive static destructors.
    static RequestPool& Instance();

    // Idempotent; Init also takes a reference on libcurl's global state, Uninit gives it back.
    void Init();
    void Uninit();

    // A new request in the "created" state; 0 when the pool is not started.
    int Create(RequestOptions options);
    // Runs `edit` on a created, not yet posted request under the lock; false when the id is
    // unknown, the request is posted, or `edit` refuses.
    bool Edit(int id, const std::function<bool(RequestOptions&)>& edit);
    // Queues a created request; its id, or 0.
    int Post(int id);
    // Cancels without waiting; see nim_http_remove_request.
    void Remove(int id);

    bool SetCaFile(const std::string& path);
    bool SetMaxThreads(int count);
    bool SetMaxReplySize(int64_t bytes);
    bool SetLogFile(const std::string& path);
    bool IsLogOn();

    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

private:
    enum class State { kCreated, kQueued, kRunning };
    struct Worker;
    struct Request;

    RequestPool();

    void WorkerMain(Worker* worker);
    bool StartWorkerLocked();
    int NextIdLocked();
    // The request's last call: its completion with `outcome`, else its release callback.
    static void Finish(const RequestOptions& options, const TransferOutcome* outcome);
    void LogEnd(int id, const RequestOptions& options, const char* result, long code,
                const std::string& error);

    static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* userp);
    static void UnlockShare(CURL*, curl_lock_data data, void* userp);

    // Serialises Init and Uninit; taken before m_mutex, never by pool threads.
    std::mutex m_lifecycle_mutex;

    // Guards every member below down to m_work_ready.
    std::mutex m_mutex;
    bool m_started = false;
    bool m_stopping = false;  // Uninit is ending the threads
    CURLSH* m_share = nullptr;
    std::unordered_map<int, std::unique_ptr<Request>> m_requests;
    std::deque<int> m_queue;  // ids of queued requests, oldest first
    std::vector<std::unique_ptr<Worker>> m_workers;
    size_t m_idle_workers = 0;
    size_t m_max_threads = NIM_HTTP_DEFAULT_MAX_THREADS;
    int m_last_id = 0;
    std::string m_ca_file;
    size_t m_max_reply_bytes = NIM_HTTP_DEFAULT_MAX_REPLY_BYTES;
    std::condition_variable m_work_ready;

    // One lock for each kind of data libcurl shares between threads.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_share_locks;

    // Guards m_log.
    std::mutex m_log_mutex;
    FILE* m_log = nullptr;
};

}  // namespace httptools
