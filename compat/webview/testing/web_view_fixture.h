// Test-only, internal to this folder: the fixture of the engine's tests (web_view_test.cpp,
// web_view_input_test.cpp): the engine bound by name, on the test's thread pumping win32
// messages, on a display of the process's own (a private Xvfb), loading from cpp-httplib
// servers on 127.0.0.1; what it draws is read back from the view's DC.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "oxla_testing/background_server.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/display_for_process.h"
#include "oxla_testing/temp_dir.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/test_certificates.h"
#include "uikit/render.h"
#include "uikit/testing/driver.h"
#include "webview/wke_binding.h"
#include "win32/messages.h"
#include "win32/timer.h"
#include "win32/input.h"
#include "win32/utf16.h"

namespace webview {
namespace {

using uikit::testing::PumpUntil;

const char kUserAgent[] = "OxlaTest/1.0 (test agent)";

const ::testing::Environment* const g_display =
    ::testing::AddGlobalTestEnvironment(new oxla_testing::DisplayForProcessEnvironment);

// A server on 127.0.0.1 whose handlers are set before Start. Stalled handlers wait at the
// gate until Open (the destructor opens it).
class TestServer {
public:
    explicit TestServer(httplib::Server* server = nullptr)
        : m_owned(server == nullptr ? std::make_unique<httplib::Server>() : nullptr),
          m_server(server != nullptr ? server : m_owned.get()) {}
    ~TestServer() {
        Open();
        m_serving.reset();
    }

    httplib::Server& server() { return *m_server; }

    // Returns once the server's loop serves: a stop before that would be lost (the loop
    // would start after it and never end).
    void Start(bool tls = false) {
        m_server->Get("/__ready", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ready", "text/plain");
        });
        m_serving = std::make_unique<oxla_testing::BackgroundServer>(*m_server);
        m_port = m_serving->Port();
        ASSERT_GT(m_port, 0);
        int status = 0;
        if (tls) {
            httplib::SSLClient client("127.0.0.1", m_port);
            client.enable_server_certificate_verification(false);  // the probe only
            if (auto probe = client.Get("/__ready"))
                status = probe->status;
        } else {
            httplib::Client client("127.0.0.1", m_port);
            if (auto probe = client.Get("/__ready"))
                status = probe->status;
        }
        ASSERT_EQ(status, 200);
    }

    std::string Url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // A handler that reports its arrival and waits for Open.
    void AddStall(const std::string& path, std::promise<void>* arrived) {
        m_server->Get(path, [this, arrived](const httplib::Request&, httplib::Response& res) {
            arrived->set_value();
            std::unique_lock<std::mutex> lock(m_mutex);
            oxla_testing::WaitOn(
                m_cv, lock, [this] { return m_open; }, "the test to let the stalled reply go");
            res.set_content("<title>late</title>", "text/html");
        });
    }

    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::unique_ptr<httplib::Server> m_owned;
    httplib::Server* m_server;
    int m_port = 0;
    std::unique_ptr<oxla_testing::BackgroundServer> m_serving;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;  // guarded by m_mutex
};

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
public:
    RefusingPort() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() {
        if (m_fd >= 0)
            close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct Event {
    enum Kind { kNavigation, kUrl, kTitle, kPaint, kFinish, kCreateView };
    Kind kind = kNavigation;
    wkeWebView view = nullptr;
    DWORD thread = 0;
    std::string text;  // URL or title
    int value = 0;     // navigation type or loading result
    std::string reason;
    RECT area{};       // kPaint: what changed
};

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string noDisplay;
        if (!oxla_testing::EnsureDisplayForProcess(&noDisplay))
            GTEST_SKIP() << noDisplay;
        const std::wstring path =
            win32::Utf8ToUtf16Lenient(std::string(OXLA_WEB_ENGINE_DIR) + "/node.dll");
        const WkeBindResult bound = BindWebEngine(path, &api);
        ASSERT_TRUE(bound.initialized);
        ASSERT_TRUE(bound.missing.empty());
        inputEvents = reinterpret_cast<OxlaWkeInputEventsForTesting_fn>(
            GetProcAddress(bound.module, kWkeInputEventsForTestingName));
        ASSERT_NE(inputEvents, nullptr);
        view = api.wkeCreateWebView();
        ASSERT_NE(view, nullptr);
        Listen(view);
        api.wkeSetUserAgent(view, kUserAgent);
        api.wkeResize(view, 400, 300);
        // A tick now and then, so that a wait that is never satisfied ends with a failure.
        m_tick = SetTimer(nullptr, 0, 100, nullptr);
    }

    void TearDown() override {
        if (m_tick != 0)
            KillTimer(nullptr, m_tick);
        for (wkeWebView other : extraViews)
            api.wkeDestroyWebView(other);
        if (view != nullptr)
            api.wkeDestroyWebView(view);
    }

    void Listen(wkeWebView v) {
        api.wkeOnNavigation(v, &OnNavigation, this);
        api.wkeOnURLChanged(v, &OnUrl, this);
        api.wkeOnTitleChanged(v, &OnTitle, this);
        api.wkeOnPaintUpdated(v, &OnPaint, this);
        api.wkeOnLoadingFinish(v, &OnFinish, this);
        api.wkeOnCreateView(v, &OnCreateView, this);
    }

    void Add(Event::Kind kind, wkeWebView v, std::string text, int value = 0,
             std::string reason = "") {
        Event event;
        event.kind = kind;
        event.view = v;
        event.thread = GetCurrentThreadId();
        event.text = std::move(text);
        event.value = value;
        event.reason = std::move(reason);
        events.push_back(std::move(event));
    }

