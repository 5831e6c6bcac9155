#include "webpageview.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <utility>

#include "childprocess.h"
#include "qvbase/logwrapper.h"

namespace player {

namespace {

constexpr unsigned kTextPollMs = 100;

// The page's own menu would offer "Reload", "Back" and "Inspect" on the web player page.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
    return TRUE;
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // the engine's default
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && *uri != '\0') {
        static_cast<CWebPageView*>(self)->OnNewWindow(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A script's window.open that got past the policy above: no window of the engine's own.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// The player's web context: its website data (disk cache, cookies, local storage) stays in
// memory. The pages' addresses carry the local server's secret, and the default context would
// write them and the pages under the user's home (world-readable files that outlive the
// player). One for both views; never destroyed, as the engine's processes belong to it.
WebKitWebContext* EphemeralContext() {
    static WebKitWebContext* context = webkit_web_context_new_ephemeral();
    return context;
}

}  // namespace

CWebPageView::CWebPageView() : m_cancel(g_cancellable_new()) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The web player page reads its recording from the local server of this machine only.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    m_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", EphemeralContext(),
                                     "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(m_view);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(OnCreate), this);
    // Files dropped on the view are not opened by the engine.
    gtk_drag_dest_unset(m_view);
}

CWebPageView::~CWebPageView() {
    if (m_pollSource != 0) {
        g_source_remove(m_pollSource);
    }
    g_cancellable_cancel(m_cancel);  // an outstanding script call then leaves this alone
    g_object_unref(m_cancel);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_object_unref(m_view);
}

bool CWebPageView::Navigate(const std::string& url) {
    if (!m_owner.Check("CWebPageView", "Navigate") || url.empty()) {
        return false;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(m_view), url.c_str());
    return true;
}

void CWebPageView::WhenLoaded(std::function<void()> then) {
    if (!m_owner.Check("CWebPageView", "WhenLoaded")) {
        return;
    }
    if (!m_whenLoaded) {
        g_signal_connect(m_view, "load-changed", G_CALLBACK(&CWebPageView::OnLoadChanged), this);
    }
    m_whenLoaded = std::move(then);
}

void CWebPageView::OnLoadChanged(void* view, int event, void* self) {
    auto* page = static_cast<CWebPageView*>(self);
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&OnLoadChanged), self);
    if (auto then = std::exchange(page->m_whenLoaded, nullptr)) {
        then();
    }
}

void CWebPageView::OnNewWindow(const std::string& url) {
    // A page asks for web links only: any other scheme (file:, a desktop handler's own) would
    // let a recording's page start programs on this desktop.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        QV_LOG(QV_LOG_WARN, "CWebPageView::OnNewWindow, refused a link that is not http or https");
        return;
    }
    if (m_browser) {
        m_browser(url);
        return;
    }
    // The desktop's opener, started clean and never waited for: it may run the browser in the
    // foreground for the browser's whole life.
    if (!SpawnDetached({"xdg-open", url})) {
        QV_LOG(QV_LOG_WARN, "CWebPageView::OnNewWindow, no browser for the link");
    }
}

void CWebPageView::ReportTextTo(const std::string& file) {
    if (!m_owner.Check("CWebPageView", "ReportTextTo") || m_pollSource != 0) {
        return;
    }
    m_textFile = file;
    m_pollSource = g_timeout_add(kTextPollMs, &CWebPageView::PollText, this);
}

int CWebPageView::PollText(void* self) {
    auto* view = static_cast<CWebPageView*>(self);
    if (view->m_polling) {
        return G_SOURCE_CONTINUE;
    }
    view->m_polling = true;
    static const char kScript[] =
        "document.location.href + '\\n' + (document.body ? document.body.innerText : '')";
    // The call holds its own reference to the web view; the destructor cancels it, and a
    // cancelled reply does not touch `data`.
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view->m_view), kScript, -1, nullptr, nullptr, view->m_cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            if (cancelled) {
                return;
            }
            if (value == nullptr) {
                static_cast<CWebPageView*>(data)->m_polling = false;
                return;
            }
            gchar* text = jsc_value_to_string(value);
            static_cast<CWebPageView*>(data)->WriteText(text != nullptr ? text : "");
            g_free(text);
            g_object_unref(value);
        },
        view);
    return G_SOURCE_CONTINUE;
}

void CWebPageView::WriteText(const std::string& text) {
    m_polling = false;
    if (text == m_lastText) {
        return;
    }
    m_lastText = text;
    const std::string temporary = m_textFile + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
    }
    std::rename(temporary.c_str(), m_textFile.c_str());
}

}  // namespace player
