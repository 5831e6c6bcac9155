// CPaintManagerUI: a window's control tree and its lifetime, delayed cleanup, notifications,
// message filters, focus, capture, layout and the paint DC. Names and option groups live in
// paint_manager_names.cpp, timers in paint_manager_timers.cpp, window settings, fonts and images
// in paint_manager_settings.cpp, and message routing in paint_manager_input.cpp.
#include "uikit/paint_manager.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "tooltip_window.h"
#include "win32/clock.h"
#include "win32/input.h"
#include "win32/timer.h"
#include "win32/window.h"
#include "win32/window_observer.h"

namespace uikit {

namespace {

struct ManagerRegistry {
    std::mutex mutex;
    std::unordered_map<HWND, CPaintManagerUI*> managers;  // guarded by mutex
};

ManagerRegistry& Managers() {
    static ManagerRegistry* registry = new ManagerRegistry();  // used until exit
    return *registry;
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() : m_alive(std::make_shared<bool>(true)) {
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

bool CPaintManagerUI::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_ownerThread.Check(where);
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
    m_ownerThread.Check();
    return m_hDcPaint;
}

CPaintManagerUI* CPaintManagerUI::GetPaintManager(HWND hWnd) {
    ManagerRegistry& registry = Managers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.managers.find(hWnd);
    return it == registry.managers.end() ? nullptr : it->second;
}

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    m_ownerThread.Check();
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

void CPaintManagerUI::AddDelayedCleanup(CControlUI* pControl) {
    m_ownerThread.Check();
    if (pControl == nullptr)
        return;
    pControl->SetManager(this, nullptr, false);
    m_aDelayedCleanup.push_back(pControl);
    PostFlush();
}

void CPaintManagerUI::PostFlush() {
    if (m_bFlushPosted || m_hWndPaint == nullptr)
        return;
    m_bFlushPosted = PostMessageW(m_hWndPaint, internal::kFlushMessage, 0, 0) != FALSE;
}

void CPaintManagerUI::FlushDelayed() {
    m_ownerThread.Check();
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

bool CPaintManagerUI::AddNotifier(INotifyUI* pNotifier) {
    m_ownerThread.Check();
    if (pNotifier == nullptr ||
        std::find(m_aNotifiers.begin(), m_aNotifiers.end(), pNotifier) != m_aNotifiers.end())
        return false;
    m_aNotifiers.push_back(pNotifier);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pNotifier) {
    m_ownerThread.Check();
    auto it = std::find(m_aNotifiers.begin(), m_aNotifiers.end(), pNotifier);
    if (it == m_aNotifiers.end())
        return false;
    m_aNotifiers.erase(it);
    return true;
}

void CPaintManagerUI::SendNotify(TNotifyUI& Msg, bool bAsync) {
    m_ownerThread.Check();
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
    m_ownerThread.Check();
    if (pFilter == nullptr || std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(),
                                        pFilter) != m_aMessageFilters.end())
        return false;
    m_aMessageFilters.push_back(pFilter);
    return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* pFilter) {
    m_ownerThread.Check();
    auto it = std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), pFilter);
    if (it == m_aMessageFilters.end())
        return false;
    m_aMessageFilters.erase(it);
    return true;
}

CControlUI* CPaintManagerUI::GetFocus() const {
    m_ownerThread.Check();
    return m_pFocus;
}

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
    m_ownerThread.Check();
    if (pControl == m_pFocus)
        return;
    auto alive = m_alive;
    // A native child (a password field's edit window) holding the keyboard gives it back to
    // the window: the keys go to the kit's focus from here on.
    if (FocusedNativeChild() != nullptr) {
        ::SetFocus(m_hWndPaint);
        if (!*alive)
            return;
    }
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

bool CPaintManagerUI::IsUpdateNeeded() const {
    return m_bUpdateNeeded;
}

void CPaintManagerUI::NeedUpdate() {
    m_bUpdateNeeded = true;
    m_bInvalid = true;
}

void CPaintManagerUI::Invalidate() {
    m_bInvalid = true;
    PostPaint();
}

void CPaintManagerUI::Invalidate(const RECT& /*rcItem*/) {
    Invalidate();
}

void CPaintManagerUI::PostPaint() {
    // Only a window shown on a display repaints by itself: headless windows paint when asked
    // (UpdateWindow, the test driver), so their message streams stay as they were; a hidden
    // window gets its paint from the display when it is shown. Changes between two paints
    // share one WM_PAINT.
    if (m_bPaintPosted || m_hWndPaint == nullptr || !win32::HasWindowObserver() ||
        !IsWindowVisible(m_hWndPaint))
        return;
    m_bPaintPosted = PostMessageW(m_hWndPaint, WM_PAINT, 0, 0) != FALSE;
}

void CPaintManagerUI::PaintShadow(HDC hDC, const RECT& client) {
    if (m_nShadowSize <= 0)
        return;
    const int size = m_nShadowSize;
    const RECT content = GetContentRect();
    if (size <= 0 || content.left == client.left)
        return;
    // Ring d (0 at the content's edge) blends the colour over white with its alpha fading
    // linearly to nothing at the window's edge.
    const int alpha = static_cast<int>((m_dwShadowColor >> 24) & 0xFF);
    auto channel = [](DWORD color, int shift, int weight) {
        const int c = static_cast<int>((color >> shift) & 0xFF);
        return static_cast<DWORD>((c * weight + 255 * (255 - weight) + 127) / 255) << shift;
    };
    for (int d = size - 1; d >= 0; --d) {
        const int weight = alpha * (size - d) / size;
        const DWORD color = 0xFF000000u | channel(m_dwShadowColor, 16, weight) |
                            channel(m_dwShadowColor, 8, weight) |
                            channel(m_dwShadowColor, 0, weight);
        const LONG l = content.left - d - 1;
        const LONG t = content.top - d - 1;
        const LONG r = content.right + d + 1;
        const LONG b = content.bottom + d + 1;
        internal::RasterFill(hDC, RECT{l, t, r, t + 1}, color);
        internal::RasterFill(hDC, RECT{l, b - 1, r, b}, color);
        internal::RasterFill(hDC, RECT{l, t + 1, l + 1, b - 1}, color);
        internal::RasterFill(hDC, RECT{r - 1, t + 1, r, b - 1}, color);
    }
}

bool CPaintManagerUI::IsInvalid() const {
    return m_bInvalid;
}

void CPaintManagerUI::UpdateLayout() {
    m_ownerThread.Check();
    if (m_hWndPaint == nullptr || m_pRoot == nullptr || !IsWindow(m_hWndPaint))
        return;
    const RECT client = GetContentRect();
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
    m_ownerThread.Check();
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
    PaintShadow(m_hDcPaint, client);
    if (m_pRoot != nullptr)
        m_pRoot->DoPaint(m_hDcPaint, GetContentRect());
    m_bInvalid = false;
    if (win32::HasWindowObserver()) {
        win32::NotifyWindowPainted(m_hWndPaint, dc->selected->pixels.data(), dc->selected->width,
                                   dc->selected->height);
    }
}

}  // namespace uikit
