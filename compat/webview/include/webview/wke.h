// The web engine's flat interface ("node.dll", built as libOxlaWebEngine.so): its handle and
// value types, callback types and the signature of every entry point it exports. Views and
// script values belong to the thread that created the view (its UI thread); callbacks run on it.
// Callers never link the engine: they bind the entry points by name (webview/wke_binding.h).
//
// What the engine is: a web view over WebKitGTK rendered off screen (a GtkOffscreenWindow with
// accelerated compositing off) into a 32-bit bitmap selected into the view's memory DC. GTK
// runs on the host's UI thread, served from the host's message loop (no thread of its own), so
// the engine needs a display (DISPLAY) and starts only on it. Pages load from http and https
// (TLS verified) or from HTML text; images, styles, tables and page scripts work as in a
// browser. Script values are copies of what the page's script gave (see "Script" below).
#pragma once

#include <cstdint>

#include "uikit/gdi.h"
#include "win32/types.h"
#include "win32/window.h"

// Opaque handles. A view handle stays valid until wkeDestroyWebView; string handles only during
// the callback that received them.
struct wkeWebViewT;
using wkeWebView = wkeWebViewT*;
struct wkeStringT;
using wkeString = wkeStringT*;
struct jsExecStateT;
using jsExecState = jsExecStateT*;
// A script value: a handle into the engine's value store (see "Script" below).
using jsValue = int64_t;

// Why a navigation happens. A link click is 0: hosts compare against it.
enum wkeNavigationType : int {
    WKE_NAVIGATION_TYPE_LINKCLICK = 0,
    WKE_NAVIGATION_TYPE_FORMSUBMIT = 1,
    WKE_NAVIGATION_TYPE_BACKFORWARD = 2,
    WKE_NAVIGATION_TYPE_RELOAD = 3,
    WKE_NAVIGATION_TYPE_FORMRESUBMIT = 4,
    WKE_NAVIGATION_TYPE_OTHER = 5,  // wkeLoadURL / wkeLoadHTML
};

enum wkeLoadingResult : int {
    WKE_LOADING_SUCCEEDED = 0,
    WKE_LOADING_FAILED = 1,  // transfer failed, HTTP status 400 or above, or refused address
    WKE_LOADING_CANCELED = 2,
};

// The cursor a page asks for (wkeGetCursorInfoType): the kinds the engine itself reports.
inline constexpr int WKE_CURSOR_POINTER = 0;
inline constexpr int WKE_CURSOR_HAND = 2;   // over a link
inline constexpr int WKE_CURSOR_IBEAM = 3;  // over editable text

struct wkeRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// What a page asked of a new window (a link with target="_blank" gives the defaults).
struct wkeWindowFeatures {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool menuBarVisible = true;
    bool statusBarVisible = true;
    bool toolBarVisible = true;
    bool locationBarVisible = true;
    bool scrollbarsVisible = true;
    bool resizable = true;
    bool fullscreen = false;
};

// Engine settings; wkeInitializeEx takes null for the defaults (the only case so far).
struct wkeSettings {
    uint32_t mask = 0;
};

// Callbacks, each registered with a user parameter that comes back as `param`.
using wkeTitleChangedCallback = void (*)(wkeWebView view, void* param, wkeString title);
using wkeURLChangedCallback = void (*)(wkeWebView view, void* param, wkeString url);
using wkeLoadingFinishCallback = void (*)(wkeWebView view, void* param, wkeString url,
                                          wkeLoadingResult result, wkeString failedReason);
// Returns true to let the navigation go on.
using wkeNavigationCallback = bool (*)(wkeWebView view, void* param,
                                       wkeNavigationType navigationType, wkeString url);
// The view's DC changed in the rectangle (x, y, cx, cy).
using wkePaintUpdatedCallback = void (*)(wkeWebView view, void* param, HDC hdc, int x, int y,
                                         int cx, int cy);
// A link asks for a new window: return a view to load it in, or null to open nothing.
using wkeCreateViewCallback = wkeWebView (*)(wkeWebView view, void* param,
                                             wkeNavigationType navigationType, wkeString url,
                                             const wkeWindowFeatures* features);

