// The engine as the client drives it: bound by name, on the test's thread pumping win32
// messages, on a display of the process's own (a private Xvfb), loading from cpp-httplib
// servers on 127.0.0.1; what it draws is read back from the view's DC.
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

#include "test_certificates.h"
#include "uikit/render.h"
#include "webview/wke_binding.h"
#include "win32/messages.h"
#include "win32/timer.h"
#include "win32/input.h"
#include "win32/utf16.h"

namespace webview {
namespace {

const char kUserAgent[] = "OxlaTest/1.0 (test agent)";

// GTK binds to one display for the life of the process: every test of the program, the
// binding's too, runs on the process's display, made before the first test.
class DisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override { oxla_testing::EnsureDisplayForProcess(&m_reason); }

private:
    std::string m_reason;
};
const ::testing::Environment* const g_display =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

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
    static void OnPaint(wkeWebView v, void* param, HDC, int, int, int, int) {
        static_cast<WebViewTest*>(param)->Add(Event::kPaint, v, "");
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

    // Pumps the test thread's messages (the view's UI thread) until `done`, at most 20 s.
    void PumpUntil(const std::function<bool()>& done, const char* what = "the engine") {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out waiting for " << what;
            MSG msg;
            ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
            DispatchMessageW(&msg);
        }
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

TEST_F(WebViewTest, PageFromServerReportsUrlTitleAndFinishOnTheUiThread) {
    TestServer server;
    std::mutex agentMutex;
    std::string agent;  // guarded by agentMutex: the server's thread writes it
    server.server().Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(agentMutex);
        agent = req.get_header_value("User-Agent");
        res.set_content(
            "<html><head><title>Hello &amp; welcome</title></head>"
            "<body style=\"margin:0\"><div style=\"width:100px;height:50px;background:#00c000\">"
            "</div><p>Second <a href=\"/next\">link</a></p></body></html>",
            "text/html; charset=utf-8");
    });
    server.Start();
    const std::string url = server.Url("/page");

    api.wkeLoadURL(view, url.c_str());
    EXPECT_TRUE(events.empty());  // nothing runs inside the host's call
    PumpUntilFinished();

    // The engine may name the page just after the load ends.
    PumpUntil([&] { return Has(Event::kTitle); }, "the title");
    for (const Event& event : events)
        EXPECT_EQ(event.thread, GetCurrentThreadId());
    ASSERT_TRUE(Has(Event::kNavigation) && Has(Event::kUrl)) << Kinds();
    EXPECT_EQ(Last(Event::kNavigation)->value, WKE_NAVIGATION_TYPE_OTHER);
    EXPECT_EQ(Last(Event::kNavigation)->text, url);
    EXPECT_EQ(Last(Event::kUrl)->text, url);
    EXPECT_EQ(Last(Event::kTitle)->text, "Hello & welcome");
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_SUCCEEDED);
    EXPECT_EQ(Last(Event::kFinish)->text, url);
    EXPECT_EQ(Last(Event::kFinish)->reason, "");
    {
        std::lock_guard<std::mutex> lock(agentMutex);
        EXPECT_EQ(agent, kUserAgent);
    }
    EXPECT_STREQ(api.wkeGetTitle(view), "Hello & welcome");
    EXPECT_STREQ(api.wkeGetTitleW(view), L"Hello & welcome");
    EXPECT_EQ(api.wkeGetURL(view), url);
    EXPECT_FALSE(api.wkeIsLoading(view));
    EXPECT_TRUE(api.wkeIsLoadingSucceeded(view));
    EXPECT_TRUE(api.wkeIsLoadingCompleted(view));

    // The page is in the view's DC: the green block where the page put it, white beside it.
    PumpUntilShown(RECT{0, 0, 100, 50}, 0x00C000, 100 * 50 - 10);
    EXPECT_GE(Count(Event::kPaint), 1u);
    EXPECT_EQ(CountNear(view, RECT{150, 0, 400, 50}, 0x00C000), 0);
    EXPECT_EQ(uikit::GetPixelARGB(api.wkeGetViewDC(view), 399, 299), 0xFFFFFFFFu);
}

