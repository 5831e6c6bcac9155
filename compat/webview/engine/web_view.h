// Internal to the web engine: one view, a WebKitWebView in a GtkOffscreenWindow. It lives on
// the GTK thread (its owner, the host's UI thread) and owns a hidden message-only window there:
// the engine's signals only record what happened and post a message to it, and every host
// callback runs from its procedure, so callbacks always come on the owner thread and never
// from inside the host's own call into the engine (a wkeRunJS waiting for its value included).
// Owns its GTK widgets, its DC and the bitmap the page is copied into.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "webview/wke.h"

struct wkeWebViewT {};
struct jsExecStateT {};
struct wkeStringT {};

// GTK and WebKit types, kept out of the engine's other files.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _cairo_region cairo_region_t;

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
    // A view owned by the calling thread; null when the engine is not started, the thread is
    // not the GTK thread or the owner window cannot be made.
    static WebView* Create();

    // The live view behind a handle when the caller is its owner thread; null otherwise (and a
    // log line naming `what`).
    static WebView* FromHandle(wkeWebView handle, const char* what);
    static WebView* FromExecState(jsExecState es, const char* what);
    // Stops the loads of every view of the calling thread (wkeShutdown).
    static void AbortLoadsOfThisThread();

    // Destroys the view now, or, inside one of its own callbacks, as soon as that returns; the
    // handle is dead at once either way.
    void Destroy();

    void SetUserAgent(const std::string& userAgent);
    void SetNewWindowEnabled(bool enabled) { m_newWindowEnabled = enabled; }
    // Off: the page's own scripts (script elements, event attributes, "javascript:" links) do
    // not run; wkeRunJS still does.
    void SetScriptEnabled(bool enabled);
    // Hidden: the page is told (its window unmapped: it stops drawing, its animations wait)
    // and nothing is copied or reported until shown again, which repaints the whole view.
    void SetVisible(bool visible);

    // Only http and https addresses load; any other fails the load (finish event).
    void LoadUrl(const std::string& url);
    void LoadHtml(const std::string& html);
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
    wkeRect CaretRect() const { return m_caret; }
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

    // ---- Called by the engine's signal handlers (web_view_signals.cpp), GTK thread.
    enum class EventKind { kTitle, kUrl, kFinish, kNavigation, kCreateView };
    // One thing for the host, delivered from the owner window's queue.
    struct Event {
        EventKind kind = EventKind::kTitle;
        std::string text;    // the title or address
        std::string reason;  // kFinish: why it failed
        wkeLoadingResult result = WKE_LOADING_SUCCEEDED;
        wkeNavigationType navigationType = WKE_NAVIGATION_TYPE_OTHER;
        WebKitPolicyDecision* decision = nullptr;  // kNavigation: a reference, decided later
    };
    void Queue(Event event);
    void OnLoadStarted(const std::string& uri);
    void OnLoadCommitted(unsigned httpStatus);
    // Anything the engine reports of the current load: it is not stuck.
    void OnLoadProgress();
    // cancelled: ended by the engine (a newer load, a stop: no finish event; otherwise, a
    // redirect it would not follow, a failure); policy: refused by the host (no event).
    void OnLoadFailed(const std::string& uri, const std::string& reason, bool cancelled,
                      bool policy);
    void OnLoadFinished();
    void OnTitle(const std::string& title);
    void OnUri(const std::string& uri);
    void OnDamage(int x, int y, int width, int height);
    // The web process ended: by the view itself (a stuck load) or otherwise (a crash, a kill).
    void OnWebProcessGone(bool byView);
    // The engine's view of whether the web process answers (see OnResponsiveness's comment).
    void OnResponsiveness(bool responsive);
    void OnCaret(int x, int y, int width, int height);
    void OnNativeCall(const std::string& name, std::vector<jsValue> args, jsValue* result);
    bool NewWindowEnabled() const { return m_newWindowEnabled; }

