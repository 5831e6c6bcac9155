// The kit's window classes: CWindowWnd (a win32 window whose procedure is HandleMessage, with
// modal runs, centring and the final-message hook) and WindowImplBase (a skinned window: paint
// manager, skin building, the default message path and notifications). Create, ShowModal and the
// handlers run on the window's thread; ShowWindow, Close and the message helpers may be called
// from any thread (they go through win32 messages). The object is owned by whoever created it; a
// window that deletes itself does so in OnFinalMessage.
#pragma once

#include <functional>
#include <string>

#include "uikit/builder.h"
#include "uikit/paint_manager.h"
#include "win32/window.h"

inline constexpr UINT IDOK = 1;
inline constexpr UINT IDCANCEL = 2;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

namespace uikit {

class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const;
    operator HWND() const;

    // Creates the window (class name GetWindowClassName) on the calling thread; null when the
    // window refuses (WM_CREATE returning -1), in which case OnFinalMessage has already run (an
    // object that deletes itself there is gone). parent names the owner of a popup.
    HWND Create(HWND hwndParent, LPCWSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc,
                HMENU hMenu = nullptr);
    HWND Create(HWND hwndParent, LPCWSTR pstrName, DWORD dwStyle, DWORD dwExStyle,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
                int cy = CW_USEDEFAULT, HMENU hMenu = nullptr);

    // Shows (activating with bTakeFocus) or hides.
    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Shows the window and runs a nested message loop, with the owner disabled, until the window
    // is destroyed; returns the code of the last WM_CLOSE it received (Close's nRet; 0 when it
    // was closed another way). Sent messages of other threads are served meanwhile. A WM_QUIT
    // ends the loop and is posted again for the loop outside. Window's thread only.
    UINT ShowModal();
    // Posts WM_CLOSE with nRet as wParam. Any thread.
    void Close(UINT nRet = IDOK);
    // Centres over the owner when it is visible, else over the work area, kept inside the work
    // area.
    void CenterWindow();
    // Loads icon resource nRes of the kit's instance in its big (32) and small (16) sizes and gives
    // them to the window (WM_SETICON); the id and handles are kept (null handles when the
    // resource is missing: the window keeps no icon).
    void SetIcon(UINT nRes);
    UINT GetIcon() const;
    HICON GetIconHandle(bool big) const;
    // Resizes the client area (the whole window: there is no frame), keeping the position.
    void ResizeClient(int cx = -1, int cy = -1);

    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Test-only: called (window's thread) each time ShowModal has shown its window, before its
    // loop starts. Null removes it. Any thread.
    static void SetModalHookForTesting(std::function<void(HWND)> hook);
    // Test-only: called (window's thread) each time a ShowModal run has ended, with the window
    // it showed (which may be gone by then). Null removes it. Any thread.
    static void SetModalEndHookForTesting(std::function<void(HWND)> hook);

    virtual LPCWSTR GetWindowClassName() const = 0;
    // A registered class whose procedure this window extends ("Edit" for a native edit): the
    // window takes GetWindowClassName as its class name and HandleMessage's default passes
    // messages to the super class's procedure. Null: none.
    virtual LPCWSTR GetSuperClassName() const;
    virtual UINT GetClassStyle() const;
    // Makes an existing window of the calling thread run HandleMessage; its old procedure
    // becomes HandleMessage's default. False for a dead window or when this object already has
    // one. Unsubclass gives the window its old procedure back and returns it (null when none).
    bool Subclass(HWND hwnd);
    HWND Unsubclass();
    // The window's procedure; the default is the super class's or the subclassed window's old
    // procedure, else DefWindowProcW.
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

protected:
    // Called after WM_NCDESTROY, when the handle is gone; the object may delete itself here.
    virtual void OnFinalMessage(HWND hWnd);
    // Lets a live window fall back to default handling and destroys it (on its own thread):
    // destructors call it so that no message reaches a half-destroyed object.
    void DetachWindow();

    HWND m_hWnd = nullptr;

private:
    LRESULT Procedure(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    UINT m_nIcon = 0;
    HICON m_hIconBig = nullptr;
    HICON m_hIconSmall = nullptr;
    win32::WindowProcedure m_oldProcedure;  // super class or subclassed window; empty: none
    bool m_subclassed = false;
};

// The notification pump base of skinned windows (the kit's message-map dispatch is not
// provided: windows override Notify).
class CNotifyPump {
public:
    virtual ~CNotifyPump() = default;
};

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
public:
    WindowImplBase();
    ~WindowImplBase() override;

    // Message path: WM_CREATE (below), WM_CLOSE, WM_DESTROY, WM_SIZE and WM_SYSCOMMAND get the
    // On* handlers; then HandleCustomMessage; then the paint manager (message filters in order,
    // then the kit's routing); then DefWindowProcW.
    // WM_CREATE: the paint manager is bound to the window, the window becomes its first notifier
    // and first message filter, the skin archive of GetResourceType/GetResourceID is opened, the
    // skin (GetSkinFolder + GetSkinFile) is built with the window as builder callback and
    // attached, InitWindow runs, and the filters see WM_CREATE. A skin that does not build
    // refuses the window (Create returns null).
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    virtual void InitWindow();
    // Default: "click" of "closebtn" closes, "minbtn"/"maxbtn"/"restorebtn" minimise, maximise,
    // restore.
    void Notify(TNotifyUI& msg) override;
    virtual void OnClick(TNotifyUI& msg);
    // Default filter: Escape closes the window (code 0), except while a field is typed in
    // (TypingInField); everything else passes.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    // Default: no custom controls.
    CControlUI* CreateControl(LPCWSTR pstrClass) override;
    void OnFinalMessage(HWND hWnd) override;

    CPaintManagerUI& GetPaintManager();

protected:
    virtual std::wstring GetSkinFolder();
    virtual std::wstring GetSkinFile() = 0;
    virtual UILIB_RESOURCETYPE GetResourceType() const;
    // The skin archive's resource id for UILIB_ZIPRESOURCE (type "ZIPRES").
    virtual LPCWSTR GetResourceID() const;

    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    // True while the keyboard is in a field the person types in: a writable, enabled edit of
    // the skin holding the focus, or a native child window of this one (a password field's).
    bool TypingInField() const;

    CPaintManagerUI m_PaintManager;
};

}  // namespace uikit
