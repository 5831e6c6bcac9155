// The engine as the client drives it: bound by name, on a thread that pumps win32 messages,
// loading from cpp-httplib servers on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "oxla_testing/background_server.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_certificates.h"
#include "uikit/keyboard.h"
#include "uikit/render.h"
#include "webview/wke_binding.h"
#include "win32/messages.h"
#include "win32/utf16.h"

namespace webview {
namespace {

const char kUserAgent[] = "OxlaTest/1.0 (test agent)";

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
    }

    void TearDown() override {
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

    // Pumps the test thread's messages (the view's UI thread) until `done`.
    void PumpUntil(const std::function<bool()>& done) {
        while (!done()) {
            MSG msg;
            ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
            DispatchMessageW(&msg);
        }
    }
    void PumpUntilFinished(size_t count = 1) {
        PumpUntil([&] { return Count(Event::kFinish) >= count; });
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

    std::vector<uikit::DrawOp> Texts(wkeWebView v) const {
        std::vector<uikit::DrawOp> texts;
        for (const uikit::DrawOp& op : uikit::GetDisplayList(api.wkeGetViewDC(v))) {
            if (op.kind == uikit::DrawOp::kText)
                texts.push_back(op);
        }
        return texts;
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
};

TEST_F(WebViewTest, PageFromServerReportsUrlTitleAndFinishOnTheUiThread) {
    TestServer server;
    std::mutex agentMutex;
    std::string agent;  // guarded by agentMutex: the server's thread writes it
    server.server().Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(agentMutex);
        agent = req.get_header_value("User-Agent");
        res.set_content(
            "<html><head><title>Hello &amp; welcome</title></head><body>"
            "<p>First line</p><p>Second <a href=\"/next\">link</a></p></body></html>",
            "text/html; charset=utf-8");
    });
    server.Start();
    const std::string url = server.Url("/page");

    api.wkeLoadURL(view, url.c_str());
    EXPECT_EQ(Count(Event::kNavigation), 0u);  // nothing runs inside the host's call
    EXPECT_TRUE(api.wkeIsLoading(view));
    PumpUntilFinished();

    const std::vector<Event::Kind> expected = {Event::kNavigation, Event::kUrl, Event::kTitle,
                                               Event::kFinish};
    EXPECT_EQ(Sequence(), expected);
    for (const Event& event : events)
        EXPECT_EQ(event.thread, GetCurrentThreadId());
    EXPECT_EQ(Last(Event::kNavigation)->value, WKE_NAVIGATION_TYPE_OTHER);
    EXPECT_EQ(Last(Event::kNavigation)->text, url);
    EXPECT_EQ(Last(Event::kUrl)->text, url);
    EXPECT_EQ(Last(Event::kTitle)->text, "Hello & welcome");
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_SUCCEEDED);
    EXPECT_EQ(Last(Event::kFinish)->text, url);
    EXPECT_EQ(Last(Event::kFinish)->reason, "");
    EXPECT_GE(Count(Event::kPaint), 1u);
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

    // The page is on the view's canvas: a white background and its text, link included.
    const std::vector<uikit::DrawOp>& ops = uikit::GetDisplayList(api.wkeGetViewDC(view));
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].kind, uikit::DrawOp::kFill);
    EXPECT_EQ(ops[0].rect.right, 400);
    EXPECT_EQ(ops[0].rect.bottom, 300);
    std::vector<std::wstring> texts;
    for (const uikit::DrawOp& op : Texts(view))
        texts.push_back(op.text);
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"First line", L"Second ", L"link"}));
    EXPECT_EQ(uikit::GetPixelARGB(api.wkeGetViewDC(view), 399, 299), 0xFFFFFFFFu);
}

TEST_F(WebViewTest, RefusedPortReportsALoadFailure) {
    RefusingPort refusing;
    ASSERT_GT(refusing.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    api.wkeLoadURL(view, url.c_str());
    PumpUntilFinished();

    EXPECT_EQ(Sequence(), (std::vector<Event::Kind>{Event::kNavigation, Event::kFinish}));
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_FAILED);
    EXPECT_EQ(Last(Event::kFinish)->text, url);
    EXPECT_FALSE(Last(Event::kFinish)->reason.empty());
    EXPECT_TRUE(api.wkeIsLoadingFailed(view));
    EXPECT_STREQ(api.wkeGetURL(view), "");  // nothing was shown
}

