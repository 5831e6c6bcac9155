// One view: its life, loads, size, painting and the host's callbacks. The engine's signals
// are in web_view_signals.cpp, input in web_view_input.cpp.
#include "web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>


#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "descriptors/close_on_exec.h"
#include "host.h"
#include "pump.h"
#include "signals.h"
#include "text.h"

namespace oxla_wke {
namespace {

// Messages of the view's own owner window (nobody else posts to it).
constexpr UINT kMsgEvents = WM_APP + 1;
constexpr UINT kMsgPaint = WM_APP + 2;

constexpr size_t kMaxInputRecords = 4096;
constexpr int kMaxSide = 16384;  // pixels, the bitmap's limit
constexpr char kBlankAddress[] = "about:blank";

// A load the engine says nothing of for this long is stuck: its web process is replaced.
constexpr int64_t kStuckLoadUs = 10 * G_USEC_PER_SEC;
constexpr unsigned kWatchdogMs = 500;
constexpr unsigned kResendDelayMs = 500;
constexpr int64_t kPaintIntervalUs = G_USEC_PER_SEC / 30;

struct Registry {
    std::mutex mutex;
    std::set<WebView*> views;  // guarded by mutex: the live handles
    // The same as handles, compared before any cast from a caller's pointer.
    std::set<const wkeWebViewT*> handles;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry();  // never destroyed: handles may be checked late
    return *registry;
}

}  // namespace

WkeString::WkeString(std::string utf8) : m_utf8(std::move(utf8)), m_wide(Utf8ToUtf16(m_utf8)) {}

WebView::WebView(const WkeHostServices* host, DWORD owner) : m_host(host), m_owner(owner) {}

WebView::~WebView() {
    ReleasePendingDecisions();
    if (m_watchdog != 0)
        g_source_remove(m_watchdog);
    if (m_paintTimer != 0)
        g_source_remove(m_paintTimer);
    if (m_resendTimer != 0)
        g_source_remove(m_resendTimer);
    if (m_damage != nullptr)
        cairo_region_destroy(m_damage);
    if (m_web != nullptr)
        DisconnectViewSignals(this, m_web, m_offscreen, m_content);
    if (m_offscreen != nullptr)
        gtk_widget_destroy(m_offscreen);
    if (m_content != nullptr)
        g_object_unref(m_content);
    if (m_window != nullptr)
        m_host->DestroyWindow(m_window);
    if (m_dc != nullptr) {
        if (m_bitmap != nullptr)
            m_host->SelectObject(m_dc, m_stockBitmap);
        m_host->DeleteDC(m_dc);
    }
    if (m_bitmap != nullptr)
        m_host->DeleteObject(m_bitmap);
}

WebView* WebView::Create() {
    const WkeHostServices* host = Host();
    if (host == nullptr || !EngineStarted()) {
        Log("wkeCreateWebView: the engine is not started");
        return nullptr;
    }
    if (!OnGtkThread()) {
        Log("wkeCreateWebView: views live on the thread that started the engine");
        return nullptr;
    }
    auto* view = new WebView(host, host->GetCurrentThreadId());
    if (!view->Build()) {
        delete view;
        return nullptr;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.views.insert(view);
    registry.handles.insert(view);
    return view;
}

bool WebView::Build() {
    m_window = m_host->CreateWindowWithProcedure(
        0, L"OxlaWkeViewOwner", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
        [this](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
            if (message == WM_NCCREATE)
                return TRUE;
            if (message != kMsgEvents && message != kMsgPaint)
                return 0;
            return HandleOwnerMessage(this, message);
        },
        nullptr);
    m_dc = m_window != nullptr ? m_host->CreateCompatibleDC(nullptr) : nullptr;
    if (m_dc == nullptr) {
        Log("wkeCreateWebView: no owner window or DC on this thread");
        return false;
    }
    m_damage = cairo_region_create();
    m_content = webkit_user_content_manager_new();
    // What was opened since the web context (the engine's memory monitor's files, a transfer's
    // socket) stays out of the helpers a view starts.
    descriptors::MarkAllCloseOnExec();
    m_web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", SharedWebContext(),
                                         "user-content-manager", m_content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(m_web);
    // Off-screen, on any display and without a GPU: the page is drawn in software into the
    // window's surface, which is what the view copies.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    m_offscreen = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(m_offscreen), GTK_WIDGET(m_web));
    ConnectViewSignals(this, m_web, m_offscreen, m_content);
    ResizeBitmap(1, 1);
    gtk_widget_show_all(m_offscreen);
    KickPump();
    return true;
}

WebView* WebView::FromHandle(wkeWebView handle, const char* what) {
    const WkeHostServices* host = Host();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (handle == nullptr || host == nullptr || registry.handles.count(handle) == 0) {
        Log("%s: not a live view", what);
        return nullptr;
    }
    auto* view = static_cast<WebView*>(handle);
    if (view->m_owner != host->GetCurrentThreadId()) {
        Log("%s called off the view's own thread", what);
        return nullptr;
    }
    // Whatever the call does to the page (a load, a size, an event) is GLib work added from
    // the UI thread itself, which wakes no poll.
    KickPump();
    return view;
}

WebView* WebView::FromExecState(jsExecState es, const char* what) {
    const WkeHostServices* host = Host();
    if (host == nullptr)
        return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (WebView* view : registry.views) {
        if (es != nullptr && view->Exec() == es) {
            if (view->m_owner != host->GetCurrentThreadId()) {
                Log("%s called off the view's own thread", what);
                return nullptr;
            }
            return view;
        }
    }
    Log("%s: not a live script state", what);
    return nullptr;
}

void WebView::AbortLoadsOfThisThread() {
    const WkeHostServices* host = Host();
    if (host == nullptr)
        return;
    std::vector<WebView*> mine;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (WebView* view : registry.views) {
            if (view->m_owner == host->GetCurrentThreadId())
                mine.push_back(view);
        }
    }
    for (WebView* view : mine)
        view->StopLoading();
}

void WebView::Destroy() {
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.views.erase(this);
        registry.handles.erase(this);
    }
    if (m_dispatchDepth > 0) {
        // Called from one of our own callbacks: the frames above still use the view.
        m_destroyPending = true;
        return;
    }
    delete this;
}

