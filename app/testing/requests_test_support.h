// Test-only, internal to the request tests: an independent MD5 (the md5sum program) and signature
// verifier, a cpp-httplib server on 127.0.0.1 that records what it received, a UI thread with a
// window that takes HTTP result messages, and the HTTP tools library loaded for one test. One test
// owns each object.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include "oxla_testing/background_server.h"
#include "oxla_testing/bounded_wait.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/client_log.h"
#include "app/http_request.h"
#include "win32/percent_decode.h"
#include "win32/messages.h"
#include "win32/testing/temp_dir.h"
#include "win32/window.h"

namespace requests_test {

// The shared bounded condition wait, which also throws on time-out, so that the test stops before
// it reads results that never came (GoogleTest reports the exception).
template <class Predicate>
void WaitOrThrow(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 Predicate done, const std::string& what) {
    if (!oxla_testing::WaitOn(changed, lock, done, what)) {
        throw std::runtime_error("timed out waiting for " + what);
    }
}

// MD5 as the md5sum program computes it (lower-case hex), for checking the client's digests
// without its own code.
inline std::string IndependentMd5(const std::string& text) {
    win32::test::TempDir dir("oxla_md5");
    const std::string file = dir.Path("input");
    std::ofstream(file, std::ios::binary) << text;
    const std::string command = "md5sum '" + file + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen md5sum";
        return "";
    }
    char buffer[128] = "";
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    if (!read) {
        ADD_FAILURE() << "md5sum gave nothing";
        return "";
    }
    return std::string(buffer, std::min<size_t>(32, std::char_traits<char>::length(buffer)));
}

// A file's whole text; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `text` with the five HTML entities a sign-on page writes undone, independently of the page's
// writer.
inline std::string HtmlUnescape(std::string text) {
    const std::pair<std::string, std::string> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        for (size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + plain.size())) {
            text.replace(at, entity.size(), plain);
        }
    }
    return text;
}

// The address a sign-on page's text forwards to (its meta refresh); empty when there is none.
inline std::string ForwardedAddress(const std::string& html) {
    std::smatch found;
    if (!std::regex_search(html, found, std::regex("content=\"0;url=([^\"]*)\""))) {
        return {};
    }
    return HtmlUnescape(found[1]);
}

// Form decoding as a service does it ("+" is a blank, %XX a byte).
inline std::string FormDecode(const std::string& text) {
    return win32::PercentDecode(text, win32::kPercentPlusIsSpace);
}

// A service's check of a signed form body: the last piece is "signature=<digest>"; the other
// pieces, values decoded, sorted by bytes and joined by "&", followed by the salt, must digest to
// it. `joined` receives the text that was signed.
inline bool VerifySignedBody(const std::string& body, const std::string& salt,
                             std::string* joined = nullptr) {
    const size_t last = body.rfind("&signature=");
    if (last == std::string::npos) {
        return false;
    }
    const std::string signature = body.substr(last + 11);
    std::vector<std::string> pieces;
    size_t start = 0;
    const std::string rest = body.substr(0, last);
    for (;;) {
        const size_t amp = rest.find('&', start);
        const std::string piece = rest.substr(start, amp - start);
        const size_t equals = piece.find('=');
        pieces.push_back(equals == std::string::npos
                             ? FormDecode(piece)
                             : piece.substr(0, equals + 1) + FormDecode(piece.substr(equals + 1)));
        if (amp == std::string::npos) {
            break;
        }
        start = amp + 1;
    }
    std::sort(pieces.begin(), pieces.end());
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        text += (i == 0 ? "" : "&") + pieces[i];
    }
    if (joined != nullptr) {
        *joined = text;
    }
    return !signature.empty() && IndependentMd5(text + salt) == signature;
}

// A port on 127.0.0.1 where nothing listens: bound once to learn a free number, then closed.
inline int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    EXPECT_GT(port, 0);
    return port;
}

// What the server received.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers;  // names as sent
    std::map<std::string, std::string> params;        // query and form parameters, decoded
};

