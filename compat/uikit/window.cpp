// CWindowWnd and WindowImplBase: win32 windows driven by objects, modal runs, and the skinned
// window's message path.
#include "uikit/window.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "diag/diag.h"
#include "internal.h"
#include "uikit/edit.h"
#include "uikit/native_edit.h"
#include "uikit/keyboard.h"
#include "uikit/screen.h"
#include "window_zoom.h"
#include "win32/desktop.h"
#include "win32/resource.h"

namespace uikit {

namespace {

// A modal run of ShowModal on this thread: the code of the last WM_CLOSE its window got.
struct ModalFrame {
    HWND hwnd;
    UINT result;
};

thread_local std::vector<ModalFrame*> t_modalFrames;

std::mutex g_hookMutex;
std::function<void(HWND)> g_modalHook;     // guarded by g_hookMutex
std::function<void(HWND)> g_modalEndHook;  // guarded by g_hookMutex

// The newest box of `owner` whose modal run on this thread is still under way, null when none.
HWND OpenBoxOf(HWND owner) {
    for (auto frame = t_modalFrames.rbegin(); frame != t_modalFrames.rend(); ++frame) {
        const HWND box = (*frame)->hwnd;
        if (IsWindow(box) && GetWindow(box, GW_OWNER) == owner)
            return box;
    }
    return nullptr;
}

LRESULT DefaultProcedure(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

}  // namespace

// ---- CWindowWnd

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    DetachWindow();
}

void CWindowWnd::DetachWindow() {
    // The window must not call into an object that is going: it falls back to default
    // handling and, on its own thread, is destroyed.
    HWND hwnd = m_hWnd;
    m_hWnd = nullptr;
    if (hwnd == nullptr || !IsWindow(hwnd))
        return;
    win32::SetWindowProcedure(hwnd, DefaultProcedure);
    DestroyWindow(hwnd);
}

HWND CWindowWnd::GetHWND() const {
    return m_hWnd;
}

CWindowWnd::operator HWND() const {
    return m_hWnd;
}

HWND CWindowWnd::Create(HWND hwndParent, LPCWSTR pstrName, DWORD dwStyle, DWORD dwExStyle,
                        const RECT& rc, HMENU hMenu) {
    return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left,
                  rc.bottom - rc.top, hMenu);
}

HWND CWindowWnd::Create(HWND hwndParent, LPCWSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x,
                        int y, int cx, int cy, HMENU /*hMenu*/) {
    if (m_hWnd != nullptr && IsWindow(m_hWnd))
        return nullptr;
    if (LPCWSTR super = GetSuperClassName()) {
        if (EqualsNoCase(super, kSystemEditClass))
            RegisterSystemEditClass();
        WNDCLASSEXW wc;
        if (!GetClassInfoExW(nullptr, super, &wc) || wc.lpfnWndProc == nullptr)
            return nullptr;
        m_oldProcedure = wc.lpfnWndProc;
    }
    // m_hWnd is set by the procedure on WM_NCCREATE. On a refusal the window is destroyed
    // before this returns and OnFinalMessage may have deleted this object: touch nothing after.
    return win32::CreateWindowWithProcedure(
        dwExStyle, GetWindowClassName(), pstrName, dwStyle, x, y, cx, cy, hwndParent,
        [this](HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
            return Procedure(hwnd, uMsg, wParam, lParam);
        });
}

LRESULT CWindowWnd::Procedure(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_NCCREATE)
        m_hWnd = hwnd;
    if (uMsg == WM_CLOSE) {
        for (ModalFrame* frame : t_modalFrames) {
            if (frame->hwnd == hwnd)
                frame->result = static_cast<UINT>(wParam);
        }
    }
    if (uMsg != WM_NCDESTROY)
        return HandleMessage(uMsg, wParam, lParam);
    LRESULT result = HandleMessage(uMsg, wParam, lParam);
    m_hWnd = nullptr;
    for (ModalFrame* frame : t_modalFrames) {
        // A modal loop waiting in GetMessageW must wake up to see its window gone.
        if (frame->hwnd == hwnd)
            PostMessageW(nullptr, WM_NULL, 0, 0);
    }
    OnFinalMessage(hwnd);
    return result;
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    if (m_hWnd == nullptr)
        return;
    ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
    if (bShow && bTakeFocus)
        SetForegroundWindow(m_hWnd);
}

