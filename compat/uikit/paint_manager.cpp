// CPaintManagerUI: a window's control tree, message routing, notifications, focus, timers,
// option groups, fonts, images and paint DC.
#include "uikit/paint_manager.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "uikit/keyboard.h"
#include "uikit/native_edit.h"
#include "uikit/screen.h"
#include "win32/clock.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace uikit {

namespace {

// Posted to the window to delete removed controls and send queued notifications once the
// current message is done. Kit-private: the client's own messages are WM_USER based.
constexpr UINT kFlushMessage = WM_APP + 1;

struct ManagerRegistry {
    std::mutex mutex;
    std::unordered_map<HWND, CPaintManagerUI*> managers;  // guarded by mutex
};

ManagerRegistry& Managers() {
    static ManagerRegistry* registry = new ManagerRegistry();  // used until exit
    return *registry;
}

CControlUI* FindFromPoint(CControlUI* control, LPVOID /*data*/) {
    return control;
}

CControlUI* CollectAll(CControlUI* control, LPVOID data) {
    static_cast<std::vector<CControlUI*>*>(data)->push_back(control);
    return nullptr;
}

struct ClassSearch {
    std::wstring cls;
    int index;
};

CControlUI* FindFromClass(CControlUI* control, LPVOID data) {
    auto* search = static_cast<ClassSearch*>(data);
    if (search->cls == control->GetClass() && search->index-- == 0)
        return control;
    return nullptr;
}

bool IsKeyMessage(UINT uMsg) {
    return uMsg == WM_KEYDOWN || uMsg == WM_KEYUP || uMsg == WM_CHAR || uMsg == WM_SYSKEYDOWN ||
           uMsg == WM_SYSKEYUP;
}

WORD KeyState() {
    WORD state = 0;
    if (GetKeyState(VK_SHIFT) & 0x8000)
        state |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) & 0x8000)
        state |= MK_CONTROL;
    return state;
}

void FreeImageInfo(TImageInfo* info) {
    CRenderEngine::FreeImage(info);
}

}  // namespace

CPaintManagerUI::CPaintManagerUI()
    : m_alive(std::make_shared<bool>(true)) {
    m_szMaxWindow = SIZE{0, 0};
}

CPaintManagerUI::~CPaintManagerUI() {
    *m_alive = false;
    if (m_hWndPaint != nullptr) {
        ManagerRegistry& registry = Managers();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.managers.find(m_hWndPaint);
        if (it != registry.managers.end() && it->second == this)
            registry.managers.erase(it);
    }
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    delete root;
    std::vector<CControlUI*> delayed;
    delayed.swap(m_aDelayedCleanup);
    for (CControlUI* control : delayed)
        delete control;
    if (IsWindow(m_hWndPaint)) {
        for (const TimerInfo& timer : m_aTimers)
            ::KillTimer(m_hWndPaint, timer.uWinTimer);
    }
    m_aTimers.clear();
    m_mImageHash.clear();
    internal::DeleteWindowDc(m_hDcPaint);
}

bool CPaintManagerUI::CheckThread(const char* what) const {
    return internal::CheckOwnerThread(m_ownerThread, what);
}

void CPaintManagerUI::Init(HWND hWnd) {
    if (hWnd == nullptr || hWnd == m_hWndPaint)
        return;
    m_hWndPaint = hWnd;
    m_ownerThread.Bind();
    RECT client;
    GetClientRect(hWnd, &client);
    if (m_hDcPaint == nullptr)
        m_hDcPaint = internal::NewWindowDc(client.right, client.bottom);
    ManagerRegistry& registry = Managers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.managers[hWnd] = this;
}

HWND CPaintManagerUI::GetPaintWindow() const {
    return m_hWndPaint;
}

std::thread::id CPaintManagerUI::GetOwnerThread() const {
    return m_ownerThread.Owner();
}