void WebView::SetUserAgent(const std::string& userAgent) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(m_web),
                                   userAgent.empty() ? nullptr : userAgent.c_str());
}

void WebView::SetScriptEnabled(bool enabled) {
    webkit_settings_set_enable_javascript_markup(webkit_web_view_get_settings(m_web), enabled);
}

void WebView::SetVisible(bool visible) {
    if (visible == m_visible)
        return;
    m_visible = visible;
    // Not copying is not enough: the engine draws a page into the off-screen window whether
    // anyone copies it or not (an animation cost the host as much hidden as shown). Unmapped,
    // the page knows it is hidden: it stops drawing and its animations wait. Shown again, the
    // whole view is copied once the page has drawn its current frame.
    if (visible) {
        gtk_widget_show(m_offscreen);
        DamageAll();
    } else {
        gtk_widget_hide(m_offscreen);
    }
}

void WebView::LoadUrl(const std::string& url) {
    if (!EngineStarted()) {
        FinishNow(WKE_LOADING_FAILED, "the engine is shut down");
        return;
    }
    // A page's own links may lead anywhere the engine goes; what the host loads is a web
    // address ("file:" would show the person's files).
    if (!IsAllowedAddress(url)) {
        Log("wkeLoadURL: refused an address that is not http or https");
        webkit_web_view_stop_loading(m_web);
        m_loadUri = url;
        FinishNow(WKE_LOADING_FAILED, "only http and https addresses load");
        return;
    }
    StartRequest(Request{false, url, false});
}

void WebView::LoadHtml(const std::string& html) {
    if (!EngineStarted()) {
        FinishNow(WKE_LOADING_FAILED, "the engine is shut down");
        return;
    }
    StartRequest(Request{true, html, false});
}

void WebView::StartRequest(Request request) {
    RefreshBoundFunctions(m_content, &m_scriptNames);
    // What the old page asked for and the host has not decided yet goes no further: the
    // navigations the host decides next are its new load's.
    DropPendingNavigations();
    m_replacing = true;
    m_request = std::move(request);
    m_requestPending = true;
    ArmWatchdog();
    // A web process the engine already knows to be stuck would never start the request.
    if (!m_request.resent && !webkit_web_view_get_is_web_process_responsive(m_web)) {
        Log("a new load for a web process that does not answer: it is replaced first");
        ReplaceStuckProcess();
        return;
    }
    descriptors::MarkAllCloseOnExec();  // a load may start a web process
    if (m_request.html)
        webkit_web_view_load_html(m_web, m_request.text.c_str(), kBlankAddress);
    else
        webkit_web_view_load_uri(m_web, m_request.text.c_str());
}

