// The embedded web view (see wke_webkit.h).
#include "wke_webkit.h"

#include <algorithm>
#include <cwctype>
#include <string>

#include "app/client_log.h"
#include "uikit/gdi.h"
#include "uikit/paint_manager.h"
#include "uikit/screen.h"
#include "win32/cursor.h"
#include "win32/last_error.h"
#include "win32/imm.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/shell.h"
#include "win32/utf16.h"
#include "win32/window.h"

namespace oxla_ui {

namespace {

// The process-wide binding: filled by InitWkeEngine, read by every control of the UI thread.
webview::WkeApi g_api;
HMODULE g_module = nullptr;
std::function<void(const std::wstring&)> g_noBrowserNotice;
std::function<std::function<void(bool)>()> g_openerOutcome;
// How long after its start the desktop opener's failure still counts as "could not open", as for
// every page the client opens (kOpenerFailureBoundMs of page_open.h): without a desktop,
// xdg-open tries every browser it knows before it gives up.
constexpr int kOpenerFailureBoundMs = 60000;

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/69.0.2228.0 Safari/537.36";

std::string Narrow(const std::wstring& text) { return win32::Utf16ToUtf8Lenient(text); }

bool IsButtonDown(UINT msg) {
    return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
}
bool IsButtonUp(UINT msg) {
    return msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_MBUTTONUP;
}

}  // namespace

bool InitWkeEngine() {
    return InitWkeEngineAt(uikit::CPaintManagerUI::GetInstancePath() + L"node.dll");
}

bool InitWkeEngineAt(const std::wstring& path) {
    const webview::WkeBindResult bound = webview::BindWebEngine(path, &g_api);
    if (bound.module == nullptr && bound.loadError == ERROR_MOD_NOT_FOUND) {
        LOG_ERROR << "请把node.dll放exe目录下 path:[" << Narrow(path) << "]";
        return false;
    }
    if (bound.module == nullptr) {
        LOG_ERROR << "LoadLibraryW  失败 szPath:[" << Narrow(path) << "] error:["
                  << bound.loadError << "]";
        return false;
    }
    g_module = bound.module;
    // One record for every name the engine lacks, not one per name: a build of the engine
    // without a group of entry points would otherwise flood the log (or, shown as boxes, the
    // user) with hundreds of lines.
    if (!bound.missing.empty()) {
        std::string names;
        for (const std::string& name : bound.missing)
            names += (names.empty() ? "" : ", ") + name;
        LOG_ERROR << "wke api not found count:[" << bound.missing.size() << "] names:[" << names
                  << "]";
    }
    return true;
}

const webview::WkeApi& WkeApi() { return g_api; }

HMODULE WkeModule() { return g_module; }

void ShutdownWkeEngine() {
    if (g_api.wkeShutdown != nullptr)
        g_api.wkeShutdown();
}

WORD CursorIdForKind(int kind) {
    switch (kind) {
        case 2: return IDC_HAND_ID;
        case 3: return IDC_IBEAM_ID;
        case 4: return IDC_WAIT_ID;
        case 5: return IDC_HELP_ID;
        case 6: case 13: case 15: return IDC_SIZEWE_ID;
        case 7: case 10: case 14: return IDC_SIZENS_ID;
        case 8: case 12: return IDC_SIZENESW_ID;
        case 9: case 11: return IDC_SIZENWSE_ID;
        case 16: case 17: return IDC_SIZEALL_ID;
        default: return IDC_ARROW_ID;
    }
}

UINT WkeKeyFlags(LPARAM lParam) {
    UINT flags = 0;
    if ((static_cast<DWORD>(lParam) >> 30) & 1)  // the previous key state: a repeat
        flags |= 0x4000;
    if ((static_cast<DWORD>(lParam) >> 24) & 1)  // an extended key
        flags |= 0x0100;
    return flags;
}

UINT WkeMouseFlags(WPARAM wParam) {
    const WORD keys = LOWORD(static_cast<DWORD>(wParam));
    return keys & (MK_CONTROL | MK_SHIFT | MK_LBUTTON | MK_MBUTTON | MK_RBUTTON);
}

std::wstring TrimUrlForShell(const std::wstring& url) {
    auto trimmed = [](wchar_t c) { return c == L' ' || c < 30; };
    size_t begin = 0;
    size_t end = url.size();
    while (begin < end && trimmed(url[begin])) ++begin;
    while (end > begin && trimmed(url[end - 1])) --end;
    return url.substr(begin, end - begin);
}

bool IsWebAddress(const std::wstring& url) {
    std::wstring lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return (lower.rfind(L"http://", 0) == 0 && url.size() > 7) ||
           (lower.rfind(L"https://", 0) == 0 && url.size() > 8);
}

bool OpenWebAddressOutside(const std::wstring& url) {
    const std::wstring address = TrimUrlForShell(url);
    // A page's link could name any scheme ("file:", a registered protocol handler, a local
    // program): only web addresses go to the desktop.
    if (!IsWebAddress(address)) {
        LOG_WARNING << "refused to open a link that is not http or https url:["
                    << Narrow(address.substr(0, 200)) << "]";
        return false;
    }
    // The opener's own end is told too: xdg-open runs and fails when no browser will open.
    const int err = win32::OpenWithDesktopOpener(Narrow(address), kOpenerFailureBoundMs,
                                                 g_openerOutcome ? g_openerOutcome() : nullptr);
    if (err == 0)
        return true;
    // No fallback program: one found by name (in the working folder, say) could be anything.
    LOG_WARNING << "no browser could be opened errno:[" << err << "] url:["
                << Narrow(address.substr(0, 200)) << "]";
    if (g_noBrowserNotice)
        g_noBrowserNotice(address);
    return false;
}

void SetNoBrowserNotice(std::function<void(const std::wstring& url)> notice) {
    g_noBrowserNotice = std::move(notice);
}

void SetOpenerOutcome(std::function<std::function<void(bool opened)>()> makeOutcome) {
    g_openerOutcome = std::move(makeOutcome);
}

// ---- CWkeWebkitUI

CWkeWebkitUI::CWkeWebkitUI() = default;

CWkeWebkitUI::~CWkeWebkitUI() {
    if (m_pFilterManager != nullptr)
        m_pFilterManager->RemoveMessageFilter(this);
    if (m_view != nullptr && g_api.wkeDestroyWebView != nullptr)
        g_api.wkeDestroyWebView(m_view);
    m_view = nullptr;
}

LPCWSTR CWkeWebkitUI::GetClass() const { return L"wkeWebKit"; }

void* CWkeWebkitUI::GetInterface(LPCWSTR pstrName) {
    if (pstrName != nullptr && std::wstring(pstrName) == L"wkeWebKit")
        return this;
    return CControlUI::GetInterface(pstrName);
}

void CWkeWebkitUI::DoInit() {
    CControlUI::DoInit();
    if (!OnOwnerThread())
        return;
    // Without a bound engine the view is made by the first load, once its host has bound one
    // (the engine costs a page that may never show a web page nothing).
    if (g_api.wkeCreateWebView != nullptr)
        CreateView();
    if (m_pManager != nullptr && m_pFilterManager == nullptr) {
        m_pManager->AddMessageFilter(this);
        m_pFilterManager = m_pManager;
    }
}

void CWkeWebkitUI::CreateView() {
    if (m_view != nullptr)
        return;
    if (g_api.wkeCreateWebView != nullptr)
        m_view = g_api.wkeCreateWebView();
    m_toldVisible.reset();  // a new view is told afresh
    if (m_view != nullptr) {
        if (g_api.wkeOnTitleChanged) g_api.wkeOnTitleChanged(m_view, &OnTitleChangedThunk, this);
        if (g_api.wkeOnURLChanged) g_api.wkeOnURLChanged(m_view, &OnURLChangedThunk, this);
        if (g_api.wkeOnLoadingFinish)
            g_api.wkeOnLoadingFinish(m_view, &OnLoadingFinishThunk, this);
        if (g_api.wkeOnNavigation) g_api.wkeOnNavigation(m_view, &OnNavigationThunk, this);
        if (g_api.wkeOnPaintUpdated) g_api.wkeOnPaintUpdated(m_view, &OnPaintUpdatedThunk, this);
        if (g_api.wkeOnCreateView) g_api.wkeOnCreateView(m_view, &OnCreateViewThunk, this);
        if (g_api.wkeSetUserAgent) g_api.wkeSetUserAgent(m_view, kUserAgent);
        if (g_api.wkeSetNavigationToNewWindowEnable)
            g_api.wkeSetNavigationToNewWindowEnable(m_view, true);
        if (!m_scriptEnabled && g_api.wkeSetScriptEnabled)
            g_api.wkeSetScriptEnabled(m_view, false);
        if (g_api.wkeResize != nullptr && m_rcItem.right > m_rcItem.left)
            g_api.wkeResize(m_view, m_rcItem.right - m_rcItem.left, m_rcItem.bottom - m_rcItem.top);
        TellViewVisibility();
    } else {
        LOG_ERROR << "CWkeWebkitUI no web view: the engine is not bound";
    }
}

void CWkeWebkitUI::SetScriptEnabled(bool enabled) {
    m_scriptEnabled = enabled;
    if (m_view != nullptr && g_api.wkeSetScriptEnabled != nullptr)
        g_api.wkeSetScriptEnabled(m_view, enabled);
}

void CWkeWebkitUI::SetVisible(bool bVisible) {
    CControlUI::SetVisible(bVisible);
    TellViewVisibility();
}

void CWkeWebkitUI::SetInternVisible(bool bVisible) {
    CControlUI::SetInternVisible(bVisible);
    TellViewVisibility();
}

void CWkeWebkitUI::TellViewVisibility() {
    if (m_view == nullptr || g_api.wkeSetViewVisible == nullptr)
        return;
    // A view is shown only while its window is: a minimised window or one hidden to the tray
    // keeps its control visible, and the page would go on drawing (and the host presenting)
    // what nobody sees.
    HWND window = m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
    const bool shown = IsVisible() &&
                       (window == nullptr || (IsWindowVisible(window) && !IsIconic(window)));
    if (m_toldVisible.has_value() && *m_toldVisible == shown)
        return;
    m_toldVisible = shown;
    g_api.wkeSetViewVisible(m_view, shown);
}

void CWkeWebkitUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    if (m_view != nullptr && g_api.wkeResize != nullptr)
        g_api.wkeResize(m_view, rc.right - rc.left, rc.bottom - rc.top);
}

void CWkeWebkitUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    if (pstrName != nullptr && std::wstring(pstrName) == L"alpha") {
        // Decimal as written; a text that is no number gives 0, as the skin format has it.
        long value = 0;
        try {
            value = pstrValue != nullptr ? std::stol(pstrValue) : 0;
        } catch (...) {
            value = 0;
        }
        m_alpha = static_cast<int>(std::clamp(value, 0L, 255L));
        Invalidate();
        return;
    }
    CControlUI::SetAttribute(pstrName, pstrValue);
}

void CWkeWebkitUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    if (m_view == nullptr || g_api.wkeGetViewDC == nullptr) {
        CControlUI::DoPaint(hDC, rcPaint);
        return;
    }
    RECT clip{};
    GetClipBox(hDC, &clip);
    RECT area{};
    if (!uikit::IntersectRectUI(&area, clip, m_rcItem))
        return;
    HDC source = g_api.wkeGetViewDC(m_view);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    // The view's origin is the control's top-left corner.
    const int sx = area.left - m_rcItem.left;
    const int sy = area.top - m_rcItem.top;
    if (m_alpha == 255) {
        BitBlt(hDC, area.left, area.top, width, height, source, sx, sy, SRCCOPY);
    } else {
        BLENDFUNCTION blend;
        blend.BlendOp = AC_SRC_OVER;
        blend.SourceConstantAlpha = static_cast<BYTE>(m_alpha);
        blend.AlphaFormat = AC_SRC_ALPHA;
        AlphaBlend(hDC, area.left, area.top, width, height, source, sx, sy, width, height, blend);
    }
}

