// Internal to the web engine: one view. It lives on the thread that created it (its owner, a
// UI thread with a message loop) and owns a hidden message-only window there, the view's owner
// window: fetch workers forward their completions to it by PostMessageW, and every host
// callback runs from its procedure, so callbacks always come on the owner thread and never
// from inside the host's own call into the engine. Owns its DC, bitmap and fetch jobs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fetch.h"
#include "page.h"
#include "webview/wke.h"

struct wkeWebViewT {};
struct jsExecStateT {};
struct wkeStringT {};

namespace oxla_wke {

// A string handed to a callback: both encodings made up front, alive for the call.
class WkeString : public wkeStringT {
public:
    explicit WkeString(std::string utf8);
    const char* Utf8() const { return m_utf8.c_str(); }
    const wchar_t* Wide() const { return m_wide.c_str(); }

private:
    std::string m_utf8;
    std::wstring m_wide;
};

class WebView;

class ExecState : public jsExecStateT {
public:
    explicit ExecState(WebView* view) : m_view(view) {}
    WebView* view() const { return m_view; }
    // The arguments of the native calls under way, innermost last.
    std::vector<std::vector<jsValue>> frames;

private:
    WebView* const m_view;
};

class WebView : public wkeWebViewT {
public:
    // A view owned by the calling thread; null when the engine is not started or the owner
    // window cannot be made.
    static WebView* Create();

    // The live view behind a handle when the caller is its owner thread; null otherwise (and a
    // log line naming `what`).
    static WebView* FromHandle(wkeWebView handle, const char* what);
    static WebView* FromExecState(jsExecState es, const char* what);
    // Aborts the loads of every view of the calling thread (wkeShutdown).
    static void AbortLoadsOfThisThread();

    // Destroys the view now, or, inside one of its own callbacks, as soon as that returns; the
    // handle is dead at once either way.
    void Destroy();

    void SetUserAgent(std::string userAgent) { m_userAgent = std::move(userAgent); }
    void SetNewWindowEnabled(bool enabled) { m_newWindowEnabled = enabled; }

    void LoadUrl(std::string url, wkeNavigationType type = WKE_NAVIGATION_TYPE_OTHER);
    void LoadHtml(std::string html);
    void StopLoading();

    const std::string& Url() const { return m_urlText; }
    const std::string& TitleUtf8() const { return m_titleUtf8; }
    const std::wstring& Title() const { return m_title; }
    bool IsLoading() const { return m_state == LoadState::kLoading; }
    bool Succeeded() const { return m_state == LoadState::kSucceeded; }
    bool Failed() const { return m_state == LoadState::kFailed; }

    void Resize(int width, int height);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    HDC Dc() const { return m_dc; }

    bool FireMouse(UINT message, int x, int y, UINT flags);
    bool FireContextMenu(int x, int y, UINT flags);
    bool FireWheel(int x, int y, int delta, UINT flags);
    bool FireKey(WkeInputRecord::Kind kind, UINT code, UINT flags, bool systemKey);
    void SetFocus(bool focused);
    wkeRect CaretRect() const;
    int CursorType() const { return m_cursor; }
    void SetCursorType(int type) { m_cursor = type; }
    int InputEvents(WkeInputRecord* out, int capacity) const;

    jsValue RunScript(const std::string& script);
    ExecState* Exec() { return &m_exec; }

    struct Callbacks {
        wkeTitleChangedCallback title = nullptr;
        void* titleParam = nullptr;
        wkeURLChangedCallback url = nullptr;
        void* urlParam = nullptr;
        wkePaintUpdatedCallback paint = nullptr;
        void* paintParam = nullptr;
        wkeNavigationCallback navigation = nullptr;
        void* navigationParam = nullptr;
        wkeCreateViewCallback createView = nullptr;
        void* createViewParam = nullptr;
        wkeLoadingFinishCallback finish = nullptr;
        void* finishParam = nullptr;
    };
    Callbacks& callbacks() { return m_callbacks; }

private:
    enum class LoadState { kIdle, kLoading, kSucceeded, kFailed, kCanceled };

    // A load asked for and not yet started (the navigation callback decides on it).
    struct Navigation {
        std::string url;
        bool isHtml = false;
        std::string html;
        wkeNavigationType type = WKE_NAVIGATION_TYPE_OTHER;
    };

    struct LinkBox {
        RECT rect;
        std::string href;
        bool newWindow = false;
    };

    WebView(const WkeHostServices* host, DWORD owner);
    ~WebView();

    // The owner window's procedure; returns after the view may have been deleted.
    static LRESULT HandleOwnerMessage(WebView* view, UINT message, WPARAM wParam);
    void OnNavigate(uint64_t load);
    void OnFetchDone(uint64_t load);
    void OnLinkClick();
    void OnPaintNotify();

    void BeginLoad(Navigation navigation);
    void AbortJobs();
    void Commit(const std::string& url, const std::string& html, uint64_t load);
    void Finish(uint64_t load, wkeLoadingResult result, const std::string& reason);
    void Render();
    void Record(const WkeInputRecord& record);
    // True when the view went away or a newer load replaced `load` during a callback.
    bool Superseded(uint64_t load) const { return m_destroyPending || load != m_load; }

    std::string m_loadUrl;  // the address of the current load ("about:blank" for HTML)

    const WkeHostServices* const m_host;
    const DWORD m_owner;  // the owner thread's id
    HWND m_window = nullptr;
    HDC m_dc = nullptr;
    HGDIOBJ m_stockBitmap = nullptr;  // the DC's own bitmap, put back before deleting ours
    HBITMAP m_bitmap = nullptr;
    int m_width = 0;
    int m_height = 0;

    std::string m_userAgent;
    bool m_newWindowEnabled = false;
    Callbacks m_callbacks;

    uint64_t m_load = 0;  // the current load; completions of older ones are dropped
    Navigation m_pending;
    LoadState m_state = LoadState::kIdle;
    std::map<uint64_t, std::unique_ptr<FetchJob>> m_jobs;  // started, not yet joined

    std::string m_urlText;
    std::string m_titleUtf8;
    std::wstring m_title;
    Page m_page;
    std::vector<LinkBox> m_links;
    LinkBox m_clicked;  // the link whose click waits in the queue
    bool m_clickPosted = false;
    bool m_paintPosted = false;

    bool m_focused = false;
    int m_cursor = WKE_CURSOR_POINTER;
    std::vector<WkeInputRecord> m_inputs;

    ExecState m_exec{this};
    int m_dispatchDepth = 0;  // callbacks under way
    bool m_destroyPending = false;
};

}  // namespace oxla_wke
