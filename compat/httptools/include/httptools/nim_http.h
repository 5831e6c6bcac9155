// The HTTP tools library (libOxlaToolsHttp.so): a flat C interface for service requests over
// libcurl, and over its own HTTP/1.1 client for the plain GETs it can carry exactly as libcurl
// would (no body, no proxy, no cookie file, no progress callback): callers cannot tell which.
// Every function may be called from any thread; callbacks run on the library's threads.
// The library copies what it is given (texts, body); it borrows only the callers' user data.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#define NIM_HTTP_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// A request between create and post. The value is a small number, never an address: a stale or
// unknown handle is ignored (functions return false, or 0), never dereferenced.
typedef void* HttpRequestHandle;
// A posted request, as nim_http_post_request returns it (the same number as its handle); > 0.
typedef int HttpRequestID;

// The completion, called exactly once for each posted request, also on failure (unless the
// request is removed or the library stopped first: then the release callback runs instead), on a
// library thread. `ok` is true when the transfer completed, whatever the HTTP status;
// `response_code` is the status (0 when no reply came); `content` is the reply body, NUL-terminated
// ("" on failure). For a download request `content` is the local file path. The completion may
// block (it holds up no other request).
typedef void (*nim_http_response_cb_func)(void* user_data, bool ok, int response_code,
                                          const char* content);
// Progress of a running transfer, on the request's library thread, in bytes.
typedef void (*nim_http_request_progress_cb_func)(void* user_data, double upload_total,
                                                  double uploaded, double download_total,
                                                  double downloaded);
// Called instead of the completion, exactly once, when a request ends without it: removed before
// its completion began, dropped by nim_http_uninit, or created without a completion. Frees the
// caller's user data. Runs on the thread that called nim_http_remove_request or nim_http_uninit
// when the request had not started, else on a library thread once its transfer has stopped.
typedef void (*nim_http_release_cb_func)(void* user_data);

// Proxy kinds for nim_http_set_proxy.
enum {
    NIM_HTTP_PROXY_NONE = 0,
    NIM_HTTP_PROXY_HTTP = 1,
    NIM_HTTP_PROXY_SOCKS4 = 2,
    NIM_HTTP_PROXY_SOCKS4A = 3,
    NIM_HTTP_PROXY_SOCKS5 = 4,
    NIM_HTTP_PROXY_SOCKS5_HOSTNAME = 5,
};

// Time-out of a whole request when none is set, in milliseconds.
#define NIM_HTTP_DEFAULT_TIMEOUT_MS 60000
// Largest reply body of a request (not a download) unless nim_http_set_max_reply_size says
// otherwise, in bytes: 64 MiB.
#define NIM_HTTP_DEFAULT_MAX_REPLY_BYTES (64 * 1024 * 1024)
// Most library threads running at once unless nim_http_set_max_threads says otherwise.
#define NIM_HTTP_DEFAULT_MAX_THREADS 8

// --- The sixteen functions the client binds by name, in its binding order ---

// Starts the library. libcurl's global init is done by the library at the first request that
// goes through libcurl (so the caller need not have done it); plain GETs never start libcurl.
// Idempotent: a second call while started does nothing.
NIM_HTTP_EXPORT void nim_http_init(void);
// Stops the library: requests not yet running are dropped (release callbacks run), running
// transfers are stopped and released, completions already under way are waited for, then the
// threads end. Idempotent. Does nothing when called from a completion or progress callback; must
// not be called while a completion waits for the calling thread.
NIM_HTTP_EXPORT void nim_http_uninit(void);
// Appends one line per finished request (id, method, scheme, host, port and path; never the query,
// headers, cookies or body) to the file. Empty or null turns the log off. False when the file
// cannot be opened for appending.
NIM_HTTP_EXPORT bool nim_http_init_log(const char* log_file_path);
NIM_HTTP_EXPORT bool nim_http_is_init_log(void);
// A GET whose 2xx body goes to a temporary file beside `download_file_path`, renamed onto it when
// the transfer completed; any other status leaves the target untouched. Null on bad arguments or
// when the library is not started.
NIM_HTTP_EXPORT HttpRequestHandle
nim_http_create_download_file_request(const char* url, const char* download_file_path,
                                      nim_http_response_cb_func complete_cb, void* user_data);
// Resumes a download: the file is cut to `range_start` bytes and the rest is asked for with a
// range and appended. A reply that ignores the range fails the transfer (ok false); a file
// shorter than `range_start` fails it before anything is sent.
NIM_HTTP_EXPORT HttpRequestHandle nim_http_create_download_file_range_request(
    const char* url, const char* download_file_path, int64_t range_start,
    nim_http_response_cb_func complete_cb, void* user_data);
// A request to `url` (UTF-8; only URLs that name http or https transfer: any other scheme, or
// none, fails at run time with ok false). Redirects are not followed. The body (`post_body_size`
// bytes, may hold NULs) is copied now and sent only with POST. Null for a null url, a null body
// with a non-zero size, or when the library is not started; then no callback will ever run for
// `user_data`.
NIM_HTTP_EXPORT HttpRequestHandle nim_http_create_request(const char* url, const char* post_body,
                                                          size_t post_body_size,
                                                          nim_http_response_cb_func response_cb,
                                                          void* user_data);
// One header. False for an unknown or posted handle, an empty name, a name with ':', or CR/LF in
// the name or value.
NIM_HTTP_EXPORT bool nim_http_add_request_header(HttpRequestHandle request, const char* name,
                                                 const char* value);
NIM_HTTP_EXPORT bool nim_http_set_request_progress_cb(HttpRequestHandle request,
                                                      nim_http_request_progress_cb_func progress_cb,
                                                      void* user_data);