// A cpp-httplib server on 127.0.0.1 and a port of the system's choice that records every request
// and answers with `reply` (200, JSON). Stopped when the object goes.
class RecordingServer {
public:
    explicit RecordingServer(std::string reply = "{\"code\":200}") : m_reply(std::move(reply)) {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            ReceivedRequest seen;
            seen.method = request.method;
            seen.path = request.path;
            seen.body = request.body;
            for (const auto& [name, value] : request.headers) {
                seen.headers.emplace(name, value);
            }
            for (const auto& [name, value] : request.params) {
                seen.params[name] = value;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(std::move(seen));
                m_changed.notify_all();
            }
            response.set_content(m_reply, "application/json");
        };
        m_server.Get(".*", handler);
        m_server.Post(".*", handler);
        m_serving = std::make_unique<oxla_testing::BackgroundServer>(m_server);
        m_port = m_serving->Port();
    }
    ~RecordingServer() { m_serving.reset(); }
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::vector<ReceivedRequest> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Waits until `count` requests have arrived (bounded; a time-out fails the test).
    void WaitForRequests(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        WaitOrThrow(lock, m_changed, [&] { return m_requests.size() >= count; },
                    std::to_string(count) + " requests at the recording server");
    }

private:
    httplib::Server m_server;
    std::string m_reply;
    int m_port = 0;
    std::unique_ptr<oxla_testing::BackgroundServer> m_serving;  // declared after m_server
    std::mutex m_mutex;  // guards m_requests
    std::condition_variable m_changed;
    std::vector<ReceivedRequest> m_requests;
};

// One result message as the window took it.
struct ReceivedResult {
    std::string name;
    std::string data;
    int32_t intValue = 0;
    DWORD threadId = 0;                      // the thread whose procedure took it
    std::unique_ptr<HttpResultMsg> message;  // kept for its payload
};

// A thread that owns one window and runs its message loop until the object goes. The window takes
// every WM_HTTP_RESULT; Run() executes a function on the thread.
class UiThread {
public:
    static constexpr UINT kRunMessage = WM_APP + 1;
    static constexpr UINT kQuitMessage = WM_APP + 2;

    UiThread() {
        m_thread = std::thread([this] { Loop(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!oxla_testing::WaitOn(
                m_changed, lock, [this] { return m_started; },
                "the UI thread to make its windows")) {
            // Neither joinable nor safe to leave behind: stop here, with the reason printed.
            std::fprintf(stderr, "the UI thread never made its windows\n");
            std::abort();
        }
    }
    ~UiThread() {
        PostMessageW(m_control, kQuitMessage, 0, 0);
        m_thread.join();
    }
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    HWND Window() const { return m_window; }
    DWORD ThreadId() const { return m_threadId; }

    // Runs `work` on the UI thread and waits for it.
    void Run(std::function<void()> work) {
        SendMessageW(m_control, kRunMessage, 0, reinterpret_cast<LPARAM>(&work));
    }

    // Waits until `count` results have arrived and returns them all (bounded; a time-out fails
    // the test).
    std::vector<ReceivedResult*> WaitForResults(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        WaitOrThrow(lock, m_changed, [&] { return m_results.size() >= count; },
                    std::to_string(count) + " result messages at the window");
        std::vector<ReceivedResult*> results;
        for (auto& result : m_results) {
            results.push_back(result.get());
        }
        return results;
    }
    size_t ResultCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results.size();
    }

private:
    void Loop() {
        m_threadId = GetCurrentThreadId();
        HttpResultReceiver receiver;  // the window's, on its thread
        m_window = win32::CreateWindowWithProcedure(
            0, L"RequestsTestWindow", L"", 0, 0, 0, 0, 0, nullptr,
            [this, &receiver](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message != WM_HTTP_RESULT) {
                    return DefWindowProcW(hwnd, message, wParam, lParam);
                }
                auto result = std::make_unique<ReceivedResult>();
                result->message = receiver.Take(lParam);
                result->name = result->message->name;
                result->data = result->message->data;
                result->intValue = result->message->intValue;
                result->threadId = GetCurrentThreadId();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_results.push_back(std::move(result));
                m_changed.notify_all();
                return 1;
            });
        // A second window for control messages, so that tests may destroy the first.
        m_control = win32::CreateWindowWithProcedure(
            0, L"RequestsTestControl", L"", 0, 0, 0, 0, 0, nullptr,
            [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message == kRunMessage) {
                    (*reinterpret_cast<std::function<void()>*>(lParam))();
                    return 1;
                }
                if (message == kQuitMessage) {
                    PostQuitMessage(0);
                    return 1;
                }
                return DefWindowProcW(hwnd, message, wParam, lParam);
            });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started = true;
            m_changed.notify_all();
        }
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
        }
        if (IsWindow(m_window)) {
            DestroyWindow(m_window);
        }
        DestroyWindow(m_control);
        EndThreadMessageQueue();
    }

    std::thread m_thread;
    HWND m_window = nullptr;
    HWND m_control = nullptr;
    DWORD m_threadId = 0;
    std::mutex m_mutex;  // guards m_started and m_results
    std::condition_variable m_changed;
    bool m_started = false;
    std::vector<std::unique_ptr<ReceivedResult>> m_results;
};