// Script. wkeRunJS runs a script in the page's main frame and waits (at most 5 s, serving the
// engine's events meanwhile) for its completion value; a syntax error, an exception or the wait
// running out gives undefined and a log line. Functions bound with jsBindFunction are
// process-wide: every page loaded afterwards has a global function of that name, which hands
// its arguments to the native function on the view's thread and returns a promise of the
// native function's result. Natives read their arguments with jsArgCount / jsArg and return a
// value made with jsInt, jsDouble, jsString, ... Pages have that channel only while some
// function is bound; a call of a name not bound, or whose arguments hold more than 1 MiB of
// text, reaches nothing and gives undefined; a call's values are freed once it returns. A
// page's alert, confirm and prompt are answered at once (confirm false, prompt null) and
// logged: no dialog ever holds a view.
// Values are numbers (double), strings (UTF-8), booleans, null and undefined; objects and
// arrays arrive as their JSON text (a string). A value lives until the next top-level
// wkeRunJS starts (values made outside a run live until then too; a native's arguments and
// result only for its call), so hosts copy what they keep. jsToTempString's text lives as long as its value.
enum jsType : int {
    JSTYPE_NUMBER = 0,
    JSTYPE_STRING = 1,
    JSTYPE_BOOLEAN = 2,
    JSTYPE_OBJECT = 3,    // never produced: there are no objects
    JSTYPE_FUNCTION = 4,  // never produced
    JSTYPE_UNDEFINED = 5,
    JSTYPE_ARRAY = 6,  // never produced
    JSTYPE_NULL = 7,
};
using jsNativeFunction = jsValue (*)(jsExecState es);

// The host's own window, message and DC functions. The win32 layer and the kit are
// static libraries with process-wide state (windows, queues, timers, the clock, DCs): a copy
// linked into the engine would be a second, separate world, so the host hands its functions in
// (OxlaWkeSetHostServices) before wkeInitializeEx. WkeHostServicesOfThisProcess()
// (webview/wke_binding.h) fills the table from the host's libraries.
struct WkeHostServices {
    uint32_t size = sizeof(WkeHostServices);  // the engine refuses a table of another size
    DWORD (*GetCurrentThreadId)() = nullptr;
    HWND(*CreateWindowWithProcedure)
    (DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
     int height, HWND parent, win32::WindowProcedure procedure, void* param) = nullptr;
    BOOL (*DestroyWindow)(HWND hwnd) = nullptr;
    BOOL (*PostMessageW)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = nullptr;
    HDC (*CreateCompatibleDC)(HDC dc) = nullptr;
    BOOL (*DeleteDC)(HDC dc) = nullptr;
    // The view's bitmap: 32-bit premultiplied BGRA, rows top-down, its pixels in *bits.
    HBITMAP (*CreateDIBSection)(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                HANDLE section, DWORD offset) = nullptr;
    HGDIOBJ (*SelectObject)(HDC dc, HGDIOBJ object) = nullptr;
    BOOL (*DeleteObject)(HGDIOBJ object) = nullptr;
};

// One input event the view was given, as OxlaWkeInputEventsForTesting reports it.
struct WkeInputRecord {
    enum Kind : int {
        kMouse = 0,        // message, x, y, flags
        kContextMenu = 1,  // x, y, flags
        kMouseWheel = 2,   // x, y, delta, flags
        kKeyDown = 3,      // code = virtual key, flags, systemKey
        kKeyUp = 4,
        kKeyPress = 5,  // code = character (UTF-16 unit)
        kSetFocus = 6,
        kKillFocus = 7,
    };
    Kind kind = kMouse;
    UINT message = 0;
    int x = 0;
    int y = 0;
    int delta = 0;
    UINT flags = 0;
    UINT code = 0;
    bool systemKey = false;
};

