// The player's web engine module: WebKitGTK web views behind the table of webengine_api.h. Each
// view switches off the page's own context menu (the frame's background keeps its menu), opens
// no files dropped on it and no windows of its own (links that want one go to the owner), and
// can report the page's address and visible text to a file for tests and benchmarks (and what
// the replies that carry them leave in the script heap). Main (GTK) thread only; built as a
// module the player loads after its window is shown.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <JavaScriptCore/JavaScript.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "descriptors/web_engine.h"
#include "pathsearch/private_file.h"
#include "webengine_api.h"

// Exported by the script engine's library beside its public interface, but in none of its
// installed headers: weak, so that a library without them still loads the module (they are then
// null and the report does without them).
extern "C" {
__attribute__((weak)) void JSSynchronousGarbageCollectForDebugging(JSContextRef context);
__attribute__((weak)) JSObjectRef JSGetMemoryUsageStatistics(JSContextRef context);
}

namespace {

constexpr unsigned kTextPollMs = 100;

// The page's own menu would offer "Reload", "Back" and "Inspect" on the web player page.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
    return TRUE;
}

// A script's window.open that got past the policy below: no window of the engine's own.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// The player's web context: its website data (disk cache, cookies, local storage) stays in
// memory. The pages' addresses carry the local server's secret, and the default context would
// write them and the pages under the user's home (world-readable files that outlive the
// player). One for every view; never destroyed, as the engine's processes belong to it. Its
// helpers inherit no descriptor of the player's or the engine's (descriptors/web_engine.h).
WebKitWebContext* EphemeralContext() {
    static WebKitWebContext* context = descriptors::NewEphemeralWebContext();
    return context;
}

}  // namespace

struct PlayerWebView {
    explicit PlayerWebView(const PlayerWebViewEvents& events);
    ~PlayerWebView();
    PlayerWebView(const PlayerWebView&) = delete;
    PlayerWebView& operator=(const PlayerWebView&) = delete;

    void ReportTextTo(const PlayerTextReport& report);

    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean PollText(gpointer self);
    static void OnText(GObject* source, GAsyncResult* result, gpointer self);
    static void CollectReplies(JSGlobalContextRef context);
    void WriteText(const std::string& text);
    void AppendScriptHeap(JSGlobalContextRef context);

    PlayerWebViewEvents events;
    GtkWidget* view;       // a reference is held until the destructor
    GCancellable* cancel;  // owned: cancels the outstanding script call
    std::string textFile;        // empty: no page report, or it was refused
    std::string scriptHeapFile;  // empty: no script heap report, or it was refused
    bool reportAsked = false;    // the report was asked for (a second request is ignored)
    std::string lastText;
    unsigned replies = 0;  // script replies handled
    unsigned pollSource = 0;
    bool polling = false;  // a script call is outstanding
};

PlayerWebView::PlayerWebView(const PlayerWebViewEvents& e)
    : events(e), cancel(g_cancellable_new()) {
    // What was opened since the web context (the engine's memory monitor's files) stays out of
    // the helpers a view starts.
    descriptors::MarkAllCloseOnExec();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The web player page reads its recording from the local server of this machine only.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", EphemeralContext(),
                                   "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view);
    g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
    // Files dropped on the view are not opened by the engine.
    gtk_drag_dest_unset(view);
}

PlayerWebView::~PlayerWebView() {
    if (pollSource != 0) {
        g_source_remove(pollSource);
    }
    g_cancellable_cancel(cancel);  // an outstanding script call then leaves this alone
    g_object_unref(cancel);
    g_signal_handlers_disconnect_by_data(view, this);
    g_object_unref(view);
}

gboolean PlayerWebView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        descriptors::MarkAllCloseOnExec();  // the navigation may start a web process
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // the engine's default
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const PlayerWebViewEvents& events = static_cast<PlayerWebView*>(self)->events;
    if (uri != nullptr && *uri != '\0' && events.newWindow != nullptr) {
        events.newWindow(events.owner, uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void PlayerWebView::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    const PlayerWebViewEvents& events = static_cast<PlayerWebView*>(self)->events;
    if (event == WEBKIT_LOAD_FINISHED && events.loadFinished != nullptr) {
        events.loadFinished(events.owner);
    }
}

void PlayerWebView::ReportTextTo(const PlayerTextReport& report) {
    if (reportAsked || report.file == nullptr || *report.file == '\0') {
        return;
    }
    reportAsked = true;
    textFile = report.file;
    scriptHeapFile = report.scriptHeapFile != nullptr ? report.scriptHeapFile : "";
    pollSource = g_timeout_add(report.pollMs != 0 ? report.pollMs : kTextPollMs,
                               &PlayerWebView::PollText, this);
}

// Each reply is a value in the script context that the engine keeps in this process for script
// replies, and that context's collector seldom runs here: ten replies a second raised the
// player's anonymous memory by about 3 kB a second for as long as it ran (31.7 -> 32.1 MB in
// 100 s idle, 31.9 -> 37.1 MB over a long hand-over soak), all of it outside malloc's count. Only
// the call that still hands the reply's context over (run_javascript, deprecated for
// evaluate_javascript, whose value names a context that cannot be collected through the public
// interface) lets the context be collected after each reply (CollectReplies).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
gboolean PlayerWebView::PollText(gpointer self) {
    auto* page = static_cast<PlayerWebView*>(self);
    if (page->textFile.empty()) {
        page->pollSource = 0;  // the report was refused: the page is read no more
        return G_SOURCE_REMOVE;
    }
    if (page->polling) {
        return G_SOURCE_CONTINUE;
    }
    page->polling = true;
    static const char kScript[] =
        "document.location.href + '\\n' + (document.body ? document.body.innerText : '')";
    // The call holds its own reference to the web view; the destructor cancels it, and a
    // cancelled reply does not touch `self`.
    webkit_web_view_run_javascript(WEBKIT_WEB_VIEW(page->view), kScript, page->cancel,
                                   &PlayerWebView::OnText, page);
    return G_SOURCE_CONTINUE;
}

void PlayerWebView::OnText(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    WebKitJavascriptResult* reply =
        webkit_web_view_run_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled) {
        return;
    }
    auto* page = static_cast<PlayerWebView*>(self);
    if (reply == nullptr) {
        page->polling = false;
        return;
    }
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(reply));
    page->WriteText(text != nullptr ? text : "");
    g_free(text);
    // The context outlives the reply, which is collected with the rest.
    JSGlobalContextRef context =
        JSGlobalContextRetain(webkit_javascript_result_get_global_context(reply));
    webkit_javascript_result_unref(reply);
    CollectReplies(context);
    ++page->replies;
    page->AppendScriptHeap(context);
    JSGlobalContextRelease(context);
}
#pragma GCC diagnostic pop