void CWkeWebkitUI::LoadHtml(const std::wstring& html) {
    if (!OnOwnerThread())
        return;
    CreateView();
    if (m_view != nullptr && g_api.wkeLoadHTMLW != nullptr)
        g_api.wkeLoadHTMLW(m_view, html.c_str());
}

bool CWkeWebkitUI::OnSetCursor() {
    if (m_view == nullptr || g_api.wkeGetCursorInfoType == nullptr)
        return false;
    const int kind = g_api.wkeGetCursorInfoType(m_view);
    LOG_VERBOSE << "CWkeWebkitUI::OnSetCursor cursorInfoType:[" << kind << "]";
    HCURSOR cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(CursorIdForKind(kind)));
    if (cursor == nullptr)
        return false;
    SetCursor(cursor);
    return true;
}

LRESULT CWkeWebkitUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (!OnOwnerThread() || m_view == nullptr)
        return 0;
    // The window minimised, restored, hidden or shown: the view follows (others see them too).
    if (uMsg == WM_SIZE || uMsg == WM_SHOWWINDOW) {
        TellViewVisibility();
        return 0;
    }
    if (!IsVisible())
        return 0;
    switch (uMsg) {
        case WM_SETFOCUS:
            if (g_api.wkeSetFocus) g_api.wkeSetFocus(m_view);
            return 0;
        case WM_KILLFOCUS:
            if (g_api.wkeKillFocus) g_api.wkeKillFocus(m_view);
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            return OnKey(uMsg, wParam, lParam, bHandled);
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            return OnWheel(wParam, lParam, bHandled);
        case WM_CONTEXTMENU:
            return OnContextMenu(wParam, lParam, bHandled);
        case WM_IME_STARTCOMPOSITION:
            PlaceImeWindows();
            bHandled = true;
            return 0;
        default:
            break;
    }
    if (uMsg >= WM_MOUSEMOVE && uMsg <= WM_XBUTTONDBLCLK)
        return OnMouse(uMsg, wParam, lParam, bHandled);
    return 0;
}

