// The kit's containers and layouts: CContainerUI (children stacked over its rectangle),
// vertical, horizontal, tab and tile layouts, and the scroll bar state a container keeps. Owner
// thread only (see control.h). A container owns its children (auto-destroy, the default);
// removed children are deleted after the current message (delayed destroy) so that a control
// may be removed from inside its own notification.
#pragma once

#include <memory>
#include <vector>

#include "uikit/control.h"

namespace uikit {

class CContainerUI;

class IContainerUI {
public:
    virtual ~IContainerUI() = default;
    virtual CControlUI* GetItemAt(int iIndex) const = 0;
    virtual int GetItemIndex(CControlUI* pControl) const = 0;
    virtual bool SetItemIndex(CControlUI* pControl, int iIndex) = 0;
    virtual int GetCount() const = 0;
    virtual bool Add(CControlUI* pControl) = 0;
    virtual bool AddAt(CControlUI* pControl, int iIndex) = 0;
    virtual bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) = 0;
    virtual bool RemoveAt(int iIndex, bool bDoNotDestroy = false) = 0;
    virtual void RemoveAll() = 0;
};

// Where a scroll bar's thumb sits on its track (vertical: top to bottom) for a view of `page`
// pixels scrolled `pos` of `range`: its length is the track's share of page / (page + range),
// at least `minThumb` (and at most the track); pos 0 puts it at the track's top, pos == range
// at its bottom. Empty (all 0) when there is nothing to scroll or no track.
RECT ScrollThumbRect(const RECT& track, int page, int range, int pos, int minThumb);
// The scroll position that moving the thumb `delta` pixels from where it was at `startPos`
// gives, clamped to [0, range]: the thumb's travel (track less thumb) maps onto the range.
int ScrollPosAfterThumbDrag(const RECT& track, int page, int range, int startPos, int delta,
                            int minThumb);

// Scroll state of a container with "vscrollbar" / "hscrollbar": the range is how far the
// content exceeds the container, the position how far it is scrolled. A vertical bar is
// placed by its container along the right edge of the container's inner rectangle, over the
// content (the children keep their width), and only shows while there is something to scroll:
// a thumb proportional to the view that the mouse drags, a click on the track above or below
// the thumb scrolling a page, and the wheel over it scrolling the container. Its look:
// "width" (default 8), "bkcolor" (the track), "thumbcolor" and "thumbhotcolor" (attributes,
// or the container's "vscrollbarstyle" list). The container owns its bars.
class CScrollBarUI : public CControlUI {
public:
    static constexpr int kDefaultWidth = 8;
    static constexpr int kMinThumb = 16;

    CScrollBarUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    bool IsHorizontal() const;
    void SetHorizontal(bool bHorizontal = true);
    int GetScrollRange() const;
    void SetScrollRange(int nRange);
    int GetScrollPos() const;
    void SetScrollPos(int nPos);
    // The length of the view the range scrolls (pixels); the container sets it with the range.
    int GetScrollPage() const;
    void SetScrollPage(int nPage);
    // The container it scrolls (borrowed; the container owns the bar).
    CContainerUI* GetOwner() const;
    void SetOwner(CContainerUI* pOwner);
    // The bar shows (and takes the mouse) while it is visible and has a range.
    bool IsShown() const;
    RECT GetThumbRect() const;
    bool IsDragging() const;

    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;

private:
    // Scrolls the owner to `pos` (clamped by the bar).
    void ScrollTo(int pos);

    bool m_bHorizontal = false;
    int m_nRange = 0;
    int m_nPos = 0;
    int m_nPage = 0;
    CContainerUI* m_pOwner = nullptr;
    DWORD m_dwThumbColor = 0xFFC2C2C2;
    DWORD m_dwThumbHotColor = 0xFF9E9E9E;
    bool m_bHot = false;
    bool m_bDragging = false;
    int m_nDragStartY = 0;    // pointer y where the drag began
    int m_nDragStartPos = 0;  // scroll position then
};

class CContainerUI : public CControlUI, public IContainerUI {
public:
    CContainerUI();
    ~CContainerUI() override;
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;