private:
    enum class LoadState { kIdle, kLoading, kSucceeded, kFailed, kCanceled };

    WebView(const WkeHostServices* host, DWORD owner);
    ~WebView();
    bool Build();

    // The owner window's procedure; returns after the view may have been deleted.
    static LRESULT HandleOwnerMessage(WebView* view, UINT message);
    void DeliverEvents();
    void DeliverPaint();
    void Deliver(Event& event);
    void DecideNavigation(Event& event);
    void CreateViewFor(const Event& event);
    void FinishNow(wkeLoadingResult result, const std::string& reason);
    // A load the host asked for: an address, or HTML shown as "about:blank".
    struct Request {
        bool html = false;
        std::string text;
        bool resent = false;  // already sent again into a fresh web process
    };
    // The host's load: the web process is asked for it (or replaced first when stuck).
    void StartRequest(Request request);
    void PostOnce(UINT message, bool* posted);
    void ResizeBitmap(int width, int height);
    void DamageAll();
    void ArmWatchdog();
    // The watchdog's tick: false once nothing is loading.
    bool CheckProgress();
    void ReplaceWebProcess();
    // Replaces the web process; when the host's latest request never started, sends it again
    // to the fresh one (once) and returns true.
    bool ReplaceStuckProcess();
    static int ResendRequest(void* view);
    void ShowEmpty();
    void Record(const WkeInputRecord& record);
    void SendKey(bool press, unsigned keyval, UINT virtualKey);
    void ReleasePendingDecisions();
    void DropPendingNavigations();

    const WkeHostServices* const m_host;
    const DWORD m_owner;  // the owner thread's id
    HWND m_window = nullptr;
    HDC m_dc = nullptr;
    HGDIOBJ m_stockBitmap = nullptr;  // the DC's own bitmap, put back before deleting ours
    HBITMAP m_bitmap = nullptr;
    uint32_t* m_bits = nullptr;  // m_bitmap's pixels
    int m_width = 0;
    int m_height = 0;

    GtkWidget* m_offscreen = nullptr;  // owns m_web
    WebKitWebView* m_web = nullptr;
    WebKitUserContentManager* m_content = nullptr;  // a reference
    size_t m_scriptNames = static_cast<size_t>(-1);  // bound names injected so far

    bool m_newWindowEnabled = false;
    Callbacks m_callbacks;

    LoadState m_state = LoadState::kIdle;
    std::string m_failure;    // why the current load failed, empty while it has not
    std::string m_loadUri;    // the address of the current load
    bool m_replacing = false; // a load or stop was asked for since the current load started
    unsigned m_httpStatus = 0;
    std::deque<Event> m_events;  // waiting for the owner window
    bool m_eventsPosted = false;
    bool m_paintPosted = false;

    // Repaints: the damage since the last copy, copied at most kPaintsPerSecond times a second
    // and never while hidden.
    cairo_region_t* m_damage = nullptr;
    int64_t m_lastPaintUs = 0;  // monotonic
    unsigned m_paintTimer = 0;  // a GLib source waiting for the next allowed paint
    bool m_visible = true;
    bool m_empty = false;  // the web process went away: white until the next load commits

    // Every load ends: the host's latest request (re-sent once into a fresh web process when
    // the old one never started it) and when the engine last reported anything of it.
    Request m_request;
    bool m_requestPending = false;  // asked for, not started yet
    int64_t m_progressUs = 0;
    unsigned m_watchdog = 0;  // a GLib source while something loads
    unsigned m_resendTimer = 0;  // a GLib source: the request goes again
    int m_ownTerminations = 0;  // web processes ended by the view, not yet reported

    std::string m_urlText;
    std::string m_titleUtf8;
    std::wstring m_title;

    bool m_focused = false;
    unsigned m_modifiers = 0;     // GDK modifier bits of the keys held down
    UINT m_heldPrintable = 0;     // a printable key whose text comes with the character
    int m_cursor = WKE_CURSOR_POINTER;
    wkeRect m_caret;
    std::vector<WkeInputRecord> m_inputs;

    ExecState m_exec{this};
    int m_dispatchDepth = 0;  // callbacks under way
    bool m_destroyPending = false;

    friend struct ViewSignals;
};

}  // namespace oxla_wke