UINT CWindowWnd::ShowModal() {
    const HWND hwnd = m_hWnd;
    if (hwnd == nullptr || !IsWindow(hwnd))
        return 0;
    const HWND owner = GetWindow(hwnd, GW_OWNER);
    ::ShowWindow(hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd);
    if (owner != nullptr)
        EnableWindow(owner, FALSE);
    ModalFrame frame{hwnd, 0};
    t_modalFrames.push_back(&frame);
    std::function<void(HWND)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_modalHook;
    }
    if (hook)
        hook(hwnd);
    // From here on `this` may be deleted (OnFinalMessage): only locals are used.
    bool quit = false;
    WPARAM quitCode = 0;
    MSG msg;
    while (IsWindow(hwnd)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = msg.wParam;
            break;
        }
        if (got < 0)
            break;
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    t_modalFrames.erase(std::find(t_modalFrames.begin(), t_modalFrames.end(), &frame));
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_modalEndHook;
    }
    if (hook)
        hook(hwnd);
    // Boxes stack: another box of the owner still up (shown while this one ran, or the one this
    // one was shown over) keeps the owner disabled and comes to the front, as a box closes into
    // the box beneath it; the owner comes back only when none is left.
    if (const HWND beneath = owner != nullptr ? OpenBoxOf(owner) : nullptr) {
        SetForegroundWindow(beneath);
    } else if (owner != nullptr && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
    if (quit)
        PostQuitMessage(static_cast<int>(quitCode));
    return frame.result;
}

void CWindowWnd::Close(UINT nRet) {
    if (m_hWnd != nullptr)
        PostMessageW(m_hWnd, WM_CLOSE, nRet, 0);
}

void CWindowWnd::CenterWindow() {
    if (m_hWnd == nullptr || !IsWindow(m_hWnd))
        return;
    RECT dialog;
    GetWindowRect(m_hWnd, &dialog);
    const RECT area = GetWorkArea();
    RECT center = area;
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &center);
    const LONG width = dialog.right - dialog.left, height = dialog.bottom - dialog.top;
    LONG x = (center.left + center.right) / 2 - width / 2;
    LONG y = (center.top + center.bottom) / 2 - height / 2;
    if (x < area.left)
        x = area.left;
    else if (x + width > area.right)
        x = area.right - width;
    if (y < area.top)
        y = area.top;
    else if (y + height > area.bottom)
        y = area.bottom - height;
    SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT nRes) {
    m_nIcon = nRes;
    HINSTANCE instance = CPaintManagerUI::GetInstance();
    const auto name = MAKEINTRESOURCEW(static_cast<WORD>(nRes));
    m_hIconBig = static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    m_hIconSmall =
        static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    if (m_hIconBig == nullptr)
        std::fprintf(stderr, "uikit: icon resource %u is missing\n", nRes);
    if (m_hWnd != nullptr) {
        SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIconBig));
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));
    }
}

HICON CWindowWnd::GetIconHandle(bool big) const {
    return big ? m_hIconBig : m_hIconSmall;
}

UINT CWindowWnd::GetIcon() const {
    return m_nIcon;
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    RECT rc;
    if (m_hWnd == nullptr || !GetClientRect(m_hWnd, &rc))
        return;
    if (cx != -1)
        rc.right = cx;
    if (cy != -1)
        rc.bottom = cy;
    SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right, rc.bottom,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::SetModalHookForTesting(std::function<void(HWND)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_modalHook = std::move(hook);
}

void CWindowWnd::SetModalEndHookForTesting(std::function<void(HWND)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_modalEndHook = std::move(hook);
}

LPCWSTR CWindowWnd::GetSuperClassName() const {
    return nullptr;
}

UINT CWindowWnd::GetClassStyle() const {
    return 0;
}

bool CWindowWnd::Subclass(HWND hwnd) {
    if (m_hWnd != nullptr || !IsWindow(hwnd))
        return false;
    m_hWnd = hwnd;
    m_subclassed = true;
    m_oldProcedure = win32::SetWindowProcedure(
        hwnd, [this](HWND window, UINT uMsg, WPARAM wParam, LPARAM lParam) {
            return Procedure(window, uMsg, wParam, lParam);
        });
    return true;
}

HWND CWindowWnd::Unsubclass() {
    HWND hwnd = m_hWnd;
    if (!m_subclassed || hwnd == nullptr)
        return nullptr;
    if (IsWindow(hwnd) && m_oldProcedure)
        win32::SetWindowProcedure(hwnd, m_oldProcedure);
    m_subclassed = false;
    m_oldProcedure = nullptr;
    m_hWnd = nullptr;
    return hwnd;
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (m_oldProcedure)
        return m_oldProcedure(m_hWnd, uMsg, wParam, lParam);
    return DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND /*hWnd*/) {}

// ---- WindowImplBase

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
    // Before the paint manager goes: the window must not route into it any more.
    DetachWindow();
}

CPaintManagerUI& WindowImplBase::GetPaintManager() {
    return m_PaintManager;
}

std::wstring WindowImplBase::GetSkinFolder() {
    return std::wstring();
}

UILIB_RESOURCETYPE WindowImplBase::GetResourceType() const {
    return UILIB_FILE;
}

LPCWSTR WindowImplBase::GetResourceID() const {
    return L"";
}

