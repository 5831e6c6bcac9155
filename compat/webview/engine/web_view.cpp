#include "web_view.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "host.h"
#include "script.h"
#include "text.h"

namespace oxla_wke {
namespace {

// Messages of the view's own owner window (nobody else posts to it).
constexpr UINT kMsgNavigate = WM_APP + 1;   // wParam: load number
constexpr UINT kMsgFetchDone = WM_APP + 2;  // wParam: load number
constexpr UINT kMsgLinkClick = WM_APP + 3;
constexpr UINT kMsgPaintNotify = WM_APP + 4;

// Layout in pixels, in the kit's text metrics for its 12-pixel default font: a character
// below U+0100 is 6 wide, any other 12; one line of text per page line, no wrapping.
constexpr int kMargin = 8;
constexpr int kLineHeight = 20;
constexpr int kNarrowWidth = 6;
constexpr int kWideWidth = 12;
constexpr DWORD kBackground = 0xFFFFFFFF;
constexpr DWORD kTextColor = 0xFF222222;
constexpr DWORD kLinkColor = 0xFF1A0DAB;
constexpr UINT kTextFormat = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX;

constexpr size_t kMaxInputRecords = 4096;

const char kBlankAddress[] = "about:blank";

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

// Nested script runs share the value store: only the outermost one clears it.
std::atomic<int> g_scriptRuns{0};

int TextWidth(const std::wstring& text) {
    int width = 0;
    for (wchar_t unit : text)
        width += unit < 0x100 ? kNarrowWidth : kWideWidth;
    return width;
}

bool Inside(const RECT& rect, int x, int y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

}  // namespace

WkeString::WkeString(std::string utf8) : m_utf8(std::move(utf8)), m_wide(Utf8ToUtf16(m_utf8)) {}

WebView::WebView(const WkeHostServices* host, DWORD owner) : m_host(host), m_owner(owner) {}

WebView::~WebView() {
    AbortJobs();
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
    auto* view = new WebView(host, host->GetCurrentThreadId());
    view->m_window = host->CreateWindowWithProcedure(
        0, L"OxlaWkeViewOwner", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
        [view](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            if (message == WM_NCCREATE)
                return TRUE;
            if (message < kMsgNavigate || message > kMsgPaintNotify)
                return 0;
            return HandleOwnerMessage(view, message, wParam);
        },
        nullptr);
    view->m_dc = view->m_window != nullptr ? host->CreateCompatibleDC(nullptr) : nullptr;
    if (view->m_dc == nullptr) {
        Log("wkeCreateWebView: no owner window or DC on this thread");
        delete view;
        return nullptr;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.views.insert(view);
    registry.handles.insert(view);
    return view;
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
    AbortJobs();
    ++m_load;  // whatever is queued for the view is stale now
    if (m_dispatchDepth > 0) {
        // Called from one of our own callbacks: the frames above still use the view.
        m_destroyPending = true;
        return;
    }
    delete this;
}

LRESULT WebView::HandleOwnerMessage(WebView* view, UINT message, WPARAM wParam) {
    if (view->m_destroyPending)
        return 0;
    ++view->m_dispatchDepth;
    switch (message) {
        case kMsgNavigate:
            view->OnNavigate(wParam);
            break;
        case kMsgFetchDone:
            view->OnFetchDone(wParam);
            break;
        case kMsgLinkClick:
            view->OnLinkClick();
            break;
        case kMsgPaintNotify:
            view->OnPaintNotify();
            break;
        default:
            break;
    }
    if (--view->m_dispatchDepth == 0 && view->m_destroyPending)
        delete view;
    return 0;
}

void WebView::LoadUrl(std::string url, wkeNavigationType type) {
    Navigation navigation;
    navigation.url = std::move(url);
    navigation.type = type;
    BeginLoad(std::move(navigation));
}

void WebView::LoadHtml(std::string html) {
    Navigation navigation;
    navigation.url = kBlankAddress;
    navigation.isHtml = true;
    navigation.html = std::move(html);
    BeginLoad(std::move(navigation));
}

void WebView::BeginLoad(Navigation navigation) {
    AbortJobs();
    ++m_load;
    m_pending = std::move(navigation);
    m_state = LoadState::kLoading;
    // Even a load of HTML text goes through the queue: the host's callbacks never run inside
    // its own call into the engine.
    if (!m_host->PostMessageW(m_window, kMsgNavigate, static_cast<WPARAM>(m_load), 0)) {
        Log("load not started: the view's thread has no message loop");
        m_state = LoadState::kFailed;
    }
}

void WebView::StopLoading() {
    AbortJobs();
    if (m_state == LoadState::kLoading) {
        ++m_load;
        m_state = LoadState::kCanceled;
    }
}

void WebView::AbortJobs() {
    for (auto& [load, job] : m_jobs)
        job->Abort();
    for (auto& [load, job] : m_jobs)
        job->Join();
    m_jobs.clear();
}

void WebView::OnNavigate(uint64_t load) {
    if (load != m_load)
        return;
    Navigation navigation = std::move(m_pending);
    m_pending = Navigation();
    m_loadUrl = navigation.url;
    if (m_callbacks.navigation != nullptr) {
        WkeString url(navigation.url);
        const bool go =
            m_callbacks.navigation(this, m_callbacks.navigationParam, navigation.type, &url);
        if (Superseded(load))
            return;
        if (!go) {
            m_state = LoadState::kCanceled;
            return;
        }
    }
    if (navigation.isHtml) {
        Commit(kBlankAddress, navigation.html, load);
        if (!Superseded(load))
            Finish(load, WKE_LOADING_SUCCEEDED, "");
        return;
    }
    if (!IsWebAddress(navigation.url)) {
        Finish(load, WKE_LOADING_FAILED, "only http and https addresses load");
        return;
    }
    if (!EngineStarted()) {
        Finish(load, WKE_LOADING_FAILED, "the engine is shut down");
        return;
    }
    const auto post = m_host->PostMessageW;
    HWND window = m_window;
    auto job = std::make_unique<FetchJob>(navigation.url, m_userAgent, [post, window, load] {
        // A dead window or an ended loop refuses the post: the view is gone, nothing to tell.
        post(window, kMsgFetchDone, static_cast<WPARAM>(load), 0);
    });
    if (!job->Start()) {
        Finish(load, WKE_LOADING_FAILED, "the transfer could not start");
        return;
    }
    m_jobs[load] = std::move(job);
}

void WebView::OnFetchDone(uint64_t load) {
    auto it = m_jobs.find(load);
    if (it == m_jobs.end())
        return;
    it->second->Join();
    FetchResult result = it->second->TakeResult();
    m_jobs.erase(it);
    if (load != m_load)
        return;
    if (!result.error.empty()) {
        Finish(load, WKE_LOADING_FAILED, result.error);
        return;
    }
    // An error status still has a page to show; the load counts as failed all the same.
    Commit(result.url, result.body, load);
    if (Superseded(load))
        return;
    if (result.status >= 400)
        Finish(load, WKE_LOADING_FAILED, "HTTP status " + std::to_string(result.status));
    else
        Finish(load, WKE_LOADING_SUCCEEDED, "");
}

void WebView::Commit(const std::string& url, const std::string& html, uint64_t load) {
    m_page = ParsePage(html, url);
    m_loadUrl = url;
    if (url != m_urlText) {
        m_urlText = url;
        if (m_callbacks.url != nullptr) {
            WkeString text(url);
            m_callbacks.url(this, m_callbacks.urlParam, &text);
            if (Superseded(load))
                return;
        }
    }
    if (m_page.title != m_title) {
        m_title = m_page.title;
        m_titleUtf8 = Utf16ToUtf8(m_title);
        if (m_callbacks.title != nullptr) {
            WkeString text(m_titleUtf8);
            m_callbacks.title(this, m_callbacks.titleParam, &text);
            if (Superseded(load))
                return;
        }
    }
    Render();
    if (m_callbacks.paint != nullptr)
        m_callbacks.paint(this, m_callbacks.paintParam, m_dc, 0, 0, m_width, m_height);
}

void WebView::Finish(uint64_t load, wkeLoadingResult result, const std::string& reason) {
    m_state = result == WKE_LOADING_SUCCEEDED ? LoadState::kSucceeded
              : result == WKE_LOADING_FAILED  ? LoadState::kFailed
                                              : LoadState::kCanceled;
    if (m_callbacks.finish == nullptr || Superseded(load))
        return;
    WkeString url(m_loadUrl);
    WkeString why(reason);
    m_callbacks.finish(this, m_callbacks.finishParam, &url, result, &why);
}

void WebView::OnLinkClick() {
    m_clickPosted = false;
    const LinkBox link = m_clicked;
    if (link.href.empty())
        return;
    if (link.newWindow && m_newWindowEnabled) {
        if (m_callbacks.createView == nullptr)
            return;
        WkeString url(link.href);
        wkeWindowFeatures features;
        wkeWebView created = m_callbacks.createView(this, m_callbacks.createViewParam,
                                                    WKE_NAVIGATION_TYPE_LINKCLICK, &url, &features);
        if (m_destroyPending || created == nullptr)
            return;
        if (WebView* target = FromHandle(created, "wkeOnCreateView's view"))
            target->LoadUrl(link.href, WKE_NAVIGATION_TYPE_LINKCLICK);
        return;
    }
    LoadUrl(link.href, WKE_NAVIGATION_TYPE_LINKCLICK);
}

void WebView::OnPaintNotify() {
    m_paintPosted = false;
    if (m_callbacks.paint != nullptr)
        m_callbacks.paint(this, m_callbacks.paintParam, m_dc, 0, 0, m_width, m_height);
}

void WebView::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_width && height == m_height)
        return;
    HBITMAP fresh = nullptr;
    if (width > 0 && height > 0) {
        fresh = m_host->CreateCompatibleBitmap(m_dc, width, height);
        if (fresh == nullptr) {
            Log("wkeResize: no bitmap of %d x %d", width, height);
            return;
        }
    }
    HGDIOBJ replaced = m_host->SelectObject(m_dc, fresh != nullptr ? fresh : m_stockBitmap);
    if (m_bitmap == nullptr)
        m_stockBitmap = replaced;  // the DC's own, selected until now
    if (m_bitmap != nullptr)
        m_host->DeleteObject(m_bitmap);
    m_bitmap = fresh;
    m_width = width;
    m_height = height;
    Render();
    if (!m_paintPosted)
        m_paintPosted = m_host->PostMessageW(m_window, kMsgPaintNotify, 0, 0) != FALSE;
}

void WebView::Render() {
    m_host->ClearDisplayList(m_dc);
    m_links.clear();
    if (m_bitmap == nullptr)
        return;
    const RECT all{0, 0, m_width, m_height};
    m_host->FillRect(m_dc, &all, kBackground);
    int y = kMargin;
    for (const PageLine& line : m_page.lines) {
        if (y >= m_height)
            break;
        int x = kMargin;
        for (const PageRun& run : line.runs) {
            RECT rect{x, y, std::min(x + TextWidth(run.text), m_width), y + kLineHeight};
            x += TextWidth(run.text);
            if (rect.left >= rect.right)
                continue;  // past the right edge: lines are not wrapped
            const bool link = !run.href.empty();
            m_host->DrawText(m_dc, &rect, run.text.c_str(), link ? kLinkColor : kTextColor,
                             kTextFormat);
            if (link)
                m_links.push_back(LinkBox{rect, run.href, run.newWindow});
        }
        y += kLineHeight;
    }
}

void WebView::Record(const WkeInputRecord& record) {
    if (m_inputs.size() < kMaxInputRecords)
        m_inputs.push_back(record);
}

bool WebView::FireMouse(UINT message, int x, int y, UINT flags) {
    WkeInputRecord record;
    record.kind = WkeInputRecord::kMouse;
    record.message = message;
    record.x = x;
    record.y = y;
    record.flags = flags;
    Record(record);
    const LinkBox* over = nullptr;
    for (const LinkBox& link : m_links) {
        if (Inside(link.rect, x, y)) {
            over = &link;
            break;
        }
    }
    if (message == WM_MOUSEMOVE)
        m_cursor = over != nullptr ? WKE_CURSOR_HAND : WKE_CURSOR_POINTER;
    if (message == WM_LBUTTONUP && over != nullptr && !m_clickPosted) {
        m_clicked = *over;
        m_clickPosted = m_host->PostMessageW(m_window, kMsgLinkClick, 0, 0) != FALSE;
    }
    return true;
}

bool WebView::FireContextMenu(int x, int y, UINT flags) {
    WkeInputRecord record;
    record.kind = WkeInputRecord::kContextMenu;
    record.x = x;
    record.y = y;
    record.flags = flags;
    Record(record);
    return false;  // there is no menu of our own: the host may show one
}

bool WebView::FireWheel(int x, int y, int delta, UINT flags) {
    WkeInputRecord record;
    record.kind = WkeInputRecord::kMouseWheel;
    record.x = x;
    record.y = y;
    record.delta = delta;
    record.flags = flags;
    Record(record);
    return true;
}

bool WebView::FireKey(WkeInputRecord::Kind kind, UINT code, UINT flags, bool systemKey) {
    WkeInputRecord record;
    record.kind = kind;
    record.code = code;
    record.flags = flags;
    record.systemKey = systemKey;
    Record(record);
    return m_focused;  // without focus the keys are the window's (tab moves, shortcuts)
}

void WebView::SetFocus(bool focused) {
    WkeInputRecord record;
    record.kind = focused ? WkeInputRecord::kSetFocus : WkeInputRecord::kKillFocus;
    Record(record);
    m_focused = focused;
}

wkeRect WebView::CaretRect() const {
    // Nothing is editable: the caret rests where the text starts.
    return wkeRect{kMargin, kMargin, 1, kLineHeight};
}

int WebView::InputEvents(WkeInputRecord* out, int capacity) const {
    const int count = static_cast<int>(m_inputs.size());
    if (out != nullptr) {
        for (int i = 0; i < std::min(count, capacity); ++i)
            out[i] = m_inputs[i];
    }
    return count;
}

jsValue WebView::RunScript(const std::string& script) {
    ++m_dispatchDepth;
    if (g_scriptRuns.fetch_add(1) == 0)
        ClearValues();
    std::string error;
    const jsValue result = Evaluate(
        script,
        [this](jsNativeFunction function, const std::vector<jsValue>& args) {
            m_exec.frames.push_back(args);
            const jsValue value = function(&m_exec);
            m_exec.frames.pop_back();
            return value;
        },
        &error);
    g_scriptRuns.fetch_sub(1);
    if (!error.empty())
        Log("wkeRunJS: script not understood: %s", error.c_str());
    if (--m_dispatchDepth == 0 && m_destroyPending)
        delete this;
    return result;
}

}  // namespace oxla_wke