    static bool OnNavigation(wkeWebView v, void* param, wkeNavigationType type, wkeString url) {
        auto* self = static_cast<WebViewTest*>(param);
        self->Add(Event::kNavigation, v, self->api.wkeGetString(url), type);
        return self->allowNavigation;
    }
    static void OnUrl(wkeWebView v, void* param, wkeString url) {
        auto* self = static_cast<WebViewTest*>(param);
        self->Add(Event::kUrl, v, self->api.wkeGetString(url));
    }
    static void OnTitle(wkeWebView v, void* param, wkeString title) {
        auto* self = static_cast<WebViewTest*>(param);
        // The wide text is what the client reads; it must say the same.
        EXPECT_EQ(win32::Utf16ToUtf8Lenient(self->api.wkeGetStringW(title)),
                  self->api.wkeGetString(title));
        self->Add(Event::kTitle, v, self->api.wkeGetString(title));
    }
    static void OnPaint(wkeWebView v, void* param, HDC, int x, int y, int cx, int cy) {
        auto* self = static_cast<WebViewTest*>(param);
        self->Add(Event::kPaint, v, "");
        self->events.back().area = RECT{x, y, x + cx, y + cy};
    }
    static void OnFinish(wkeWebView v, void* param, wkeString url, wkeLoadingResult result,
                         wkeString reason) {
        auto* self = static_cast<WebViewTest*>(param);
        self->Add(Event::kFinish, v, self->api.wkeGetString(url), result,
                  self->api.wkeGetString(reason));
        if (self->destroyInFinish && v == self->view) {
            self->api.wkeDestroyWebView(v);
            self->view = nullptr;
        }
    }
    static wkeWebView OnCreateView(wkeWebView v, void* param, wkeNavigationType type, wkeString url,
                                   const wkeWindowFeatures* features) {
        auto* self = static_cast<WebViewTest*>(param);
        EXPECT_NE(features, nullptr);
        self->Add(Event::kCreateView, v, self->api.wkeGetString(url), type);
        return self->createViewResult;
    }

    void PumpUntilFinished(size_t count = 1) {
        PumpUntil([&] { return Count(Event::kFinish) >= count; }, "a load to finish");
    }

    size_t Count(Event::Kind kind) const {
        size_t count = 0;
        for (const Event& event : events)
            count += event.kind == kind ? 1 : 0;
        return count;
    }
    const Event* Last(Event::Kind kind) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == kind)
                return &*it;
        }
        return nullptr;
    }
    // The kinds in order, paints left out (resizes add them at their own pace).
    std::vector<Event::Kind> Sequence() const {
        std::vector<Event::Kind> kinds;
        for (const Event& event : events) {
            if (event.kind != Event::kPaint)
                kinds.push_back(event.kind);
        }
        return kinds;
    }

    // Pixels of the view's DC within the rectangle whose colour (RGB) is near `rgb`.
    int CountNear(wkeWebView v, RECT area, DWORD rgb, int tolerance = 40) const {
        int count = 0;
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                const DWORD p = uikit::GetPixelARGB(api.wkeGetViewDC(v), x, y);
                const int dr = static_cast<int>((p >> 16) & 0xFF) - static_cast<int>((rgb >> 16) & 0xFF);
                const int dg = static_cast<int>((p >> 8) & 0xFF) - static_cast<int>((rgb >> 8) & 0xFF);
                const int db = static_cast<int>(p & 0xFF) - static_cast<int>(rgb & 0xFF);
                if (std::abs(dr) <= tolerance && std::abs(dg) <= tolerance && std::abs(db) <= tolerance)
                    ++count;
            }
        }
        return count;
    }
    // Pumps until the view's DC shows at least `minimum` pixels near `rgb` in the rectangle.
    void PumpUntilShown(RECT area, DWORD rgb, int minimum) {
        PumpUntil([&] { return CountNear(view, area, rgb) >= minimum; }, "the page's pixels");
        if (HasFailure() && getenv("OXLA_DUMP")) {
            FILE* f = fopen(getenv("OXLA_DUMP"), "wb");
            fprintf(f, "P6 %d %d 255\n", api.wkeGetWidth(view), api.wkeGetHeight(view));
            for (int y = 0; y < api.wkeGetHeight(view); ++y)
                for (int x = 0; x < api.wkeGetWidth(view); ++x) {
                    DWORD p = uikit::GetPixelARGB(api.wkeGetViewDC(view), x, y);
                    fputc((p >> 16) & 255, f); fputc((p >> 8) & 255, f); fputc(p & 255, f);
                }
            fclose(f);
        }
    }
    bool Has(Event::Kind kind) const { return Count(kind) > 0; }
    // The engine may name a page just after its load ends.
    void PumpUntilTitle(const std::string& title) {
        PumpUntil([&] { return Has(Event::kTitle) && Last(Event::kTitle)->text == title; },
                  "the page's title");
    }
    // The events so far, for failure messages: N navigation, U url, T title, P paint, F finish,
    // C create-view.
    std::string Kinds() const {
        std::string text;
        for (const Event& event : events)
            text += "NUTPFC"[event.kind];
        return text;
    }

    std::vector<WkeInputRecord> Inputs() const {
        std::vector<WkeInputRecord> records(64);
        const int count = inputEvents(view, records.data(), static_cast<int>(records.size()));
        records.resize(count < 0 ? 0 : static_cast<size_t>(count));
        return records;
    }

    WkeApi api;
    OxlaWkeInputEventsForTesting_fn inputEvents = nullptr;
    wkeWebView view = nullptr;
    std::vector<wkeWebView> extraViews;
    std::vector<Event> events;
    bool allowNavigation = true;
    bool destroyInFinish = false;
    wkeWebView createViewResult = nullptr;
    UINT_PTR m_tick = 0;
};

}  // namespace
}  // namespace webview
