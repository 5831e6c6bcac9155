// CPaintManagerUI: the kit's side of one window. It owns the window's control tree, routes the
// window's messages to its message filters and then to the controls (mouse, keys, focus, timers,
// size, paint), sends notifications to the notifiers, keeps option groups, fonts, images and the
// window's paint DC. Owner thread only: the thread of the window it was initialised with (before
// Init, the creating thread); calls from other threads abort in test builds. Notifiers and filters
// are borrowed and must unregister (or outlive the manager). The static resource settings (program
// instance, resource folder, skin archive) are process-wide and may be set from any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "uikit/control.h"
#include "uikit/render.h"
#include "uikit/ui_base.h"

namespace uikit {

namespace internal {
class ToolTipWindow;
}

struct TFontInfo {
    std::wstring sFontName = L"Default";
    int iSize = 12;
    bool bBold = false;
    bool bUnderline = false;
    bool bItalic = false;
};

class CPaintManagerUI {
public:
    CPaintManagerUI();
    // Deletes the control tree, the delayed-cleanup controls, the images and the paint DC.
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Binds the manager to its window (the calling thread must own it). Idempotent for the same
    // window.
    void Init(HWND hWnd);
    HWND GetPaintWindow() const;
    // The thread that owns the manager and its controls.
    std::thread::id GetOwnerThread() const;
    // The window's canvas; its display list holds the last paint. Valid while the manager lives.
    HDC GetPaintDC() const;

    // Makes pControl the root (an earlier root is deleted) and initialises the tree.
    bool AttachDialog(CControlUI* pControl);
    // Registers the names and groups of a subtree joining the tree, and runs its DoInit.
    bool InitControls(CControlUI* pControl, CControlUI* pParent = nullptr);
    // Forgets a subtree leaving the tree: names, groups, focus, hot and pressed control, timers.
    void ReapObjects(CControlUI* pControl);
    // Forgets one control (not its children): every name, group, timer and queued notification
    // it holds here. A control calls it when it leaves this manager, so one that joined a table
    // while the manager was lent to it (the builder applying attributes) is never left behind.
    void ForgetControl(CControlUI* pControl);
    // Deletes the control once the current message has been handled.
    void AddDelayedCleanup(CControlUI* pControl);
    CControlUI* GetRoot() const;

    // The deepest visible, mouse-enabled control at the point (client coordinates), laying the
    // tree out first when it changed.
    CControlUI* FindControl(POINT pt);
    // The first control registered with the name (the first in document order).
    CControlUI* FindControl(const std::wstring& name) const;
    CControlUI* FindSubControlByPoint(CControlUI* pParent, POINT pt);
    CControlUI* FindSubControlByName(CControlUI* pParent, const std::wstring& name) const;
    CControlUI* FindSubControlByClass(CControlUI* pParent, LPCWSTR pstrClass, int iIndex = 0);

    // Notifiers receive every notification, in registration order. Registering twice is a no-op.
    bool AddNotifier(INotifyUI* pNotifier);
    bool RemoveNotifier(INotifyUI* pNotifier);
    // Sends at once to every notifier registered when it starts (one that unregisters meanwhile
    // is skipped); with bAsync it is queued and sent after the current message.
    void SendNotify(TNotifyUI& Msg, bool bAsync = false);
    void SendNotify(CControlUI* pControl, LPCWSTR pstrMessage, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool bAsync = false);

    // Filters see every message of the window in registration order before the kit routes it;
    // the first that sets bHandled ends the message (see UIFLAG_WANTKEYS for keys of edits).
    bool AddMessageFilter(IMessageFilterUI* pFilter);
    bool RemoveMessageFilter(IMessageFilterUI* pFilter);

    CControlUI* GetFocus() const;
    // Moves the focus: the old control gets its kill-focus event and "killfocus", then the new
    // one its set-focus event and "setfocus". Null only takes the focus away. Hidden, disabled
    // or foreign controls do not take it.
    void SetFocus(CControlUI* pControl);
    // The control that gets the mouse until the button goes up.
    void SetCapture();
    void ReleaseCapture();
    bool IsCaptured() const;

    // A window timer that delivers UIEVENT_TIMER (wParam = nTimerID) to the control.
    bool SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse);
    bool KillTimer(CControlUI* pControl, UINT nTimerID);
    void KillTimer(CControlUI* pControl);
    void RemoveAllTimers();

    bool AddOptionGroup(const std::wstring& name, CControlUI* pControl);
    // The group's options in the order they joined; null for an unknown group.
    const std::vector<CControlUI*>* GetOptionGroup(const std::wstring& name) const;
    void RemoveOptionGroup(const std::wstring& name, CControlUI* pControl);

