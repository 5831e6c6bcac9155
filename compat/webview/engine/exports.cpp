// The engine's exported entry points: each checks its handle and thread, then hands over to
// the view (web_view.h) or the script model (script.h).
#include <type_traits>

#include "host.h"
#include "script.h"
#include "text.h"
#include "web_view.h"

// C linkage keeps the names unmangled, and default visibility exports them from the shared object.
#define OXLA_WKE_EXPORT extern "C" __attribute__((visibility("default")))

using oxla_wke::WebView;

namespace {

// The entry point's name goes to FromHandle with the handle. When it returns null, each caller
// below falls back to doing nothing or returning false, 0, null, an empty string or undefined.
WebView* ViewOf(wkeWebView view, const char* what) {
    return WebView::FromHandle(view, what);
}

// The wide getters return this static for a bad handle, so the pointer they give stays valid.
const wchar_t kEmptyWide[] = L"";

}  // namespace

// The result of SetHostServices is passed straight back to the host.
OXLA_WKE_EXPORT bool OxlaWkeSetHostServices(const WkeHostServices* services) {
    return oxla_wke::SetHostServices(services);
}

// The settings are ignored; the result is whatever StartEngine reports.
OXLA_WKE_EXPORT bool wkeInitializeEx(const wkeSettings* /*settings*/) {
    return oxla_wke::StartEngine();
}

// -1 marks a handle that was not accepted, so it cannot be mistaken for a view with no recorded
// events.
OXLA_WKE_EXPORT int OxlaWkeInputEventsForTesting(wkeWebView view, WkeInputRecord* out,
                                                 int capacity) {
    WebView* v = ViewOf(view, "OxlaWkeInputEventsForTesting");
    return v != nullptr ? v->InputEvents(out, capacity) : -1;
}

// The engine is stopped first, and only then are the loads begun on the calling thread aborted.
OXLA_WKE_EXPORT void wkeShutdown() {
    oxla_wke::StopEngine();
    WebView::AbortLoadsOfThisThread();
}

// The WebView pointer from Create is itself the handle, and jsGetWebView hands it back the same
// way.
OXLA_WKE_EXPORT wkeWebView wkeCreateWebView() {
    return WebView::Create();
}

OXLA_WKE_EXPORT void wkeDestroyWebView(wkeWebView view) {
    if (WebView* v = ViewOf(view, "wkeDestroyWebView"))
        v->Destroy();
}

OXLA_WKE_EXPORT void wkeSetNavigationToNewWindowEnable(wkeWebView view, bool enable) {
    if (WebView* v = ViewOf(view, "wkeSetNavigationToNewWindowEnable"))
        v->SetNewWindowEnabled(enable);
}

OXLA_WKE_EXPORT void wkeSetScriptEnabled(wkeWebView view, bool enable) {
    if (WebView* v = ViewOf(view, "wkeSetScriptEnabled"))
        v->SetScriptEnabled(enable);
}

OXLA_WKE_EXPORT void wkeSetViewVisible(wkeWebView view, bool visible) {
    if (WebView* v = ViewOf(view, "wkeSetViewVisible"))
        v->SetVisible(visible);
}

OXLA_WKE_EXPORT void wkeSetUserAgent(wkeWebView view, const char* userAgent) {
    if (WebView* v = ViewOf(view, "wkeSetUserAgent"))
        v->SetUserAgent(userAgent != nullptr ? userAgent : "");
}

OXLA_WKE_EXPORT void wkeLoadURL(wkeWebView view, const char* url) {
    if (WebView* v = ViewOf(view, "wkeLoadURL"))
        v->LoadUrl(url != nullptr ? url : "");
}

OXLA_WKE_EXPORT void wkeLoadURLW(wkeWebView view, const wchar_t* url) {
    // The wide variants convert to UTF-8 and then take the same path as the narrow ones.
    if (WebView* v = ViewOf(view, "wkeLoadURLW"))
        v->LoadUrl(oxla_wke::Utf16ToUtf8(url));
}