    CControlUI* GetItemAt(int iIndex) const override;
    int GetItemIndex(CControlUI* pControl) const override;
    bool SetItemIndex(CControlUI* pControl, int iIndex) override;
    int GetCount() const override;
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    // Takes the child out; deletes it (after the current message) unless bDoNotDestroy or the
    // container does not auto-destroy. False when it is not a child.
    bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
    bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
    void RemoveAll() override;

    void SetAutoDestroy(bool bAuto);
    bool IsAutoDestroy() const;
    void SetDelayedDestroy(bool bDelayed);
    bool IsDelayedDestroy() const;

    RECT GetInset() const;
    void SetInset(RECT rcInset);
    int GetChildPadding() const;
    void SetChildPadding(int iPadding);
    // Horizontal and vertical alignment of children that leave room: DT_LEFT/CENTER/RIGHT and
    // DT_TOP/VCENTER/BOTTOM.
    UINT GetChildAlign() const;
    void SetChildAlign(UINT uAlign);
    UINT GetChildVAlign() const;
    void SetChildVAlign(UINT uAlign);

    void EnableScrollBar(bool bEnableVertical = true, bool bEnableHorizontal = false);
    CScrollBarUI* GetVerticalScrollBar() const;
    CScrollBarUI* GetHorizontalScrollBar() const;
    SIZE GetScrollPos() const;
    void SetScrollPos(SIZE szPos);

    // The first child (searching the subtree) with this name.
    CControlUI* FindSubControl(const std::wstring& name);

    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;
    void SetEnabled(bool bEnable = true) override;
    void SetMouseEnabled(bool bEnable = true) override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    CControlUI* FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) override;
    void DoEvent(TEventUI& event) override;
    // Children overlap, each over the whole inner rectangle (floats at their fixed place).
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    SIZE EstimateSize(SIZE szAvailable) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;

protected:
    // Places a floating child at its fixed offset and size within this container.
    void SetFloatPos(int iIndex);
    // The rectangle left for children: the position less the inset.
    RECT InnerRect() const;
    // Sets the scroll bar's range for content of `needed` pixels in `available` and returns
    // the scroll offset to apply; the vertical bar is placed along the inner rectangle's right
    // edge, `available` high.
    int UpdateVerticalScroll(int needed, int available);
    int UpdateHorizontalScroll(int needed, int available);
    // Lays the children out in one line, top to bottom (`vertical`) or left to right: the
    // vertical and horizontal layouts' SetPos after the control's own.
    void ArrangeInLine(bool vertical);
    // Takes a removed child out of every manager table and deletes it (now or delayed).
    void DisposeChild(CControlUI* pControl);

    std::vector<CControlUI*> m_items;
    RECT m_rcInset;
    int m_iChildPadding = 0;
    UINT m_iChildAlign = DT_LEFT;
    UINT m_iChildVAlign = DT_TOP;
    bool m_bAutoDestroy = true;
    bool m_bDelayedDestroy = true;
    std::unique_ptr<CScrollBarUI> m_pVerticalScrollBar;
    std::unique_ptr<CScrollBarUI> m_pHorizontalScrollBar;
    std::wstring m_sVerticalScrollBarStyle;  // "vscrollbarstyle": the bar's attribute list
};

// Children one under the other: a fixed height is kept, the others share what remains.
class CVerticalLayoutUI : public CContainerUI {
public:
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    SIZE EstimateSize(SIZE szAvailable) override;
};

// Children side by side: a fixed width is kept, the others share what remains.
class CHorizontalLayoutUI : public CContainerUI {
public:
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    SIZE EstimateSize(SIZE szAvailable) override;
};

// Shows one child at a time over the whole inner rectangle.
class CTabLayoutUI : public CContainerUI {
public:
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;

    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
    void RemoveAll() override;
    int GetCurSel() const;
    // Shows the child at iIndex and hides the others; false for an index out of range.
    virtual bool SelectItem(int iIndex);
    virtual bool SelectItem(CControlUI* pControl);
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;

protected:
    int m_iCurSel = -1;
};

// Children in rows of "columns" cells (or as many "itemsize" cells as fit).
class CTileLayoutUI : public CContainerUI {
public:
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    int GetColumns() const;
    void SetColumns(int nCols);
    SIZE GetItemSize() const;
    void SetItemSize(SIZE szItem);
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;

protected:
    int m_nColumns = 1;
    SIZE m_szItem;
};

}  // namespace uikit