HDC CPaintManagerUI::GetPaintDC() const {
    UIKIT_OWNER_ONLY();
    return m_hDcPaint;
}

CPaintManagerUI* CPaintManagerUI::GetPaintManager(HWND hWnd) {
    ManagerRegistry& registry = Managers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.managers.find(hWnd);
    return it == registry.managers.end() ? nullptr : it->second;
}

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    UIKIT_OWNER_ONLY();
    if (pControl == nullptr || pControl == m_pRoot)
        return false;
    SetFocus(nullptr);
    m_pEventHover = nullptr;
    m_pEventClick = nullptr;
    if (m_pRoot != nullptr) {
        CControlUI* old = m_pRoot;
        m_pRoot = nullptr;
        delete old;
    }
    m_pRoot = pControl;
    m_bUpdateNeeded = true;
    m_bFirstLayout = true;
    return InitControls(pControl);
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
    UIKIT_OWNER_ONLY();
    if (pControl == nullptr)
        return false;
    pControl->SetManager(this, pParent != nullptr ? pParent : pControl->GetParent(), true);
    std::vector<CControlUI*> subtree;
    pControl->FindControl(CollectAll, &subtree, UIFIND_ALL);
    for (CControlUI* control : subtree) {
        std::wstring name = control->GetName();
        if (name.empty())
            continue;
        auto range = m_mNameHash.equal_range(name);
        bool known = false;
        for (auto it = range.first; it != range.second; ++it)
            known = known || it->second == control;
        if (!known)
            m_mNameHash.emplace(name, control);
    }
    NeedUpdate();
    return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
    if (pControl == nullptr)
        return;
    std::vector<CControlUI*> subtree;
    pControl->FindControl(CollectAll, &subtree, UIFIND_ALL);
    for (CControlUI* control : subtree)
        ForgetControl(control);
}

void CPaintManagerUI::ForgetControl(CControlUI* control) {
    if (control == m_pEventClick)
        m_pEventClick = nullptr;
    if (control == m_pEventHover)
        m_pEventHover = nullptr;
    if (control == m_pFocus)
        m_pFocus = nullptr;
    KillTimer(control);
    for (auto it = m_mNameHash.begin(); it != m_mNameHash.end();) {
        if (it->second == control)
            it = m_mNameHash.erase(it);
        else
            ++it;
    }
    for (auto it = m_mOptionGroup.begin(); it != m_mOptionGroup.end();) {
        auto& group = it->second;
        group.erase(std::remove(group.begin(), group.end(), control), group.end());
        if (group.empty())
            it = m_mOptionGroup.erase(it);
        else
            ++it;
    }
    m_aAsyncNotify.erase(
        std::remove_if(m_aAsyncNotify.begin(), m_aAsyncNotify.end(),
                       [control](const TNotifyUI& msg) { return msg.pSender == control; }),
        m_aAsyncNotify.end());
}

void CPaintManagerUI::AddDelayedCleanup(CControlUI* pControl) {
    UIKIT_OWNER_ONLY();
    if (pControl == nullptr)
        return;
    pControl->SetManager(this, nullptr, false);
    m_aDelayedCleanup.push_back(pControl);
    PostFlush();
}

void CPaintManagerUI::PostFlush() {
    if (m_bFlushPosted || m_hWndPaint == nullptr)
        return;
    m_bFlushPosted = PostMessageW(m_hWndPaint, kFlushMessage, 0, 0) != FALSE;
}

void CPaintManagerUI::FlushDelayed() {
    UIKIT_OWNER_ONLY();
    m_bFlushPosted = false;
    std::vector<CControlUI*> delayed;
    delayed.swap(m_aDelayedCleanup);
    for (CControlUI* control : delayed)
        delete control;
    std::vector<TNotifyUI> queued;
    queued.swap(m_aAsyncNotify);
    auto alive = m_alive;
    for (TNotifyUI& msg : queued) {
        if (!*alive)
            return;
        SendNotify(msg, false);
    }
}