OXLA_WKE_EXPORT void wkeLoadHTML(wkeWebView view, const char* html) {
    if (WebView* v = ViewOf(view, "wkeLoadHTML"))
        v->LoadHtml(html != nullptr ? html : "");
}

OXLA_WKE_EXPORT void wkeLoadHTMLW(wkeWebView view, const wchar_t* html) {
    if (WebView* v = ViewOf(view, "wkeLoadHTMLW"))
        v->LoadHtml(oxla_wke::Utf16ToUtf8(html));
}

OXLA_WKE_EXPORT const char* wkeGetURL(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeGetURL");
    // A bad handle gets a string literal, which lives for the whole program.
    return v != nullptr ? v->Url().c_str() : "";
}

OXLA_WKE_EXPORT bool wkeIsLoading(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeIsLoading");
    return v != nullptr && v->IsLoading();
}

OXLA_WKE_EXPORT bool wkeIsLoadingSucceeded(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeIsLoadingSucceeded");
    return v != nullptr && v->Succeeded();
}

OXLA_WKE_EXPORT bool wkeIsLoadingFailed(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeIsLoadingFailed");
    return v != nullptr && v->Failed();
}

OXLA_WKE_EXPORT bool wkeIsLoadingCompleted(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeIsLoadingCompleted");
    // Completed means succeeded or failed, so both are false while a load is still running.
    return v != nullptr && (v->Succeeded() || v->Failed());
}

OXLA_WKE_EXPORT void wkeStopLoading(wkeWebView view) {
    if (WebView* v = ViewOf(view, "wkeStopLoading"))
        v->StopLoading();
}

OXLA_WKE_EXPORT const char* wkeGetTitle(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeGetTitle");
    return v != nullptr ? v->TitleUtf8().c_str() : "";
}

OXLA_WKE_EXPORT const wchar_t* wkeGetTitleW(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeGetTitleW");
    // The wide title comes from Title(), and the narrow one above from TitleUtf8().
    return v != nullptr ? v->Title().c_str() : kEmptyWide;
}

OXLA_WKE_EXPORT void wkeResize(wkeWebView view, int width, int height) {
    if (WebView* v = ViewOf(view, "wkeResize"))
        v->Resize(width, height);
}

OXLA_WKE_EXPORT int wkeGetWidth(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeGetWidth");
    // A bad handle reads as size 0 here and in wkeGetHeight.
    return v != nullptr ? v->Width() : 0;
}

OXLA_WKE_EXPORT int wkeGetHeight(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeGetHeight");
    return v != nullptr ? v->Height() : 0;
}

OXLA_WKE_EXPORT HDC wkeGetViewDC(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeGetViewDC");
    // A bad handle has no device context, so null is returned.
    return v != nullptr ? v->Dc() : nullptr;
}

// Mouse events are handled (true); a left button released over a link follows it.
OXLA_WKE_EXPORT bool wkeFireMouseEvent(wkeWebView view, UINT message, int x, int y, UINT flags) {
    WebView* v = ViewOf(view, "wkeFireMouseEvent");
    // The result is whatever FireMouse reports, and false for a bad handle.
    return v != nullptr && v->FireMouse(message, x, y, flags);
}

// Not handled (false): the view has no menu of its own.
OXLA_WKE_EXPORT bool wkeFireContextMenuEvent(wkeWebView view, int x, int y, UINT flags) {
    WebView* v = ViewOf(view, "wkeFireContextMenuEvent");
    // FireContextMenu's answer is passed through, and a bad handle gives false.
    return v != nullptr && v->FireContextMenu(x, y, flags);
}

OXLA_WKE_EXPORT bool wkeFireMouseWheelEvent(wkeWebView view, int x, int y, int delta, UINT flags) {
    WebView* v = ViewOf(view, "wkeFireMouseWheelEvent");
    // The wheel delta goes to the view unchanged.
    return v != nullptr && v->FireWheel(x, y, delta, flags);
}

