// Internal to compat/httptools: one HTTP transfer over libcurl, run to its end on the calling
// thread (a pool thread). Borrows the options, the thread's multi handle and the process's share
// handle for the length of the call; owns nothing that outlives it.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <string>

#include "kept_sockets.h"
#include "request_options.h"

namespace httptools {

struct TransferOutcome {
    bool ok = false;         // the transfer completed, whatever the HTTP status
    long response_code = 0;  // 0 when no reply came
    std::string reply;       // the body of a plain request; the file path of a download
    std::string error;       // libcurl's description of a failure, for the log
};

struct TransferSettings {
    CURLM* multi = nullptr;  // the thread's own: its connection cache is reused between requests
    // The thread's own easy handle, clean (new or reset), left reset again by RunTransfer; null
    // makes RunTransfer use a handle of its own. Never lend it to a request with a cookie file:
    // the cookie engine that enables survives a reset, and its cookies would go to later requests.
    CURL* easy = nullptr;
    CURLSH* share = nullptr;  // DNS cache and TLS sessions, shared by all threads
    // The thread's record of its sockets, opened and closed through it; null: libcurl's own.
    KeptSockets* sockets = nullptr;
    std::string ca_file;      // empty: libcurl's default bundle
    size_t max_reply_bytes = NIM_HTTP_DEFAULT_MAX_REPLY_BYTES;  // plain requests only
};

// Runs the transfer. `cancelled` is polled between waits; curl_multi_wakeup on the settings' multi
// handle makes a set flag seen at once, and the transfer then stops with ok false.
TransferOutcome RunTransfer(const RequestOptions& options, const TransferSettings& settings,
                            const std::atomic<bool>& cancelled);

// scheme://host:port/path of a URL, without user, password, query or fragment, for the log;
// "(unparsable url)" when it cannot be parsed.
std::string UrlForLog(const std::string& url);

}  // namespace httptools