// Chooses POST; without it the request is a GET. False for a download request.
NIM_HTTP_EXPORT bool nim_http_set_request_method_as_post(HttpRequestHandle request);
// Time-out of the whole request; 0 means the default (NIM_HTTP_DEFAULT_TIMEOUT_MS for requests;
// none for downloads, which fail instead after 60 s without a byte). False when negative.
NIM_HTTP_EXPORT bool nim_http_set_timeout(HttpRequestHandle request, int timeout_ms);
// A proxy for this request only (NIM_HTTP_PROXY_*); user and password may be null. Without it no
// proxy is used, whatever the environment says. False for an unknown kind, an empty host with a
// kind other than NONE, or a port outside 1..65535.
NIM_HTTP_EXPORT bool nim_http_set_proxy(HttpRequestHandle request, int type, const char* host,
                                        int port, const char* user, const char* password);
// Starts the request and returns at once with its id (> 0); the handle belongs to the library from
// now on. 0 for an unknown or already posted handle.
NIM_HTTP_EXPORT HttpRequestID nim_http_post_request(HttpRequestHandle request);
// Cancels a request by id (a handle's number works too). Never waits: once it returns no
// completion starts for the request; one already under way runs to its end and keeps the user
// data. Unknown and finished ids are ignored.
NIM_HTTP_EXPORT void nim_http_remove_request(HttpRequestID request_id);
// One cookie, sent in the Cookie header. False for an unknown or posted handle, an empty name, or
// CR, LF or ';' in the name or the value, or '=' in the name.
NIM_HTTP_EXPORT bool nim_http_add_request_cookies(HttpRequestHandle request, const char* name,
                                                  const char* value);
// Cookies to send, read from a file in the Netscape cookie-file format. False when it cannot be
// read.
NIM_HTTP_EXPORT bool nim_http_add_request_cookies_file(HttpRequestHandle request,
                                                       const char* cookie_file_path);

// --- Our own exports ---

// Registers the release callback of a request (see nim_http_release_cb_func).
NIM_HTTP_EXPORT bool nim_http_set_request_release_cb(HttpRequestHandle request,
                                                     nim_http_release_cb_func release_cb);
// A PEM file of CA certificates trusted in place of libcurl's default bundle, for requests started
// from now on; null or empty returns to the default. Verification itself is never turned off.
// False when the file cannot be read (the setting is then unchanged).
NIM_HTTP_EXPORT bool nim_http_set_ca_file(const char* pem_file_path);
// The most library threads that run at once (1..64). Threads already started stay. False when out
// of range.
NIM_HTTP_EXPORT bool nim_http_set_max_threads(int count);
// The largest reply body, in bytes, that a request (not a download) may have, for requests started
// from now on; 0 returns to NIM_HTTP_DEFAULT_MAX_REPLY_BYTES. A longer reply fails its request:
// the completion gets ok false, the status and "" (never a part of the body), and the log says
// why. False when negative.
NIM_HTTP_EXPORT bool nim_http_set_max_reply_size(int64_t bytes);

// Function types for binding by name (dlsym / GetProcAddress).
typedef void (*nim_http_init_func)(void);
typedef void (*nim_http_uninit_func)(void);
typedef bool (*nim_http_init_log_func)(const char*);
typedef bool (*nim_http_is_init_log_func)(void);
typedef HttpRequestHandle (*nim_http_create_download_file_request_func)(const char*, const char*,
                                                                        nim_http_response_cb_func,
                                                                        void*);
typedef HttpRequestHandle (*nim_http_create_download_file_range_request_func)(
    const char*, const char*, int64_t, nim_http_response_cb_func, void*);
typedef HttpRequestHandle (*nim_http_create_request_func)(const char*, const char*, size_t,
                                                          nim_http_response_cb_func, void*);
typedef bool (*nim_http_add_request_header_func)(HttpRequestHandle, const char*, const char*);
typedef bool (*nim_http_set_request_progress_cb_func)(HttpRequestHandle,
                                                      nim_http_request_progress_cb_func, void*);
typedef bool (*nim_http_set_request_method_as_post_func)(HttpRequestHandle);
typedef bool (*nim_http_set_timeout_func)(HttpRequestHandle, int);
typedef bool (*nim_http_set_proxy_func)(HttpRequestHandle, int, const char*, int, const char*,
                                        const char*);
typedef HttpRequestID (*nim_http_post_request_func)(HttpRequestHandle);
typedef void (*nim_http_remove_request_func)(HttpRequestID);
typedef bool (*nim_http_add_request_cookies_func)(HttpRequestHandle, const char*, const char*);
typedef bool (*nim_http_add_request_cookies_file_func)(HttpRequestHandle, const char*);
typedef bool (*nim_http_set_request_release_cb_func)(HttpRequestHandle, nim_http_release_cb_func);
typedef bool (*nim_http_set_ca_file_func)(const char*);
typedef bool (*nim_http_set_max_threads_func)(int);
typedef bool (*nim_http_set_max_reply_size_func)(int64_t);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// The sixteen names in binding order.
inline constexpr const char* kNimHttpFunctionNames[] = {
    "nim_http_init",
    "nim_http_uninit",
    "nim_http_init_log",
    "nim_http_is_init_log",
    "nim_http_create_download_file_request",
    "nim_http_create_download_file_range_request",
    "nim_http_create_request",
    "nim_http_add_request_header",
    "nim_http_set_request_progress_cb",
    "nim_http_set_request_method_as_post",
    "nim_http_set_timeout",
    "nim_http_set_proxy",
    "nim_http_post_request",
    "nim_http_remove_request",
    "nim_http_add_request_cookies",
    "nim_http_add_request_cookies_file",
};
#endif