    // The window's look from its skin. SetInitSize resizes the window when it exists.
    SIZE GetInitSize() const;
    void SetInitSize(int cx, int cy);
    RECT GetSizeBox() const;
    void SetSizeBox(const RECT& rcSizeBox);
    RECT GetCaptionRect() const;
    void SetCaptionRect(const RECT& rcCaption);
    SIZE GetRoundCorner() const;
    void SetRoundCorner(int cx, int cy);
    // The borders (left, top, right, bottom) of the window's content that its rich edits keep
    // out of: a rich edit paints only inside the content rectangle deflated by them. 0,0,0,0
    // lets rich edits paint wherever they lie.
    RECT GetRichEditCorner() const;
    void SetRichEditCorner(const RECT& rcCorner);
    // A shadow drawn around the content: the window grows by the size on every side, the content
    // keeps its skin size inside that margin, and the band fades from the colour at the content's
    // edge to white at the window's edge (the display has no per-pixel alpha, so the window
    // cannot show what lies beneath it). Size 0 draws none.
    int GetShadowSize() const;
    void SetShadowSize(int nSize);
    DWORD GetShadowColor() const;
    void SetShadowColor(DWORD dwColor);
    // The content's rectangle in client coordinates: the client area inside the shadow.
    RECT GetContentRect() const;
    SIZE GetMinInfo() const;
    void SetMinInfo(int cx, int cy);
    SIZE GetMaxInfo() const;
    void SetMaxInfo(int cx, int cy);
    void SetTransparent(int nOpacity);
    int GetTransparent() const;
    void SetBackgroundTransparent(bool bTrans);
    bool IsBackgroundTransparent() const;

    void SetDefaultFont(const std::wstring& face, int nSize, bool bBold, bool bUnderline,
                        bool bItalic);
    const TFontInfo& GetDefaultFontInfo() const;
    // Adds (or replaces) font `id`; returns id.
    int AddFont(int id, const std::wstring& face, int nSize, bool bBold, bool bUnderline,
                bool bItalic);
    // The font; the default font for -1 or an unknown id.
    const TFontInfo& GetFontInfo(int id) const;
    DWORD GetDefaultFontColor() const;
    void SetDefaultFontColor(DWORD dwColor);
    DWORD GetDefaultDisabledColor() const;
    void SetDefaultDisabledColor(DWORD dwColor);
    DWORD GetDefaultLinkFontColor() const;
    void SetDefaultLinkFontColor(DWORD dwColor);

    // The window's image cache: GetImage looks up, GetImageEx and AddImage load when missing.
    const TImageInfo* GetImage(const std::wstring& name) const;
    const TImageInfo* GetImageEx(const std::wstring& name, LPCWSTR type = nullptr, DWORD mask = 0);
    const TImageInfo* AddImage(const std::wstring& name, LPCWSTR type = nullptr, DWORD mask = 0);
    bool RemoveImage(const std::wstring& name);
    void RemoveAllImages();
    // The kit's image loader (CRenderEngine::LoadImage); the caller frees the result.
    static TImageInfo* LoadImage(const std::wstring& name, LPCWSTR type = nullptr, DWORD mask = 0);

    // Attribute lists that the builder applies to every control of a class before its own.
    void AddDefaultAttributeList(const std::wstring& controlName, const std::wstring& attrList);
    std::wstring GetDefaultAttributeList(const std::wstring& controlName) const;

    bool IsUpdateNeeded() const;
    void NeedUpdate();
    // Marks the window for repainting; a window shown on a display gets one WM_PAINT for all the
    // changes made until it is served.
    void Invalidate();
    void Invalidate(const RECT& rcItem);
    bool IsInvalid() const;
    // Lays the tree out over the client rectangle when something changed since the last time.
    void UpdateLayout();
    // Lays out and paints the whole window into the paint DC (as WM_PAINT does) and hands the
    // pixels to the display when there is one (win32/window_observer.h).
    void Paint();
    // WM_NCHITTEST's answer for a screen point: a sizing border (HTLEFT ... HTBOTTOMRIGHT)
    // inside the skin's size box of a resizable window that is not maximised, HTCAPTION inside
    // the skin's caption area where no control that takes clicks lies (so the window can be
    // dragged there), else HTCLIENT.
    LRESULT HitTest(POINT screen);

    // The kit's routing of one window message, after the filters. True when the kit handled it.
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

    // Process-wide settings of where skins come from.
    static HINSTANCE GetInstance();
    static void SetInstance(HINSTANCE hInst);
    // The program's folder, with a trailing "/".
    static std::wstring GetInstancePath();
    static std::wstring GetCurrentPath();
    // The folder skin files are read from when no skin archive is open (relative to the
    // instance path unless absolute).
    static std::wstring GetResourcePath();
    static void SetResourcePath(const std::wstring& path);
    // Opens a zip archive held in memory (borrowed: it must live as long as the process) as the
    // skin archive of every window; false (and the earlier archive kept) when it is no zip.
    // Only its directory is read here: each file is inflated when first asked for, and one
    // whose data is broken is reported (diag) when it is read.
    static bool SetResourceZip(LPCVOID pVoid, unsigned int len);
    static bool IsResourceZipOpen();

    // The program's message loop; returns on WM_QUIT.
    static void MessageLoop();
    // The kit's step before a message is dispatched; true when it consumed the message.
    static bool TranslateMessage(const MSG* pMsg);
    // The manager initialised with a window, or null.
    static CPaintManagerUI* GetPaintManager(HWND hWnd);

