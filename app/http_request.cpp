// The HTTP request layer over the HTTP tools library.

#include "http_request.h"

#include <json/writer.h>

#include <array>
#include <atomic>

#include "client_log.h"
#include "request_signing.h"
#include "user_manager.h"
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
// Redaction.

// Parameter names whose values never reach the log. "logoutTicket" (a forced sign-out's copy of
// the user's ticket) and "tc" (the ticket of the page-opening address) hold the ticket too.
constexpr std::array<std::string_view, 9> kSecretKeys = {
    "p", "smsCode", "ticket", "token", "signature", "appKey", "d_t", "logoutTicket", "tc",
};
constexpr std::string_view kRedacted = "***";

bool IsSecretKey(std::string_view key) {
    for (std::string_view secret : kSecretKeys) {
        if (key == secret) {
            return true;
        }
    }
    return false;
}

bool IsJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end (one past) of the JSON string starting with the quote at `start`.
size_t JsonStringEnd(std::string_view text, size_t start) {
    for (size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The end of the JSON value starting at `start` (a string, an object or array with everything
// nested in it, or a scalar up to the next delimiter).
size_t JsonValueEnd(std::string_view text, size_t start) {
    if (start >= text.size()) {
        return start;
    }
    const char first = text[start];
    if (first == '"') {
        return JsonStringEnd(text, start);
    }
    if (first == '{' || first == '[') {
        int depth = 0;
        for (size_t i = start; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = JsonStringEnd(text, i) - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) {
                    return i + 1;
                }
            }
        }
        return text.size();
    }
    size_t i = start;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !IsJsonBlank(text[i])) {
        ++i;
    }
    return i;
}

// The end of a value of JSON carried inside a JSON string, where quotes are written "\"": a
// string up to its closing "\"", an object or array up to its matching bracket, or a scalar.
size_t EscapedJsonValueEnd(std::string_view text, size_t start) {
    if (text.substr(start, 2) == "\\\"") {
        const size_t close = text.find("\\\"", start + 2);
        return close == std::string_view::npos ? text.size() : close + 2;
    }
    if (start < text.size() && (text[start] == '{' || text[start] == '[')) {
        int depth = 0;
        for (size_t i = start; i < text.size(); ++i) {
            if (text[i] == '{' || text[i] == '[') {
                ++depth;
            } else if ((text[i] == '}' || text[i] == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    size_t i = start;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           text[i] != '\\' && !IsJsonBlank(text[i])) {
        ++i;
    }
    return i;
}

// "key": value members with a secret key, in JSON and in JSON carried inside a JSON string
// (a message's content), whose quotes are "\"".
std::string RedactJsonMembers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string_view quote;
        if (text.substr(i, 2) == "\\\"") {
            quote = "\\\"";
        } else if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) {
            quote = "\"";
        } else {
            continue;
        }
        const size_t keyStart = i + quote.size();
        const size_t keyEnd = text.find(quote, keyStart);
        if (keyEnd == std::string_view::npos) {
            continue;
        }
        if (!IsSecretKey(text.substr(keyStart, keyEnd - keyStart))) {
            continue;
        }
        size_t j = keyEnd + quote.size();
        while (j < text.size() && IsJsonBlank(text[j])) {
            ++j;
        }
        if (j >= text.size() || text[j] != ':') {
            continue;
        }
        ++j;
        while (j < text.size() && IsJsonBlank(text[j])) {
            ++j;
        }
        const size_t valueEnd =
            quote.size() == 1 ? JsonValueEnd(text, j) : EscapedJsonValueEnd(text, j);
        out.append(text.substr(copied, j - copied));
        out += quote;
        out += kRedacted;
        out += quote;
        copied = valueEnd;
        i = valueEnd - 1;
    }
    out.append(text.substr(copied));
    return out;
}

bool IsPieceBoundary(char c) {
    return c == '&' || c == '?' || c == ';' || c == ' ' || c == '"' || c == '\'' || c == '\t' ||
           c == '\n' || c == '\r';
}

