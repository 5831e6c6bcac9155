// CControlUI: properties, attributes, events and painting shared by every control.
#include "uikit/control.h"

#include <algorithm>

#include "internal.h"
#include "uikit/paint_manager.h"

namespace uikit {

// Starts with no upper bound in practice: each maximum is 9999 until the "maxwidth" or "maxheight"
// attribute or a setter lowers it.
CControlUI::CControlUI() {
    m_cxyMax = SIZE{9999, 9999};
}

CControlUI::~CControlUI() {
    // The manager is told about the dying control so that it can drop what it still holds for this
    // pointer.
    if (m_pManager != nullptr)
        m_pManager->ReapObjects(this);
}

// Unlike the accessors below, this returns the check's result instead of only running it, so
// callers can branch on the thread.
bool CControlUI::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_ownerThread.Check(where);
}

std::wstring CControlUI::GetName() const {
    m_ownerThread.Check();
    return m_sName;
}

void CControlUI::SetName(const std::wstring& name) {
    m_ownerThread.Check();
    m_sName = name;
}

LPCWSTR CControlUI::GetClass() const {
    return L"ControlUI";
}

void* CControlUI::GetInterface(LPCWSTR pstrName) {
    // A null name yields nullptr rather than being compared; only the exact name "Control" matches
    // here.
    if (pstrName != nullptr && std::wstring(pstrName) == L"Control")
        return this;
    return nullptr;
}

UINT CControlUI::GetControlFlags() const {
    return 0;
}

bool CControlUI::Activate() {
    m_ownerThread.Check();
    // A control that is hidden, including one hidden only through SetInternVisible, or one that is
    // disabled cannot be activated.
    return IsVisible() && IsEnabled();
}

CPaintManagerUI* CControlUI::GetManager() const {
    return m_pManager;
}

void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    // Leaving a manager leaves its tables too: a control registered in a group while the
    // manager was only lent, then dropped, would otherwise stay there after it is freed.
    if (m_pManager != nullptr && m_pManager != pManager)
        m_pManager->ForgetControl(this);
    m_pManager = pManager;
    m_pParent = pParent;
    // The control adopts the manager's owner thread, so later checks compare against the window's
    // thread; with a null manager the previous binding stays.
    if (pManager != nullptr)
        m_ownerThread.BindTo(pManager->GetOwnerThread());
    // Init runs only when asked and only with a manager, so a detach with bInit set does not
    // initialise anything.
    if (bInit && pManager != nullptr)
        Init();
}

CControlUI* CControlUI::GetParent() const {
    return m_pParent;
}

std::wstring CControlUI::GetText() const {
    m_ownerThread.Check();
    return m_sText;
}

void CControlUI::SetText(const std::wstring& text) {
    m_ownerThread.Check();
    // Setting the same text returns early, so no repaint is queued.
    if (m_sText == text)
        return;
    m_sText = text;
    Invalidate();
}

DWORD CControlUI::GetBkColor() const {
    m_ownerThread.Check();
    return m_dwBackColor;
}

void CControlUI::SetBkColor(DWORD color) {
    m_ownerThread.Check();
    m_dwBackColor = color;
    Invalidate();
}

DWORD CControlUI::GetBkColor2() const {
    m_ownerThread.Check();
    return m_dwBackColor2;
}

void CControlUI::SetBkColor2(DWORD color) {
    m_ownerThread.Check();
    m_dwBackColor2 = color;
    Invalidate();
}

DWORD CControlUI::GetBorderColor() const {
    m_ownerThread.Check();
    return m_dwBorderColor;
}

void CControlUI::SetBorderColor(DWORD color) {
    m_ownerThread.Check();
    m_dwBorderColor = color;
    Invalidate();
}

DWORD CControlUI::GetFocusBorderColor() const {
    m_ownerThread.Check();
    return m_dwFocusBorderColor;
}

void CControlUI::SetFocusBorderColor(DWORD color) {
    m_ownerThread.Check();
    m_dwFocusBorderColor = color;
    Invalidate();
}

int CControlUI::GetBorderSize() const {
    m_ownerThread.Check();
    return m_nBorderSize;
}

void CControlUI::SetBorderSize(int size) {
    m_ownerThread.Check();
    // Negative sizes are stored as 0, and a border of 0 makes PaintBorder draw nothing.
    m_nBorderSize = std::max(size, 0);
    Invalidate();
}