TEST_F(WebViewTest, OnlyHttpAndHttpsAddressesLoad) {
    const char* refused[] = {"file:///etc/hostname",
                             "FILE:///etc/passwd",
                             "ftp://127.0.0.1/x",
                             "javascript:alert(1)",
                             "data:text/html,<title>x</title>",
                             "relative/page.html",
                             ""};
    size_t finished = 0;
    for (const char* url : refused) {
        api.wkeLoadURL(view, url);
        PumpUntilFinished(++finished);
        const Event* finish = Last(Event::kFinish);
        EXPECT_EQ(finish->value, WKE_LOADING_FAILED) << url;
        EXPECT_EQ(finish->reason, "only http and https addresses load") << url;
    }
    EXPECT_EQ(Count(Event::kUrl), 0u);
    EXPECT_EQ(Count(Event::kTitle), 0u);
    EXPECT_TRUE(Texts(view).empty());
}

TEST_F(WebViewTest, RedirectToAFileAddressIsRefused) {
    TestServer server;
    server.server().Get("/jump", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/hostname");
    });
    server.Start();
    api.wkeLoadURL(view, server.Url("/jump").c_str());
    PumpUntilFinished();
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_FAILED);
    EXPECT_EQ(Count(Event::kUrl), 0u);
    EXPECT_EQ(Count(Event::kTitle), 0u);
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
    EXPECT_EQ(Last(Event::kTitle)->text, "Not here");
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

TEST_F(WebViewTest, HtmlLoadsAsynchronouslyAsABlankAddress) {
    api.wkeLoadHTMLW(view, L"<title>Notice</title><p>\u4E2D\u6587 text</p>");
    EXPECT_EQ(Count(Event::kNavigation), 0u);
    PumpUntilFinished();
    EXPECT_EQ(Sequence(), (std::vector<Event::Kind>{Event::kNavigation, Event::kUrl, Event::kTitle,
                                                    Event::kFinish}));
    EXPECT_EQ(Last(Event::kUrl)->text, "about:blank");
    EXPECT_EQ(Last(Event::kTitle)->text, "Notice");
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_SUCCEEDED);
    ASSERT_EQ(Texts(view).size(), 1u);
    EXPECT_EQ(Texts(view)[0].text, L"\u4E2D\u6587 text");

    // The same title again is no change; another is.
    api.wkeLoadHTML(view, "<title>Notice</title>");
    api.wkeLoadHTML(view, "<title>Other</title>");  // replaces the first before it runs
    PumpUntilFinished(2);
    EXPECT_EQ(Count(Event::kNavigation), 2u);
    EXPECT_EQ(Count(Event::kUrl), 1u);
    EXPECT_EQ(Last(Event::kTitle)->text, "Other");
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
    EXPECT_EQ(Sequence(), (std::vector<Event::Kind>{Event::kNavigation, Event::kNavigation,
                                                    Event::kUrl, Event::kTitle, Event::kFinish}));
    EXPECT_EQ(requests, 0);
}

TEST_F(WebViewTest, LinksNavigateInPlaceOrThroughCreateView) {
    TestServer server;
    server.server().Get("/target", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>Target</title>", "text/html");
    });
    server.Start();
    const std::string target = server.Url("/target");
    api.wkeSetNavigationToNewWindowEnable(view, true);
    api.wkeLoadHTML(view, ("<p><a href=\"" + target +
                           "\" target=\"_blank\">open</a></p>"
                           "<p><a href=\"" +
                           target + "?here\">here</a></p>")
                              .c_str());
    PumpUntilFinished();
    const std::vector<uikit::DrawOp> texts = Texts(view);
    ASSERT_EQ(texts.size(), 2u);
    const RECT open = texts[0].rect;
    const RECT here = texts[1].rect;

    // Over a link the page asks for the hand; elsewhere for the pointer.
    api.wkeFireMouseEvent(view, WM_MOUSEMOVE, open.left + 2, open.top + 2, 0);
    EXPECT_EQ(api.wkeGetCursorInfoType(view), WKE_CURSOR_HAND);
    api.wkeFireMouseEvent(view, WM_MOUSEMOVE, 390, 290, 0);
    EXPECT_EQ(api.wkeGetCursorInfoType(view), WKE_CURSOR_POINTER);

    // A new-window link goes to create-view as a link click; the view it returns loads it.
    wkeWebView second = api.wkeCreateWebView();
    ASSERT_NE(second, nullptr);
    extraViews.push_back(second);
    Listen(second);
    createViewResult = second;
    api.wkeFireMouseEvent(view, WM_LBUTTONDOWN, open.left + 2, open.top + 2, MK_LBUTTON);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, open.left + 2, open.top + 2, 0);
    PumpUntilFinished(2);
    EXPECT_EQ(Last(Event::kCreateView)->value, WKE_NAVIGATION_TYPE_LINKCLICK);
    EXPECT_EQ(Last(Event::kCreateView)->text, target);
    EXPECT_EQ(Last(Event::kCreateView)->view, view);
    EXPECT_EQ(Last(Event::kFinish)->view, second);
    EXPECT_EQ(Last(Event::kNavigation)->value, WKE_NAVIGATION_TYPE_LINKCLICK);
    EXPECT_STREQ(api.wkeGetTitle(second), "Target");

    // A plain link navigates the view itself, as a link click.
    allowNavigation = false;
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, here.left + 1, here.top + 1, 0);
    PumpUntil([&] { return Last(Event::kNavigation)->view == view; });
    EXPECT_EQ(Last(Event::kNavigation)->value, WKE_NAVIGATION_TYPE_LINKCLICK);
    EXPECT_EQ(Last(Event::kNavigation)->text, target + "?here");
    EXPECT_EQ(Count(Event::kCreateView), 1u);

    // With new windows off, the new-window link navigates in place too.
    api.wkeSetNavigationToNewWindowEnable(view, false);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, open.left + 1, open.top + 1, 0);
    PumpUntil([&] { return Count(Event::kNavigation) == 4; });
    EXPECT_EQ(Last(Event::kNavigation)->text, target);
    EXPECT_EQ(Count(Event::kCreateView), 1u);
}