CControlUI* CPaintManagerUI::GetRoot() const {
    return m_pRoot;
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) {
    UIKIT_OWNER_ONLY();
    UpdateLayout();
    if (m_pRoot == nullptr)
        return nullptr;
    return m_pRoot->FindControl(FindFromPoint, &pt,
                                UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
    UIKIT_OWNER_ONLY();
    auto it = m_mNameHash.lower_bound(name);
    return it != m_mNameHash.end() && it->first == name ? it->second : nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* pParent, POINT pt) {
    UIKIT_OWNER_ONLY();
    UpdateLayout();
    if (pParent == nullptr)
        pParent = m_pRoot;
    if (pParent == nullptr)
        return nullptr;
    return pParent->FindControl(FindFromPoint, &pt,
                                UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent,
                                                  const std::wstring& name) const {
    UIKIT_OWNER_ONLY();
    if (pParent == nullptr)
        pParent = m_pRoot;
    if (pParent == nullptr)
        return nullptr;
    std::vector<CControlUI*> subtree;
    pParent->FindControl(CollectAll, &subtree, UIFIND_ALL);
    for (CControlUI* control : subtree) {
        if (control->GetName() == name)
            return control;
    }
    return nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* pParent, LPCWSTR pstrClass,
                                                   int iIndex) {
    UIKIT_OWNER_ONLY();
    if (pParent == nullptr)
        pParent = m_pRoot;
    if (pParent == nullptr || pstrClass == nullptr)
        return nullptr;
    ClassSearch search{pstrClass, iIndex};
    return pParent->FindControl(FindFromClass, &search, UIFIND_ALL);
}

bool CPaintManagerUI::AddNotifier(INotifyUI* pNotifier) {
    UIKIT_OWNER_ONLY();
    if (pNotifier == nullptr ||
        std::find(m_aNotifiers.begin(), m_aNotifiers.end(), pNotifier) != m_aNotifiers.end())
        return false;
    m_aNotifiers.push_back(pNotifier);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pNotifier) {
    UIKIT_OWNER_ONLY();
    auto it = std::find(m_aNotifiers.begin(), m_aNotifiers.end(), pNotifier);
    if (it == m_aNotifiers.end())
        return false;
    m_aNotifiers.erase(it);
    return true;
}

void CPaintManagerUI::SendNotify(TNotifyUI& Msg, bool bAsync) {
    UIKIT_OWNER_ONLY();
    Msg.ptMouse = m_ptLastMousePos;
    Msg.dwTimestamp = GetTickCount();
    if (bAsync) {
        m_aAsyncNotify.push_back(Msg);
        PostFlush();
        return;
    }
    auto alive = m_alive;
    const std::vector<INotifyUI*> notifiers = m_aNotifiers;
    for (INotifyUI* notifier : notifiers) {
        if (!*alive)
            return;
        if (std::find(m_aNotifiers.begin(), m_aNotifiers.end(), notifier) == m_aNotifiers.end())
            continue;
        notifier->Notify(Msg);
    }
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, LPCWSTR pstrMessage, WPARAM wParam,
                                 LPARAM lParam, bool bAsync) {
    TNotifyUI msg;
    msg.pSender = pControl;
    msg.sType = pstrMessage != nullptr ? pstrMessage : L"";
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, bAsync);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* pFilter) {
    UIKIT_OWNER_ONLY();
    if (pFilter == nullptr || std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(),
                                        pFilter) != m_aMessageFilters.end())
        return false;
    m_aMessageFilters.push_back(pFilter);
    return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* pFilter) {
    UIKIT_OWNER_ONLY();
    auto it = std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), pFilter);
    if (it == m_aMessageFilters.end())
        return false;
    m_aMessageFilters.erase(it);
    return true;
}

