// The kit's lists: CListUI (rows under an optional header, one selected row, "itemselect" and
// "itemclick"), its rows CListContainerElementUI (a row of controls, usually built from an item
// skin) and CListLabelElementUI (a text row), and the combo box CComboUI (its drop-down window
// is in uikit/combo.h). Owner thread only (see
// control.h); a list owns its rows and its header.
#pragma once

#include <string>

#include "uikit/containers.h"
#include "uikit/controls.h"

namespace uikit {

// Looks shared by a list's rows.
struct TListInfoUI {
    int nColumns = 0;
    int nFont = -1;
    UINT uTextStyle = DT_VCENTER | DT_SINGLELINE;
    RECT rcTextPadding;
    DWORD dwTextColor = 0xFF000000;
    DWORD dwBkColor = 0;
    std::wstring sBkImage;
    DWORD dwSelectedTextColor = 0xFF000000;
    DWORD dwSelectedBkColor = 0;
    std::wstring sSelectedImage;
    DWORD dwHotTextColor = 0xFF000000;
    DWORD dwHotBkColor = 0;
    std::wstring sHotImage;
    DWORD dwDisabledTextColor = 0xFFCCCCCC;
    DWORD dwDisabledBkColor = 0;
    std::wstring sDisabledImage;
    DWORD dwLineColor = 0;
};

class IListOwnerUI {
public:
    virtual ~IListOwnerUI() = default;
    virtual TListInfoUI* GetListInfo() = 0;
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true) = 0;
    virtual void DoEvent(TEventUI& event) = 0;
};

class IListItemUI {
public:
    virtual ~IListItemUI() = default;
    virtual int GetIndex() const = 0;
    virtual void SetIndex(int iIndex) = 0;
    virtual IListOwnerUI* GetOwner() = 0;
    virtual void SetOwner(CControlUI* pOwner) = 0;
    virtual bool IsSelected() const = 0;
    // Marks the row (the owner's SelectItem calls it); with bTriggerEvent an unselected row asks
    // its owner to select it.
    virtual bool Select(bool bSelect = true, bool bTriggerEvent = true) = 0;
};

// The header row of a list: its children are the columns that rows align their cells to.
class CListHeaderUI : public CHorizontalLayoutUI {
public:
    CListHeaderUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    SIZE EstimateSize(SIZE szAvailable) override;
};

class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
public:
    CListUI();
    ~CListUI() override;
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    UINT GetControlFlags() const override;

    CListHeaderUI* GetHeader() const;
    // Rows. A "ListHeader" added goes to the header instead. Rows become the list's items with
    // their index set.
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
    bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
    void RemoveAll() override;
    bool SetItemIndex(CControlUI* pControl, int iIndex) override;

    TListInfoUI* GetListInfo() override;
    int GetCurSel() const override;
    // Selects a row (-1 clears); with bTriggerEvent sends "itemselect" (wParam: new index,
    // lParam: old). False for an index out of range or a row that cannot be selected.
    bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true) override;
    // Scrolls the least that brings the row wholly into the rows' area (its top when the row is
    // taller than the area). SelectItem does it for the row it selects.
    void EnsureVisible(int iIndex);
    void DoEvent(TEventUI& event) override;

    void SetItemBkImage(const std::wstring& image);
    void SetItemHotImage(const std::wstring& image);
    void SetItemSelectedImage(const std::wstring& image);
    void SetItemTextColor(DWORD color);
    void SetItemBkColor(DWORD color);
    void SetItemHotBkColor(DWORD color);
    void SetItemSelectedBkColor(DWORD color);

    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    CControlUI* FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;

protected:
    CListHeaderUI* m_pHeader;
    int m_iCurSel = -1;
    TListInfoUI m_ListInfo;
};

// What every row kind shares: its place in the owner list, the owner, and the selection and
// hot state; Base is the control the row is drawn as. Defined for CHorizontalLayoutUI and
// CLabelUI in list.cpp.
template <class Base>
class CListElementUI : public Base, public IListItemUI {
public:
    UINT GetControlFlags() const override;

    int GetIndex() const override;
    void SetIndex(int iIndex) override;
    IListOwnerUI* GetOwner() override;
    void SetOwner(CControlUI* pOwner) override;
    bool IsSelected() const override;
    bool Select(bool bSelect = true, bool bTriggerEvent = true) override;
    // Sends "itemactivate".
    bool Activate() override;

protected:
    int m_iIndex = -1;
    bool m_bSelected = false;
    UINT m_uButtonState = 0;
    CControlUI* m_pOwner = nullptr;
};

extern template class CListElementUI<CHorizontalLayoutUI>;
extern template class CListElementUI<CLabelUI>;

// A row of controls laid out side by side; when its owner list shows a header with columns,
// each cell takes the place of its column.
class CListContainerElementUI : public CListElementUI<CHorizontalLayoutUI> {
public:
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;

    void SetVisible(bool bVisible = true) override;
    void SetEnabled(bool bEnable = true) override;

    // Button down sends "itemclick" and selects the row; a double click sends "itemactivate";
    // the pointer entering and leaving the row sends "mouseenter" and "mouseleave".
    void DoEvent(TEventUI& event) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;

protected:
    void DrawItemBk(HDC hDC, const RECT& rcItem);
};

// A row showing its text in the list's item style.
class CListLabelElementUI : public CListElementUI<CLabelUI> {
public:
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;

    void DoEvent(TEventUI& event) override;
    SIZE EstimateSize(SIZE szAvailable) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
};

class CComboWnd;

// A box showing the selected item; the items are its children (not laid out in the box). A
// press on the enabled box, F4 or Alt+Down opens its drop-down (CComboWnd, uikit/combo.h): a
// popup list under the box showing each item's text, where a click or Enter picks an item
// (SelectItem with its "itemselect"), the arrow keys move the highlight, and Escape or a click
// outside closes it without a choice; a press on the box while it is open closes it. Up and
// Down on the closed box step the selection. Attributes besides the container's:
// "normalimage", "textpadding", "itemtextcolor", "itemfont", "itemhotbkcolor",
// "itemselectedbkcolor", "itemselectedtextcolor" and "dropboxsize" ("cx,cy": the drop-down's
// width, 0 for the box's, and its greatest height, default 150).
class CComboUI : public CContainerUI, public IListOwnerUI {
public:
    CComboUI();
    // Closes an open drop-down (it forgets the combo at once).
    ~CComboUI() override;
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    UINT GetControlFlags() const override;

    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
    bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
    void RemoveAll() override;

    // The selected item's text.
    std::wstring GetText() const override;
    TListInfoUI* GetListInfo() override;
    int GetCurSel() const override;
    bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true) override;
    void DoEvent(TEventUI& event) override;

    // Opens the drop-down; when it is open, closes it instead. False when nothing opened (the
    // combo is hidden or disabled, has no window or no items, or the drop-down was open).
    bool Activate() override;
    // The open drop-down, or null (also once it is closing).
    CComboWnd* GetDropDown() const;
    // Closes an open drop-down without a choice. Owner thread.
    void CloseDropDown();
    SIZE GetDropBoxSize() const;
    void SetDropBoxSize(SIZE szDropBox);

    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    CControlUI* FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;

protected:
    friend class CComboWnd;
    int m_iCurSel = -1;
    TListInfoUI m_ListInfo;
    std::wstring m_sNormalImage;
    RECT m_rcTextPadding;
    SIZE m_szDropBox;
    CComboWnd* m_pWindow = nullptr;  // the open drop-down (it deletes itself when closed)
};

}  // namespace uikit