    // Deletes the controls waiting for delayed cleanup and sends queued notifications.
    void FlushDelayed();

    // Puts the tooltip away (shown or waiting) for as long as the pointer stays on its control:
    // what a press, a key or a menu opening does. Owner thread.
    void DismissToolTip();

private:
    struct TimerInfo {
        CControlUI* pSender;
        UINT nLocalID;
        UINT_PTR uWinTimer;
    };
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;
    // Sizes the window to the skin size plus the shadow on every side.
    void ResizeToInitSize();
    // Paints the shadow band between the content and the window's edge.
    void PaintShadow(HDC hDC, const RECT& client);
    // The steps of MessageHandler. The filters' step is true when the message ends there (a
    // filter handled it, or the manager went with the window); the kit's step is true when it
    // handled the message. Either may find the manager destroyed when it returns.
    // The native child window (at any depth) holding the thread's keyboard focus, or null.
    HWND FocusedNativeChild() const;
    bool RunMessageFilters(UINT uMsg, WPARAM wParam, LPARAM lParam, bool keyForEdit, LRESULT& lRes);
    bool RouteKitMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool keyForEdit, LRESULT& lRes);
    // WM_TIMER: the control timer behind the window timer, if any, gets UIEVENT_TIMER.
    bool DispatchTimer(UINT_PTR uWinTimer, LRESULT& lRes);
    // WM_CLOSE: hover, click, capture and focus end before the window goes.
    void EndInteractions();
    void RouteMouse(UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The steps of RouteMouse; `event` holds the point and the message's parameters.
    void MouseMove(TEventUI& event);
    void UpdateCursor(CControlUI* target, TEventUI event);
    void LeftButtonDown(TEventUI& event, int type);
    void RightButtonDown(TEventUI& event);
    void SendToControlAt(TEventUI& event, int type);
    void RouteKey(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void SetHover(CControlUI* pControl, POINT pt);
    // Tooltips: the pointer resting on a control with a tooltip for kToolTipDelayMs shows it
    // (paint_manager_tooltip.cpp); moving to another control or the pointer leaving hides it;
    // pressing, a key, the wheel or a menu opening dismisses it until the pointer moves on.
    static constexpr UINT_PTR kToolTipTimer = 0x0FFF;  // below the control timers' ids
    static constexpr UINT kToolTipDelayMs = 500;
    void TrackToolTip();
    void ShowToolTip();
    void HideToolTip();
    void PostFlush();
    void PostPaint();
    static CControlUI* FindByName(CControlUI* pThis, LPVOID pData);

    HWND m_hWndPaint = nullptr;
    HDC m_hDcPaint = nullptr;
    HBITMAP m_hbmpPaint = nullptr;
    CControlUI* m_pRoot = nullptr;
    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    bool m_bCaptured = false;
    bool m_bUpdateNeeded = true;
    bool m_bInvalid = true;
    bool m_bFirstLayout = true;
    bool m_bWindowInitSent = false;
    bool m_bFlushPosted = false;
    bool m_bPaintPosted = false;  // a WM_PAINT of PostPaint is queued
    POINT m_ptLastMousePos;
    std::vector<INotifyUI*> m_aNotifiers;
    std::vector<IMessageFilterUI*> m_aMessageFilters;
    std::vector<TimerInfo> m_aTimers;
    UINT_PTR m_uNextTimerID = 0x1000;
    std::vector<CControlUI*> m_aDelayedCleanup;
    std::vector<TNotifyUI> m_aAsyncNotify;
    std::multimap<std::wstring, CControlUI*> m_mNameHash;
    std::map<std::wstring, std::vector<CControlUI*>> m_mOptionGroup;
    std::map<std::wstring, std::unique_ptr<TImageInfo, void (*)(TImageInfo*)>> m_mImageHash;
    std::map<std::wstring, std::wstring> m_mDefaultAttrs;
    std::map<int, TFontInfo> m_mFonts;
    TFontInfo m_DefaultFont;
    DWORD m_dwDefaultFontColor = 0xFF000000;
    DWORD m_dwDefaultDisabledColor = 0xFFA7A6AA;
    DWORD m_dwDefaultLinkFontColor = 0xFF0000FF;
    SIZE m_szInitWindowSize;
    SIZE m_szMinWindow;
    SIZE m_szMaxWindow;
    SIZE m_szRoundCorner;
    RECT m_rcRichEditCorner{};
    int m_nShadowSize = 0;
    DWORD m_dwShadowColor = 0xFF000000;
    RECT m_rcSizeBox;
    RECT m_rcCaption;
    int m_nOpacity = 255;
    bool m_bBackgroundTransparent = false;
    threadcheck::OwnerThread m_ownerThread;
    // False once the manager is destroyed: routing code that called out (a notifier may close
    // the window and delete its manager) checks it before touching the manager again.
    std::shared_ptr<bool> m_alive;
    // The control whose tooltip is waiting or shown (compared only, never dereferenced: the
    // hovered control is read through m_pEventHover), and the window it shows in.
    CControlUI* m_pToolTipControl = nullptr;
    std::unique_ptr<internal::ToolTipWindow> m_toolTip;
};

}  // namespace uikit
