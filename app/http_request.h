// The client's service requests over the HTTP tools library ("OxlaToolsHttp.dll", bound by name at
// start-up): the binding table, HttpRequest, the result record a completion sends to a window, and
// the request recipes (JSON, signed form, sign-on form, GET). Requests may be built on any thread;
// completions run on the library's threads and only log and send. HttpRequest owns nothing but the
// library's handle; the library owns each request's completion context until it calls back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <json/value.h>

#include "httptools/nim_http.h"
#include "log_redaction.h"
#include "source_site.h"
#include "threadcheck/owner_thread.h"
#include "win32/module.h"
#include "win32/types.h"

// ---------------------------------------------------------------------------------------
// The binding table.

// The sixteen functions the client binds, in binding order, and the library's release-callback
// registration, which is optional: with it, the completion context of a request that ends without
// its completion (cancelled before it ran) is freed instead of leaked.
struct HttpToolsApi {
    nim_http_init_func init = nullptr;
    nim_http_uninit_func uninit = nullptr;
    nim_http_init_log_func init_log = nullptr;
    nim_http_is_init_log_func is_init_log = nullptr;
    nim_http_create_download_file_request_func create_download_file_request = nullptr;
    nim_http_create_download_file_range_request_func create_download_file_range_request = nullptr;
    nim_http_create_request_func create_request = nullptr;
    nim_http_add_request_header_func add_request_header = nullptr;
    nim_http_set_request_progress_cb_func set_request_progress_cb = nullptr;
    nim_http_set_request_method_as_post_func set_request_method_as_post = nullptr;
    nim_http_set_timeout_func set_timeout = nullptr;
    nim_http_set_proxy_func set_proxy = nullptr;
    nim_http_post_request_func post_request = nullptr;
    nim_http_remove_request_func remove_request = nullptr;
    nim_http_add_request_cookies_func add_request_cookies = nullptr;
    nim_http_add_request_cookies_file_func add_request_cookies_file = nullptr;

    nim_http_set_request_release_cb_func set_request_release_cb = nullptr;  // optional
    HMODULE module = nullptr;  // stays loaded until the process ends
};

// Loads the library with LoadLibraryW (a Windows name such as "OxlaToolsHttp.dll" maps to
// libOxlaToolsHttp.so in the program folder; an absolute path names the file) and binds the
// sixteen names. False, with *api untouched and the library released, when it cannot be loaded or
// any of the sixteen is missing; nothing of the library is called. Start-up then posts the quit
// message; on success it installs the table and calls api.init once:
//
//   HttpToolsApi api;
//   if (!LoadHttpTools(L"OxlaToolsHttp.dll", &api)) { PostQuitMessage(0); return; }
//   SetHttpToolsApi(api);
//   api.init();
//
// UI thread, at start-up.
bool LoadHttpTools(const std::wstring& path, HttpToolsApi* api);

// The library's Windows name; LoadLibraryW maps it to libOxlaToolsHttp.so in the program folder.
inline constexpr wchar_t kHttpToolsLibrary[] = L"OxlaToolsHttp.dll";

// Start-up's binding of the library: loads kHttpToolsLibrary and binds the sixteen names; when
// all are there installs the table and calls the library's init, then returns true. When the
// library cannot be loaded or a name is missing nothing of it is called: the quit message is
// posted to the calling thread's loop (start-up then ends) and the result is false. Once per
// process: a later call does nothing and returns the first call's result. UI thread, at
// start-up, before any request.
bool HttpToolsInit();
// Uninstalls the table and lets HttpToolsInit run again (a loaded library stays loaded). Tests
// only, while no request is under way: each test installs its own request layer, or none.
void ResetHttpToolsForTesting();

// Installs the table every HttpRequest calls through. Once, on the UI thread, before any request
// (a test may install another table while no request is under way).
void SetHttpToolsApi(const HttpToolsApi& api);
// The installed table, or null before SetHttpToolsApi. Any thread.
const HttpToolsApi* GetHttpToolsApi();