void WebView::StopLoading() {
    if (m_state == LoadState::kLoading)
        m_state = LoadState::kCanceled;
    m_replacing = true;
    m_requestPending = false;
    webkit_web_view_stop_loading(m_web);
}

// A load that ends before the engine saw it: its finish event still goes through the queue.
void WebView::FinishNow(wkeLoadingResult result, const std::string& reason) {
    m_state = result == WKE_LOADING_SUCCEEDED ? LoadState::kSucceeded : LoadState::kFailed;
    Event event;
    event.kind = EventKind::kFinish;
    event.text = m_loadUri;
    event.result = result;
    event.reason = reason;
    Queue(std::move(event));
}

void WebView::Resize(int width, int height) {
    if (width > kMaxSide || height > kMaxSide) {
        Log("wkeResize: %d x %d is larger than a view can be", width, height);
        return;
    }
    // A hidden control has no size; the page keeps one pixel to lay out in.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == m_width && height == m_height)
        return;
    ResizeBitmap(width, height);
    gtk_widget_set_size_request(GTK_WIDGET(m_web), width, height);
    gtk_window_resize(GTK_WINDOW(m_offscreen), width, height);
}

void WebView::ResizeBitmap(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    void* bits = nullptr;
    HBITMAP bitmap = m_host->CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        Log("wkeResize: no bitmap of %d x %d", width, height);
        return;
    }
    // White until the page paints, as an empty page is.
    std::fill_n(static_cast<uint32_t*>(bits), static_cast<size_t>(width) * height, 0xFFFFFFFFu);
    HGDIOBJ previous = m_host->SelectObject(m_dc, bitmap);
    if (m_bitmap == nullptr)
        m_stockBitmap = previous;
    else
        m_host->DeleteObject(m_bitmap);
    m_bitmap = bitmap;
    m_bits = static_cast<uint32_t*>(bits);
    m_width = width;
    m_height = height;
    DamageAll();
}

// ---- What the engine reports, queued for the owner window

void WebView::PostOnce(UINT message, bool* posted) {
    if (*posted)
        return;
    *posted = true;
    m_host->PostMessageW(m_window, message, 0, 0);
}

void WebView::Queue(Event event) {
    m_events.push_back(std::move(event));
    PostOnce(kMsgEvents, &m_eventsPosted);
}

void WebView::OnLoadStarted(const std::string& uri) {
    OnLoadProgress();
    m_requestPending = false;
    m_loadUri = uri;
    m_replacing = false;
    m_state = LoadState::kLoading;
    m_failure.clear();
    m_httpStatus = 0;
}

void WebView::OnLoadCommitted(unsigned httpStatus) {
    OnLoadProgress();
    m_httpStatus = httpStatus;
    if (m_empty) {
        m_empty = false;
        DamageAll();
    }
}

void WebView::OnLoadProgress() {
    m_progressUs = g_get_monotonic_time();
}

void WebView::ArmWatchdog() {
    OnLoadProgress();
    if (m_watchdog != 0)
        return;
    m_watchdog = g_timeout_add(
        kWatchdogMs,
        [](gpointer data) -> gboolean {
            auto* view = static_cast<WebView*>(data);
            if (view->CheckProgress())
                return G_SOURCE_CONTINUE;
            view->m_watchdog = 0;
            return G_SOURCE_REMOVE;
        },
        this);
}

bool WebView::CheckProgress() {
    if (m_state != LoadState::kLoading && !m_requestPending)
        return false;
    if (g_get_monotonic_time() - m_progressUs < kStuckLoadUs)
        return true;
    Log("a load made no progress for %lld s: its web process is replaced",
        static_cast<long long>(kStuckLoadUs / G_USEC_PER_SEC));
    if (ReplaceStuckProcess())
        return true;
    m_requestPending = false;
    FinishNow(WKE_LOADING_FAILED, "the page stopped responding");
    return false;
}

bool WebView::ReplaceStuckProcess() {
    ReplaceWebProcess();
    if (!m_requestPending || m_request.resent)
        return false;
    // The host's latest request never started: the old process was busy with a page of its
    // own. It goes once to the fresh process, a moment after the old one is gone.
    m_request.resent = true;
    OnLoadProgress();
    if (m_resendTimer == 0)
        m_resendTimer = g_timeout_add(kResendDelayMs, &WebView::ResendRequest, this);
    return true;
}