// Keys are handled (true) only while the view has the focus.
OXLA_WKE_EXPORT bool wkeFireKeyUpEvent(wkeWebView view, UINT virtualKeyCode, UINT flags,
                                       bool systemKey) {
    WebView* v = ViewOf(view, "wkeFireKeyUpEvent");
    // Key up and key down pass a virtual key code, while key press passes a character code. All
    // three share FireKey, told apart by the record kind.
    return v != nullptr && v->FireKey(WkeInputRecord::kKeyUp, virtualKeyCode, flags, systemKey);
}

OXLA_WKE_EXPORT bool wkeFireKeyDownEvent(wkeWebView view, UINT virtualKeyCode, UINT flags,
                                         bool systemKey) {
    WebView* v = ViewOf(view, "wkeFireKeyDownEvent");
    return v != nullptr && v->FireKey(WkeInputRecord::kKeyDown, virtualKeyCode, flags, systemKey);
}

OXLA_WKE_EXPORT bool wkeFireKeyPressEvent(wkeWebView view, UINT charCode, UINT flags,
                                          bool systemKey) {
    WebView* v = ViewOf(view, "wkeFireKeyPressEvent");
    return v != nullptr && v->FireKey(WkeInputRecord::kKeyPress, charCode, flags, systemKey);
}

OXLA_WKE_EXPORT void wkeSetFocus(wkeWebView view) {
    // wkeSetFocus and wkeKillFocus differ only in the flag they give SetFocus.
    if (WebView* v = ViewOf(view, "wkeSetFocus"))
        v->SetFocus(true);
}

OXLA_WKE_EXPORT void wkeKillFocus(wkeWebView view) {
    if (WebView* v = ViewOf(view, "wkeKillFocus"))
        v->SetFocus(false);
}

OXLA_WKE_EXPORT wkeRect wkeGetCaretRect(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeGetCaretRect");
    // A bad handle gets a value-initialised rect.
    return v != nullptr ? v->CaretRect() : wkeRect();
}

OXLA_WKE_EXPORT jsValue wkeRunJS(wkeWebView view, const char* script) {
    WebView* v = ViewOf(view, "wkeRunJS");
    // A bad handle gives undefined, and the script is never run.
    return v != nullptr ? v->RunScript(script != nullptr ? script : "") : oxla_wke::MakeUndefined();
}

OXLA_WKE_EXPORT jsValue wkeRunJSW(wkeWebView view, const wchar_t* script) {
    WebView* v = ViewOf(view, "wkeRunJSW");
    return v != nullptr ? v->RunScript(oxla_wke::Utf16ToUtf8(script)) : oxla_wke::MakeUndefined();
}

OXLA_WKE_EXPORT jsExecState wkeGlobalExec(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeGlobalExec");
    // The exec state comes from the view. jsArgCount and jsArg later reach the view again through
    // FromExecState.
    return v != nullptr ? v->Exec() : nullptr;
}

OXLA_WKE_EXPORT const char* wkeGetString(wkeString string) {
    // The handle is taken to be a WkeString, and null gives an empty string.
    return string != nullptr ? static_cast<const oxla_wke::WkeString*>(string)->Utf8() : "";
}

OXLA_WKE_EXPORT const wchar_t* wkeGetStringW(wkeString string) {
    return string != nullptr ? static_cast<const oxla_wke::WkeString*>(string)->Wide() : kEmptyWide;
}

OXLA_WKE_EXPORT int wkeGetCursorInfoType(wkeWebView view) {
    WebView* v = ViewOf(view, "wkeGetCursorInfoType");
    // A bad handle reads as the pointer cursor.
    return v != nullptr ? v->CursorType() : WKE_CURSOR_POINTER;
}

OXLA_WKE_EXPORT void wkeSetCursorInfoType(wkeWebView view, int type) {
    if (WebView* v = ViewOf(view, "wkeSetCursorInfoType"))
        v->SetCursorType(type);
}