// The HTTP tools library loaded from its build location and installed for one test; uninit
// (which waits for completions under way) when the object goes.
class LoadedHttpTools {
public:
    LoadedHttpTools() {
        std::wstring path;
        for (const char c : std::string(OXLA_TOOLS_HTTP_LIBRARY)) {
            path += static_cast<wchar_t>(c);
        }
        m_loaded = LoadHttpTools(path, &m_api);
        if (m_loaded) {
            SetHttpToolsApi(m_api);
            m_api.init();
        }
    }
    ~LoadedHttpTools() {
        if (m_loaded) {
            m_api.uninit();
            ResetHttpToolsForTesting();  // the next test meets no table of this one's
        }
    }
    LoadedHttpTools(const LoadedHttpTools&) = delete;
    LoadedHttpTools& operator=(const LoadedHttpTools&) = delete;

    bool Loaded() const { return m_loaded; }
    const HttpToolsApi& Api() const { return m_api; }
    // Stops the library: completions under way are waited for, requests not yet started are
    // dropped (their contexts released). Call once the completions a test waits for have run.
    void Stop() { m_api.uninit(); }

private:
    HttpToolsApi m_api;
    bool m_loaded = false;
};

// Counts the completions that have returned; tests wait on it before they look at the results
// (the library's uninit drops requests that have not started yet).
class CompletionCounter {
public:
    // A completion that runs `inner` (when given) and then counts.
    HttpCompletion Wrap(HttpCompletion inner = {}) {
        return [this, inner = std::move(inner)](bool ok, int code, const std::string& reply) {
            if (inner) {
                inner(ok, code, reply);
            }
            m_returned.Signal();
        };
    }
    void WaitFor(int count) {
        if (!m_returned.WaitFor(count, std::to_string(count) + " completions")) {
            throw std::runtime_error("timed out waiting for " + std::to_string(count) +
                                     " completions");
        }
    }
    int Count() { return m_returned.Count(); }

private:
    oxla_testing::BoundedEvent m_returned;
};

// Collects the log records written while it lives.
class LogCapture {
public:
    LogCapture() {
        oxla_log::SetRecordObserverForTesting(
            [this](const oxla_log::RecordForTesting& record) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_records.push_back(record);
                m_changed.notify_all();
            },
            oxla_log::verbose);
    }
    ~LogCapture() { oxla_log::SetRecordObserverForTesting({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<oxla_log::RecordForTesting> Records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // Waits until `count` records hold `text` in their message.
    void WaitFor(const std::string& text, size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        WaitOrThrow(lock, m_changed, [&] {
            return static_cast<size_t>(
                       std::count_if(m_records.begin(), m_records.end(), [&](const auto& record) {
                           return record.message.find(text) != std::string::npos;
                       })) >= count;
        }, std::to_string(count) + " log records holding \"" + text + "\"");
    }
    // Every record's function and message, one per line.
    std::string Text() {
        std::string text;
        for (const auto& record : Records()) {
            text += record.function + " " + record.message + "\n";
        }
        return text;
    }

private:
    std::mutex m_mutex;  // guards m_records
    std::condition_variable m_changed;
    std::vector<oxla_log::RecordForTesting> m_records;
};

}  // namespace requests_test