CControlUI* CPaintManagerUI::GetFocus() const {
    UIKIT_OWNER_ONLY();
    return m_pFocus;
}

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
    UIKIT_OWNER_ONLY();
    if (pControl == m_pFocus)
        return;
    auto alive = m_alive;
    if (m_pFocus != nullptr) {
        // Cleared first: a notifier that moves the focus meanwhile must not kill it twice.
        CControlUI* old = m_pFocus;
        m_pFocus = nullptr;
        TEventUI event;
        event.Type = UIEVENT_KILLFOCUS;
        event.pSender = pControl;
        event.dwTimestamp = GetTickCount();
        old->Event(event);
        if (!*alive)
            return;
        SendNotify(old, kNotifyKillFocus);
        if (!*alive)
            return;
    }
    if (pControl == nullptr || pControl->GetManager() != this || !pControl->IsVisible() ||
        !pControl->IsEnabled() || m_pFocus != nullptr)
        return;
    m_pFocus = pControl;
    TEventUI event;
    event.Type = UIEVENT_SETFOCUS;
    event.pSender = pControl;
    event.dwTimestamp = GetTickCount();
    pControl->Event(event);
    if (!*alive || m_pFocus != pControl)
        return;
    SendNotify(pControl, kNotifySetFocus);
}

void CPaintManagerUI::SetCapture() {
    m_bCaptured = true;
}

void CPaintManagerUI::ReleaseCapture() {
    m_bCaptured = false;
}

bool CPaintManagerUI::IsCaptured() const {
    return m_bCaptured;
}

