// The engine's loads, painting and life as the client drives them (web_view_fixture.h).
#include "compat/webview/testing/web_view_fixture.h"

#include <linux/kcmp.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "oxla_testing/socket_states.h"

namespace webview {
namespace {

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    PumpUntil([&] { return Count(Event::kNavigation) == 1; }, "the navigation");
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

// The web engine opens descriptors of its own without close-on-exec (two of /dev/urandom) and
// starts its helpers (its network and web processes) with every descriptor left open: none of
// the helpers holds an open file of the client's but its standard streams (each opens its own
// random device; kcmp compares the open files themselves, not their names).
TEST_F(WebViewTest, TheEnginesHelpersHoldNoOpenFileOfTheClient) {
    api.wkeLoadHTML(view, "<title>helpers</title>");
    PumpUntilFinished();
    std::vector<pid_t> helpers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = ReadText(entry.path() / "stat");
        const size_t name = stat.rfind(')');  // the name may hold blanks and parentheses
        char state = 0;
        int parent = 0;
        if (name != std::string::npos &&
            std::sscanf(stat.c_str() + name + 1, " %c %d", &state, &parent) == 2 &&
            parent == ::getpid() && ReadText(entry.path() / "comm").rfind("WebKit", 0) == 0) {
            helpers.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
        }
    }
    ASSERT_FALSE(helpers.empty()) << "the web engine's helpers";
    const std::set<int> own = oxla_testing::DescriptorsOf(::getpid());
    ASSERT_FALSE(own.empty());
    for (const pid_t helper : helpers) {
        for (const int fd : oxla_testing::DescriptorsOf(helper)) {
            for (const int mine : own) {
                if (fd > 2 && ::syscall(SYS_kcmp, ::getpid(), helper, KCMP_FILE, mine, fd) == 0) {
                    std::error_code error;
                    ADD_FAILURE() << "helper " << helper << " holds the client's " << mine
                                  << " as " << fd << ": "
                                  << std::filesystem::read_symlink(
                                         "/proc/" + std::to_string(helper) + "/fd/" +
                                             std::to_string(fd),
                                         error)
                                         .string();
                }
            }
        }
    }
}

}  // namespace
}  // namespace webview
