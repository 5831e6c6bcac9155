// The exported nim_http_* functions: argument checks, then the library state. See nim_http.h.
#include "httptools/nim_http.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "request_pool.h"

using httptools::Library;
using httptools::RequestKind;
using httptools::RequestOptions;

namespace {

// Handles are request ids in pointer form: a stale handle is looked up, never dereferenced.
int IdOf(HttpRequestHandle handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    return value > 0 && value <= static_cast<uintptr_t>(INT_MAX) ? static_cast<int>(value) : 0;
}

HttpRequestHandle HandleOf(int id) {
    return id > 0 ? reinterpret_cast<HttpRequestHandle>(static_cast<uintptr_t>(id)) : nullptr;
}

bool HasAnyOf(const char* text, const char* forbidden) {
    return std::strpbrk(text, forbidden) != nullptr;
}

bool EditRequest(HttpRequestHandle handle, const std::function<bool(RequestOptions&)>& edit) {
    const int id = IdOf(handle);
    return id != 0 && Library::Instance().Edit(id, edit);
}

HttpRequestHandle CreateDownload(RequestKind kind, const char* url, const char* path,
                                 int64_t range_start, nim_http_response_cb_func complete_cb,
                                 void* user_data) {
    if (url == nullptr || path == nullptr || path[0] == '\0' || range_start < 0) {
        return nullptr;
    }
    RequestOptions options;
    options.kind = kind;
    options.url = url;
    options.download_path = path;
    options.range_start = range_start;
    options.response_cb = complete_cb;
    options.user_data = user_data;
    return HandleOf(Library::Instance().Create(std::move(options)));
}

bool IsReadableFile(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, R_OK) == 0;
}

}  // namespace