TEST_F(WebViewTest, HtmlShowsItsStylesTablesAndImages) {
    TestServer server;
    server.server().Get("/blue.svg", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                        "<rect width=\"4\" height=\"4\" fill=\"#0000ff\"/></svg>",
                        "image/svg+xml");
    });
    server.Start();
    const std::string html =
        "<html><body style=\"margin:0\">"
        "<h1 style=\"color:#d00000;margin:0;height:40px\">Title</h1>"
        "<table style=\"border-collapse:collapse\"><tr>"
        "<td style=\"background:#00a000;width:60px;height:30px\"></td>"
        "<td style=\"background:#e0e000;width:60px;height:30px\"></td></tr></table>"
        "<img src=\"" + server.Url("/blue.svg") + "\" width=\"80\" height=\"40\" "
        "style=\"display:block\"></body></html>";
    api.wkeLoadHTML(view, html.c_str());
    PumpUntilFinished();
    EXPECT_EQ(Last(Event::kUrl)->text, "about:blank");
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_SUCCEEDED);
    // The heading's red letters, the table's two cells side by side, the scaled image below.
    PumpUntilShown(RECT{0, 40, 60, 70}, 0x00A000, 50 * 25);
    PumpUntilShown(RECT{60, 40, 120, 70}, 0xE0E000, 50 * 25);
    // The image keeps its square shape, centred in the 80 x 40 box.
    PumpUntilShown(RECT{20, 70, 60, 110}, 0x0000FF, 35 * 35);
    EXPECT_GT(CountNear(view, RECT{0, 0, 200, 40}, 0xD00000), 30);
}

TEST_F(WebViewTest, OnlyHttpAndHttpsAddressesLoad) {
    const char* refused[] = {"file:///etc/hostname", "FILE:///etc/passwd",
                             "ftp://127.0.0.1/x",    "javascript:alert(1)",
                             "data:text/html,<title>x</title>", "relative/page.html", ""};
    size_t finished = 0;
    for (const char* url : refused) {
        api.wkeLoadURL(view, url);
        PumpUntilFinished(++finished);
        const Event* finish = Last(Event::kFinish);
        EXPECT_EQ(finish->value, WKE_LOADING_FAILED) << url;
        EXPECT_EQ(finish->reason, "only http and https addresses load") << url;
    }
    EXPECT_EQ(Count(Event::kTitle), 0u);
    EXPECT_EQ(Count(Event::kNavigation), 0u);
}

TEST_F(WebViewTest, RefusedPortReportsALoadFailure) {
    RefusingPort refusing;
    ASSERT_GT(refusing.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    api.wkeLoadURL(view, url.c_str());
    PumpUntilFinished();

    EXPECT_TRUE(Has(Event::kNavigation));
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_FAILED);
    EXPECT_EQ(Last(Event::kFinish)->text, url);
    EXPECT_FALSE(Last(Event::kFinish)->reason.empty());
    EXPECT_TRUE(api.wkeIsLoadingFailed(view));
}

TEST_F(WebViewTest, ErrorStatusShowsItsPageButFails) {
    TestServer server;
    server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<title>Not here</title><p>sorry</p>", "text/html");
    });
    server.Start();
    api.wkeLoadURLW(view, win32::Utf8ToUtf16Lenient(server.Url("/gone")).c_str());
    PumpUntilFinished();
    PumpUntilTitle("Not here");
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_FAILED);
    EXPECT_EQ(Last(Event::kFinish)->reason, "HTTP status 404");
}

TEST_F(WebViewTest, UntrustedCertificateFailsTheLoad) {
    oxla_testing::TempDir folder("oxla_webview");
    oxla_standin::TestCertificates certificates;
    std::string error;
    ASSERT_TRUE(oxla_standin::GenerateTestCertificates(folder.Path(), &certificates, &error))
        << error;
    httplib::SSLServer tls(certificates.cert_file.c_str(), certificates.key_file.c_str());
    ASSERT_TRUE(tls.is_valid());
    std::atomic<bool> served{false};
    tls.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        served = true;
        res.set_content("<title>secret</title>", "text/html");
    });
    {
        TestServer server(&tls);
        server.Start(/*tls=*/true);
        api.wkeLoadURL(view, server.Url("/", "https").c_str());
        PumpUntilFinished();
    }
    // Our test CA is nobody's trust anchor: verification stays on and the load fails.
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_FAILED);
    EXPECT_FALSE(served);
    EXPECT_EQ(Count(Event::kTitle), 0u);
}

