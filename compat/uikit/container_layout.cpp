// Layouts: the vertical, horizontal, tab and tile arrangements of a container's children.
#include <algorithm>

#include "internal.h"
#include "uikit/containers.h"

namespace uikit {

namespace {

LONG Clamp(LONG value, LONG low, LONG high) {
    return std::max(low, std::min(value, high));
}

// How far alignment moves a child within the room left over: half of it for the centre value,
// all of it for the far-edge value, none otherwise.
LONG AlignOffset(UINT align, UINT centre, UINT farEdge, LONG room) {
    if (align == centre)
        return room / 2;
    if (align == farEdge)
        return room;
    return 0;
}

// How a vertical or horizontal layout shares its length along its axis: children with an
// estimated size keep it (within their limits), the others split what is left, and the last of
// those takes the rounding rest.
class AxisShare {
public:
    AxisShare(const std::vector<CControlUI*>& items, SIZE available, LONG length, int childPadding,
              bool vertical) {
        int visible = 0;
        for (CControlUI* item : items) {
            if (!item->IsVisible() || item->IsFloat())
                continue;
            SIZE size = item->EstimateSize(available);
            RECT pad = item->GetPadding();
            const LONG along = vertical ? size.cy : size.cx;
            if (along == 0)
                ++adjustables_;
            else if (vertical)
                fixedTotal_ += Clamp(along, item->GetMinHeight(), item->GetMaxHeight());
            else
                fixedTotal_ += Clamp(along, item->GetMinWidth(), item->GetMaxWidth());
            fixedTotal_ += vertical ? pad.top + pad.bottom : pad.left + pad.right;
            ++visible;
        }
        if (visible > 1)
            fixedTotal_ += (visible - 1) * childPadding;
        if (adjustables_ > 0) {
            share_ = std::max<LONG>(0, (length - fixedTotal_) / adjustables_);
            needed_ = std::max(fixedTotal_, length);
            leftover_ = length - fixedTotal_ - share_ * adjustables_;
        } else {
            needed_ = fixedTotal_;
        }
    }

    bool HasAdjustables() const { return adjustables_ > 0; }
    // The length all children take together.
    LONG Needed() const { return needed_; }
    // The length of the next adjustable child, in order.
    LONG NextShare() {
        LONG size = share_;
        if (++adjusted_ == adjustables_ && leftover_ > 0)
            size += leftover_;
        return size;
    }

private:
    int adjustables_ = 0;
    int adjusted_ = 0;
    LONG fixedTotal_ = 0;
    LONG share_ = 0;
    LONG needed_ = 0;
    LONG leftover_ = 0;
};

}  // namespace

// ---- One line of children (the vertical and the horizontal layout)

void CContainerUI::ArrangeInLine(bool vertical) {
    const RECT inner = InnerRect();
    const LONG width = std::max<LONG>(inner.right - inner.left, 0);
    const LONG height = std::max<LONG>(inner.bottom - inner.top, 0);
    const SIZE available{width, height};
    const LONG length = vertical ? height : width;  // along the line
    const LONG breadth = vertical ? width : height;  // across it
    // The alignment along the line and across it.
    const auto alignAlong = [&](LONG room) {
        return vertical ? AlignOffset(m_iChildVAlign, DT_VCENTER, DT_BOTTOM, room)
                        : AlignOffset(m_iChildAlign, DT_CENTER, DT_RIGHT, room);
    };
    const auto alignAcross = [&](LONG room) {
        return vertical ? AlignOffset(m_iChildAlign, DT_CENTER, DT_RIGHT, room)
                        : AlignOffset(m_iChildVAlign, DT_VCENTER, DT_BOTTOM, room);
    };

    // (1) Lengths: fixed ones kept (within min/max), the others share what is left.
    AxisShare lengths(m_items, available, length, m_iChildPadding, vertical);
    const LONG needed = lengths.Needed();

    // (2) Start: scrolled, or moved by the child alignment along the line when there is room.
    LONG at = vertical ? inner.top - UpdateVerticalScroll(needed, height)
                       : inner.left - UpdateHorizontalScroll(needed, width);
    if (!lengths.HasAdjustables() && needed < length)
        at += alignAlong(length - needed);
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible())
            continue;
        if (item->IsFloat()) {
            SetFloatPos(static_cast<int>(i));
            continue;
        }
        const RECT pad = item->GetPadding();
        const SIZE estimate = item->EstimateSize(available);
        const auto clampWidth = [&](LONG w) {
            return Clamp(w, item->GetMinWidth(), item->GetMaxWidth());
        };
        const auto clampHeight = [&](LONG h) {
            return Clamp(h, item->GetMinHeight(), item->GetMaxHeight());
        };
        LONG along = vertical ? estimate.cy : estimate.cx;
        if (along == 0)
            along = lengths.NextShare();
        along = vertical ? clampHeight(along) : clampWidth(along);
        // Across a column the estimate counts; heights in a row come from the fixed height
        // alone: a label's estimate (one line of text) would shrink controls that are meant to
        // fill the row.
        const LONG padBefore = vertical ? pad.left : pad.top;
        const LONG padAfter = vertical ? pad.right : pad.bottom;
        const LONG room = std::max<LONG>(breadth - padBefore - padAfter, 0);
        LONG across = vertical ? estimate.cx : item->GetFixedHeight();
        across = across == 0 ? room : (vertical ? clampWidth(across) : clampHeight(across));
        across = std::min(across, room);
        const LONG side =
            (vertical ? inner.left : inner.top) + padBefore + alignAcross(room - across);
        const LONG start = at + (vertical ? pad.top : pad.left);
        item->SetPos(vertical ? RECT{side, start, side + across, start + along}
                              : RECT{start, side, start + along, side + across},
                     false);
        at += (vertical ? pad.top + pad.bottom : pad.left + pad.right) + along + m_iChildPadding;
    }
}

