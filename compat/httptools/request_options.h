// Internal to compat/httptools: what a caller describes for one request between create and post.
// Written under the pool's lock while the request is being built, read-only once it is posted;
// holds copies of every text and the body, and borrows the caller's user data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "httptools/nim_http.h"

namespace httptools {

enum class RequestKind {
    kPlain,          // reply body to the completion
    kDownload,       // 2xx body to a file, through a temporary file
    kDownloadRange,  // 2xx body appended to a file cut to the range start
};

struct ProxySetting {
    int type = NIM_HTTP_PROXY_NONE;
    std::string host;
    int port = 0;
    bool has_credentials = false;
    std::string user;
    std::string password;
};

struct RequestOptions {
    RequestKind kind = RequestKind::kPlain;
    std::string url;
    std::string body;
    bool post = false;
    int timeout_ms = 0;                // 0: the kind's default
    std::vector<std::string> headers;  // complete lines for libcurl: "Name: value" or "Name;"
    std::string cookies;               // "a=1; b=2"
    std::string cookie_file;
    ProxySetting proxy;
    std::string download_path;
    int64_t range_start = 0;  // bytes

    nim_http_response_cb_func response_cb = nullptr;
    void* user_data = nullptr;
    nim_http_request_progress_cb_func progress_cb = nullptr;
    void* progress_user_data = nullptr;
    nim_http_release_cb_func release_cb = nullptr;
};

}  // namespace httptools