SIZE CControlUI::GetBorderRound() const {
    m_ownerThread.Check();
    return m_cxyBorderRound;
}

void CControlUI::SetBorderRound(SIZE round) {
    m_ownerThread.Check();
    m_cxyBorderRound = round;
    Invalidate();
}

std::wstring CControlUI::GetBkImage() const {
    m_ownerThread.Check();
    return m_sBkImage;
}

void CControlUI::SetBkImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sBkImage = image;
    Invalidate();
}

std::wstring CControlUI::GetForeImage() const {
    m_ownerThread.Check();
    return m_sForeImage;
}

void CControlUI::SetForeImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sForeImage = image;
    Invalidate();
}

bool CControlUI::DrawImage(HDC hDC, const std::wstring& image, const std::wstring& modify) {
    m_ownerThread.Check();
    // An empty image string draws nothing and reports false without calling the render engine.
    if (image.empty())
        return false;
    // Draws against m_rcPaint, which DoPaint sets, so this is meant to be called from the paint
    // path after the clip has been computed.
    return CRenderEngine::DrawImageString(hDC, m_pManager, m_rcItem, m_rcPaint, image, modify);
}

const RECT& CControlUI::GetPos() const {
    m_ownerThread.Check();
    return m_rcItem;
}

void CControlUI::SetPos(RECT rc, bool bNeedInvalidate) {
    m_ownerThread.Check();
    // An inverted rect is collapsed to zero size instead of being stored: {10,10,5,20} becomes
    // {10,10,10,20}.
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    m_rcItem = rc;
    // Being placed counts as the layout this control asked for, so the pending update flag is
    // cleared here.
    m_bUpdateNeeded = false;
    if (bNeedInvalidate)
        Invalidate();
}

int CControlUI::GetWidth() const {
    return m_rcItem.right - m_rcItem.left;
}

int CControlUI::GetHeight() const {
    return m_rcItem.bottom - m_rcItem.top;
}

int CControlUI::GetX() const {
    return m_rcItem.left;
}

int CControlUI::GetY() const {
    return m_rcItem.top;
}

RECT CControlUI::GetPadding() const {
    m_ownerThread.Check();
    return m_rcPadding;
}

void CControlUI::SetPadding(RECT rcPadding) {
    m_ownerThread.Check();
    m_rcPadding = rcPadding;
    // Padding, fixed position and size limits change how the parent lays out its children, so the
    // parent is asked to update rather than only this control.
    NeedParentUpdate();
}

SIZE CControlUI::GetFixedXY() const {
    m_ownerThread.Check();
    return m_cXY;
}

void CControlUI::SetFixedXY(SIZE szXY) {
    m_ownerThread.Check();
    m_cXY = szXY;
    NeedParentUpdate();
}

int CControlUI::GetFixedWidth() const {
    m_ownerThread.Check();
    return m_cxyFixed.cx;
}

void CControlUI::SetFixedWidth(int cx) {
    m_ownerThread.Check();
    // Negative values are ignored silently and leave the old value, unlike SetBorderSize, which
    // clamps them.
    if (cx < 0)
        return;
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
}

int CControlUI::GetFixedHeight() const {
    m_ownerThread.Check();
    return m_cxyFixed.cy;
}

void CControlUI::SetFixedHeight(int cy) {
    m_ownerThread.Check();
    if (cy < 0)
        return;
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
}

int CControlUI::GetMinWidth() const {
    return m_cxyMin.cx;
}

void CControlUI::SetMinWidth(int cx) {
    m_ownerThread.Check();
    if (cx < 0)
        return;
    m_cxyMin.cx = cx;
    NeedParentUpdate();
}

int CControlUI::GetMaxWidth() const {
    return m_cxyMax.cx;
}

void CControlUI::SetMaxWidth(int cx) {
    m_ownerThread.Check();
    if (cx < 0)
        return;
    m_cxyMax.cx = cx;
    NeedParentUpdate();
}

int CControlUI::GetMinHeight() const {
    return m_cxyMin.cy;
}

void CControlUI::SetMinHeight(int cy) {
    m_ownerThread.Check();
    if (cy < 0)
        return;
    m_cxyMin.cy = cy;
    NeedParentUpdate();
}

int CControlUI::GetMaxHeight() const {
    return m_cxyMax.cy;
}

void CControlUI::SetMaxHeight(int cy) {
    m_ownerThread.Check();
    if (cy < 0)
        return;
    m_cxyMax.cy = cy;
    NeedParentUpdate();
}