// ---- CVerticalLayoutUI

LPCWSTR CVerticalLayoutUI::GetClass() const {
    return L"VerticalLayoutUI";
}

void* CVerticalLayoutUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"VerticalLayout"))
        return this;
    return CContainerUI::GetInterface(pstrName);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    ArrangeInLine(true);
}

SIZE CVerticalLayoutUI::EstimateSize(SIZE szAvailable) {
    return CContainerUI::EstimateSize(szAvailable);
}

// ---- CHorizontalLayoutUI

LPCWSTR CHorizontalLayoutUI::GetClass() const {
    return L"HorizontalLayoutUI";
}

void* CHorizontalLayoutUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"HorizontalLayout"))
        return this;
    return CContainerUI::GetInterface(pstrName);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    ArrangeInLine(false);
}

SIZE CHorizontalLayoutUI::EstimateSize(SIZE szAvailable) {
    return CContainerUI::EstimateSize(szAvailable);
}

// ---- CTabLayoutUI

LPCWSTR CTabLayoutUI::GetClass() const {
    return L"TabLayoutUI";
}

void* CTabLayoutUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"TabLayout"))
        return this;
    return CContainerUI::GetInterface(pstrName);
}

bool CTabLayoutUI::Add(CControlUI* pControl) {
    return AddAt(pControl, GetCount());
}

bool CTabLayoutUI::AddAt(CControlUI* pControl, int iIndex) {
    if (!CContainerUI::AddAt(pControl, iIndex))
        return false;
    if (m_iCurSel == -1 && pControl->IsVisible()) {
        m_iCurSel = GetItemIndex(pControl);
    } else {
        if (m_iCurSel >= iIndex)
            ++m_iCurSel;
        pControl->SetVisible(false);
    }
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
    const int index = GetItemIndex(pControl);
    if (!CContainerUI::Remove(pControl, bDoNotDestroy))
        return false;
    if (index == m_iCurSel) {
        m_iCurSel = -1;
        if (GetCount() > 0)
            SelectItem(std::min(index, GetCount() - 1));
    } else if (index < m_iCurSel) {
        --m_iCurSel;
    }
    return true;
}