TEST_F(WebViewTest, InputIsRecordedAndKeysNeedTheFocus) {
    EXPECT_TRUE(api.wkeFireMouseEvent(view, WM_MOUSEMOVE, 10, 20, MK_SHIFT));
    EXPECT_TRUE(api.wkeFireMouseWheelEvent(view, 5, 6, -120, MK_CONTROL));
    EXPECT_FALSE(api.wkeFireContextMenuEvent(view, 7, 8, 0));
    EXPECT_FALSE(api.wkeFireKeyDownEvent(view, 0x41, 0, false));
    api.wkeSetFocus(view);
    EXPECT_TRUE(api.wkeFireKeyDownEvent(view, 0x41, 0x4000, false));
    EXPECT_TRUE(api.wkeFireKeyPressEvent(view, 0x4E2D, 0, false));
    EXPECT_TRUE(api.wkeFireKeyUpEvent(view, 0x12, 0x0100, true));
    api.wkeKillFocus(view);
    EXPECT_FALSE(api.wkeFireKeyPressEvent(view, 'a', 0, false));

    const std::vector<WkeInputRecord> records = Inputs();
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[0].kind, WkeInputRecord::kMouse);
    EXPECT_EQ(records[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(records[0].x, 10);
    EXPECT_EQ(records[0].y, 20);
    EXPECT_EQ(records[0].flags, static_cast<UINT>(MK_SHIFT));
    EXPECT_EQ(records[1].kind, WkeInputRecord::kMouseWheel);
    EXPECT_EQ(records[1].delta, -120);
    EXPECT_EQ(records[2].kind, WkeInputRecord::kContextMenu);
    EXPECT_EQ(records[3].kind, WkeInputRecord::kKeyDown);
    EXPECT_EQ(records[4].kind, WkeInputRecord::kSetFocus);
    EXPECT_EQ(records[5].flags, 0x4000u);
    EXPECT_EQ(records[6].kind, WkeInputRecord::kKeyPress);
    EXPECT_EQ(records[6].code, 0x4E2Du);
    EXPECT_EQ(records[7].kind, WkeInputRecord::kKeyUp);
    EXPECT_TRUE(records[7].systemKey);
    EXPECT_EQ(records[8].kind, WkeInputRecord::kKillFocus);

    const wkeRect caret = api.wkeGetCaretRect(view);
    EXPECT_GT(caret.h, 0);
    api.wkeSetCursorInfoType(view, 5);
    EXPECT_EQ(api.wkeGetCursorInfoType(view), 5);
}

TEST_F(WebViewTest, ResizeRedrawsAndReportsPaint) {
    api.wkeLoadHTML(view, "<p>text</p>");
    PumpUntilFinished();
    const size_t paints = Count(Event::kPaint);
    api.wkeResize(view, 120, 40);
    EXPECT_EQ(api.wkeGetWidth(view), 120);
    EXPECT_EQ(api.wkeGetHeight(view), 40);
    EXPECT_EQ(uikit::GetDisplayList(api.wkeGetViewDC(view))[0].rect.right, 120);
    PumpUntil([&] { return Count(Event::kPaint) > paints; });
    api.wkeResize(view, 0, 0);  // back to nothing: the DC draws nothing
    EXPECT_TRUE(uikit::GetDisplayList(api.wkeGetViewDC(view)).empty());
    api.wkeResize(view, 100000, 10);  // too large for a bitmap: the size stays
    EXPECT_EQ(api.wkeGetWidth(view), 0);
}

TEST_F(WebViewTest, DestroyDuringAStalledLoadEndsItSilently) {
    TestServer server;
    std::promise<void> arrived;
    server.AddStall("/slow", &arrived);
    server.Start();
    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntil([&] { return Count(Event::kNavigation) == 1; });
    ASSERT_EQ(arrived.get_future().wait_for(oxla_testing::kDefaultWaitBound),
              std::future_status::ready)
        << "timed out waiting for the request at the server";  // the request is at the server, the
                                                               // transfer under way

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
    ASSERT_EQ(arrived.get_future().wait_for(oxla_testing::kDefaultWaitBound),
              std::future_status::ready)
        << "timed out waiting for the request at the server";
    api.wkeLoadURL(view, server.Url("/fast").c_str());
    PumpUntilFinished();
    server.Open();
    EXPECT_EQ(Count(Event::kFinish), 1u);
    EXPECT_EQ(Last(Event::kTitle)->text, "fast");
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_SUCCEEDED);
}