bool CPaintManagerUI::SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse) {
    UIKIT_OWNER_ONLY();
    if (pControl == nullptr || m_hWndPaint == nullptr)
        return false;
    for (const TimerInfo& timer : m_aTimers) {
        if (timer.pSender == pControl && timer.nLocalID == nTimerID)
            return ::SetTimer(m_hWndPaint, timer.uWinTimer, uElapse, nullptr) != 0;
    }
    const UINT_PTR id = ++m_uNextTimerID;
    if (::SetTimer(m_hWndPaint, id, uElapse, nullptr) == 0)
        return false;
    m_aTimers.push_back(TimerInfo{pControl, nTimerID, id});
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* pControl, UINT nTimerID) {
    for (auto it = m_aTimers.begin(); it != m_aTimers.end(); ++it) {
        if (it->pSender == pControl && it->nLocalID == nTimerID) {
            if (IsWindow(m_hWndPaint))
                ::KillTimer(m_hWndPaint, it->uWinTimer);
            m_aTimers.erase(it);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* pControl) {
    for (auto it = m_aTimers.begin(); it != m_aTimers.end();) {
        if (it->pSender == pControl) {
            if (IsWindow(m_hWndPaint))
                ::KillTimer(m_hWndPaint, it->uWinTimer);
            it = m_aTimers.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::RemoveAllTimers() {
    for (const TimerInfo& timer : m_aTimers) {
        if (IsWindow(m_hWndPaint))
            ::KillTimer(m_hWndPaint, timer.uWinTimer);
    }
    m_aTimers.clear();
}

bool CPaintManagerUI::AddOptionGroup(const std::wstring& name, CControlUI* pControl) {
    UIKIT_OWNER_ONLY();
    std::vector<CControlUI*>& group = m_mOptionGroup[name];
    if (std::find(group.begin(), group.end(), pControl) != group.end())
        return false;
    group.push_back(pControl);
    return true;
}

const std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const std::wstring& name) const {
    UIKIT_OWNER_ONLY();
    auto it = m_mOptionGroup.find(name);
    return it == m_mOptionGroup.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(const std::wstring& name, CControlUI* pControl) {
    auto it = m_mOptionGroup.find(name);
    if (it == m_mOptionGroup.end())
        return;
    auto& group = it->second;
    group.erase(std::remove(group.begin(), group.end(), pControl), group.end());
    if (group.empty())
        m_mOptionGroup.erase(it);
}

SIZE CPaintManagerUI::GetInitSize() const {
    return m_szInitWindowSize;
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
    UIKIT_OWNER_ONLY();
    m_szInitWindowSize = SIZE{cx, cy};
    if (m_hWndPaint != nullptr && cx > 0 && cy > 0)
        SetWindowPos(m_hWndPaint, nullptr, 0, 0, cx, cy,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

RECT CPaintManagerUI::GetSizeBox() const {
    return m_rcSizeBox;
}

void CPaintManagerUI::SetSizeBox(const RECT& rcSizeBox) {
    m_rcSizeBox = rcSizeBox;
}

RECT CPaintManagerUI::GetCaptionRect() const {
    return m_rcCaption;
}

void CPaintManagerUI::SetCaptionRect(const RECT& rcCaption) {
    m_rcCaption = rcCaption;
}

SIZE CPaintManagerUI::GetRoundCorner() const {
    return m_szRoundCorner;
}

void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
    m_szRoundCorner = SIZE{cx, cy};
}

SIZE CPaintManagerUI::GetMinInfo() const {
    return m_szMinWindow;
}

void CPaintManagerUI::SetMinInfo(int cx, int cy) {
    m_szMinWindow = SIZE{std::max(cx, 0), std::max(cy, 0)};
}

SIZE CPaintManagerUI::GetMaxInfo() const {
    return m_szMaxWindow;
}

void CPaintManagerUI::SetMaxInfo(int cx, int cy) {
    m_szMaxWindow = SIZE{std::max(cx, 0), std::max(cy, 0)};
}

void CPaintManagerUI::SetTransparent(int nOpacity) {
    m_nOpacity = std::clamp(nOpacity, 0, 255);
}

int CPaintManagerUI::GetTransparent() const {
    return m_nOpacity;
}

void CPaintManagerUI::SetBackgroundTransparent(bool bTrans) {
    m_bBackgroundTransparent = bTrans;
}

bool CPaintManagerUI::IsBackgroundTransparent() const {
    return m_bBackgroundTransparent;
}

void CPaintManagerUI::SetDefaultFont(const std::wstring& face, int nSize, bool bBold,
                                     bool bUnderline, bool bItalic) {
    UIKIT_OWNER_ONLY();
    m_DefaultFont = TFontInfo{face, nSize, bBold, bUnderline, bItalic};
    NeedUpdate();
}

const TFontInfo& CPaintManagerUI::GetDefaultFontInfo() const {
    return m_DefaultFont;
}

int CPaintManagerUI::AddFont(int id, const std::wstring& face, int nSize, bool bBold,
                             bool bUnderline, bool bItalic) {
    UIKIT_OWNER_ONLY();
    m_mFonts[id] = TFontInfo{face, nSize, bBold, bUnderline, bItalic};
    return id;
}

const TFontInfo& CPaintManagerUI::GetFontInfo(int id) const {
    auto it = m_mFonts.find(id);
    return it == m_mFonts.end() ? m_DefaultFont : it->second;
}

DWORD CPaintManagerUI::GetDefaultFontColor() const {
    return m_dwDefaultFontColor;
}

void CPaintManagerUI::SetDefaultFontColor(DWORD dwColor) {
    m_dwDefaultFontColor = dwColor;
}

DWORD CPaintManagerUI::GetDefaultDisabledColor() const {
    return m_dwDefaultDisabledColor;
}

void CPaintManagerUI::SetDefaultDisabledColor(DWORD dwColor) {
    m_dwDefaultDisabledColor = dwColor;
}

DWORD CPaintManagerUI::GetDefaultLinkFontColor() const {
    return m_dwDefaultLinkFontColor;
}

void CPaintManagerUI::SetDefaultLinkFontColor(DWORD dwColor) {
    m_dwDefaultLinkFontColor = dwColor;
}

const TImageInfo* CPaintManagerUI::GetImage(const std::wstring& name) const {
    UIKIT_OWNER_ONLY();
    auto it = m_mImageHash.find(name);
    return it == m_mImageHash.end() ? nullptr : it->second.get();
}

const TImageInfo* CPaintManagerUI::GetImageEx(const std::wstring& name, LPCWSTR type, DWORD mask) {
    UIKIT_OWNER_ONLY();
    if (const TImageInfo* cached = GetImage(name))
        return cached;
    return AddImage(name, type, mask);
}

const TImageInfo* CPaintManagerUI::AddImage(const std::wstring& name, LPCWSTR type, DWORD mask) {
    UIKIT_OWNER_ONLY();
    if (name.empty())
        return nullptr;
    if (const TImageInfo* cached = GetImage(name))
        return cached;
    TImageInfo* info = CRenderEngine::LoadImage(name, type, mask);
    if (info == nullptr)
        return nullptr;
    auto inserted = m_mImageHash.emplace(
        name, std::unique_ptr<TImageInfo, void (*)(TImageInfo*)>(info, FreeImageInfo));
    return inserted.first->second.get();
}

bool CPaintManagerUI::RemoveImage(const std::wstring& name) {
    UIKIT_OWNER_ONLY();
    return m_mImageHash.erase(name) > 0;
}

void CPaintManagerUI::RemoveAllImages() {
    UIKIT_OWNER_ONLY();
    m_mImageHash.clear();
}

TImageInfo* CPaintManagerUI::LoadImage(const std::wstring& name, LPCWSTR type, DWORD mask) {
    return CRenderEngine::LoadImage(name, type, mask);
}

void CPaintManagerUI::AddDefaultAttributeList(const std::wstring& controlName,
                                              const std::wstring& attrList) {
    UIKIT_OWNER_ONLY();
    m_mDefaultAttrs[internal::LowerAscii(controlName)] = attrList;
}

std::wstring CPaintManagerUI::GetDefaultAttributeList(const std::wstring& controlName) const {
    auto it = m_mDefaultAttrs.find(internal::LowerAscii(controlName));
    return it == m_mDefaultAttrs.end() ? std::wstring() : it->second;
}

bool CPaintManagerUI::IsUpdateNeeded() const {
    return m_bUpdateNeeded;
}

void CPaintManagerUI::NeedUpdate() {
    m_bUpdateNeeded = true;
    m_bInvalid = true;
}

void CPaintManagerUI::Invalidate() {
    m_bInvalid = true;
}

void CPaintManagerUI::Invalidate(const RECT& /*rcItem*/) {
    m_bInvalid = true;
}

bool CPaintManagerUI::IsInvalid() const {
    return m_bInvalid;
}

void CPaintManagerUI::UpdateLayout() {
    UIKIT_OWNER_ONLY();
    if (m_hWndPaint == nullptr || m_pRoot == nullptr || !IsWindow(m_hWndPaint))
        return;
    RECT client;
    GetClientRect(m_hWndPaint, &client);
    const RECT& current = m_pRoot->GetPos();
    const bool sizeChanged = current.right - current.left != client.right - client.left ||
                             current.bottom - current.top != client.bottom - client.top;
    if (!m_bUpdateNeeded && !sizeChanged && !m_bFirstLayout)
        return;
    m_bUpdateNeeded = false;
    m_bFirstLayout = false;
    m_bInvalid = true;
    m_pRoot->SetPos(client, false);
}

void CPaintManagerUI::Paint() {
    UIKIT_OWNER_ONLY();
    if (m_hWndPaint == nullptr || m_hDcPaint == nullptr)
        return;
    UpdateLayout();
    RECT client;
    GetClientRect(m_hWndPaint, &client);
    internal::ResizeDc(m_hDcPaint, client.right, client.bottom);
    internal::DcObject* dc = internal::AsDc(m_hDcPaint);
    std::fill(dc->selected->pixels.begin(), dc->selected->pixels.end(), 0u);
    dc->ops.clear();
    dc->clips.clear();
    if (m_pRoot != nullptr)
        m_pRoot->DoPaint(m_hDcPaint, client);
    m_bInvalid = false;
}

void CPaintManagerUI::SetHover(CControlUI* pControl, POINT pt) {
    if (pControl == m_pEventHover)
        return;
    auto alive = m_alive;
    CControlUI* old = m_pEventHover;
    m_pEventHover = pControl;
    if (old != nullptr) {
        TEventUI event;
        event.Type = UIEVENT_MOUSELEAVE;
        event.pSender = old;
        event.ptMouse = pt;
        event.dwTimestamp = GetTickCount();
        old->Event(event);
        if (!*alive)
            return;
    }
    if (pControl != nullptr && pControl == m_pEventHover) {
        TEventUI event;
        event.Type = UIEVENT_MOUSEENTER;
        event.pSender = pControl;
        event.ptMouse = pt;
        event.dwTimestamp = GetTickCount();
        pControl->Event(event);
    }
}

void CPaintManagerUI::RouteMouse(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (uMsg == WM_MOUSEWHEEL) {
        // The wheel's point is in screen coordinates.
        ScreenToClient(m_hWndPaint, &pt);
    }
    if (uMsg != WM_MOUSELEAVE)
        m_ptLastMousePos = pt;
    auto alive = m_alive;
    TEventUI event;
    event.ptMouse = pt;
    event.wParam = wParam;
    event.lParam = lParam;
    event.wKeyState = static_cast<WORD>(wParam);
    event.dwTimestamp = GetTickCount();
    switch (uMsg) {
        case WM_MOUSEMOVE: {
            CControlUI* hover = FindControl(pt);
            SetHover(hover, pt);
            if (!*alive)
                return;
            CControlUI* target =
                m_bCaptured && m_pEventClick != nullptr ? m_pEventClick : m_pEventHover;
            if (target != nullptr) {
                event.Type = UIEVENT_MOUSEMOVE;
                event.pSender = target;
                target->Event(event);
            }
            return;
        }
        case WM_MOUSELEAVE:
            SetHover(nullptr, POINT{-1, -1});
            return;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            CControlUI* control = FindControl(pt);
            if (control == nullptr || control->GetManager() != this)
                return;
            m_pEventClick = control;
            control->SetFocus();
            if (!*alive || m_pEventClick != control)
                return;
            SetCapture();
            event.Type = uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK;
            event.pSender = control;
            control->Event(event);
            return;
        }
        case WM_LBUTTONUP: {
            CControlUI* control = m_pEventClick;
            ReleaseCapture();
            m_pEventClick = nullptr;
            if (control == nullptr)
                return;
            event.Type = UIEVENT_BUTTONUP;
            event.pSender = control;
            control->Event(event);
            return;
        }
        case WM_RBUTTONDOWN: {
            CControlUI* control = FindControl(pt);
            if (control == nullptr || control->GetManager() != this)
                return;
            control->SetFocus();
            if (!*alive || control->GetManager() != this)
                return;
            event.Type = UIEVENT_RBUTTONDOWN;
            event.pSender = control;
            control->Event(event);
            return;
        }
        case WM_RBUTTONUP: {
            CControlUI* control = FindControl(pt);
            if (control == nullptr)
                return;
            event.Type = UIEVENT_CONTEXTMENU;
            event.pSender = control;
            control->Event(event);
            return;
        }
        case WM_MOUSEWHEEL: {
            CControlUI* control = FindControl(pt);
            if (control == nullptr)
                return;
            event.Type = UIEVENT_SCROLLWHEEL;
            event.pSender = control;
            control->Event(event);
            return;
        }
        default:
            return;
    }
}

void CPaintManagerUI::RouteKey(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (m_pFocus == nullptr)
        return;
    TEventUI event;
    event.Type = uMsg == WM_CHAR                             ? UIEVENT_CHAR
                 : (uMsg == WM_KEYUP || uMsg == WM_SYSKEYUP) ? UIEVENT_KEYUP
                                                             : UIEVENT_KEYDOWN;
    event.pSender = m_pFocus;
    event.chKey = static_cast<wchar_t>(wParam);
    event.wParam = wParam;
    event.lParam = lParam;
    event.wKeyState = KeyState();
    event.ptMouse = m_ptLastMousePos;
    event.dwTimestamp = GetTickCount();
    m_pFocus->Event(event);
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    UIKIT_OWNER_ONLY();
    if (m_hWndPaint == nullptr)
        return false;
    auto alive = m_alive;

    // (1) The window's filters, in order; the first that handles the message ends it. Keys for
    // a focused edit still reach the edit, as they would reach a native edit child.
    const bool keyForEdit = IsKeyMessage(uMsg) && m_pFocus != nullptr &&
                            (m_pFocus->GetControlFlags() & UIFLAG_WANTKEYS) != 0;
    const std::vector<IMessageFilterUI*> filters = m_aMessageFilters;
    for (IMessageFilterUI* filter : filters) {
        if (std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), filter) ==
            m_aMessageFilters.end())
            continue;
        bool handled = false;
        LRESULT result = filter->MessageHandler(uMsg, wParam, lParam, handled);
        if (!*alive) {
            lRes = result;
            return true;
        }
        if (handled) {
            if (!keyForEdit) {
                lRes = result;
                return true;
            }
            break;
        }
    }

    // (2) The kit's routing.
    bool handled = false;
    switch (uMsg) {
        case WM_COMMAND:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            // A native child's notices and colour questions go back to the child itself.
            const auto child = reinterpret_cast<HWND>(lParam);
            if (child != nullptr && IsWindow(child) && GetParent(child) == m_hWndPaint) {
                lRes = SendMessageW(child, OCM__BASE + uMsg, wParam, lParam);
                handled = true;
            }
            break;
        }
        case WM_SHOWWINDOW:
            if (wParam != 0 && !m_bWindowInitSent && m_pRoot != nullptr) {
                m_bWindowInitSent = true;
                UpdateLayout();
                SendNotify(m_pRoot, kNotifyWindowInit);
            }
            break;
        case WM_SIZE:
            NeedUpdate();
            break;
        case WM_PAINT:
            Paint();
            lRes = 0;
            handled = true;
            break;
        case WM_TIMER:
            for (const TimerInfo& timer : m_aTimers) {
                if (timer.uWinTimer != wParam)
                    continue;
                TEventUI event;
                event.Type = UIEVENT_TIMER;
                event.pSender = timer.pSender;
                event.wParam = timer.nLocalID;
                event.dwTimestamp = GetTickCount();
                CControlUI* target = timer.pSender;
                target->Event(event);
                lRes = 0;
                handled = true;
                break;
            }
            break;
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MOUSEWHEEL:
            RouteMouse(uMsg, wParam, lParam);
            break;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            RouteKey(uMsg, wParam, lParam);
            if (keyForEdit) {
                lRes = 0;
                handled = true;
            }
            break;
        case WM_CLOSE:
            // The controls see their interactions end before the window goes.
            SetHover(nullptr, POINT{-1, -1});
            if (!*alive)
                return true;
            m_pEventClick = nullptr;
            ReleaseCapture();
            SetFocus(nullptr);
            break;
        case WM_DESTROY:
            RemoveAllTimers();
            break;
        case kFlushMessage:
            FlushDelayed();
            lRes = 0;
            handled = true;
            break;
        default:
            break;
    }
    if (!*alive)
        return true;
    // (3) What the message changed is laid out before the next one is handled.
    if (m_bUpdateNeeded && uMsg != WM_DESTROY && uMsg != WM_NCDESTROY)
        UpdateLayout();
    return handled;
}

bool CPaintManagerUI::TranslateMessage(const MSG* /*pMsg*/) {
    return false;
}

void CPaintManagerUI::MessageLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace uikit
