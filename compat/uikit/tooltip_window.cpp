// The tooltip window: one label with a light frame, sized to its words.
#include "tooltip_window.h"

#include <algorithm>

#include "win32/desktop.h"
#include "win32/window.h"

namespace uikit::internal {

namespace {

constexpr int kPaddingX = 8;  // pixels between the frame and the words
constexpr int kPaddingY = 5;

}  // namespace

ToolTipWindow::ToolTipWindow() = default;

ToolTipWindow::~ToolTipWindow() {
    DetachWindow();
}

LPCWSTR ToolTipWindow::GetWindowClassName() const {
    return L"OxlaToolTip";
}

LRESULT ToolTipWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_CREATE) {
        m_manager.Init(m_hWnd);
        m_label = new CLabelUI;
        m_label->SetAttribute(L"bkcolor", L"#FFFFFFFF");
        m_label->SetAttribute(L"bordercolor", L"#FFBBBBBB");
        m_label->SetAttribute(L"bordersize", L"1");
        m_label->SetAttribute(L"textcolor", L"#FF333333");
        m_label->SetAttribute(L"align", L"center");
        m_manager.AttachDialog(m_label);
        return 0;
    }
    LRESULT result = 0;
    if (m_manager.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void ToolTipWindow::Show(HWND owner, const std::wstring& text, POINT screen,
                         const TFontInfo& font, const RECT& within) {
    if (m_hWnd == nullptr &&
        Create(owner, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE,
               screen.x, screen.y, 1, 1) == nullptr)
        return;
    m_manager.SetDefaultFont(font.sFontName, font.iSize, false, false, false);
    m_label->SetText(text);
    const SIZE words =
        CRenderEngine::GetTextSize(nullptr, &m_manager, text, -1, DT_SINGLELINE | DT_CENTER);
    const int width = static_cast<int>(words.cx) + 2 * kPaddingX;
    const int height = static_cast<int>(std::max<LONG>(words.cy, font.iSize)) + 2 * kPaddingY;
    // Kept inside the owner's window where it fits there (a tip cut by the window's edge looks
    // broken), and always on the screen: a tip near the right or bottom edge opens to the left
    // or above.
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    int x = screen.x, y = screen.y;
    if (within.right - within.left >= width && x + width > within.right)
        x = std::max<int>(within.left, within.right - width);
    if (within.bottom - within.top >= height && y + height > within.bottom)
        y = std::max<int>(within.top, y - height - 30);
    if (screenWidth > 0 && x + width > screenWidth)
        x = std::max(0, screenWidth - width);
    if (screenHeight > 0 && y + height > screenHeight)
        y = std::max(0, y - height - 30);
    SetWindowTextW(m_hWnd, text.c_str());
    SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE);
    ShowWindow(true, false);
    m_shown = true;
}

void ToolTipWindow::Hide() {
    if (!m_shown || m_hWnd == nullptr)
        return;
    ShowWindow(false, false);
    m_shown = false;
}

bool ToolTipWindow::IsShown() const {
    return m_shown;
}

}  // namespace uikit::internal