bool CControlUI::IsFloat() const {
    return m_bFloat;
}

void CControlUI::SetFloat(bool bFloat) {
    m_ownerThread.Check();
    // An unchanged value returns early, so no layout pass is requested.
    if (m_bFloat == bFloat)
        return;
    m_bFloat = bFloat;
    NeedParentUpdate();
}

std::wstring CControlUI::GetToolTip() const {
    m_ownerThread.Check();
    return m_sToolTip;
}

void CControlUI::SetToolTip(const std::wstring& text) {
    m_ownerThread.Check();
    m_sToolTip = text;
}

std::wstring CControlUI::GetUserData() const {
    m_ownerThread.Check();
    return m_sUserData;
}

void CControlUI::SetUserData(const std::wstring& text) {
    m_ownerThread.Check();
    m_sUserData = text;
}

UINT_PTR CControlUI::GetTag() const {
    m_ownerThread.Check();
    return m_pTag;
}

void CControlUI::SetTag(UINT_PTR tag) {
    m_ownerThread.Check();
    m_pTag = tag;
}

bool CControlUI::IsVisible() const {
    m_ownerThread.Check();
    return m_bVisible && m_bInternVisible;
}

void CControlUI::SetVisible(bool bVisible) {
    m_ownerThread.Check();
    if (m_bVisible == bVisible)
        return;
    // Effective visibility also depends on m_bInternVisible, so it is captured before the change.
    // If the control is internally hidden, toggling m_bVisible leaves IsVisible false both times
    // and no layout pass is requested.
    const bool wasVisible = IsVisible();
    m_bVisible = bVisible;
    // A control that is hidden while it holds the focus gives the focus up, so keys do not go to
    // an invisible control.
    if (!bVisible && m_pManager != nullptr && m_pManager->GetFocus() == this)
        m_pManager->SetFocus(nullptr);
    if (IsVisible() != wasVisible)
        NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool bVisible) {
    m_ownerThread.Check();
    // Unlike SetVisible, this asks for no layout update; it only records the flag and drops the
    // focus when hiding.
    m_bInternVisible = bVisible;
    if (!bVisible && m_pManager != nullptr && m_pManager->GetFocus() == this)
        m_pManager->SetFocus(nullptr);
}

bool CControlUI::IsEnabled() const {
    m_ownerThread.Check();
    return m_bEnabled;
}

void CControlUI::SetEnabled(bool bEnable) {
    m_ownerThread.Check();
    if (m_bEnabled == bEnable)
        return;
    m_bEnabled = bEnable;
    // Only repaints: disabling does not take the focus away here.
    Invalidate();
}

bool CControlUI::IsMouseEnabled() const {
    m_ownerThread.Check();
    return m_bMouseEnabled;
}

void CControlUI::SetMouseEnabled(bool bEnable) {
    m_ownerThread.Check();
    m_bMouseEnabled = bEnable;
}

bool CControlUI::IsKeyboardEnabled() const {
    m_ownerThread.Check();
    return m_bKeyboardEnabled;
}

void CControlUI::SetKeyboardEnabled(bool bEnable) {
    m_ownerThread.Check();
    m_bKeyboardEnabled = bEnable;
}

bool CControlUI::IsFocused() const {
    m_ownerThread.Check();
    return m_bFocused;
}

void CControlUI::SetFocus() {
    m_ownerThread.Check();
    if (m_pManager != nullptr)
        m_pManager->SetFocus(this);
}

CControlUI* CControlUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
    m_ownerThread.Check();
    // Each filter flag rejects this control before Proc is called; with no flags set, Proc always
    // decides.
    if ((uFlags & UIFIND_VISIBLE) != 0 && !IsVisible())
        return nullptr;
    if ((uFlags & UIFIND_ENABLED) != 0 && !IsEnabled())
        return nullptr;
    // With UIFIND_HITTEST, pData must point to a POINT. A control that ignores the mouse is
    // skipped even when the point is inside it.
    if ((uFlags & UIFIND_HITTEST) != 0 &&
        (!m_bMouseEnabled || !PtInRectUI(m_rcItem, *static_cast<POINT*>(pData))))
        return nullptr;
    return Proc(this, pData);
}

void CControlUI::Invalidate() {
    // Reads the raw flags, so a control that is hidden by either flag, or has no manager, queues
    // no repaint.
    if (m_pManager != nullptr && m_bVisible && m_bInternVisible)
        m_pManager->Invalidate(m_rcItem);
}

