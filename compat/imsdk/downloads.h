// Internal to compat/imsdk: resource downloads (nim_nos_download) as libcurl transfers on a
// multi handle of their own, made at the first download (libcurl is loaded only then, see
// compat/curllazy). Every method runs on the network thread. Owns its transfers, their
// temporary files and the multi handle; borrows the configuration and the dispatcher.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "config.h"
#include "registry.h"

namespace imsdk::internal {

class Downloads {
public:
    struct Call {
        std::string url;
        nim_nos_download_cb_func cb = nullptr;
        const void* user_data = nullptr;
        nim_nos_download_prg_cb_func progress_cb = nullptr;  // may be null
        const void* progress_user_data = nullptr;
    };

    Downloads(const SdkConfig* config, Dispatcher* dispatcher);
    ~Downloads();  // removes the transfers and their temporary files; no callback runs
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // Starts a transfer into `folder` (created when missing), or completes at once when the URL
    // is refused or the folder cannot be made.
    void Start(Call call, const std::string& folder);
    // The multi handle the transfers run on: null until the first download starts.
    CURLM* Multi() const { return m_multi; }
    // A transfer of the multi handle finished.
    void OnDone(CURL* easy, CURLcode result);
    // Clean-up: ends every transfer with IMSDK_RES_CANCELLED.
    void Shutdown();

    struct Job;  // one transfer; defined in downloads.cpp

private:
    void Complete(const Call& call, int code, const std::string& path);
    void Remove(Job* job);

    const SdkConfig* m_config;  // outlives this
    CURLM* m_multi = nullptr;   // made by the first Start that gets that far
    Dispatcher* m_dispatcher;   // outlives this
    std::map<CURL*, std::unique_ptr<Job>> m_jobs;
};

}  // namespace imsdk::internal
