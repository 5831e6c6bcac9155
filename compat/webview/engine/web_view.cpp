// One view: its life, loads, size, painting and the host's callbacks. The engine's signals
// are in web_view_signals.cpp, input in web_view_input.cpp.
#include "web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>


#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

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
    m_content = webkit_user_content_manager_new();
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

void WebView::LoadUrl(const std::string& url) {
    if (!EngineStarted()) {
        FinishNow(WKE_LOADING_FAILED, "the engine is shut down");
        return;
    }
    // A page's own links may lead anywhere the engine goes; what the host loads is a web
    // address ("file:" would show the person's files).
    if (!IsAllowedAddress(url, AddressUse::kHostLoad)) {
        Log("wkeLoadURL: refused an address that is not http or https");
        webkit_web_view_stop_loading(m_web);
        m_loadUri = url;
        FinishNow(WKE_LOADING_FAILED, "only http and https addresses load");
        return;
    }
    RefreshBoundFunctions(m_content, &m_scriptNames);
    m_replacing = true;
    webkit_web_view_load_uri(m_web, url.c_str());
}

void WebView::LoadHtml(const std::string& html) {
    if (!EngineStarted()) {
        FinishNow(WKE_LOADING_FAILED, "the engine is shut down");
        return;
    }
    RefreshBoundFunctions(m_content, &m_scriptNames);
    m_replacing = true;
    webkit_web_view_load_html(m_web, html.c_str(), kBlankAddress);
}

void WebView::StopLoading() {
    if (m_state == LoadState::kLoading)
        m_state = LoadState::kCanceled;
    m_replacing = true;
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
    OnDamage();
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
    m_loadUri = uri;
    m_replacing = false;
    m_state = LoadState::kLoading;
    m_failure.clear();
    m_httpStatus = 0;
}

void WebView::OnLoadCommitted(unsigned httpStatus) {
    m_httpStatus = httpStatus;
}

void WebView::OnLoadFailed(const std::string& uri, const std::string& reason, bool cancelled,
                           bool policy) {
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

void WebView::FailNow(const std::string& uri, const std::string& reason) {
    m_loadUri = uri;
    m_replacing = true;  // what the engine reports of the ended load is told already
    FinishNow(WKE_LOADING_FAILED, reason);
}

void WebView::OnLoadFinished() {
    if (m_state == LoadState::kCanceled || m_state == LoadState::kIdle)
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

void WebView::OnDamage() {
    PostOnce(kMsgPaint, &m_paintPosted);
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

// Copies the off-screen window's surface into the view's bitmap and tells the host.
void WebView::DeliverPaint() {
    m_paintPosted = false;
    cairo_surface_t* source = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(m_offscreen));
    if (source != nullptr && m_bits != nullptr) {
        cairo_surface_t* target = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(m_bits), CAIRO_FORMAT_ARGB32, m_width, m_height,
            m_width * 4);
        cairo_t* cr = cairo_create(target);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
    }
    if (m_callbacks.paint != nullptr)
        m_callbacks.paint(this, m_callbacks.paintParam, m_dc, 0, 0, m_width, m_height);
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