void CTabLayoutUI::RemoveAll() {
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const {
    m_ownerThread.Check();
    return m_iCurSel;
}

bool CTabLayoutUI::SelectItem(int iIndex) {
    m_ownerThread.Check();
    if (iIndex < 0 || iIndex >= GetCount())
        return false;
    if (iIndex == m_iCurSel)
        return true;
    m_iCurSel = iIndex;
    for (int i = 0; i < GetCount(); ++i)
        m_items[static_cast<size_t>(i)]->SetVisible(i == iIndex);
    NeedParentUpdate();
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* pControl) {
    return SelectItem(GetItemIndex(pControl));
}

void CTabLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CContainerUI::SetPos(rc, bNeedInvalidate);
}

void CTabLayoutUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName != nullptr && std::wstring(pstrName) == L"selectedid")
        SelectItem(internal::ParseInt(pstrValue));
    else
        CContainerUI::SetAttribute(pstrName, pstrValue);
}

// ---- CTileLayoutUI

LPCWSTR CTileLayoutUI::GetClass() const {
    return L"TileLayoutUI";
}

void* CTileLayoutUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"TileLayout"))
        return this;
    return CContainerUI::GetInterface(pstrName);
}

int CTileLayoutUI::GetColumns() const {
    return m_nColumns;
}

void CTileLayoutUI::SetColumns(int nCols) {
    m_ownerThread.Check();
    if (nCols <= 0)
        return;
    m_nColumns = nCols;
    NeedUpdate();
}

SIZE CTileLayoutUI::GetItemSize() const {
    return m_szItem;
}

void CTileLayoutUI::SetItemSize(SIZE szItem) {
    m_ownerThread.Check();
    m_szItem = szItem;
    NeedUpdate();
}

void CTileLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    const RECT inner = InnerRect();
    const LONG width = std::max<LONG>(inner.right - inner.left, 0);
    int columns = m_nColumns;
    if (m_szItem.cx > 0)
        columns = std::max<int>(
            1, static_cast<int>((width + m_iChildPadding) / (m_szItem.cx + m_iChildPadding)));
    const LONG cellWidth =
        m_szItem.cx > 0 ? m_szItem.cx : (width - (columns - 1) * m_iChildPadding) / columns;
    std::vector<CControlUI*> cells;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (!m_items[i]->IsVisible())
            continue;
        if (m_items[i]->IsFloat())
            SetFloatPos(static_cast<int>(i));
        else
            cells.push_back(m_items[i]);
    }
    // Rows are as high as the item size, else as their tallest cell (a cell without a height is
    // square).
    LONG rowsHeight = 0;
    std::vector<LONG> rowHeights;
    for (size_t start = 0; start < cells.size(); start += static_cast<size_t>(columns)) {
        LONG rowHeight = m_szItem.cy;
        if (rowHeight == 0) {
            for (size_t i = start; i < std::min(cells.size(), start + columns); ++i) {
                SIZE size = cells[i]->EstimateSize(SIZE{cellWidth, 0});
                RECT pad = cells[i]->GetPadding();
                rowHeight = std::max<LONG>(
                    rowHeight, (size.cy == 0 ? cellWidth : size.cy) + pad.top + pad.bottom);
            }
        }
        rowHeights.push_back(rowHeight);
        rowsHeight += rowHeight + m_iChildPadding;
    }
    LONG y = inner.top - UpdateVerticalScroll(rowsHeight, inner.bottom - inner.top);
    for (size_t i = 0; i < cells.size(); ++i) {
        const size_t row = i / static_cast<size_t>(columns);
        const size_t column = i % static_cast<size_t>(columns);
        if (column == 0 && row > 0)
            y += rowHeights[row - 1] + m_iChildPadding;
        LONG x = inner.left + static_cast<LONG>(column) * (cellWidth + m_iChildPadding);
        RECT pad = cells[i]->GetPadding();
        cells[i]->SetPos(RECT{x + pad.left, y + pad.top, x + cellWidth - pad.right,
                              y + rowHeights[row] - pad.bottom},
                         false);
    }
}

void CTileLayoutUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName != nullptr && std::wstring(pstrName) == L"columns")
        SetColumns(internal::ParseInt(pstrValue));
    else if (pstrName != nullptr && std::wstring(pstrName) == L"itemsize")
        SetItemSize(ParseSize(pstrValue));
    else
        CContainerUI::SetAttribute(pstrName, pstrValue);
}

}  // namespace uikit