extern "C" {

void nim_http_init(void) {
    Library::Instance().Init();
}

void nim_http_uninit(void) {
    Library::Instance().Uninit();
}

bool nim_http_init_log(const char* log_file_path) {
    return Library::Instance().settings().SetLogFile(log_file_path != nullptr ? log_file_path : "");
}

bool nim_http_is_init_log(void) {
    return Library::Instance().settings().IsLogOn();
}

HttpRequestHandle nim_http_create_download_file_request(const char* url,
                                                        const char* download_file_path,
                                                        nim_http_response_cb_func complete_cb,
                                                        void* user_data) {
    return CreateDownload(RequestKind::kDownload, url, download_file_path, 0, complete_cb,
                          user_data);
}

HttpRequestHandle nim_http_create_download_file_range_request(const char* url,
                                                              const char* download_file_path,
                                                              int64_t range_start,
                                                              nim_http_response_cb_func complete_cb,
                                                              void* user_data) {
    return CreateDownload(RequestKind::kDownloadRange, url, download_file_path, range_start,
                          complete_cb, user_data);
}

HttpRequestHandle nim_http_create_request(const char* url, const char* post_body,
                                          size_t post_body_size,
                                          nim_http_response_cb_func response_cb, void* user_data) {
    if (url == nullptr || (post_body == nullptr && post_body_size != 0)) {
        return nullptr;
    }
    RequestOptions options;
    options.url = url;
    if (post_body_size != 0) {
        options.body.assign(post_body, post_body_size);  // the caller's buffer may go at once
    }
    options.response_cb = response_cb;
    options.user_data = user_data;
    return HandleOf(Library::Instance().Create(std::move(options)));
}

bool nim_http_add_request_header(HttpRequestHandle request, const char* name, const char* value) {
    // A CR or LF would let a value start a header (or a request) of its own.
    if (name == nullptr || value == nullptr || name[0] == '\0' || HasAnyOf(name, ":\r\n") ||
        HasAnyOf(value, "\r\n")) {
        return false;
    }
    // libcurl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
    std::string line =
        value[0] == '\0' ? std::string(name) + ";" : std::string(name) + ": " + value;
    return EditRequest(request, [&](RequestOptions& options) {
        options.headers.push_back(std::move(line));
        return true;
    });
}

bool nim_http_set_request_progress_cb(HttpRequestHandle request,
                                      nim_http_request_progress_cb_func progress_cb,
                                      void* user_data) {
    return EditRequest(request, [&](RequestOptions& options) {
        options.progress_cb = progress_cb;
        options.progress_user_data = user_data;
        return true;
    });
}

bool nim_http_set_request_method_as_post(HttpRequestHandle request) {
    return EditRequest(request, [](RequestOptions& options) {
        if (options.kind != RequestKind::kPlain) {
            return false;  // downloads are GETs
        }
        options.post = true;
        return true;
    });
}

bool nim_http_set_timeout(HttpRequestHandle request, int timeout_ms) {
    if (timeout_ms < 0) {
        return false;
    }
    return EditRequest(request, [&](RequestOptions& options) {
        options.timeout_ms = timeout_ms;
        return true;
    });
}

bool nim_http_set_proxy(HttpRequestHandle request, int type, const char* host, int port,
                        const char* user, const char* password) {
    if (type < NIM_HTTP_PROXY_NONE || type > NIM_HTTP_PROXY_SOCKS5_HOSTNAME) {
        return false;
    }
    httptools::ProxySetting proxy;
    proxy.type = type;
    if (type != NIM_HTTP_PROXY_NONE) {
        if (host == nullptr || host[0] == '\0' || port < 1 || port > 65535) {
            return false;
        }
        proxy.host = host;
        proxy.port = port;
        if (user != nullptr) {
            proxy.has_credentials = true;
            proxy.user = user;
            proxy.password = password != nullptr ? password : "";
        }
    }
    return EditRequest(request, [&](RequestOptions& options) {
        options.proxy = std::move(proxy);
        return true;
    });
}

HttpRequestID nim_http_post_request(HttpRequestHandle request) {
    const int id = IdOf(request);
    return id != 0 ? Library::Instance().Post(id) : 0;
}

void nim_http_remove_request(HttpRequestID request_id) {
    if (request_id > 0) {
        Library::Instance().Remove(request_id);
    }
}

bool nim_http_add_request_cookies(HttpRequestHandle request, const char* name, const char* value) {
    // CR or LF would inject a header; ';' would smuggle in another cookie; '=' in a name would
    // move the split between name and value.
    if (name == nullptr || value == nullptr || name[0] == '\0' || HasAnyOf(name, "\r\n;=") ||
        HasAnyOf(value, "\r\n;")) {
        return false;
    }
    std::string pair = std::string(name) + "=" + value;
    return EditRequest(request, [&](RequestOptions& options) {
        if (!options.cookies.empty()) {
            options.cookies += "; ";
        }
        options.cookies += pair;
        return true;
    });
}

bool nim_http_add_request_cookies_file(HttpRequestHandle request, const char* cookie_file_path) {
    if (cookie_file_path == nullptr || !IsReadableFile(cookie_file_path)) {
        return false;
    }
    std::string path = cookie_file_path;
    return EditRequest(request, [&](RequestOptions& options) {
        options.cookie_file = std::move(path);
        return true;
    });
}

bool nim_http_set_request_release_cb(HttpRequestHandle request,
                                     nim_http_release_cb_func release_cb) {
    return EditRequest(request, [&](RequestOptions& options) {
        options.release_cb = release_cb;
        return true;
    });
}

bool nim_http_set_ca_file(const char* pem_file_path) {
    return Library::Instance().settings().SetCaFile(pem_file_path != nullptr ? pem_file_path : "");
}

bool nim_http_set_max_threads(int count) {
    return Library::Instance().settings().SetMaxThreads(count);
}

bool nim_http_set_max_reply_size(int64_t bytes) {
    return Library::Instance().settings().SetMaxReplySize(bytes);
}

}  // extern "C"
