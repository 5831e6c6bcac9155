// The HTTP request layer over the HTTP tools library.

#include "http_request.h"

#include <json/writer.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "client_log.h"
#include "jsonsafe/parse.h"
#include "log_redaction.h"
#include "request_signing.h"
#include "win32/last_error.h"
#include "win32/messages.h"
#include "win32/window.h"

namespace {

// ---------------------------------------------------------------------------------------
// The installed table. Written once at start-up before other threads run; the flag publishes it.
HttpToolsApi g_api;
std::atomic<bool> g_apiInstalled{false};

// What the library holds for one request until it calls back: the caller's functions. Freed
// exactly once: by OnResponse after the completion has returned, or by the release callback when
// the request ended without its completion, or here when the library did not take the request.
struct RequestContext {
    HttpCompletion completion;
    HttpProgress progress;
};

void ReleaseContext(void* userData) {
    delete static_cast<RequestContext*>(userData);
}

template <class F>
bool Bind(HMODULE module, const char* name, F* target) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        return false;
    }
    *target = reinterpret_cast<F>(address);
    return true;
}

// ---------------------------------------------------------------------------------------

// Where the JSON recipe takes its ticket when the caller gives none.
std::mutex g_ticketMutex;  // guards g_ticketSource
TicketSource g_ticketSource;

std::string CurrentTicket() {
    TicketSource source;
    {
        std::lock_guard<std::mutex> lock(g_ticketMutex);
        source = g_ticketSource;
    }
    return source ? source() : std::string();
}