bool IsPieceValueEnd(char c) {
    return c == '&' || c == '#' || IsPieceBoundary(c);
}

// key=value pieces of forms, queries and cookies with a secret key.
std::string RedactPieces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && !IsPieceBoundary(text[i - 1])) {
            continue;
        }
        // Only the few characters of a secret name are compared at each boundary.
        size_t equals = std::string_view::npos;
        for (std::string_view secret : kSecretKeys) {
            if (text.substr(i, secret.size()) == secret && i + secret.size() < text.size() &&
                text[i + secret.size()] == '=') {
                equals = i + secret.size();
                break;
            }
        }
        if (equals == std::string_view::npos) {
            continue;
        }
        size_t valueEnd = equals + 1;
        while (valueEnd < text.size() && !IsPieceValueEnd(text[valueEnd])) {
            ++valueEnd;
        }
        out.append(text.substr(copied, equals + 1 - copied));
        out += kRedacted;
        copied = valueEnd;
        i = valueEnd > 0 ? valueEnd - 1 : 0;
    }
    out.append(text.substr(copied));
    return out;
}

// ---------------------------------------------------------------------------------------

void LogRequest(std::source_location where, const std::string& url, std::string_view body) {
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

std::unique_ptr<HttpResultMsg> TakeHttpResultMsg(LPARAM lParam) {
    auto* message = reinterpret_cast<HttpResultMsg*>(lParam);
    if (message != nullptr) {
        message->MarkTaken();
    }
    return std::unique_ptr<HttpResultMsg>(message);
}

void LogHttpCompletion(bool ok, int responseCode, std::string_view reply,
                       std::source_location where) {
    if (oxla_log::IsLogEnabled(oxla_log::debug)) {
        oxla_log::Record(oxla_log::debug, where.function_name(), static_cast<int>(where.line()))
            << "ret:[" << (ok ? 1 : 0) << "] response_code:[" << responseCode << "] reply:["
            << RedactForLog(reply) << "]";
    }
}

HttpCompletion MakeHttpResultCompletion(HWND window, std::string name,
                                        std::function<void(HttpResultMsg&)> fill, UINT id,
                                        std::source_location where) {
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
// Redaction and recipes.

std::string RedactForLog(std::string_view text) {
    return RedactPieces(RedactJsonMembers(text));
}

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

HttpRequestID PostJsonRequest(const std::string& url, const Json::Value& body,
                              HttpCompletion completion, const JsonRequestOptions& options,
                              std::source_location where) {
    const std::string text = CompactJson(body);
    HttpRequest request(url, text, std::move(completion));
    request.AddHeader("Content-Type", "application/json");
    request.AddHeader("charset", "utf-8");
    if (options.cs) {
        request.AddHeader("cs", *options.cs);
    }
    request.AddCookies("d_t", CUserManager::GetInstance()->GetUserInfo().ticket);
    request.SetMethodAsPost();
    request.SetTimeout(options.timeoutMs);
    LogRequest(where, url, text);
    return request.Post();
}

HttpRequestID PostSignedFormRequest(const std::string& url, std::string_view params,
                                    HttpCompletion completion, int timeoutMs,
                                    std::source_location where) {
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
                             HttpCompletion completion, int timeoutMs, std::source_location where) {
    HttpRequest request(url, signedBody, std::move(completion));
    request.SetMethodAsPost();
    request.SetTimeout(timeoutMs);
    LogRequest(where, url, signedBody);
    return request.Post();
}

HttpRequestID SendGetRequest(const std::string& url, HttpCompletion completion,
                             std::source_location where) {
    HttpRequest request(url, std::string_view(), std::move(completion));
    request.AddHeader("Content-Type", "application/x-www-form-urlencoded");
    request.AddHeader("Methord", "get");
    request.AddHeader("charset", "utf-8");
    LogRequest(where, url, "");
    return request.Post();
}