void WindowImplBase::InitWindow() {}

void WindowImplBase::Notify(TNotifyUI& msg) {
    if (msg.sType == kNotifyClick)
        OnClick(msg);
}

void WindowImplBase::OnClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr)
        return;
    const std::wstring name = msg.pSender->GetName();
    if (name == L"closebtn")
        Close();
    else if (name == L"minbtn")
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (name == L"maxbtn")
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    else if (name == L"restorebtn")
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM /*lParam*/,
                                       bool& bHandled) {
    if (uMsg == WM_KEYDOWN && wParam == static_cast<WPARAM>(VK_ESCAPE)) {
        // Escape in a field being typed in is the field's (the kit's edits ignore it): the
        // window stays.
        if (TypingInField())
            return FALSE;
        Close(0);
        bHandled = true;
        return TRUE;
    }
    return FALSE;
}

bool WindowImplBase::TypingInField() const {
    // A native edit child (a password field's) holding the keyboard.
    for (HWND window = ::GetFocus(); window != nullptr && window != m_hWnd;) {
        if ((static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_CHILD) == 0)
            break;
        window = GetParent(window);
        if (window == m_hWnd)
            return true;
    }
    auto* edit = dynamic_cast<CEditUI*>(m_PaintManager.GetFocus());
    return edit != nullptr && edit->IsEnabled() && !edit->IsReadOnly();
}

CControlUI* WindowImplBase::CreateControl(LPCWSTR /*pstrClass*/) {
    return nullptr;
}

void WindowImplBase::OnFinalMessage(HWND /*hWnd*/) {
    m_PaintManager.RemoveNotifier(this);
    m_PaintManager.RemoveMessageFilter(this);
}

LRESULT WindowImplBase::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    bHandled = true;
    m_PaintManager.Init(m_hWnd);
    m_PaintManager.AddNotifier(this);
    m_PaintManager.AddMessageFilter(this);

    if (GetResourceType() == UILIB_ZIPRESOURCE) {
        HRSRC resource = FindResourceW(nullptr, GetResourceID(), L"ZIPRES");
        HGLOBAL data = resource != nullptr ? LoadResource(nullptr, resource) : nullptr;
        if (data == nullptr || !CPaintManagerUI::SetResourceZip(
                                   LockResource(data), SizeofResource(nullptr, resource))) {
            diag::Report("uikit", "the skin archive resource (ZIPRES) is missing");
            return -1;
        }
    }
    std::wstring skin = GetSkinFile();
    std::wstring folder = GetSkinFolder();
    if (!folder.empty()) {
        if (folder.back() != L'/' && folder.back() != L'\\')
            folder += L'/';
        skin = folder + skin;
    }
    CDialogBuilder builder;
    CControlUI* root = builder.Create(skin, nullptr, this, &m_PaintManager);
    if (root == nullptr) {
        diag::Report("uikit", "the window's skin did not build");
        return -1;
    }
    m_PaintManager.AttachDialog(root);
    InitWindow();
    if (m_hWnd == nullptr || !IsWindow(m_hWnd))
        return 0;
    // The filters see WM_CREATE too, once the window is complete.
    LRESULT ignored = 0;
    m_PaintManager.MessageHandler(uMsg, wParam, lParam, ignored);
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
    bHandled = true;
    switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessage(WM_CLOSE, 0, 0);
            return 0;
        case SC_MINIMIZE:
            ::ShowWindow(m_hWnd, SW_MINIMIZE);
            return 0;
        case SC_MAXIMIZE:
            internal::Maximize(m_hWnd);
            return 0;
        case SC_RESTORE:
            internal::Restore(m_hWnd);
            return 0;
        default:
            bHandled = false;
            return 0;
    }
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    bool handled = false;
    switch (uMsg) {
        case WM_CREATE:
            result = OnCreate(uMsg, wParam, lParam, handled);
            break;
        case WM_CLOSE:
            result = OnClose(uMsg, wParam, lParam, handled);
            break;
        case WM_DESTROY:
            internal::ForgetZoom(m_hWnd);
            result = OnDestroy(uMsg, wParam, lParam, handled);
            break;
        case WM_GETMINMAXINFO:
            // Filled, then left to the window's own handlers to adjust.
            internal::FillMinMaxInfo(m_PaintManager, reinterpret_cast<MINMAXINFO*>(lParam));
            break;
        case WM_SIZE:
            internal::OnSizeKind(m_PaintManager, m_hWnd, wParam);
            result = OnSize(uMsg, wParam, lParam, handled);
            break;
        case WM_SYSCOMMAND:
            result = OnSysCommand(uMsg, wParam, lParam, handled);
            break;
        default:
            break;
    }
    if (handled)
        return result;
    result = HandleCustomMessage(uMsg, wParam, lParam, handled);
    if (handled)
        return result;
    if (m_PaintManager.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace uikit