TEST_F(WebViewTest, RefusedNavigationLoadsNothing) {
    TestServer server;
    std::atomic<int> requests{0};
    server.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("<title>x</title>", "text/html");
    });
    server.Start();
    allowNavigation = false;
    api.wkeLoadURL(view, server.Url("/page").c_str());
    PumpUntil([&] { return Count(Event::kNavigation) == 1; });
    EXPECT_FALSE(api.wkeIsLoading(view));

    // An HTML load behind it ends the sequence: the refused load had nothing more to say.
    allowNavigation = true;
    api.wkeLoadHTML(view, "<title>after</title>");
    PumpUntilFinished();
    EXPECT_EQ(Count(Event::kNavigation), 2u);
    EXPECT_EQ(Count(Event::kFinish), 1u);  // the HTML load's alone
    PumpUntilTitle("after");
    EXPECT_EQ(requests, 0);
}


TEST_F(WebViewTest, LinksNavigateInPlaceOrThroughCreateView) {
    TestServer server;
    server.server().Get("/target", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>Target</title>", "text/html");
    });
    server.Start();
    const std::string target = server.Url("/target");
    const char* kLink = "position:absolute;left:10px;width:120px;height:30px;display:block;"
                        "font-size:24px";
    api.wkeSetNavigationToNewWindowEnable(view, true);
    api.wkeLoadHTML(view, ("<a href=\"" + target + "\" target=\"_blank\" style=\"" + kLink +
                           ";top:10px\">open</a><a href=\"" + target + "?here\" style=\"" +
                           kLink + ";top:100px\">here</a>")
                              .c_str());
    PumpUntilFinished();
    const POINT open{30, 25};
    const POINT here{30, 115};

    // Over a link the page asks for the hand; elsewhere for the pointer.
    api.wkeFireMouseEvent(view, WM_MOUSEMOVE, open.x, open.y, 0);
    PumpUntil([&] { return api.wkeGetCursorInfoType(view) == WKE_CURSOR_HAND; }, "the hand");
    api.wkeFireMouseEvent(view, WM_MOUSEMOVE, 390, 290, 0);
    PumpUntil([&] { return api.wkeGetCursorInfoType(view) == WKE_CURSOR_POINTER; }, "the arrow");

    // A new-window link goes to create-view as a link click; the view it returns loads it.
    wkeWebView second = api.wkeCreateWebView();
    ASSERT_NE(second, nullptr);
    extraViews.push_back(second);
    Listen(second);
    createViewResult = second;
    api.wkeFireMouseEvent(view, WM_LBUTTONDOWN, open.x, open.y, MK_LBUTTON);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, open.x, open.y, 0);
    PumpUntilFinished(2);
    ASSERT_TRUE(Has(Event::kCreateView));
    EXPECT_EQ(Last(Event::kCreateView)->value, WKE_NAVIGATION_TYPE_LINKCLICK);
    EXPECT_EQ(Last(Event::kCreateView)->text, target);
    EXPECT_EQ(Last(Event::kCreateView)->view, view);
    EXPECT_EQ(Last(Event::kFinish)->view, second);
    PumpUntil([&] { return std::string(api.wkeGetTitle(second)) == "Target"; }, "its title");

    // A plain link navigates the view itself, as a link click.
    allowNavigation = false;
    const size_t navigations = Count(Event::kNavigation);
    api.wkeFireMouseEvent(view, WM_LBUTTONDOWN, here.x, here.y, MK_LBUTTON);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, here.x, here.y, 0);
    PumpUntil([&] { return Count(Event::kNavigation) > navigations &&
                           Last(Event::kNavigation)->view == view; }, "the link's navigation");
    EXPECT_EQ(Last(Event::kNavigation)->value, WKE_NAVIGATION_TYPE_LINKCLICK);
    EXPECT_EQ(Last(Event::kNavigation)->text, target + "?here");
    EXPECT_EQ(Count(Event::kCreateView), 1u);

    // With new windows off, the new-window link navigates in place.
    api.wkeSetNavigationToNewWindowEnable(view, false);
    const size_t before = Count(Event::kNavigation);
    api.wkeFireMouseEvent(view, WM_LBUTTONDOWN, open.x, open.y, MK_LBUTTON);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, open.x, open.y, 0);
    PumpUntil([&] { return Count(Event::kNavigation) > before; }, "the in-place navigation");
    EXPECT_EQ(Last(Event::kNavigation)->text, target);
    EXPECT_EQ(Count(Event::kCreateView), 1u);
}