// Every entry point a host binds, in binding order: X(return type, name, parameter list).
// Thread: the view's owner thread for every function that takes a view or an exec state; a
// call from another thread, or with a handle that is not a live view, logs and returns the
// failure value (false, 0, null, undefined, an empty text).
#define OXLA_WKE_ENTRY_POINTS(X)                                                                   \
    /* Engine: aborts every load of the calling thread's views; they stay usable for destroy. */   \
    X(void, wkeShutdown, ())                                                                       \
    /* Views: created on the calling thread (it must run a message loop); null before */           \
    /* wkeInitializeEx or without host services. */                                                \
    X(wkeWebView, wkeCreateWebView, ())                                                            \
    X(void, wkeDestroyWebView, (wkeWebView view))                                                  \
    X(void, wkeSetNavigationToNewWindowEnable, (wkeWebView view, bool enable))                     \
    X(void, wkeSetUserAgent, (wkeWebView view, const char* userAgent))                             \
    /* Off: the page's own scripts do not run (wkeRunJS still does). On by default. */          \
    X(void, wkeSetScriptEnabled, (wkeWebView view, bool enable))                                   \
    /* Hidden: no repaint is copied or reported until shown again. Shown by default. */           \
    X(void, wkeSetViewVisible, (wkeWebView view, bool visible))                                    \
    /* Loading: every load ends with one loading-finished event, except a navigation the */        \
    /* host refuses or a load replaced or stopped before it ends: a load the engine reports */     \
    /* nothing of for 10 s fails and the view's web process is replaced, and a web process */     \
    /* that ends fails the load under way and leaves the view white until the next page. */       \
    X(void, wkeLoadURL, (wkeWebView view, const char* url))                                        \
    X(void, wkeLoadURLW, (wkeWebView view, const wchar_t* url))                                    \
    X(void, wkeLoadHTML, (wkeWebView view, const char* html))                                      \
    X(void, wkeLoadHTMLW, (wkeWebView view, const wchar_t* html))                                  \
    X(const char*, wkeGetURL, (wkeWebView view))                                                   \
    X(bool, wkeIsLoading, (wkeWebView view))                                                       \
    X(bool, wkeIsLoadingSucceeded, (wkeWebView view))                                              \
    X(bool, wkeIsLoadingFailed, (wkeWebView view))                                                 \
    X(bool, wkeIsLoadingCompleted, (wkeWebView view))                                              \
    X(void, wkeStopLoading, (wkeWebView view))                                                     \
    X(const char*, wkeGetTitle, (wkeWebView view))                                                 \
    X(const wchar_t*, wkeGetTitleW, (wkeWebView view))                                             \
    /* Size and painting. */                                                                       \
    X(void, wkeResize, (wkeWebView view, int width, int height))                                   \
    X(int, wkeGetWidth, (wkeWebView view))                                                         \
    X(int, wkeGetHeight, (wkeWebView view))                                                        \
    X(HDC, wkeGetViewDC, (wkeWebView view))                                                        \
    /* Input goes to the page as the display's events would; each is also recorded. The */         \
    /* context menu is not handled (no menu of its own); keys are handled only while the */        \
    /* view has the focus. The caret rectangle is the page's, for placing input methods. */        \
    X(bool, wkeFireMouseEvent, (wkeWebView view, UINT message, int x, int y, UINT flags))          \
    X(bool, wkeFireContextMenuEvent, (wkeWebView view, int x, int y, UINT flags))                  \
    X(bool, wkeFireMouseWheelEvent, (wkeWebView view, int x, int y, int delta, UINT flags))        \
    X(bool, wkeFireKeyUpEvent, (wkeWebView view, UINT virtualKeyCode, UINT flags, bool systemKey)) \
    X(bool, wkeFireKeyDownEvent,                                                                   \
      (wkeWebView view, UINT virtualKeyCode, UINT flags, bool systemKey))                          \
    X(bool, wkeFireKeyPressEvent, (wkeWebView view, UINT charCode, UINT flags, bool systemKey))    \
    X(void, wkeSetFocus, (wkeWebView view))                                                        \
    X(void, wkeKillFocus, (wkeWebView view))                                                       \
    X(wkeRect, wkeGetCaretRect, (wkeWebView view))                                                 \
    X(jsValue, wkeRunJS, (wkeWebView view, const char* script))                                    \
    X(jsValue, wkeRunJSW, (wkeWebView view, const wchar_t* script))                                \
    X(jsExecState, wkeGlobalExec, (wkeWebView view))                                               \
    /* Strings: a null handle reads as empty text. */                                              \
    X(const char*, wkeGetString, (wkeString string))                                               \
    X(const wchar_t*, wkeGetStringW, (wkeString string))                                           \
    X(int, wkeGetCursorInfoType, (wkeWebView view))                                                \
    X(void, wkeSetCursorInfoType, (wkeWebView view, int type))                                     \
    /* Callbacks: one of each kind per view; a null callback removes it. */                        \
    X(void, wkeOnTitleChanged, (wkeWebView view, wkeTitleChangedCallback callback, void* param))   \
    X(void, wkeOnURLChanged, (wkeWebView view, wkeURLChangedCallback callback, void* param))       \
    X(void, wkeOnPaintUpdated, (wkeWebView view, wkePaintUpdatedCallback callback, void* param))   \
    X(void, wkeOnNavigation, (wkeWebView view, wkeNavigationCallback callback, void* param))       \
    X(void, wkeOnCreateView, (wkeWebView view, wkeCreateViewCallback callback, void* param))       \
    X(void, wkeOnLoadingFinish, (wkeWebView view, wkeLoadingFinishCallback callback, void* param)) \
    /* Script (see above). */                                                                      \
    X(void, jsBindFunction, (const char* name, jsNativeFunction function, unsigned argCount))      \
    X(int, jsArgCount, (jsExecState es))                                                           \
    X(jsType, jsArgType, (jsExecState es, int index))                                              \
    X(jsValue, jsArg, (jsExecState es, int index))                                                 \
    X(jsType, jsTypeOf, (jsValue value))                                                           \
    X(bool, jsIsNumber, (jsValue value))                                                           \
    X(bool, jsIsString, (jsValue value))                                                           \
    X(bool, jsIsBoolean, (jsValue value))                                                          \
    X(bool, jsIsUndefined, (jsValue value))                                                        \
    X(bool, jsIsNull, (jsValue value))                                                             \
    X(int, jsToInt, (jsExecState es, jsValue value))                                               \
    X(double, jsToDouble, (jsExecState es, jsValue value))                                         \
    X(bool, jsToBoolean, (jsExecState es, jsValue value))                                          \
    X(const char*, jsToTempString, (jsExecState es, jsValue value))                                \
    X(const wchar_t*, jsToTempStringW, (jsExecState es, jsValue value))                            \
    X(jsValue, jsInt, (int value))                                                                 \
    X(jsValue, jsDouble, (double value))                                                           \
    X(jsValue, jsBoolean, (bool value))                                                            \
    X(jsValue, jsUndefined, ())                                                                    \
    X(jsValue, jsNull, ())                                                                         \
    X(jsValue, jsString, (jsExecState es, const char* text))                                       \
    X(jsValue, jsStringW, (jsExecState es, const wchar_t* text))                                   \
    X(wkeWebView, jsGetWebView, (jsExecState es))