bool CControlUI::IsUpdateNeeded() const {
    return m_bUpdateNeeded;
}

void CControlUI::NeedUpdate() {
    // The flag is set before the manager is told, so the layout pass that follows sees this
    // control as needing an update.
    m_bUpdateNeeded = true;
    Invalidate();
    if (m_pManager != nullptr)
        m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
    // With a parent, the parent re-lays out its children. A root control falls back to updating
    // itself.
    if (m_pParent != nullptr) {
        m_pParent->NeedUpdate();
    } else {
        NeedUpdate();
    }
    // The manager is told in both branches, even when NeedUpdate above has already done so.
    if (m_pManager != nullptr)
        m_pManager->NeedUpdate();
}

void CControlUI::Init() {
    // Subclasses hook initialisation through DoInit; Init is what SetManager calls.
    DoInit();
}

void CControlUI::DoInit() {}

void CControlUI::Event(TEventUI& event) {
    m_ownerThread.Check();
    // Event is the checked entry point. Bubbling below calls the parent's DoEvent directly, so
    // each event is checked once.
    DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            // Cursor requests stop here and are not passed to the parent.
            return;
        case UIEVENT_SETFOCUS:
            // Focus state is kept by the control from these events; IsFocused and PaintBorder read
            // it, and the repaint swaps to or from the focus border colour.
            m_bFocused = true;
            Invalidate();
            return;
        case UIEVENT_KILLFOCUS:
            m_bFocused = false;
            Invalidate();
            return;
        case UIEVENT_TIMER:
            // Timer events become a timer notification that carries the event's wParam and lParam,
            // and they do not bubble.
            if (m_pManager != nullptr)
                m_pManager->SendNotify(this, kNotifyTimer, event.wParam, event.lParam);
            return;
        default:
            break;
    }
    // Any other event climbs to the parent, so a container can handle what its child leaves alone.
    if (m_pParent != nullptr)
        m_pParent->DoEvent(event);
}

void CControlUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName == nullptr)
        return;
    // A null value is treated as an empty string, so each setter below receives a valid string.
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    if (name == L"pos") {
        // "pos" sets both the fixed position and the fixed size from one rect: {10,20,110,70}
        // gives XY (10,20), width 100 and height 50. A negative width is clamped to 0 here, where
        // SetFixedWidth would ignore it.
        RECT rc = ParseRect(pstrValue);
        SetFixedXY(SIZE{rc.left, rc.top});
        SetFixedWidth(std::max<LONG>(rc.right - rc.left, 0));
        SetFixedHeight(std::max<LONG>(rc.bottom - rc.top, 0));
    } else if (name == L"padding") {
        SetPadding(ParseRect(pstrValue));
    } else if (name == L"bkcolor" || name == L"bkcolor1") {
        SetBkColor(ParseColor(pstrValue));
    } else if (name == L"bkcolor2") {
        SetBkColor2(ParseColor(pstrValue));
    } else if (name == L"bordercolor") {
        SetBorderColor(ParseColor(pstrValue));
    } else if (name == L"focusbordercolor") {
        SetFocusBorderColor(ParseColor(pstrValue));
    } else if (name == L"bordersize") {
        SetBorderSize(internal::ParseInt(pstrValue));
    } else if (name == L"borderround") {
        SetBorderRound(ParseSize(pstrValue));
    } else if (name == L"bkimage") {
        SetBkImage(pstrValue);
    } else if (name == L"foreimage") {
        SetForeImage(pstrValue);
    } else if (name == L"width") {
        SetFixedWidth(internal::ParseInt(pstrValue));
    } else if (name == L"height") {
        SetFixedHeight(internal::ParseInt(pstrValue));
    } else if (name == L"minwidth") {
        SetMinWidth(internal::ParseInt(pstrValue));
    } else if (name == L"minheight") {
        SetMinHeight(internal::ParseInt(pstrValue));
    } else if (name == L"maxwidth") {
        SetMaxWidth(internal::ParseInt(pstrValue));
    } else if (name == L"maxheight") {
        SetMaxHeight(internal::ParseInt(pstrValue));
    } else if (name == L"name") {
        SetName(pstrValue);
    } else if (name == L"text") {
        SetText(pstrValue);
    } else if (name == L"tooltip") {
        SetToolTip(pstrValue);
    } else if (name == L"userdata") {
        SetUserData(pstrValue);
    } else if (name == L"enabled") {
        SetEnabled(ParseBool(pstrValue));
    } else if (name == L"mouse") {
        SetMouseEnabled(ParseBool(pstrValue));
    } else if (name == L"keyboard") {
        SetKeyboardEnabled(ParseBool(pstrValue));
    } else if (name == L"visible") {
        SetVisible(ParseBool(pstrValue));
    } else if (name == L"float") {
        SetFloat(ParseBool(pstrValue));
    } else {
        // Any name not listed above is kept as a custom attribute; a later value for the same name
        // replaces the earlier one, and GetCustomAttribute reads it back.
        m_customAttributes[name] = pstrValue;
    }
}