TEST_F(WebViewTest, KeysTypeIntoTheFocusedPageAndInputIsRecorded) {
    api.wkeLoadHTML(view, "<input id=\"f\" style=\"position:absolute;left:0;top:0;width:200px;"
                          "height:30px\">");
    PumpUntilFinished();
    EXPECT_FALSE(api.wkeFireKeyDownEvent(view, 'A', 0, false));  // no focus yet
    api.wkeSetFocus(view);
    api.wkeFireMouseEvent(view, WM_LBUTTONDOWN, 20, 15, MK_LBUTTON);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, 20, 15, 0);
    PumpUntil([&] { return api.wkeGetCursorInfoType(view) == WKE_CURSOR_IBEAM ||
                           api.jsToInt(nullptr, api.wkeRunJS(view,
                               "document.activeElement.id == 'f' ? 1 : 0")) == 1; },
              "the field's focus");
    // A key with its character, as the window delivers them; a character from the input
    // method alone; then the Backspace key and one more character.
    EXPECT_TRUE(api.wkeFireKeyDownEvent(view, 'A', 0, false));
    EXPECT_TRUE(api.wkeFireKeyPressEvent(view, 'a', 0, false));
    EXPECT_TRUE(api.wkeFireKeyUpEvent(view, 'A', 0xC000, false));
    EXPECT_TRUE(api.wkeFireKeyPressEvent(view, 0x4E2D, 0, false));
    EXPECT_TRUE(api.wkeFireKeyPressEvent(view, 'x', 0, false));
    EXPECT_TRUE(api.wkeFireKeyDownEvent(view, 0x08, 0, false));
    EXPECT_TRUE(api.wkeFireKeyUpEvent(view, 0x08, 0, false));
    std::string value;
    PumpUntil([&] {
        value = api.jsToTempString(nullptr, api.wkeRunJS(view, "document.getElementById('f').value"));
        return value == "a\xE4\xB8\xAD";
    }, "the typed text");
    api.wkeKillFocus(view);
    EXPECT_FALSE(api.wkeFireKeyPressEvent(view, 'b', 0, false));

    const std::vector<WkeInputRecord> records = Inputs();
    ASSERT_GE(records.size(), 12u);
    EXPECT_EQ(records[0].kind, WkeInputRecord::kKeyDown);
    EXPECT_EQ(records[1].kind, WkeInputRecord::kSetFocus);
    EXPECT_EQ(records[2].kind, WkeInputRecord::kMouse);
    EXPECT_EQ(records[2].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(records[2].flags, static_cast<UINT>(MK_LBUTTON));
    EXPECT_EQ(records.back().kind, WkeInputRecord::kKeyPress);
    EXPECT_FALSE(api.wkeFireContextMenuEvent(view, 7, 8, 0));  // no menu of its own
    api.wkeSetCursorInfoType(view, 5);
    EXPECT_EQ(api.wkeGetCursorInfoType(view), 5);
}

TEST_F(WebViewTest, TheWheelScrollsAPageLongerThanTheView) {
    api.wkeLoadHTML(view, "<body style=\"margin:0\"><div style=\"height:600px;background:#ffffff\">"
                          "</div><div style=\"height:600px;background:#0000e0\"></div></body>");
    PumpUntilFinished();
    PumpUntilShown(RECT{0, 0, 380, 300}, 0xFFFFFF, 380 * 300);
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(api.wkeFireMouseWheelEvent(view, 100, 100, -120, 0));
    PumpUntil([&] {
        return api.jsToInt(nullptr, api.wkeRunJS(view, "window.scrollY")) >= 600;
    }, "the page to scroll");
    PumpUntilShown(RECT{0, 0, 380, 300}, 0x0000E0, 380 * 290);
}

TEST_F(WebViewTest, ResizeRedrawsAndReportsPaint) {
    api.wkeLoadHTML(view, "<body style=\"margin:0;background:#00c000\"></body>");
    PumpUntilFinished();
    PumpUntilShown(RECT{0, 0, 400, 300}, 0x00C000, 400 * 300);
    const size_t paints = Count(Event::kPaint);
    api.wkeResize(view, 120, 40);
    EXPECT_EQ(api.wkeGetWidth(view), 120);
    EXPECT_EQ(api.wkeGetHeight(view), 40);
    PumpUntil([&] { return Count(Event::kPaint) > paints; }, "a paint");
    PumpUntilShown(RECT{0, 0, 120, 40}, 0x00C000, 120 * 40);
    api.wkeResize(view, 0, 0);  // a hidden control: one pixel to lay out in
    EXPECT_EQ(api.wkeGetWidth(view), 1);
    api.wkeResize(view, 100000, 10);  // too large for a bitmap: the size stays
    EXPECT_EQ(api.wkeGetWidth(view), 1);
}