void WebView::OnResponsiveness(bool responsive) {
    // The engine calls a web process unresponsive when it has not answered a request for a few
    // seconds: a page spinning in a script. A load the host asked for would wait on it until
    // the stuck-load bound; the page it would replace is lost anyway, so the process goes now.
    // A page that is merely slow, with no newer request waiting, keeps the stuck-load bound.
    if (responsive || !m_requestPending || m_request.resent)
        return;
    Log("the web process stopped answering while a new load waits: it is replaced");
    ReplaceStuckProcess();
}

gboolean WebView::ResendRequest(gpointer data) {
    auto* view = static_cast<WebView*>(data);
    view->m_resendTimer = 0;
    if (view->m_requestPending)
        view->StartRequest(view->m_request);
    return G_SOURCE_REMOVE;
}

void WebView::ReplaceWebProcess() {
    ++m_ownTerminations;
    webkit_web_view_terminate_web_process(m_web);
    ShowEmpty();
}

void WebView::OnWebProcessGone(bool byView) {
    if (byView && m_ownTerminations > 0) {
        --m_ownTerminations;
        return;
    }
    Log("the view's web process ended");
    ShowEmpty();
    if (m_state == LoadState::kLoading || m_requestPending) {
        m_requestPending = false;
        FinishNow(WKE_LOADING_FAILED, "the page's process ended");
    }
}

// The page is gone: the view shows white until a new page commits.
void WebView::ShowEmpty() {
    m_empty = true;
    DamageAll();
}

void WebView::OnLoadFailed(const std::string& uri, const std::string& reason, bool cancelled,
                           bool policy) {
    OnLoadProgress();
    if (policy) {
        // The host refused the navigation: nothing was loaded and nothing is reported.
        m_state = LoadState::kIdle;
        return;
    }
    if (cancelled && m_replacing) {
        m_state = LoadState::kCanceled;
        return;
    }
    if (!uri.empty())
        m_loadUri = uri;
    m_failure = reason.empty() ? "the load failed" : reason;
}

void WebView::OnLoadFinished() {
    OnLoadProgress();
    // Only a load under way finishes: one already ended (stopped, refused, failed by the view
    // itself) has said all it will.
    if (m_state != LoadState::kLoading)
        return;
    if (m_failure.empty() && m_httpStatus >= 400)
        m_failure = "HTTP status " + std::to_string(m_httpStatus);
    FinishNow(m_failure.empty() ? WKE_LOADING_SUCCEEDED : WKE_LOADING_FAILED, m_failure);
}

void WebView::OnTitle(const std::string& title) {
    m_titleUtf8 = title;
    m_title = Utf8ToUtf16(title);
    Event event;
    event.kind = EventKind::kTitle;
    event.text = title;
    Queue(std::move(event));
}

void WebView::OnUri(const std::string& uri) {
    if (uri == m_urlText)
        return;
    m_urlText = uri;
    Event event;
    event.kind = EventKind::kUrl;
    event.text = uri;
    Queue(std::move(event));
}

void WebView::DamageAll() {
    OnDamage(0, 0, m_width, m_height);
}