void LogRequest(oxla_log::SourceSite where, const std::string& url, std::string_view body) {
    if (oxla_log::IsLogEnabled(oxla_log::debug)) {
        oxla_log::Record(oxla_log::debug, where.function_name(), static_cast<int>(where.line()))
            << "url:[" << RedactForLog(url) << "] body:[" << RedactForLog(body) << "]";
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Binding.

bool LoadHttpTools(const std::wstring& path, HttpToolsApi* api) {
    if (api == nullptr) {
        return false;
    }
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        LOG_ERROR << "LoadLibrary failed. path:[" << path << "] error:[" << GetLastError() << "]";
        return false;
    }
    HttpToolsApi bound;
    // In the binding order of kNimHttpFunctionNames.
    const bool all =
        Bind(module, kNimHttpFunctionNames[0], &bound.init) &&
        Bind(module, kNimHttpFunctionNames[1], &bound.uninit) &&
        Bind(module, kNimHttpFunctionNames[2], &bound.init_log) &&
        Bind(module, kNimHttpFunctionNames[3], &bound.is_init_log) &&
        Bind(module, kNimHttpFunctionNames[4], &bound.create_download_file_request) &&
        Bind(module, kNimHttpFunctionNames[5], &bound.create_download_file_range_request) &&
        Bind(module, kNimHttpFunctionNames[6], &bound.create_request) &&
        Bind(module, kNimHttpFunctionNames[7], &bound.add_request_header) &&
        Bind(module, kNimHttpFunctionNames[8], &bound.set_request_progress_cb) &&
        Bind(module, kNimHttpFunctionNames[9], &bound.set_request_method_as_post) &&
        Bind(module, kNimHttpFunctionNames[10], &bound.set_timeout) &&
        Bind(module, kNimHttpFunctionNames[11], &bound.set_proxy) &&
        Bind(module, kNimHttpFunctionNames[12], &bound.post_request) &&
        Bind(module, kNimHttpFunctionNames[13], &bound.remove_request) &&
        Bind(module, kNimHttpFunctionNames[14], &bound.add_request_cookies) &&
        Bind(module, kNimHttpFunctionNames[15], &bound.add_request_cookies_file);
    if (!all) {
        LOG_ERROR << "HTTP tools function missing. path:[" << path << "]";
        FreeLibrary(module);
        return false;
    }
    Bind(module, "nim_http_set_request_release_cb", &bound.set_request_release_cb);
    bound.module = module;
    *api = bound;
    return true;
}

void SetHttpToolsApi(const HttpToolsApi& api) {
    g_api = api;
    g_apiInstalled.store(true, std::memory_order_release);
}

const HttpToolsApi* GetHttpToolsApi() {
    return g_apiInstalled.load(std::memory_order_acquire) ? &g_api : nullptr;
}

namespace {
// HttpToolsInit's once-per-process state.
std::mutex g_initMutex;
bool g_initDone = false;    // guarded by g_initMutex
bool g_initResult = false;  // guarded by g_initMutex
}  // namespace

bool HttpToolsInit() {
    // Once per process: the library's init is called at most once, and a second start-up call
    // neither loads again nor posts another quit.
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (g_initDone) {
        return g_initResult;
    }
    g_initDone = true;
    HttpToolsApi api;
    if (!LoadHttpTools(kHttpToolsLibrary, &api)) {
        // Nothing of the library may be called: the loop ends, and start-up with it.
        LOG_ERROR << "HTTP tools unusable, quitting. library:[" << kHttpToolsLibrary << "]";
        PostQuitMessage(0);
        return false;
    }
    SetHttpToolsApi(api);
    api.init();
    g_initResult = true;
    return true;
}

void ResetHttpToolsForTesting() {
    std::lock_guard<std::mutex> lock(g_initMutex);
    g_initDone = false;
    g_initResult = false;
    g_apiInstalled.store(false, std::memory_order_release);
    g_api = HttpToolsApi{};
}

// ---------------------------------------------------------------------------------------
// HttpRequest.

HttpRequest::HttpRequest(const std::string& url, const char* body, size_t bodySize,
                         HttpCompletion completion, HttpProgress progress) {
    const HttpToolsApi* api = GetHttpToolsApi();
    if (api == nullptr) {
        LOG_ERROR << "HTTP tools not loaded. url:[" << RedactForLog(url) << "]";
        return;
    }
    RequestContext* context = nullptr;
    if (completion || progress) {
        context = new RequestContext{std::move(completion), std::move(progress)};
    }
    static const char kEmpty[] = "";
    m_handle = api->create_request(url.c_str(), body == nullptr ? kEmpty : body, bodySize,
                                   &HttpRequest::OnResponse, context);
    if (m_handle == nullptr) {
        LOG_ERROR << "create request failed. url:[" << RedactForLog(url) << "]";
        delete context;  // the library will never call back for it
        return;
    }
    if (context != nullptr && api->set_request_release_cb != nullptr) {
        api->set_request_release_cb(m_handle, &ReleaseContext);
    }
    if (context != nullptr && context->progress) {
        api->set_request_progress_cb(m_handle, &HttpRequest::OnProgress, context);
    }
}

HttpRequest::HttpRequest(const std::string& url, std::string_view body, HttpCompletion completion,
                         HttpProgress progress)
    : HttpRequest(url, body.data(), body.size(), std::move(completion), std::move(progress)) {}

bool HttpRequest::AddHeader(const std::string& name, const std::string& value) {
    const HttpToolsApi* api = GetHttpToolsApi();
    return api != nullptr && m_handle != nullptr &&
           api->add_request_header(m_handle, name.c_str(), value.c_str());
}

bool HttpRequest::AddCookies(const std::string& name, const std::string& value) {
    const HttpToolsApi* api = GetHttpToolsApi();
    return api != nullptr && m_handle != nullptr &&
           api->add_request_cookies(m_handle, name.c_str(), value.c_str());
}

bool HttpRequest::SetMethodAsPost() {
    const HttpToolsApi* api = GetHttpToolsApi();
    return api != nullptr && m_handle != nullptr && api->set_request_method_as_post(m_handle);
}

bool HttpRequest::SetTimeout(int milliseconds) {
    const HttpToolsApi* api = GetHttpToolsApi();
    return api != nullptr && m_handle != nullptr && api->set_timeout(m_handle, milliseconds);
}

HttpRequestID HttpRequest::Post() {
    const HttpToolsApi* api = GetHttpToolsApi();
    if (api == nullptr || m_handle == nullptr) {
        return 0;
    }
    HttpRequestHandle handle = m_handle;
    m_handle = nullptr;  // the library's now
    return api->post_request(handle);
}

void HttpRequest::Remove(HttpRequestID id) {
    const HttpToolsApi* api = GetHttpToolsApi();
    if (api != nullptr && id > 0) {
        api->remove_request(id);
    }
}

void HttpRequest::OnResponse(void* userData, bool ok, int responseCode, const char* reply) {
    auto* context = static_cast<RequestContext*>(userData);
    if (context == nullptr) {
        return;
    }
    if (context->completion) {
        context->completion(ok, responseCode,
                            reply == nullptr ? std::string() : std::string(reply));
    }
    delete context;
}

void HttpRequest::OnProgress(void* userData, double uploadTotal, double uploaded,
                             double downloadTotal, double downloaded) {
    auto* context = static_cast<RequestContext*>(userData);
    if (context != nullptr && context->progress) {
        context->progress(uploadTotal, uploaded, downloadTotal, downloaded);
    }
}

// ---------------------------------------------------------------------------------------
// Results.

HttpResultMsg::~HttpResultMsg() {
    MarkTaken();
}

void HttpResultMsg::MarkTaken() {
    if (m_taken) {
        m_taken->store(true);
        m_taken.reset();
    }
}

bool SendHttpResult(HWND window, std::unique_ptr<HttpResultMsg> message, UINT id) {
    if (message == nullptr) {
        return false;
    }
    auto taken = std::make_shared<std::atomic<bool>>(false);
    message->m_taken = taken;
    HttpResultMsg* raw = message.release();
    // A sent message is answered only after the procedure has returned; an unanswered one (dead
    // window, ended loop) returns 0 without any procedure having seen it. Either way, once
    // SendMessageW returns, "taken" tells who owns the record.
    SendMessageW(window, id, 0, reinterpret_cast<LPARAM>(raw));
    if (taken->load()) {
        return true;
    }
    LOG_WARNING << "result not delivered. name:[" << raw->name << "] window:["
                << reinterpret_cast<uintptr_t>(window) << "] isWindow:[" << IsWindow(window) << "]";
    delete raw;
    return false;
}

HttpResultReceiver::HttpResultReceiver() = default;

std::unique_ptr<HttpResultMsg> HttpResultReceiver::Take(LPARAM lParam) {
    if (!m_owner.Check()) {
        return nullptr;  // not taken: the sender frees the record
    }
    return TakeHttpResultMsg(lParam);
}

bool ParseJsonReply(std::string_view reply, Json::Value* out, oxla_log::SourceSite where) {
    std::string error;
    if (jsonsafe::Parse(reply, out, &error)) {
        return true;
    }
    if (oxla_log::IsLogEnabled(oxla_log::error)) {
        // The reply may be long or hostile: its first bytes are enough to tell it.
        constexpr size_t kShownBytes = 256;
        oxla_log::Record(oxla_log::error, where.function_name(), static_cast<int>(where.line()))
            << "invalid reply. error:[" << error << "] size:[" << reply.size() << "] reply:["
            << RedactForLog(reply.substr(0, kShownBytes)) << "]";
    }
    return false;
}

namespace {

// Posted results not yet taken, with the window each went to. A posted message still queued when
// its window is destroyed is dropped by the queue, so the record is kept here until its receiver
// takes it, and freed once its window is gone.
struct PostedResults {
    std::mutex mutex;  // guards records
    std::map<HttpResultMsg*, std::pair<HWND, std::unique_ptr<HttpResultMsg>>> records;
};

PostedResults& Posted() {
    static PostedResults* posted = new PostedResults();  // reachable until exit; never destroyed
    return *posted;
}

}  // namespace

bool PostHttpResult(HWND window, std::unique_ptr<HttpResultMsg> message, UINT id) {
    if (message == nullptr) {
        return false;
    }
    HttpResultMsg* raw = message.get();
    std::vector<std::unique_ptr<HttpResultMsg>> orphans;  // freed outside the lock
    {
        PostedResults& posted = Posted();
        std::lock_guard<std::mutex> lock(posted.mutex);
        for (auto it = posted.records.begin(); it != posted.records.end();) {
            if (!IsWindow(it->second.first)) {
                orphans.push_back(std::move(it->second.second));
                it = posted.records.erase(it);
            } else {
                ++it;
            }
        }
        posted.records[raw] = {window, std::move(message)};
    }
    if (PostMessageW(window, id, 0, reinterpret_cast<LPARAM>(raw))) {
        return true;
    }
    LOG_WARNING << "result not posted. name:[" << raw->name << "] window:["
                << reinterpret_cast<uintptr_t>(window) << "]";
    PostedResults& posted = Posted();
    std::lock_guard<std::mutex> lock(posted.mutex);
    posted.records.erase(raw);
    return false;
}

void PostUnstartedResult(HWND window, const std::string& name,
                         const std::function<void(HttpResultMsg&)>& fill, UINT id,
                         oxla_log::SourceSite where) {
    oxla_log::Record(oxla_log::error, where.function_name(), static_cast<int>(where.line()))
        << "request not started; its result fails at once. name:[" << name << "]";
    auto message = std::make_unique<HttpResultMsg>(name, std::string());
    if (fill) {
        fill(*message);
    }
    PostHttpResult(window, std::move(message), id);
}

std::unique_ptr<HttpResultMsg> TakeHttpResultMsg(LPARAM lParam) {
    auto* message = reinterpret_cast<HttpResultMsg*>(lParam);
    if (message == nullptr) {
        return nullptr;
    }
    {
        PostedResults& posted = Posted();
        std::lock_guard<std::mutex> lock(posted.mutex);
        auto it = posted.records.find(message);
        if (it != posted.records.end()) {
            std::unique_ptr<HttpResultMsg> taken = std::move(it->second.second);
            posted.records.erase(it);
            return taken;
        }
    }
    message->MarkTaken();
    return std::unique_ptr<HttpResultMsg>(message);
}

void LogHttpCompletion(bool ok, int responseCode, std::string_view reply,
                       oxla_log::SourceSite where) {
    if (oxla_log::IsLogEnabled(oxla_log::debug)) {
        oxla_log::Record(oxla_log::debug, where.function_name(), static_cast<int>(where.line()))
            << "ret:[" << (ok ? 1 : 0) << "] response_code:[" << responseCode << "] reply:["
            << RedactForLog(reply) << "]";
    }
}

HttpCompletion MakeHttpResultCompletion(HWND window, std::string name,
                                        std::function<void(HttpResultMsg&)> fill, UINT id,
                                        oxla_log::SourceSite where) {
    return [window, name = std::move(name), fill = std::move(fill), id, where](
               bool ok, int responseCode, const std::string& reply) {
        LogHttpCompletion(ok, responseCode, reply, where);
        auto message = std::make_unique<HttpResultMsg>(name, reply);
        if (fill) {
            fill(*message);
        }
        SendHttpResult(window, std::move(message), id);
    };
}

// ---------------------------------------------------------------------------------------
// Recipes.

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string SourceTicket() { return CurrentTicket(); }

void SendPageRequest(HWND window, const std::string& name, const TicketSource& ticket,
                     const std::function<void(HttpResultMsg&)>& fill,
                     const std::function<HttpRequestID(const std::string& ticket)>& start,
                     oxla_log::SourceSite where) {
    if (start(ticket ? ticket() : SourceTicket()) == 0) {
        PostUnstartedResult(window, name, fill, WM_HTTP_RESULT, where);
    }
}

void SetTicketSource(TicketSource source) {
    std::lock_guard<std::mutex> lock(g_ticketMutex);
    g_ticketSource = std::move(source);
}

HttpRequestID PostJsonRequest(const std::string& url, const Json::Value& body,
                              HttpCompletion completion, const JsonRequestOptions& options,
                              oxla_log::SourceSite where) {
    const std::string text = CompactJson(body);
    HttpRequest request(url, text, std::move(completion));
    request.AddHeader("Content-Type", "application/json");
    request.AddHeader("charset", "utf-8");
    if (options.cs) {
        request.AddHeader("cs", *options.cs);
    }
    request.AddCookies("d_t", options.ticket ? *options.ticket : CurrentTicket());
    request.SetMethodAsPost();
    request.SetTimeout(options.timeoutMs);
    LogRequest(where, url, text);
    return request.Post();
}

HttpRequestID PostSignedFormRequest(const std::string& url, std::string_view params,
                                    HttpCompletion completion, int timeoutMs,
                                    oxla_log::SourceSite where) {
    const std::string body = SignRequestParams(params);
    HttpRequest request(url, body, std::move(completion));
    request.AddHeader("Content-Type", "application/x-www-form-urlencoded");
    request.AddHeader("charset", "utf-8");
    request.SetMethodAsPost();
    request.SetTimeout(timeoutMs);
    LogRequest(where, url, body);
    return request.Post();
}

HttpRequestID PostSignOnForm(const std::string& url, const std::string& signedBody,
                             HttpCompletion completion, int timeoutMs, oxla_log::SourceSite where) {
    HttpRequest request(url, signedBody, std::move(completion));
    request.SetMethodAsPost();
    request.SetTimeout(timeoutMs);
    LogRequest(where, url, signedBody);
    return request.Post();
}

HttpRequestID SendGetRequest(const std::string& url, HttpCompletion completion,
                             oxla_log::SourceSite where) {
    HttpRequest request(url, std::string_view(), std::move(completion));
    request.AddHeader("Content-Type", "application/x-www-form-urlencoded");
    request.AddHeader("Methord", "get");
    request.AddHeader("charset", "utf-8");
    LogRequest(where, url, "");
    return request.Post();
}