// ---------------------------------------------------------------------------------------
// One request.

// (ok, response code, reply): ok is true when the transfer completed, whatever the status; the
// reply is the body (empty after a failed transfer). Runs on a library thread.
using HttpCompletion = std::function<void(bool ok, int responseCode, const std::string& reply)>;
// (upload total, uploaded, download total, downloaded), in bytes. Runs on a library thread.
using HttpProgress = std::function<void(double uploadTotal, double uploaded, double downloadTotal,
                                        double downloaded)>;

// Creates one request in the library and exposes its decoration. Calling order: construct, add
// headers, add the cookie, choose POST and the time-out, Post. The object may go before the request
// ends: the completion is called exactly once, on a library thread, when a posted request ends
// (also after a failed transfer), and never when the library did not take the request (no table
// installed, a refused URL). Any thread; one object is used by one thread.
class HttpRequest {
public:
    // `body` (bodySize bytes; may be null with size 0) is copied by the library now.
    HttpRequest(const std::string& url, const char* body, size_t bodySize,
                HttpCompletion completion, HttpProgress progress = {});
    HttpRequest(const std::string& url, std::string_view body, HttpCompletion completion,
                HttpProgress progress = {});
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Each returns false when the library refused (no request, a posted one, a bad name or value).
    bool AddHeader(const std::string& name, const std::string& value);
    // Every caller passes "d_t" and the signed-in user's ticket.
    bool AddCookies(const std::string& name, const std::string& value);
    bool SetMethodAsPost();
    bool SetTimeout(int milliseconds);
    // Starts the request; its id (> 0) for Remove, or 0 when nothing was started. The handle
    // belongs to the library from now on.
    HttpRequestID Post();

    // Null when the library did not take the request.
    HttpRequestHandle Handle() const { return m_handle; }

    // Cancels a posted request: once this returns its completion will not start (one already
    // running finishes). Unknown and finished ids are ignored. Any thread.
    static void Remove(HttpRequestID id);

    // The library's callbacks; user data is the request's completion context.
    static void OnResponse(void* userData, bool ok, int responseCode, const char* reply);
    static void OnProgress(void* userData, double uploadTotal, double uploaded,
                           double downloadTotal, double downloaded);

private:
    HttpRequestHandle m_handle = nullptr;
};

// ---------------------------------------------------------------------------------------
// The result a completion hands to a window.

// WM_USER + 100: wParam 0, lParam the HttpResultMsg. The sign-in, QR-code and main-panel windows
// use their own numbers for the same record.
inline constexpr UINT WM_HTTP_RESULT = 1124;

// Created by a completion, owned by the window that takes it. The receiving procedure takes it
// with TakeHttpResultMsg (or deletes it) before it returns; a message that no procedure took (the
// window was gone, or its loop ended) is freed by the sender.
class HttpResultMsg {
public:
    HttpResultMsg() = default;
    HttpResultMsg(std::string name, std::string data)
        : name(std::move(name)), data(std::move(data)) {}
    ~HttpResultMsg();
    HttpResultMsg(const HttpResultMsg&) = delete;
    HttpResultMsg& operator=(const HttpResultMsg&) = delete;

    std::string name;      // the result name the window dispatches by ("ShowClassListUI", ...)
    std::string data;      // the reply as received (UTF-8 JSON or plain text)
    int32_t intValue = 0;  // e.g. the course type the request was made for

    // The request's context record (a DownParameter, a HomeWorkParam, ...), owned by the message
    // and freed with it unless the handler takes it.
    template <class T>
    void SetPayload(T value) {
        m_payload = std::make_unique<Payload<T>>(std::move(value));
    }
    bool HasPayload() const { return m_payload != nullptr; }
    // The payload when it is a T, else null; stays owned by the message.
    template <class T>
    T* GetPayload() {
        auto* typed = dynamic_cast<Payload<T>*>(m_payload.get());
        return typed == nullptr ? nullptr : &typed->value;
    }
    // Moves the payload out when it is a T (the message then holds none), else nullopt.
    template <class T>
    std::optional<T> TakePayload() {
        T* value = GetPayload<T>();
        if (value == nullptr) {
            return std::nullopt;
        }
        std::optional<T> taken(std::move(*value));
        m_payload.reset();
        return taken;
    }

private:
    friend bool SendHttpResult(HWND window, std::unique_ptr<HttpResultMsg> message, UINT id);
    friend std::unique_ptr<HttpResultMsg> TakeHttpResultMsg(LPARAM lParam);