LRESULT CWkeWebkitUI::OnKey(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // Keys belong to the view only while it has the kit's focus: the window's other controls
    // (an edit beside the view) would otherwise lose their typing to it.
    if (!IsFocused())
        return 0;
    const UINT code = static_cast<UINT>(wParam);
    const UINT flags = WkeKeyFlags(lParam);
    bool handled = false;
    if (uMsg == WM_KEYDOWN && g_api.wkeFireKeyDownEvent)
        handled = g_api.wkeFireKeyDownEvent(m_view, code, flags, false);
    else if (uMsg == WM_KEYUP && g_api.wkeFireKeyUpEvent)
        handled = g_api.wkeFireKeyUpEvent(m_view, code, flags, false);
    else if (uMsg == WM_CHAR && g_api.wkeFireKeyPressEvent)
        handled = g_api.wkeFireKeyPressEvent(m_view, code, flags, false);
    bHandled = handled;
    return 0;
}

LRESULT CWkeWebkitUI::OnMouse(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (!uikit::PtInRectUI(m_rcItem, pt)) {
        // A press elsewhere in the window ends the view's claim on the keys.
        if (IsButtonDown(uMsg))
            m_bFocused = false;
        return 0;
    }
    const int x = pt.x - m_rcItem.left;
    const int y = pt.y - m_rcItem.top;
    if (IsButtonDown(uMsg) && m_pManager != nullptr) {
        m_pManager->SetFocus(this);
        m_pManager->SetCapture();
    } else if (IsButtonUp(uMsg) && m_pManager != nullptr) {
        m_pManager->ReleaseCapture();
    }
    bool handled = false;
    if (g_api.wkeFireMouseEvent != nullptr)
        handled = g_api.wkeFireMouseEvent(m_view, uMsg, x, y, WkeMouseFlags(wParam));
    if (uMsg == WM_MOUSEMOVE)
        OnSetCursor();
    bHandled = handled;
    return 0;
}

LRESULT CWkeWebkitUI::OnWheel(WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (!IsFocused() || g_api.wkeFireMouseWheelEvent == nullptr)
        return 0;
    const int x = GET_X_LPARAM(lParam) - m_rcItem.left;
    const int y = GET_Y_LPARAM(lParam) - m_rcItem.top;
    bHandled = g_api.wkeFireMouseWheelEvent(m_view, x, y, GET_WHEEL_DELTA_WPARAM(wParam),
                                            WkeMouseFlags(wParam));
    return 0;
}