TEST_F(WebViewTest, DestroyDuringAStalledLoadEndsItSilently) {
    TestServer server;
    std::promise<void> arrived;
    server.AddStall("/slow", &arrived);
    server.Start();
    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntil([&] { return Count(Event::kNavigation) == 1; });
    // The engine sends the request from the loop: it is pumped meanwhile.
    std::future<void> atServer = arrived.get_future();
    PumpUntil([&] { return atServer.wait_for(std::chrono::seconds(0)) ==
                           std::future_status::ready; }, "the request at the server");

    api.wkeDestroyWebView(view);  // aborts the transfer and joins its thread
    view = nullptr;
    server.Open();

    // A second view's load ends the sequence; the first one never reports again.
    view = api.wkeCreateWebView();
    ASSERT_NE(view, nullptr);
    Listen(view);
    api.wkeLoadHTML(view, "<title>next</title>");
    PumpUntilFinished();
    EXPECT_EQ(Count(Event::kFinish), 1u);
    EXPECT_EQ(Last(Event::kFinish)->view, view);
}

TEST_F(WebViewTest, NewerLoadReplacesAStalledOne) {
    TestServer server;
    std::promise<void> arrived;
    server.AddStall("/slow", &arrived);
    server.server().Get("/fast", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>fast</title>", "text/html");
    });
    server.Start();
    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntil([&] { return Count(Event::kNavigation) == 1; });
    // The engine sends the request from the loop: it is pumped meanwhile.
    std::future<void> atServer = arrived.get_future();
    PumpUntil([&] { return atServer.wait_for(std::chrono::seconds(0)) ==
                           std::future_status::ready; }, "the request at the server");
    api.wkeLoadURL(view, server.Url("/fast").c_str());
    PumpUntilFinished();
    server.Open();
    EXPECT_EQ(Count(Event::kFinish), 1u);
    PumpUntilTitle("fast");
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_SUCCEEDED);
}

TEST_F(WebViewTest, ShutdownAbortsLoadsAndLaterLoadsFail) {
    TestServer server;
    std::promise<void> arrived;
    server.AddStall("/slow", &arrived);
    server.Start();
    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntil([&] { return Count(Event::kNavigation) == 1; });
    // The engine sends the request from the loop: it is pumped meanwhile.
    std::future<void> atServer = arrived.get_future();
    PumpUntil([&] { return atServer.wait_for(std::chrono::seconds(0)) ==
                           std::future_status::ready; }, "the request at the server");
    api.wkeShutdown();
    EXPECT_FALSE(api.wkeIsLoading(view));
    EXPECT_EQ(api.wkeCreateWebView(), nullptr);
    server.Open();

    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntilFinished();
    EXPECT_EQ(Count(Event::kFinish), 1u);
    EXPECT_EQ(Last(Event::kFinish)->reason, "the engine is shut down");
}

TEST_F(WebViewTest, DestroyInsideItsOwnCallbackIsDeferred) {
    destroyInFinish = true;
    api.wkeLoadHTML(view, "<title>bye</title>");
    api.wkeResize(view, 50, 50);  // leaves a paint notice queued behind the load
    PumpUntilFinished();
    EXPECT_EQ(view, nullptr);
    // What was queued for the dead view is dropped; the thread's loop goes on.
    PostMessageW(nullptr, WM_APP + 77, 0, 0);
    PumpUntil([&] {
        MSG msg;
        return PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) == FALSE;
    });
    EXPECT_EQ(Count(Event::kFinish), 1u);
}

// Natives have no user parameter: they reach the bound functions through this.
const WkeApi* g_api = nullptr;
wkeWebView g_seenView = nullptr;
std::vector<std::string> g_seenArgs;

jsValue NativeAdd(jsExecState es) {
    int sum = 0;
    g_seenArgs.clear();
    for (int i = 0; i < g_api->jsArgCount(es); ++i) {
        g_seenArgs.push_back(std::to_string(g_api->jsArgType(es, i)) + ":" +
                             g_api->jsToTempString(es, g_api->jsArg(es, i)));
        sum += g_api->jsToInt(es, g_api->jsArg(es, i));
    }
    g_seenView = g_api->jsGetWebView(es);
    return g_api->jsInt(sum);
}

jsValue NativeGreet(jsExecState es) {
    if (g_api->jsArgType(es, 0) != JSTYPE_STRING)
        return g_api->jsNull();
    const std::wstring name = g_api->jsToTempStringW(es, g_api->jsArg(es, 0));
    return g_api->jsStringW(es, (L"hello " + name).c_str());
}