void CControlUI::SetAttributeList(const std::wstring& list) {
    m_ownerThread.Check();
    // Parses name="value" pairs separated by whitespace, with whitespace meaning any character up
    // to and including space. For example, name="ok" text='Hi' applies "name" then "text" in that
    // order.
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && list[i] <= L' ')
            ++i;
        size_t eq = list.find(L'=', i);
        // The first malformed pair ends parsing: no '=', no opening quote, or no closing quote.
        // Pairs before it have already been applied.
        if (eq == std::wstring::npos)
            return;
        std::wstring name = list.substr(i, eq - i);
        while (!name.empty() && name.back() <= L' ')
            name.pop_back();
        size_t q = eq + 1;
        while (q < list.size() && list[q] <= L' ')
            ++q;
        if (q >= list.size() || (list[q] != L'"' && list[q] != L'\''))
            return;
        // Either quote character may open a value. The value runs to the next occurrence of that
        // same character, with no escaping, so a value can contain the other kind of quote.
        const wchar_t quote = list[q];
        size_t end = list.find(quote, q + 1);
        if (end == std::wstring::npos)
            return;
        SetAttribute(name.c_str(), list.substr(q + 1, end - q - 1).c_str());
        i = end + 1;
    }
}

std::wstring CControlUI::GetCustomAttribute(const std::wstring& name) const {
    m_ownerThread.Check();
    auto it = m_customAttributes.find(name);
    // An unknown name yields an empty string, which cannot be told apart from an attribute set to
    // "".
    return it == m_customAttributes.end() ? std::wstring() : it->second;
}

SIZE CControlUI::EstimateSize(SIZE /*szAvailable*/) {
    // The available size is ignored; the base control asks for exactly its fixed size.
    return m_cxyFixed;
}

void CControlUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    m_ownerThread.Check();
    // Computes the clip as the overlap of the dirty rect and the control, and paints nothing when
    // they do not meet.
    if (!IntersectRectUI(&m_rcPaint, rcPaint, m_rcItem))
        return;
    // Each step paints over the previous one, so the border, painted last, lies on top of the
    // background, the images and the text.
    PaintBkColor(hDC);
    PaintBkImage(hDC);
    PaintStatusImage(hDC);
    PaintText(hDC);
    PaintBorder(hDC);
}

void CControlUI::PaintBkColor(HDC hDC) {
    // A colour of 0 means "no background" and skips the fill.
    if (m_dwBackColor != 0)
        CRenderEngine::DrawColor(hDC, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(HDC hDC) {
    if (!m_sBkImage.empty())
        DrawImage(hDC, m_sBkImage);
}

void CControlUI::PaintStatusImage(HDC /*hDC*/) {}

void CControlUI::PaintText(HDC /*hDC*/) {}

void CControlUI::PaintBorder(HDC hDC) {
    if (m_nBorderSize <= 0)
        return;
    // While focused, the focus colour is used only when it is non-zero. Otherwise the normal
    // border colour is used, and 0 there draws no border.
    DWORD color = m_bFocused && m_dwFocusBorderColor != 0 ? m_dwFocusBorderColor : m_dwBorderColor;
    if (color != 0)
        CRenderEngine::DrawRect(hDC, m_rcItem, m_nBorderSize, color);
}

namespace internal {

// Sets or clears the hot bit in a caller-owned state word. A disabled control never becomes hot,
// but it can still lose the bit, and each change queues a repaint.
void TrackHot(CControlUI* control, UINT& state, bool hot) {
    if (hot) {
        if (!control->IsEnabled())
            return;
        state |= UISTATE_HOT;
    } else {
        state &= ~UISTATE_HOT;
    }
    control->Invalidate();
}

}  // namespace internal

}  // namespace uikit
