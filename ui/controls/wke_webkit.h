// The embedded web view: the engine's binding for the process (InitWkeEngine) and CWkeWebkitUI,
// a kit control that owns one engine view, paints its canvas, feeds it the window's input while
// it has the kit's focus, shows the cursor the page asks for and hands links that want a new
// window to the desktop's browser (http and https only). UI thread of the window that holds the
// control; the engine calls the control's callbacks on that thread. The control owns its view
// and borrows its listener (which must outlive it or be cleared first).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "uikit/control.h"
#include "uikit/ui_base.h"
#include "webview/wke.h"
#include "webview/wke_binding.h"
#include "win32/types.h"

namespace oxla_ui {

// The page side of a web view: what the view reports. String arguments are the engine's string
// handles, valid during the call only.
class IWkeEvent {
public:
    virtual ~IWkeEvent() = default;
    // True lets the navigation go on.
    virtual bool OnNavigation(wkeWebView view, int navigationType, wkeString url) = 0;
    virtual void OnLoadingFinish(wkeWebView view, wkeString url, int result,
                                 wkeString failedReason) = 0;
    virtual void OnTitleChanged(wkeWebView view, wkeString title) = 0;
    virtual void OnURLChanged(wkeWebView view, wkeString url) = 0;
    // The engine's create-view callback as it came; the control never calls it.
    virtual wkeWebView OnCreateView(wkeWebView view, void* param, int navigationType,
                                    wkeString url, const wkeWindowFeatures* features) = 0;
};

// Loads "node.dll" from the program folder, starts the engine and binds its entry points into
// the process-wide table. True once the library is loaded (also when wkeInitializeEx is missing,
// when nothing is bound). Every failure is logged: a missing file or a library that does not
// load as one error record, missing entry points as one record naming them all. A second call
// loads, starts and binds again. UI thread.
bool InitWkeEngine();
// The same from an explicit path (a Windows-style path ending in "node.dll"). UI thread.
bool InitWkeEngineAt(const std::wstring& path);
// The process-wide entry points; every pointer is null until bound. UI thread.
const webview::WkeApi& WkeApi();
// The loaded engine module, null before a successful load (tests look up their own entry
// points in it). UI thread.
HMODULE WkeModule();
// wkeShutdown when it is bound (the host page's destruction). UI thread.
void ShutdownWkeEngine();

// The system cursor id (IDC_*) for a cursor kind the engine reports.
WORD CursorIdForKind(int kind);
// The engine's key flags of a key message's lParam: 0x4000 for a repeat (bit 30), 0x0100 for
// an extended key (bit 24).
UINT WkeKeyFlags(LPARAM lParam);
// The engine's mouse flags of a mouse message's wParam: MK_CONTROL, MK_SHIFT and the left,
// middle and right buttons, with their own values.
UINT WkeMouseFlags(WPARAM wParam);
// A URL as handed to the desktop: blanks and control characters (below code 30) removed at
// both ends.
std::wstring TrimUrlForShell(const std::wstring& url);
// Whether a (trimmed) URL is an http or https address: the only ones handed to the desktop.
bool IsWebAddress(const std::wstring& url);
// Opens an http or https address in the desktop's default browser; any other address is refused
// and logged. True when handed over. When the desktop's opener cannot start, no other program is
// tried: the no-browser notice (when one is set) tells the person, and the result is false.
// When it started, the opener outcome (when one is set) is told how it ended.
bool OpenWebAddressOutside(const std::wstring& url);
// What OpenWebAddressOutside calls when no browser could be opened (the host shows it in a
// message box); an empty function removes it. UI thread.
void SetNoBrowserNotice(std::function<void(const std::wstring& url)> notice);
// Makes, for each address handed to the desktop's opener, the function told once (on another
// thread) whether the opener managed it (win32::OpenWithDesktopOpener): the host tells a
// failure in its window. An empty function removes it. UI thread.
void SetOpenerOutcome(std::function<std::function<void(bool opened)>()> makeOutcome);

class CWkeWebkitUI : public uikit::CControlUI, public uikit::IMessageFilterUI {
public:
    CWkeWebkitUI();
    ~CWkeWebkitUI() override;

    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    void DoInit() override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // The engine's view, null until DoInit, or until the first load where the engine was not
    // bound at DoInit (null while it is not bound).
    wkeWebView GetWebView() const { return m_view; }
    int GetAlpha() const { return m_alpha; }
    // Loads an HTML text into the view (the engine's load-HTML), making the view first when
    // there is none yet. No-op while the engine is not bound.
    void LoadHtml(const std::wstring& html);
    // Whether pages shown here run their own scripts (on by default); kept for a view made
    // later.
    void SetScriptEnabled(bool enabled);
    // Visibility goes to the view too: a hidden control's view repaints nothing.
    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;
    // Reads the cursor kind of the view and makes the matching system cursor current; false
    // when the cursor cannot be loaded.
    bool OnSetCursor();

    // Not owned; the host assigns it directly and the control never changes it.
    IWkeEvent* m_pListener = nullptr;

private:
    // Makes the engine's view when there is none and the engine is bound.
    void CreateView();
    LRESULT OnMouse(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    LRESULT OnWheel(WPARAM wParam, LPARAM lParam, bool& bHandled);
    LRESULT OnKey(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    LRESULT OnContextMenu(WPARAM wParam, LPARAM lParam, bool& bHandled);
    void PlaceImeWindows();
    void TellViewVisibility();

    static void OnTitleChangedThunk(wkeWebView view, void* param, wkeString title);
    static void OnURLChangedThunk(wkeWebView view, void* param, wkeString url);
    static void OnLoadingFinishThunk(wkeWebView view, void* param, wkeString url,
                                     wkeLoadingResult result, wkeString failedReason);
    static bool OnNavigationThunk(wkeWebView view, void* param, wkeNavigationType type,
                                  wkeString url);
    static void OnPaintUpdatedThunk(wkeWebView view, void* param, HDC hdc, int x, int y, int cx,
                                    int cy);
    static wkeWebView OnCreateViewThunk(wkeWebView view, void* param, wkeNavigationType type,
                                        wkeString url, const wkeWindowFeatures* features);

    wkeWebView m_view = nullptr;
    int m_alpha = 255;
    bool m_scriptEnabled = true;
    std::optional<bool> m_toldVisible;  // what the view was last told, none before the first
    uikit::CPaintManagerUI* m_pFilterManager = nullptr;  // where the filter is registered
};

}  // namespace oxla_ui
