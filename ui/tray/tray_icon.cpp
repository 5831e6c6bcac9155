// The notification-area icon.
#include "tray_icon.h"

#include <algorithm>
#include <cwchar>

#include "app/client_log.h"
#include "ui/dialogs/message_box.h"
#include "win32/desktop.h"
#include "win32/input.h"
#include "win32/last_error.h"
#include "win32/messages.h"
#include "win32/module.h"
#include "win32/resource.h"
#include "win32/window.h"

namespace {

void CopyText(WCHAR* field, size_t capacity, const std::wstring& text) {
    const size_t count = std::min(text.size(), capacity - 1);
    std::wmemcpy(field, text.data(), count);
    field[count] = L'\0';
}

HICON LoadTrayIcon(WORD id) {
    return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
}

}  // namespace

CTrayIconWnd* CTrayIconWnd::GetInstance() {
    static CTrayIconWnd instance;
    return &instance;
}

bool CTrayIconWnd::Init(TrayIconDelegate* delegate) {
    if (m_hwnd != nullptr) {
        if (!m_owner.Check()) {
            return false;
        }
        m_delegate = delegate;
        return true;
    }
    m_owner.Bind();
    m_delegate = delegate;
    // A popup rather than the popup child of old: a child needs a parent here, and only
    // top-level windows hear "TaskbarCreated".
    m_hwnd = win32::CreateWindowWithProcedure(
        0, L"CTrayIconWnd", L"CTrayIconWindow", WS_POPUP, 0, 0, 0, 0, nullptr,
        [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
            return WndProc(hwnd, message, wParam, lParam);
        });
    if (m_hwnd == nullptr) {
        LOG_ERROR << "the tray window could not be made, error:[" << GetLastError() << "]";
        return false;
    }
    m_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    return true;
}

HWND CTrayIconWnd::GetHWND() const {
    return m_hwnd;
}

bool CTrayIconWnd::AddOrModify() {
    if (m_iconAdded) {
        return Shell_NotifyIconW(NIM_MODIFY, &m_data) != FALSE;
    }
    m_iconAdded = true;
    if (Shell_NotifyIconW(NIM_ADD, &m_data)) {
        return true;
    }
    LOG_WARNING << "Shell_NotifyIcon 失败, Error:[" << static_cast<unsigned long>(GetLastError())
                << "]";
    return Shell_NotifyIconW(NIM_ADD, &m_data) != FALSE;
}

void CTrayIconWnd::ModifyTrayIcon(HICON icon, const std::wstring& tooltip) {
    DWORD failure = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_icon = icon;
        m_tooltip = tooltip;
        m_data = NOTIFYICONDATAW{};
        m_data.hWnd = m_hwnd;
        m_data.uID = 1;
        m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        m_data.uCallbackMessage = WM_TRAY_NOTIFY;
        m_data.hIcon = icon;
        CopyText(m_data.szTip, std::size(m_data.szTip), tooltip);
        m_data.dwInfoFlags = NIIF_USER;
        const bool adding = !m_iconAdded;
        if (!AddOrModify() && adding) {
            failure = GetLastError();
        }
    }
    if (failure != 0) {
        // Shown outside the lock: the box runs a modal loop.
        CMessageBoxWnd::Show(false,
                             L"Shell_NotifyIconW 失败, Error:[" + std::to_wstring(failure) + L"]",
                             L"确定", nullptr, 4);
    }
}

void CTrayIconWnd::DeleteTrayIcon() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_data.hWnd != nullptr) {
        Shell_NotifyIconW(NIM_DELETE, &m_data);
    }
}

void CTrayIconWnd::OnTaskbarCreated() {
    if (!m_owner.Check()) {
        return;
    }
    HICON icon = nullptr;
    std::wstring tooltip;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_hwnd == nullptr) {
            return;
        }
        m_iconAdded = false;
        icon = m_icon;
        tooltip = m_tooltip;
    }
    ModifyTrayIcon(icon, tooltip);
}

BOOL CTrayIconWnd::ShowBalloon(const std::wstring& text, bool offline) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.uFlags |= NIF_INFO;
    CopyText(m_data.szInfo, std::size(m_data.szInfo), text);
    CopyText(m_data.szInfoTitle, std::size(m_data.szInfoTitle), L"奥啦直播课堂");
    m_data.hIcon = LoadTrayIcon(offline ? kTrayIconOffline : kTrayIconNormal);
    Shell_NotifyIconW(NIM_MODIFY, &m_data);
    m_data.uFlags &= ~NIF_INFO;
    return Shell_NotifyIconW(NIM_MODIFY, &m_data);
}

LRESULT CTrayIconWnd::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        return 1;
    }
    if (message == WM_TRAY_NOTIFY) {
        if (wParam == 1 && m_delegate != nullptr) {
            switch (static_cast<UINT>(lParam)) {
                case WM_LBUTTONUP:
                    m_delegate->OnTrayLButtonUp();
                    break;
                case WM_LBUTTONDBLCLK:
                    m_delegate->OnTrayLButtonDblClk();
                    break;
                case WM_RBUTTONUP:
                    m_delegate->OnTrayRButtonUp();
                    break;
                case WM_RBUTTONDBLCLK:
                case 8:
                    m_delegate->OnTrayRButtonDblClk();
                    break;
                default:
                    break;
            }
        }
        return 1;
    }
    if (m_taskbarCreated != 0 && message == m_taskbarCreated) {
        OnTaskbarCreated();
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CTrayIconWnd::ResetForTesting() {
    if (m_hwnd != nullptr && IsWindow(m_hwnd)) {
        DestroyWindow(m_hwnd);
    }
    m_hwnd = nullptr;
    m_delegate = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_icon = nullptr;
    m_tooltip.clear();
    m_data = NOTIFYICONDATAW{};
    m_iconAdded = false;
}

POINT TrayMenuPosition(POINT cursor, SIZE menu, RECT workArea) {
    POINT at{cursor.x, cursor.y - menu.cy};
    at.x = std::max(workArea.left, std::min(at.x, workArea.right - menu.cx));
    at.y = std::max(workArea.top, std::min(at.y, workArea.bottom - menu.cy));
    return at;
}
