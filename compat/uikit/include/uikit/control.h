// CControlUI, the base of every control of the kit: the properties a skin and the client set and
// read, position and layout inputs, events, painting. Owner thread only: the thread that created
// the control until it joins a paint manager, then the manager's window thread; calls from any
// other thread are owner-thread violations (threadcheck: abort in test builds, one report line
// in release builds). A control borrows its manager and parent; containers own
// their children.
#pragma once

#include <map>
#include <string>
#include <thread>

#include "threadcheck/owner_thread.h"
#include "uikit/render.h"
#include "uikit/ui_base.h"

namespace uikit {

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual std::wstring GetName() const;
    virtual void SetName(const std::wstring& name);
    // The kit's class name ("ControlUI", "LabelUI", ...).
    virtual LPCWSTR GetClass() const;
    // This control as the named interface ("Control", "Label", "IContainer", ...), else null.
    virtual void* GetInterface(LPCWSTR pstrName);
    virtual UINT GetControlFlags() const;

    // Acts as if clicked; false when the control is hidden or disabled.
    virtual bool Activate();
    virtual CPaintManagerUI* GetManager() const;
    // Joins (or, with null, leaves) a manager; with bInit the control and its children run
    // DoInit and register their names and groups with the manager.
    virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);
    virtual CControlUI* GetParent() const;

    virtual std::wstring GetText() const;
    virtual void SetText(const std::wstring& text);

    // Colours are ARGB; 0 means none.
    DWORD GetBkColor() const;
    void SetBkColor(DWORD color);
    DWORD GetBkColor2() const;
    void SetBkColor2(DWORD color);
    DWORD GetBorderColor() const;
    void SetBorderColor(DWORD color);
    DWORD GetFocusBorderColor() const;
    void SetFocusBorderColor(DWORD color);
    int GetBorderSize() const;
    void SetBorderSize(int size);
    SIZE GetBorderRound() const;
    void SetBorderRound(SIZE round);
    // Image strings are kept verbatim and parsed when drawn.
    std::wstring GetBkImage() const;
    virtual void SetBkImage(const std::wstring& image);
    std::wstring GetForeImage() const;
    void SetForeImage(const std::wstring& image);
    // Draws an image string over the control's rectangle; false when the image is missing.
    bool DrawImage(HDC hDC, const std::wstring& image, const std::wstring& modify = L"");

    // Position: the rectangle the layout gave (window client coordinates).
    virtual const RECT& GetPos() const;
    virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    virtual int GetX() const;
    virtual int GetY() const;
    virtual RECT GetPadding() const;
    virtual void SetPadding(RECT rcPadding);
    // Offset of a floating control from its parent's top-left corner.
    virtual SIZE GetFixedXY() const;
    virtual void SetFixedXY(SIZE szXY);
    // 0 = take what the layout gives.
    virtual int GetFixedWidth() const;
    virtual void SetFixedWidth(int cx);
    virtual int GetFixedHeight() const;
    virtual void SetFixedHeight(int cy);
    virtual int GetMinWidth() const;
    virtual void SetMinWidth(int cx);
    virtual int GetMaxWidth() const;
    virtual void SetMaxWidth(int cx);
    virtual int GetMinHeight() const;
    virtual void SetMinHeight(int cy);
    virtual int GetMaxHeight() const;
    virtual void SetMaxHeight(int cy);
    virtual bool IsFloat() const;
    virtual void SetFloat(bool bFloat = true);

    virtual std::wstring GetToolTip() const;
    virtual void SetToolTip(const std::wstring& text);

    virtual std::wstring GetUserData() const;
    virtual void SetUserData(const std::wstring& text);
    // A pointer-sized integer of the owner's choosing (records travel in it).
    virtual UINT_PTR GetTag() const;
    virtual void SetTag(UINT_PTR tag);

    virtual bool IsVisible() const;
    virtual void SetVisible(bool bVisible = true);
    // Visibility through the parents (a hidden container hides its children).
    virtual void SetInternVisible(bool bVisible = true);
    virtual bool IsEnabled() const;
    virtual void SetEnabled(bool bEnable = true);
    virtual bool IsMouseEnabled() const;
    virtual void SetMouseEnabled(bool bEnable = true);
    virtual bool IsKeyboardEnabled() const;
    virtual void SetKeyboardEnabled(bool bEnable = true);
    virtual bool IsFocused() const;
    virtual void SetFocus();

    // The first control (this one or, for containers, a child) that `proc` accepts among those
    // that pass `uFlags`.
    virtual CControlUI* FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags);

    void Invalidate();
    bool IsUpdateNeeded() const;
    void NeedUpdate();
    void NeedParentUpdate();

    // Called once the control is in a manager's tree.
    virtual void Init();
    virtual void DoInit();

    virtual void Event(TEventUI& event);
    // Default: focus events set the focused flag, timers notify "timer", everything else goes
    // to the parent (a label inside a list row passes its clicks to the row).
    virtual void DoEvent(TEventUI& event);

    // Skin attributes, applied in document order; unknown names are kept as custom attributes.
    virtual void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue);
    // "name=\"value\" name2=\"value2\"" as a Default element gives them.
    void SetAttributeList(const std::wstring& list);
    std::wstring GetCustomAttribute(const std::wstring& name) const;

    virtual SIZE EstimateSize(SIZE szAvailable);

    virtual void DoPaint(HDC hDC, const RECT& rcPaint);
    virtual void PaintBkColor(HDC hDC);
    virtual void PaintBkImage(HDC hDC);
    virtual void PaintStatusImage(HDC hDC);
    virtual void PaintText(HDC hDC);
    virtual void PaintBorder(HDC hDC);

protected:
    // The owner-thread check (see the header's first lines); true on the owner thread.
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    std::wstring m_sName;
    std::wstring m_sText;
    std::wstring m_sToolTip;
    std::wstring m_sUserData;
    UINT_PTR m_pTag = 0;
    bool m_bUpdateNeeded = true;
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bKeyboardEnabled = true;
    bool m_bFocused = false;
    bool m_bFloat = false;
    bool m_bSetPos = false;  // inside SetPos: NeedParentUpdate is not re-entered
    RECT m_rcItem;
    RECT m_rcPadding;
    RECT m_rcPaint;
    SIZE m_cXY;
    SIZE m_cxyFixed;
    SIZE m_cxyMin;
    SIZE m_cxyMax;
    DWORD m_dwBackColor = 0;
    DWORD m_dwBackColor2 = 0;
    DWORD m_dwBorderColor = 0;
    DWORD m_dwFocusBorderColor = 0;
    int m_nBorderSize = 0;
    SIZE m_cxyBorderRound;
    std::wstring m_sBkImage;
    std::wstring m_sForeImage;
    std::map<std::wstring, std::wstring> m_customAttributes;
    threadcheck::OwnerThread m_ownerThread;
};

}  // namespace uikit