TEST_F(WebViewTest, ShutdownAbortsLoadsAndLaterLoadsFail) {
    TestServer server;
    std::promise<void> arrived;
    server.AddStall("/slow", &arrived);
    server.Start();
    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntil([&] { return Count(Event::kNavigation) == 1; });
    ASSERT_EQ(arrived.get_future().wait_for(oxla_testing::kDefaultWaitBound),
              std::future_status::ready)
        << "timed out waiting for the request at the server";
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

jsValue NativeAdd(jsExecState es) {
    int sum = 0;
    for (int i = 0; i < g_api->jsArgCount(es); ++i)
        sum += g_api->jsToInt(es, g_api->jsArg(es, i));
    g_seenView = g_api->jsGetWebView(es);
    return g_api->jsInt(sum);
}

jsValue NativeGreet(jsExecState es) {
    if (g_api->jsArgType(es, 0) != JSTYPE_STRING)
        return g_api->jsNull();
    const std::wstring name = g_api->jsToTempStringW(es, g_api->jsArg(es, 0));
    return g_api->jsStringW(es, (L"hello " + name).c_str());
}

TEST_F(WebViewTest, ScriptCallsNativeFunctionsByName) {
    g_api = &api;
    api.jsBindFunction("add", &NativeAdd, 2);
    api.jsBindFunction("greet", &NativeGreet, 1);
    jsExecState es = api.wkeGlobalExec(view);
    ASSERT_NE(es, nullptr);

    const jsValue sum = api.wkeRunJS(view, "add(2, add(30, '10'));");
    EXPECT_TRUE(api.jsIsNumber(sum));
    EXPECT_EQ(api.jsToInt(es, sum), 42);
    EXPECT_EQ(g_seenView, view);

    const jsValue greeting = api.wkeRunJSW(view, L"greet('\u4e2d')");
    EXPECT_TRUE(api.jsIsString(greeting));
    EXPECT_STREQ(api.jsToTempStringW(es, greeting), L"hello \u4E2D");
    EXPECT_STREQ(api.jsToTempString(es, greeting), "hello \xE4\xB8\xAD");
    EXPECT_TRUE(api.jsIsNull(api.wkeRunJS(view, "greet(1)")));

    EXPECT_TRUE(api.jsIsUndefined(api.wkeRunJS(view, "missing(1)")));
    EXPECT_TRUE(api.jsIsUndefined(api.wkeRunJS(view, "add(1")));
    EXPECT_EQ(api.jsTypeOf(api.jsBoolean(true)), JSTYPE_BOOLEAN);
    EXPECT_DOUBLE_EQ(api.jsToDouble(es, api.jsDouble(2.5)), 2.5);
    EXPECT_TRUE(api.jsToBoolean(es, api.jsString(es, "x")));
    EXPECT_TRUE(api.jsIsUndefined(api.jsUndefined()));

    // Outside a native call there are no arguments.
    EXPECT_EQ(api.jsArgCount(es), 0);
    EXPECT_TRUE(api.jsIsUndefined(api.jsArg(es, 0)));
    EXPECT_EQ(api.jsArgCount(nullptr), 0);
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
    EXPECT_EQ(Count(Event::kNavigation), 1u);
    EXPECT_EQ(Last(Event::kTitle)->text, "here");

    // Handles that are no live view are refused on every thread.
    int dummy = 0;
    EXPECT_EQ(api.wkeGetWidth(reinterpret_cast<wkeWebView>(&dummy)), 0);
    EXPECT_STREQ(api.wkeGetStringW(nullptr), L"");
    EXPECT_STREQ(api.wkeGetTitle(nullptr), "");
}

}  // namespace
}  // namespace webview