LRESULT CWkeWebkitUI::OnContextMenu(WPARAM wParam, LPARAM lParam, bool& bHandled) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (pt.x != -1 && pt.y != -1 && m_pManager != nullptr)  // -1: the menu key
        uikit::ScreenToClient(m_pManager->GetPaintWindow(), &pt);
    if (g_api.wkeFireContextMenuEvent != nullptr)
        bHandled = g_api.wkeFireContextMenuEvent(m_view, pt.x, pt.y, WkeMouseFlags(wParam));
    return 0;
}

void CWkeWebkitUI::PlaceImeWindows() {
    if (g_api.wkeGetCaretRect == nullptr || m_pManager == nullptr)
        return;
    const wkeRect caret = g_api.wkeGetCaretRect(m_view);
    const int left = caret.x + m_rcItem.left;
    const int top = caret.y + m_rcItem.top;
    HWND window = m_pManager->GetPaintWindow();
    HIMC context = ImmGetContext(window);
    if (context == nullptr)
        return;
    CANDIDATEFORM candidate;
    candidate.dwIndex = 0;
    candidate.dwStyle = CFS_EXCLUDE;
    candidate.ptCurrentPos = POINT{left, top + caret.h};
    candidate.rcArea = RECT{left, top, left + caret.w, top + caret.h};
    ImmSetCandidateWindow(context, &candidate);
    COMPOSITIONFORM composition;
    composition.dwStyle = CFS_POINT;
    composition.ptCurrentPos = POINT{left, top + caret.h};
    ImmSetCompositionWindow(context, &composition);
    ImmReleaseContext(window, context);
}

// ---- Engine callbacks: each comes on the view's thread, the control's owner.

void CWkeWebkitUI::OnTitleChangedThunk(wkeWebView view, void* param, wkeString title) {
    auto* self = static_cast<CWkeWebkitUI*>(param);
    if (self != nullptr && self->OnOwnerThread() &&
        self->m_pListener != nullptr)
        self->m_pListener->OnTitleChanged(view, title);
}

void CWkeWebkitUI::OnURLChangedThunk(wkeWebView view, void* param, wkeString url) {
    auto* self = static_cast<CWkeWebkitUI*>(param);
    if (self != nullptr && self->OnOwnerThread() &&
        self->m_pListener != nullptr)
        self->m_pListener->OnURLChanged(view, url);
}

void CWkeWebkitUI::OnLoadingFinishThunk(wkeWebView view, void* param, wkeString url,
                                        wkeLoadingResult result, wkeString failedReason) {
    auto* self = static_cast<CWkeWebkitUI*>(param);
    if (self != nullptr && self->OnOwnerThread() &&
        self->m_pListener != nullptr)
        self->m_pListener->OnLoadingFinish(view, url, result, failedReason);
}

bool CWkeWebkitUI::OnNavigationThunk(wkeWebView view, void* param, wkeNavigationType type,
                                     wkeString url) {
    auto* self = static_cast<CWkeWebkitUI*>(param);
    if (self == nullptr || self->m_pListener == nullptr)
        return true;
    if (!self->OnOwnerThread())
        return false;
    return self->m_pListener->OnNavigation(view, type, url);
}

void CWkeWebkitUI::OnPaintUpdatedThunk(wkeWebView view, void* param, HDC, int, int, int, int) {
    auto* self = static_cast<CWkeWebkitUI*>(param);
    if (self != nullptr && self->OnOwnerThread() &&
        view == self->m_view)
        self->Invalidate();
}

wkeWebView CWkeWebkitUI::OnCreateViewThunk(wkeWebView, void* param, wkeNavigationType type,
                                           wkeString url, const wkeWindowFeatures*) {
    auto* self = static_cast<CWkeWebkitUI*>(param);
    if (self == nullptr || !self->OnOwnerThread() ||
        self->m_pListener == nullptr || type != WKE_NAVIGATION_TYPE_LINKCLICK)
        return nullptr;
    const wchar_t* text = g_api.wkeGetStringW != nullptr ? g_api.wkeGetStringW(url) : nullptr;
    OpenWebAddressOutside(text != nullptr ? text : L"");
    return nullptr;  // the engine opens no window of its own
}

}  // namespace oxla_ui