    struct PayloadBase {
        virtual ~PayloadBase() = default;
    };
    template <class T>
    struct Payload final : PayloadBase {
        explicit Payload(T v) : value(std::move(v)) {}
        T value;
    };

    // Marks the message as taken by its receiver.
    void MarkTaken();

    std::unique_ptr<PayloadBase> m_payload;
    // Set by the sender while the message travels; shared so that a receiver that keeps the
    // message past the send can still mark it.
    std::shared_ptr<std::atomic<bool>> m_taken;
};

// Sends the message (SendMessageW, wParam 0) and returns true when the receiver took it; false,
// with the message freed here, when no procedure took it. Any thread but the window's own, where
// the send is a direct call.
bool SendHttpResult(HWND window, std::unique_ptr<HttpResultMsg> message, UINT id = WM_HTTP_RESULT);
// Posts the message (PostMessageW, wParam 0): the receiver handles it on a later turn of its
// loop, never inside the caller. For results that no transfer will deliver, such as a request the
// library refused to start, so that the caller is not re-entered half-way through its own set-up.
// A record whose window is destroyed before taking it is freed by the next post or at exit. False,
// with the message freed here, when it could not be posted. Any thread.
bool PostHttpResult(HWND window, std::unique_ptr<HttpResultMsg> message, UINT id = WM_HTTP_RESULT);
// The failed result of a request that was never started (its id was 0): an empty reply named
// `name`, filled by `fill` as the completion would have filled it, posted to `window` as `id`.
// Logs the refused request under `where`. The page's thread.
void PostUnstartedResult(HWND window, const std::string& name,
                         const std::function<void(HttpResultMsg&)>& fill, UINT id = WM_HTTP_RESULT,
                         oxla_log::SourceSite where = oxla_log::SourceSite::current());
// For the receiving procedure: takes ownership of lParam's message (null stays null), sent or
// posted.
std::unique_ptr<HttpResultMsg> TakeHttpResultMsg(LPARAM lParam);

// The window side of result delivery. A window that takes result records (WM_HTTP_RESULT or its
// own number for the same record) keeps one receiver, built on the window's thread, and takes
// every record through it, so a record is only ever handled on the thread that owns the window:
// a completion that called a handler in place, on the library's thread, is caught here.
// Owner thread only.
class HttpResultReceiver {
public:
    // Owned by the constructing thread: the window's.
    HttpResultReceiver();

    // TakeHttpResultMsg on the owner thread. Off it, a violation: aborts in test builds; in
    // release builds it is reported through the owner-thread sink and null is returned, the
    // record staying the sender's (who frees it).
    std::unique_ptr<HttpResultMsg> Take(LPARAM lParam);

private:
    threadcheck::OwnerThread m_owner;
};

// A reply's JSON, parsed without letting the JSON library throw: true with *out set when the
// reply is one JSON value; false otherwise (also for nesting deeper than jsonsafe::kMaxDepth),
// logged at error severity under `where` with the reply's first bytes redacted. Handlers treat
// false like any bad reply. Any thread.
bool ParseJsonReply(std::string_view reply, Json::Value* out,
                    oxla_log::SourceSite where = oxla_log::SourceSite::current());