OXLA_WKE_EXPORT void wkeOnTitleChanged(wkeWebView view, wkeTitleChangedCallback callback,
                                       void* param) {
    // Each registration replaces both the previous callback and its param, and the other five On*
    // entry points do the same.
    if (WebView* v = ViewOf(view, "wkeOnTitleChanged")) {
        v->callbacks().title = callback;
        v->callbacks().titleParam = param;
    }
}

OXLA_WKE_EXPORT void wkeOnURLChanged(wkeWebView view, wkeURLChangedCallback callback, void* param) {
    if (WebView* v = ViewOf(view, "wkeOnURLChanged")) {
        v->callbacks().url = callback;
        v->callbacks().urlParam = param;
    }
}

OXLA_WKE_EXPORT void wkeOnPaintUpdated(wkeWebView view, wkePaintUpdatedCallback callback,
                                       void* param) {
    if (WebView* v = ViewOf(view, "wkeOnPaintUpdated")) {
        v->callbacks().paint = callback;
        v->callbacks().paintParam = param;
    }
}

OXLA_WKE_EXPORT void wkeOnNavigation(wkeWebView view, wkeNavigationCallback callback, void* param) {
    if (WebView* v = ViewOf(view, "wkeOnNavigation")) {
        v->callbacks().navigation = callback;
        v->callbacks().navigationParam = param;
    }
}

OXLA_WKE_EXPORT void wkeOnCreateView(wkeWebView view, wkeCreateViewCallback callback, void* param) {
    if (WebView* v = ViewOf(view, "wkeOnCreateView")) {
        v->callbacks().createView = callback;
        v->callbacks().createViewParam = param;
    }
}

OXLA_WKE_EXPORT void wkeOnLoadingFinish(wkeWebView view, wkeLoadingFinishCallback callback,
                                        void* param) {
    if (WebView* v = ViewOf(view, "wkeOnLoadingFinish")) {
        v->callbacks().finish = callback;
        v->callbacks().finishParam = param;
    }
}

OXLA_WKE_EXPORT void jsBindFunction(const char* name, jsNativeFunction function,
                                    unsigned argCount) {
    // A null or empty name is logged and dropped without reaching BindFunction.
    if (name == nullptr || name[0] == '\0') {
        oxla_wke::Log("jsBindFunction: no name");
        return;
    }
    oxla_wke::BindFunction(name, function, argCount);
}

OXLA_WKE_EXPORT int jsArgCount(jsExecState es) {
    WebView* v = WebView::FromExecState(es, "jsArgCount");
    // The arguments are those of the innermost call, the last frame. With no frame, or an exec
    // state that is not recognised, the count is 0.
    if (v == nullptr || v->Exec()->frames.empty())
        return 0;
    return static_cast<int>(v->Exec()->frames.back().size());
}

// Arguments past the ones passed read as undefined.
OXLA_WKE_EXPORT jsValue jsArg(jsExecState es, int index) {
    WebView* v = WebView::FromExecState(es, "jsArg");
    // A negative index gives undefined. With two arguments, index 1 is the last real one and index
    // 2 gives undefined.
    if (v == nullptr || v->Exec()->frames.empty() || index < 0)
        return oxla_wke::MakeUndefined();
    const std::vector<jsValue>& args = v->Exec()->frames.back();
    return static_cast<size_t>(index) < args.size() ? args[index] : oxla_wke::MakeUndefined();
}

OXLA_WKE_EXPORT jsType jsArgType(jsExecState es, int index) {
    // Because this goes through jsArg, an index out of range gives the type of undefined.
    return oxla_wke::TypeOf(jsArg(es, index));
}

OXLA_WKE_EXPORT jsType jsTypeOf(jsValue value) {
    return oxla_wke::TypeOf(value);
}

OXLA_WKE_EXPORT bool jsIsNumber(jsValue value) {
    return oxla_wke::TypeOf(value) == JSTYPE_NUMBER;
}

OXLA_WKE_EXPORT bool jsIsString(jsValue value) {
    return oxla_wke::TypeOf(value) == JSTYPE_STRING;
}