void WebView::OnDamage(int x, int y, int width, int height) {
    const cairo_rectangle_int_t area{x, y, width, height};
    cairo_region_union_rectangle(m_damage, &area);
    if (!m_visible || m_paintPosted || m_paintTimer != 0)
        return;
    const int64_t wait = m_lastPaintUs + kPaintIntervalUs - g_get_monotonic_time();
    if (wait <= 0) {
        PostOnce(kMsgPaint, &m_paintPosted);
        return;
    }
    m_paintTimer = g_timeout_add(
        static_cast<guint>((wait + 999) / 1000),
        [](gpointer data) -> gboolean {
            auto* view = static_cast<WebView*>(data);
            view->m_paintTimer = 0;
            if (view->m_visible)
                view->PostOnce(kMsgPaint, &view->m_paintPosted);
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebView::OnCaret(int x, int y, int width, int height) {
    m_caret = wkeRect{x, y, width, height};
}

// ---- The owner window: the host's callbacks

LRESULT WebView::HandleOwnerMessage(WebView* view, UINT message) {
    ++view->m_dispatchDepth;
    if (message == kMsgEvents)
        view->DeliverEvents();
    else
        view->DeliverPaint();
    if (--view->m_dispatchDepth == 0 && view->m_destroyPending)
        delete view;
    return 0;
}

void WebView::DeliverEvents() {
    m_eventsPosted = false;
    while (!m_events.empty() && !m_destroyPending) {
        Event event = std::move(m_events.front());
        m_events.pop_front();
        Deliver(event);
    }
}

void WebView::Deliver(Event& event) {
    WkeString text(event.text);
    switch (event.kind) {
        case EventKind::kTitle:
            if (m_callbacks.title != nullptr)
                m_callbacks.title(this, m_callbacks.titleParam, &text);
            break;
        case EventKind::kUrl:
            if (m_callbacks.url != nullptr)
                m_callbacks.url(this, m_callbacks.urlParam, &text);
            break;
        case EventKind::kFinish:
            if (m_callbacks.finish != nullptr) {
                WkeString reason(event.reason);
                m_callbacks.finish(this, m_callbacks.finishParam, &text, event.result, &reason);
            }
            break;
        case EventKind::kNavigation:
            DecideNavigation(event);
            break;
        case EventKind::kCreateView:
            CreateViewFor(event);
            break;
    }
}

void WebView::DecideNavigation(Event& event) {
    WkeString url(event.text);
    const bool go = m_callbacks.navigation == nullptr ||
                    m_callbacks.navigation(this, m_callbacks.navigationParam,
                                           event.navigationType, &url);
    if (m_destroyPending) {
        webkit_policy_decision_ignore(event.decision);
    } else if (go) {
        descriptors::MarkAllCloseOnExec();  // the navigation may start a web process
        webkit_policy_decision_use(event.decision);
    } else {
        webkit_policy_decision_ignore(event.decision);
    }
    g_object_unref(event.decision);
    event.decision = nullptr;
}

// A link that wants a new window: the host may give a view to load it in; without one nothing
// opens (the host shows it elsewhere, in the desktop's browser, when it wants to).
void WebView::CreateViewFor(const Event& event) {
    if (m_callbacks.createView == nullptr)
        return;
    WkeString url(event.text);
    wkeWindowFeatures features;
    wkeWebView created = m_callbacks.createView(this, m_callbacks.createViewParam,
                                                event.navigationType, &url, &features);
    if (created == nullptr)
        return;
    if (WebView* target = FromHandle(created, "wkeOnCreateView's view"))
        target->LoadUrl(event.text);
}

void WebView::DropPendingNavigations() {
    for (auto it = m_events.begin(); it != m_events.end();) {
        if (it->kind == EventKind::kNavigation) {
            webkit_policy_decision_ignore(it->decision);
            g_object_unref(it->decision);
            it = m_events.erase(it);
        } else {
            ++it;
        }
    }
}

void WebView::ReleasePendingDecisions() {
    for (Event& event : m_events) {
        if (event.decision != nullptr) {
            webkit_policy_decision_ignore(event.decision);
            g_object_unref(event.decision);
            event.decision = nullptr;
        }
    }
    m_events.clear();
}

// Copies what changed of the off-screen window's surface into the view's bitmap and tells the
// host which rectangle that was.
void WebView::DeliverPaint() {
    m_paintPosted = false;
    if (!m_visible || m_bits == nullptr)
        return;
    const cairo_rectangle_int_t whole{0, 0, m_width, m_height};
    cairo_region_intersect_rectangle(m_damage, &whole);
    if (cairo_region_is_empty(m_damage))
        return;
    m_lastPaintUs = g_get_monotonic_time();
    cairo_rectangle_int_t changed;
    cairo_region_get_extents(m_damage, &changed);
    cairo_surface_t* source =
        m_empty ? nullptr : gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(m_offscreen));
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(m_bits), CAIRO_FORMAT_ARGB32, m_width, m_height,
        m_width * 4);
    cairo_t* cr = cairo_create(target);
    gdk_cairo_region(cr, m_damage);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (source != nullptr) {
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    cairo_region_subtract(m_damage, m_damage);
    if (m_callbacks.paint != nullptr)
        m_callbacks.paint(this, m_callbacks.paintParam, m_dc, changed.x, changed.y, changed.width,
                          changed.height);
}

void WebView::Record(const WkeInputRecord& record) {
    if (m_inputs.size() < kMaxInputRecords)
        m_inputs.push_back(record);
}

int WebView::InputEvents(WkeInputRecord* out, int capacity) const {
    const int count = static_cast<int>(m_inputs.size());
    for (int i = 0; i < count && i < capacity && out != nullptr; ++i)
        out[i] = m_inputs[static_cast<size_t>(i)];
    return count;
}

}  // namespace oxla_wke