// The standard completion: logs "ret:[" ok "] response_code:[" code "] reply:[" reply "]" at debug
// severity under `where` (redacted), creates an HttpResultMsg named `name` holding the reply,
// lets `fill` set its int value or payload, and sends it to `window` as `id`. It forwards failed
// transfers too: the handler decides.
HttpCompletion MakeHttpResultCompletion(
    HWND window, std::string name, std::function<void(HttpResultMsg&)> fill = {},
    UINT id = WM_HTTP_RESULT, oxla_log::SourceSite where = oxla_log::SourceSite::current());

// The completion's log record (see MakeHttpResultCompletion), for completions of their own.
void LogHttpCompletion(bool ok, int responseCode, std::string_view reply,
                       oxla_log::SourceSite where = oxla_log::SourceSite::current());

// ---------------------------------------------------------------------------------------
// The recipes. Every record of a body, reply or address goes through RedactForLog.

// Compact JSON: no line breaks and no blanks between tokens, members in ascending byte order of
// their keys, blanks inside strings kept, non-ASCII text as UTF-8.
std::string CompactJson(const Json::Value& value);

// Time-out of the JSON requests unless the calling page says otherwise, in milliseconds.
inline constexpr int kJsonRequestTimeoutMs = 30000;

struct JsonRequestOptions {
    int timeoutMs = kJsonRequestTimeoutMs;
    std::optional<std::string> cs;  // the class's "cs" header, for the requests that carry it
    // The "d_t" cookie's ticket; by default the installed ticket source's.
    std::optional<std::string> ticket;
};

// Where the JSON recipe takes the signed-in user's ticket when the caller gives none: start-up
// installs the user manager's (InstallUserTicketSource, user_manager.h). Without a source the
// cookie carries an empty ticket. Set at start-up; the source is called on the requesting thread.
using TicketSource = std::function<std::string()>;
void SetTicketSource(TicketSource source);
// The installed source's ticket; empty without a source. Any thread.
std::string SourceTicket();

// How the pages' posters send one request: `start` is given the ticket of `ticket` at this
// moment (without one, SourceTicket()) and returns the request's id. An id of 0 means the
// request never started, and no completion will come: `window` then gets the failed result
// `name` at once, filled by `fill` (PostUnstartedResult, logged under `where`). Page's thread.
void SendPageRequest(HWND window, const std::string& name, const TicketSource& ticket,
                     const std::function<void(HttpResultMsg&)>& fill,
                     const std::function<HttpRequestID(const std::string& ticket)>& start,
                     oxla_log::SourceSite where = oxla_log::SourceSite::current());

// The JSON recipe: body = CompactJson(body); headers "Content-Type" "application/json", "charset"
// "utf-8", then "cs" when given; the cookie "d_t" with the ticket (the options', else the ticket
// source's); POST; the time-out; post. Logs "url:[" url "] body:[" body "]" at debug severity
// under `where`. Returns the request id, 0 when nothing was started.
HttpRequestID PostJsonRequest(const std::string& url, const Json::Value& body,
                              HttpCompletion completion, const JsonRequestOptions& options = {},
                              oxla_log::SourceSite where = oxla_log::SourceSite::current());

// The form recipe: body = SignRequestParams(params); headers "Content-Type"
// "application/x-www-form-urlencoded", "charset" "utf-8"; no cookie; POST; the time-out; post.
HttpRequestID PostSignedFormRequest(const std::string& url, std::string_view params,
                                    HttpCompletion completion, int timeoutMs,
                                    oxla_log::SourceSite where = oxla_log::SourceSite::current());

// The sign-on form recipe: the already signed body, no header, no cookie; POST; the time-out; post.
HttpRequestID PostSignOnForm(const std::string& url, const std::string& signedBody,
                             HttpCompletion completion, int timeoutMs,
                             oxla_log::SourceSite where = oxla_log::SourceSite::current());

// The GET recipe of the version check: empty body, headers "Content-Type"
// "application/x-www-form-urlencoded", "Methord" "get", "charset" "utf-8"; the library's default
// time-out; post.
HttpRequestID SendGetRequest(const std::string& url, HttpCompletion completion,
                             oxla_log::SourceSite where = oxla_log::SourceSite::current());