TEST_F(WebViewTest, PagesReachBoundNativesWithTheirArgumentsAndGetTheirResults) {
    g_api = &api;
    g_seenView = nullptr;
    api.jsBindFunction("add", &NativeAdd, 2);
    api.jsBindFunction("greet", &NativeGreet, 1);
    api.wkeLoadHTML(view, "<title>start</title>");
    PumpUntilFinished();
    jsExecState es = api.wkeGlobalExec(view);
    ASSERT_NE(es, nullptr);

    api.wkeRunJS(view, "add(2, '30', true, null, 'x').then(function(v) {"
                       "  return greet('\u4e2d').then(function(g) {"
                       "    document.title = 'sum ' + v + ' ' + g; }); }); 0");
    PumpUntil([&] { return Has(Event::kTitle) && Last(Event::kTitle)->text.rfind("sum", 0) == 0; },
              "the natives");
    EXPECT_EQ(Last(Event::kTitle)->text, "sum 33 hello \xE4\xB8\xAD");
    EXPECT_EQ(g_seenView, view);
    EXPECT_EQ(g_seenArgs, (std::vector<std::string>{"0:2", "1:30", "2:true", "7:null", "1:x"}));

    // Script values: numbers, strings, booleans, null and undefined as they are; objects as
    // their JSON; a script that fails gives undefined.
    EXPECT_EQ(api.jsToInt(es, api.wkeRunJS(view, "6 * 7")), 42);
    const jsValue text = api.wkeRunJSW(view, L"'a' + '\u4e2d'");
    EXPECT_TRUE(api.jsIsString(text));
    EXPECT_STREQ(api.jsToTempStringW(es, text), L"a\u4E2D");
    EXPECT_TRUE(api.jsIsBoolean(api.wkeRunJS(view, "1 < 2")));
    EXPECT_TRUE(api.jsIsNull(api.wkeRunJS(view, "null")));
    EXPECT_TRUE(api.jsIsUndefined(api.wkeRunJS(view, "undefined")));
    EXPECT_STREQ(api.jsToTempString(es, api.wkeRunJS(view, "({a: [1, 'b']})")), "{\"a\":[1,\"b\"]}");
    EXPECT_TRUE(api.jsIsUndefined(api.wkeRunJS(view, "add(1")));
    EXPECT_TRUE(api.jsIsUndefined(api.wkeRunJS(view, "missing(1)")));
    EXPECT_EQ(api.jsTypeOf(api.jsBoolean(true)), JSTYPE_BOOLEAN);
    EXPECT_DOUBLE_EQ(api.jsToDouble(es, api.jsDouble(2.5)), 2.5);
    EXPECT_TRUE(api.jsToBoolean(es, api.jsString(es, "x")));

    // Outside a native call there are no arguments.
    EXPECT_EQ(api.jsArgCount(es), 0);
    EXPECT_TRUE(api.jsIsUndefined(api.jsArg(es, 0)));
    EXPECT_EQ(api.jsArgCount(nullptr), 0);
    api.jsBindFunction("add", nullptr, 0);
    api.jsBindFunction("greet", nullptr, 0);
}

TEST_F(WebViewTest, CallsFromAnotherThreadAreRefused) {
    int widthThere = -1;
    HDC dcThere = reinterpret_cast<HDC>(1);
    std::thread other([&] {
        api.wkeResize(view, 10, 10);
        widthThere = api.wkeGetWidth(view);
        dcThere = api.wkeGetViewDC(view);
        api.wkeLoadHTML(view, "<title>from elsewhere</title>");
        api.wkeDestroyWebView(view);
    });
    other.join();
    EXPECT_EQ(widthThere, 0);
    EXPECT_EQ(dcThere, nullptr);
    EXPECT_EQ(api.wkeGetWidth(view), 400);

    api.wkeLoadHTML(view, "<title>here</title>");
    PumpUntilFinished();
    EXPECT_EQ(Count(Event::kFinish), 1u);
    PumpUntilTitle("here");

    // Handles that are no live view are refused on every thread.
    int dummy = 0;
    EXPECT_EQ(api.wkeGetWidth(reinterpret_cast<wkeWebView>(&dummy)), 0);
    EXPECT_STREQ(api.wkeGetStringW(nullptr), L"");
    EXPECT_STREQ(api.wkeGetTitle(nullptr), "");
}

}  // namespace
}  // namespace webview
