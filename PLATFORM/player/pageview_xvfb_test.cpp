// The player window's GTK pieces in this process, on a private X server: the web page view
// (which links a page may open in the browser) and the frame host (the pictures it draws).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bundleimages.h"
#include "gtkframehost.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/xvfb.h"
#include "playerloop.h"
#include "webengineloader.h"
#include "webpageview.h"

namespace {

using namespace player;
using oxla_testing::XvfbServer;

// One X server and one GTK for the whole program: GTK is set up once a process.
class PlayerGtkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static const bool ready = [] {
            if (!XvfbServer::Installed()) {
                return false;
            }
            // Kept to the process's end (it ends with the process): GTK keeps its connection.
            auto* display = new XvfbServer;
            std::string error;
            if (!display->Start(&error, 800, 600)) {
                delete display;
                return false;
            }
            server = display;
            setenv("DISPLAY", display->Display().c_str(), 1);
            setenv("GDK_BACKEND", "x11", 1);
            setenv("NO_AT_BRIDGE", "1", 1);
            setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
            return gtk_init_check(nullptr, nullptr) != FALSE;
        }();
        available = ready;
    }
    void SetUp() override {
        if (!available) {
            GTEST_SKIP() << "Xvfb, xdotool or xwd is missing, or GTK could not open its display";
        }
    }

    // Runs the GTK loop until `done` holds; false when the bound passed first.
    static bool Spin(const std::function<bool()>& done,
                     std::chrono::milliseconds bound = oxla_testing::kDefaultWaitBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            // A wake-up after 50 ms at the latest, to look at the clock.
            bool woke = false;
            const guint tick = g_timeout_add(
                50,
                [](gpointer flag) {
                    *static_cast<bool*>(flag) = true;
                    return G_SOURCE_REMOVE;
                },
                &woke);
            g_main_context_iteration(nullptr, TRUE);
            if (!woke) {
                g_source_remove(tick);
            }
        }
        return true;
    }

    static XvfbServer* server;
    static bool available;
};

XvfbServer* PlayerGtkTest::server = nullptr;
bool PlayerGtkTest::available = false;

// A recording page may ask for a new window with any address: only web addresses reach the
// browser; any other scheme would have the desktop start the program that handles it.
TEST_F(PlayerGtkTest, OnlyWebLinksGoToTheBrowser) {
    CWebPageView view;
    std::vector<std::string> opened;
    view.SetBrowser([&](const std::string& url) { opened.push_back(url); });
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"http://127.0.0.1:8/lesson", true},
        {"https://example.invalid/a?b=c", true},
        {"file:///etc/passwd", false},
        {"mailto:someone@example.invalid", false},
        {"x-desktop-handler://run?program=sh", false},
        {"javascript:alert(1)", false},
        {"ftp://127.0.0.1/file", false},
        {"data:text/html,<p>x</p>", false},
        {" http://127.0.0.1/leading-blank", false},
        {"httpx://127.0.0.1/", false},
        {"http:/127.0.0.1/one-slash", false},
    };
    for (const auto& c : cases) {
        opened.clear();
        view.OnNewWindow(c.url);
        EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{})
            << c.url;
    }
}

// The same as a person meets it: links of a page that want a new window, clicked with the
// pointer in the shown view. The refused ones come first, so that once the web ones arrived
// every click has been decided. (A file: link from a web page the engine refuses itself; a
// desktop handler's scheme reaches the view and must stop there.)
TEST_F(PlayerGtkTest, ClickedLinksThatWantANewWindowOpenOnlyWhenTheyAreWebLinks) {
    const WebEngineLoad engine = LoadWebEngine(TRELIXPLAYER_WEB_ENGINE);
    ASSERT_NE(engine.engine, nullptr) << engine.error;
    CWebPageView view;
    ASSERT_TRUE(view.Attach(engine.engine));
    std::vector<std::string> opened;
    view.SetBrowser([&](const std::string& url) { opened.push_back(url); });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 500);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_container_add(GTK_CONTAINER(window), view.Widget());
    gtk_widget_show_all(window);

    // (Port 8: the engine refuses links to ports of other services, such as 9, before it asks.)
    const std::vector<std::string> links = {"file:///etc/passwd",
                                            "x-desktop-handler://run?program=sh",
                                            "http://127.0.0.1:8/web", "https://127.0.0.1:8/secure"};
    std::string html = "<html><body style='margin:0'>";
    for (const std::string& link : links) {
        html += "<a target='_blank' style='display:block;height:100px' href='" + link + "'>" +
                link + "</a>";
    }
    html += "<script>document.title='ready'</script></body></html>";
    WebKitWebView* web = WEBKIT_WEB_VIEW(view.Widget());
    webkit_web_view_load_html(web, html.c_str(), "http://127.0.0.1:8/");
    ASSERT_TRUE(Spin([&] {
        const gchar* title = webkit_web_view_get_title(web);
        return title != nullptr && std::string(title) == "ready" &&
               gtk_widget_get_mapped(window) && !webkit_web_view_is_loading(web);
    })) << "waiting for the page of links to show";

    for (size_t i = 0; i < links.size(); ++i) {
        server->Click(200, static_cast<int>(50 + 100 * i));
    }
    const bool both = Spin([&] { return opened.size() >= 2; });
    EXPECT_TRUE(both) << "waiting for the two web links to reach the browser";
    EXPECT_EQ(opened, (std::vector<std::string>{links[2], links[3]}));
    gtk_widget_destroy(window);
}

BundleBitmap Picture(int width, int height, uint32_t rgba) {
    BundleBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    for (int i = 0; i < width * height; ++i) {
        for (int shift : {24, 16, 8, 0}) {
            bitmap.rgba.push_back(static_cast<uint8_t>(rgba >> shift));
        }
    }
    return bitmap;
}

// Tells when a picture's surface is freed.
void WatchFreed(cairo_surface_t* surface, bool* freed) {
    static cairo_user_data_key_t key;
    *freed = false;
    cairo_surface_set_user_data(surface, &key, freed,
                                [](void* flag) { *static_cast<bool*>(flag) = true; });
}

// The frame's background and logo are replaced when a bundle gives new ones: the earlier
// pictures are freed then, and the last ones with the frame.
TEST_F(PlayerGtkTest, ReplacedAndLastFramePicturesAreFreed) {
    CPlayerLoop loop;
    const BundleBitmap background = Picture(40, 30, 0x204060FF);
    const BundleBitmap logo = Picture(10, 8, 0xFFFFFF80);
    bool backgroundFreed = false;
    bool logoFreed = false;
    {
        CGtkFrameHost host(&loop, "Frame pictures");
        host.SetBackground(&background, &logo);
        ASSERT_NE(host.BackgroundPicture(), nullptr);
        ASSERT_NE(host.LogoPicture(), nullptr);
        WatchFreed(host.BackgroundPicture(), &backgroundFreed);
        WatchFreed(host.LogoPicture(), &logoFreed);

        host.SetBackground(&background, nullptr);  // a new background, no logo
        EXPECT_TRUE(backgroundFreed);
        EXPECT_TRUE(logoFreed);
        EXPECT_EQ(host.LogoPicture(), nullptr);
        ASSERT_NE(host.BackgroundPicture(), nullptr);
        WatchFreed(host.BackgroundPicture(), &backgroundFreed);
    }
    EXPECT_TRUE(backgroundFreed) << "the last background goes with the frame";
}

}  // namespace