// A pointer type per entry point: wkeCreateWebView_fn, ...
#define OXLA_WKE_DECLARE_POINTER_TYPE(ret, name, params) using name##_fn = ret(*) params;
OXLA_WKE_ENTRY_POINTS(OXLA_WKE_DECLARE_POINTER_TYPE)
#undef OXLA_WKE_DECLARE_POINTER_TYPE

// Looked up and called once by the binding, never kept: starts the engine (GTK on the calling
// thread, the first time). Null settings take the defaults. Returns false when the host
// services are missing, without a display, or on another thread than the first start's.
using wkeInitializeEx_fn = bool (*)(const wkeSettings* settings);
// Takes a copy of the host's table; false (nothing changed) for null, a table of another size
// or one with a null entry.
using OxlaWkeSetHostServices_fn = bool (*)(const WkeHostServices* services);
// Test-only: copies up to `capacity` of the view's recorded input events (oldest first) and
// returns how many it holds (at most 4096; later ones are not recorded); -1 for a bad view.
using OxlaWkeInputEventsForTesting_fn = int (*)(wkeWebView view, WkeInputRecord* out, int capacity);

inline constexpr const char kWkeInitializeExName[] = "wkeInitializeEx";
inline constexpr const char kWkeSetHostServicesName[] = "OxlaWkeSetHostServices";
inline constexpr const char kWkeInputEventsForTestingName[] = "OxlaWkeInputEventsForTesting";