// The public JSGarbageCollect only asks for a collection, on a timer of the main loop that the
// engine's heuristics set later each time: with one reply every 100 ms the heap of the replies'
// context (its capacity, read after each reply) fell after replies 45, 122, 344 and 1,190 (44,
// 121 and 940 on 2 busy cores), each wait about three times the one before; with one every 5 ms
// it fell four times in the first 3,032 replies and never in the 14,800 after, ending at 20 MB.
// The memory thus still grew with the replies. The engine's synchronous collection (exported
// beside its public interface, meant for tools and tests, as this report is) frees what the
// replies left at once, in about 0.7 ms of processor time for this small heap. Where the engine
// lacks it, the request is all there is.
void PlayerWebView::CollectReplies(JSGlobalContextRef context) {
    if (JSSynchronousGarbageCollectForDebugging != nullptr) {
        JSSynchronousGarbageCollectForDebugging(context);
    } else {
        JSGarbageCollect(context);
    }
}

// The engine's own figures of the replies' context: "heapCapacity" is the memory its heap holds
// (blocks and the strings' storage beside them).
void PlayerWebView::AppendScriptHeap(JSGlobalContextRef context) {
    if (scriptHeapFile.empty()) {
        return;
    }
    long long capacity = -1;
    if (JSGetMemoryUsageStatistics != nullptr) {
        JSObjectRef figures = JSGetMemoryUsageStatistics(context);
        JSStringRef name = JSStringCreateWithUTF8CString("heapCapacity");
        JSValueRef value =
            figures != nullptr ? JSObjectGetProperty(context, figures, name, nullptr) : nullptr;
        JSStringRelease(name);
        if (value != nullptr && JSValueIsNumber(context, value)) {
            capacity = static_cast<long long>(JSValueToNumber(context, value, nullptr));
        }
    }
    char line[64];
    const int size = std::snprintf(line, sizeof line, "%u %lld\n", replies, capacity);
    std::string why;
    const int fd = pathsearch::OpenPrivateFileToAppend(scriptHeapFile, &why);
    if (fd < 0) {
        std::fprintf(stderr, "TrelixPlayer: the script heap report is refused: %s\n", why.c_str());
        scriptHeapFile.clear();
        return;
    }
    (void)!::write(fd, line, static_cast<size_t>(size));
    ::close(fd);
}

// The report's file may lie in a folder other users can write (a shared temporary area): it is
// only ever replaced by a file made new, never written through a link or into a file someone
// else put there (pathsearch/private_file.h). What cannot be written so ends the page report,
// said once on standard error (the text holds the local server's secret: never said).
void PlayerWebView::WriteText(const std::string& text) {
    polling = false;
    if (text == lastText || textFile.empty()) {
        return;
    }
    lastText = text;
    std::string why;
    if (!pathsearch::ReplaceFileWhole(textFile, text, &why)) {
        std::fprintf(stderr, "TrelixPlayer: the page-text report is refused: %s\n", why.c_str());
        textFile.clear();
    }
}

namespace {

PlayerWebView* CreateView(const PlayerWebViewEvents* events) {
    return events != nullptr ? new PlayerWebView(*events) : nullptr;
}

void DestroyView(PlayerWebView* view) {
    delete view;
}

GtkWidget* Widget(PlayerWebView* view) {
    return view->view;
}

void Navigate(PlayerWebView* view, const char* url) {
    descriptors::MarkAllCloseOnExec();  // a load may start a web process
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view->view), url);
}

void ReportTextTo(PlayerWebView* view, const PlayerTextReport* report) {
    if (report != nullptr) {
        view->ReportTextTo(*report);
    }
}

constexpr PlayerWebEngine kEngine = {
    sizeof(PlayerWebEngine), kPlayerWebEngineVersion, &CreateView, &DestroyView, &Widget, &Navigate,
    &ReportTextTo,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PlayerWebEngine* TrelixPlayerWebEngine(
    uint32_t version) {
    return version == kPlayerWebEngineVersion ? &kEngine : nullptr;
}