OXLA_WKE_EXPORT bool jsIsBoolean(jsValue value) {
    return oxla_wke::TypeOf(value) == JSTYPE_BOOLEAN;
}

OXLA_WKE_EXPORT bool jsIsUndefined(jsValue value) {
    return oxla_wke::TypeOf(value) == JSTYPE_UNDEFINED;
}

OXLA_WKE_EXPORT bool jsIsNull(jsValue value) {
    return oxla_wke::TypeOf(value) == JSTYPE_NULL;
}

// Conversions need no state of their own: the exec state is taken for the interface's sake.
OXLA_WKE_EXPORT int jsToInt(jsExecState /*es*/, jsValue value) {
    // The conversions themselves live in oxla_wke, as ToInt, ToNumber, ToBoolean and ToTempString.
    return oxla_wke::ToInt(value);
}

OXLA_WKE_EXPORT double jsToDouble(jsExecState /*es*/, jsValue value) {
    return oxla_wke::ToNumber(value);
}

OXLA_WKE_EXPORT bool jsToBoolean(jsExecState /*es*/, jsValue value) {
    return oxla_wke::ToBoolean(value);
}

OXLA_WKE_EXPORT const char* jsToTempString(jsExecState /*es*/, jsValue value) {
    return oxla_wke::ToTempString(value);
}

OXLA_WKE_EXPORT const wchar_t* jsToTempStringW(jsExecState /*es*/, jsValue value) {
    return oxla_wke::ToTempStringW(value);
}

// jsInt and jsDouble both make a number value.
OXLA_WKE_EXPORT jsValue jsInt(int value) {
    return oxla_wke::MakeNumber(value);
}

OXLA_WKE_EXPORT jsValue jsDouble(double value) {
    return oxla_wke::MakeNumber(value);
}

OXLA_WKE_EXPORT jsValue jsBoolean(bool value) {
    return oxla_wke::MakeBoolean(value);
}

OXLA_WKE_EXPORT jsValue jsUndefined() {
    return oxla_wke::MakeUndefined();
}

OXLA_WKE_EXPORT jsValue jsNull() {
    return oxla_wke::MakeNull();
}

OXLA_WKE_EXPORT jsValue jsString(jsExecState /*es*/, const char* text) {
    // A null text becomes an empty string value.
    return oxla_wke::MakeString(text != nullptr ? text : "");
}

OXLA_WKE_EXPORT jsValue jsStringW(jsExecState /*es*/, const wchar_t* text) {
    return oxla_wke::MakeString(oxla_wke::Utf16ToUtf8(text));
}

OXLA_WKE_EXPORT wkeWebView jsGetWebView(jsExecState es) {
    // The view is returned as the handle, and null when the exec state is not recognised.
    WebView* v = WebView::FromExecState(es, "jsGetWebView");
    return v;
}

// Every entry point hosts bind has the signature the shared header gives it.
#define OXLA_WKE_CHECK_SIGNATURE(ret, name, params)             \
    static_assert(std::is_same_v<decltype(&::name), name##_fn>, \
                  #name " does not match its declaration in webview/wke.h");
// OXLA_WKE_ENTRY_POINTS expands the check once per listed entry point. It asserts that each
// function's address has the matching name##_fn type, so any drift from the header stops the
// build.
OXLA_WKE_ENTRY_POINTS(OXLA_WKE_CHECK_SIGNATURE)
#undef OXLA_WKE_CHECK_SIGNATURE
static_assert(std::is_same_v<decltype(&::wkeInitializeEx), wkeInitializeEx_fn>);
// wkeInitializeEx, OxlaWkeSetHostServices and OxlaWkeInputEventsForTesting are checked one by one
// beside the list.
static_assert(std::is_same_v<decltype(&::OxlaWkeSetHostServices), OxlaWkeSetHostServices_fn>);
static_assert(
    std::is_same_v<decltype(&::OxlaWkeInputEventsForTesting), OxlaWkeInputEventsForTesting_fn>);
