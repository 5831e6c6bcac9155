// Scroll bars: the thumb's geometry, dragging it, paging from the track, the wheel over it and
// its painting.
#include <algorithm>
#include <cmath>

#include "internal.h"
#include "uikit/containers.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {

// Integer a * b / c rounded to the nearest, for non-negative a and b and positive c.
LONG MulDivRound(LONG a, LONG b, LONG c) {
    return static_cast<LONG>((static_cast<long long>(a) * b + c / 2) / c);
}

// The thumb's length on a track of `track` pixels.
LONG ThumbLength(LONG track, int page, int range, int minThumb) {
    const LONG proportional = MulDivRound(track, std::max(page, 0), std::max(page, 0) + range);
    return std::min(track, std::max<LONG>(proportional, minThumb));
}

}  // namespace

RECT ScrollThumbRect(const RECT& track, int page, int range, int pos, int minThumb) {
    const LONG length = track.bottom - track.top;
    if (range <= 0 || length <= 0)
        return RECT{};
    const LONG thumb = ThumbLength(length, page, range, minThumb);
    const LONG travel = length - thumb;
    const LONG offset = MulDivRound(travel, std::clamp(pos, 0, range), range);
    return RECT{track.left, track.top + offset, track.right, track.top + offset + thumb};
}

int ScrollPosAfterThumbDrag(const RECT& track, int page, int range, int startPos, int delta,
                            int minThumb) {
    const LONG length = track.bottom - track.top;
    if (range <= 0 || length <= 0)
        return 0;
    const LONG travel = length - ThumbLength(length, page, range, minThumb);
    if (travel <= 0)
        return std::clamp(startPos, 0, range);
    // Each pixel of the thumb's travel is range / travel of scrolling, counted from where the
    // drag began (not from the thumb's rounded place, which would jump on the first pixel).
    const long long moved =
        std::llround(static_cast<double>(delta) * range / static_cast<double>(travel));
    return static_cast<int>(std::clamp<long long>(startPos + moved, 0, range));
}

// ---- CScrollBarUI

CScrollBarUI::CScrollBarUI() {
    m_cxyFixed.cx = kDefaultWidth;
    m_dwBackColor = 0xFFF2F2F2;
}

LPCWSTR CScrollBarUI::GetClass() const {
    return L"ScrollBarUI";
}

void* CScrollBarUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"ScrollBar"))
        return this;
    return CControlUI::GetInterface(pstrName);
}

bool CScrollBarUI::IsHorizontal() const {
    return m_bHorizontal;
}

void CScrollBarUI::SetHorizontal(bool bHorizontal) {
    m_bHorizontal = bHorizontal;
}

int CScrollBarUI::GetScrollRange() const {
    return m_nRange;
}

void CScrollBarUI::SetScrollRange(int nRange) {
    m_nRange = std::max(nRange, 0);
    m_nPos = std::min(m_nPos, m_nRange);
}

int CScrollBarUI::GetScrollPos() const {
    return m_nPos;
}

void CScrollBarUI::SetScrollPos(int nPos) {
    m_nPos = std::clamp(nPos, 0, m_nRange);
}

int CScrollBarUI::GetScrollPage() const {
    return m_nPage;
}

void CScrollBarUI::SetScrollPage(int nPage) {
    m_nPage = std::max(nPage, 0);
}

CContainerUI* CScrollBarUI::GetOwner() const {
    return m_pOwner;
}

void CScrollBarUI::SetOwner(CContainerUI* pOwner) {
    m_pOwner = pOwner;
}

bool CScrollBarUI::IsShown() const {
    return !m_bHorizontal && m_nRange > 0 && IsVisible() && GetWidth() > 0 && GetHeight() > 0;
}

RECT CScrollBarUI::GetThumbRect() const {
    return ScrollThumbRect(m_rcItem, m_nPage, m_nRange, m_nPos, kMinThumb);
}

bool CScrollBarUI::IsDragging() const {
    return m_bDragging;
}

void CScrollBarUI::ScrollTo(int pos) {
    if (m_pOwner == nullptr) {
        SetScrollPos(pos);
        return;
    }
    SIZE scroll = m_pOwner->GetScrollPos();
    scroll.cy = std::clamp(pos, 0, m_nRange);
    m_pOwner->SetScrollPos(scroll);
}

void CScrollBarUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName == nullptr)
        return;
    const std::wstring name = pstrName;
    if (name == L"thumbcolor")
        m_dwThumbColor = ParseColor(pstrValue);
    else if (name == L"thumbhotcolor")
        m_dwThumbHotColor = ParseColor(pstrValue);
    else
        CControlUI::SetAttribute(pstrName, pstrValue);
}

void CScrollBarUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK: {
            if (!IsEnabled() || !IsShown())
                return;
            const RECT thumb = GetThumbRect();
            if (event.ptMouse.y < thumb.top) {
                ScrollTo(m_nPos - std::max(m_nPage, 1));  // a page up
            } else if (event.ptMouse.y >= thumb.bottom) {
                ScrollTo(m_nPos + std::max(m_nPage, 1));  // a page down
            } else {
                m_bDragging = true;
                m_nDragStartY = event.ptMouse.y;
                m_nDragStartPos = m_nPos;
            }
            Invalidate();
            return;
        }
        case UIEVENT_MOUSEMOVE:
            if (m_bDragging) {
                ScrollTo(ScrollPosAfterThumbDrag(m_rcItem, m_nPage, m_nRange, m_nDragStartPos,
                                                 event.ptMouse.y - m_nDragStartY, kMinThumb));
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
        case UIEVENT_KILLFOCUS:
            m_bDragging = false;
            Invalidate();
            return;
        case UIEVENT_MOUSEENTER:
        case UIEVENT_MOUSELEAVE:
            m_bHot = event.Type == UIEVENT_MOUSEENTER;
            Invalidate();
            return;
        case UIEVENT_SCROLLWHEEL:
            if (m_pOwner != nullptr)
                m_pOwner->DoEvent(event);
            return;
        default:
            CControlUI::DoEvent(event);
            return;
    }
}

void CScrollBarUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    if (!IsShown() || !IntersectRectUI(&m_rcPaint, rcPaint, m_rcItem))
        return;
    PaintBkColor(hDC);
    const RECT thumb = GetThumbRect();
    CRenderEngine::DrawColor(hDC, thumb,
                             m_bHot || m_bDragging ? m_dwThumbHotColor : m_dwThumbColor);
}

}  // namespace uikit
