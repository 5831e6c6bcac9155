// Test-only, internal to compat/display's tests: a kit window of a skin file or inline markup,
// and the fixture of the display tests that use the client's skins (a private Xvfb with the host,
// the skin folder as the kit's resource path).
#pragma once

#include <functional>
#include <string>

#include "oxla_testing/temp_dir.h"
#include "uikit/uikit.h"
#include "win32/utf16.h"
#include "xvfb_display_testing.h"

namespace display_testing {

class SkinWindow : public uikit::WindowImplBase {
public:
    SkinWindow(std::wstring skin, uikit::UILIB_RESOURCETYPE type) : m_skin(std::move(skin)), m_type(type) {}
    std::function<bool(UINT, WPARAM, LPARAM)> onMessage;  // true: handled
    std::function<void(uikit::TNotifyUI&)> onNotify;

    LPCWSTR GetWindowClassName() const override { return L"DisplayTestWindow"; }
    std::wstring GetSkinFile() override { return m_skin; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override { return m_type; }
    void Notify(uikit::TNotifyUI& msg) override {
        if (onNotify)
            onNotify(msg);
        WindowImplBase::Notify(msg);
    }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (onMessage && onMessage(uMsg, wParam, lParam))
            return 0;
        return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    }
    uikit::CPaintManagerUI& Manager() { return m_PaintManager; }

private:
    std::wstring m_skin;
    uikit::UILIB_RESOURCETYPE m_type;
};

// A window at a screen place (`owner`'s when given), shown: its first frame follows.
inline HWND OpenAt(SkinWindow& window, const wchar_t* title, RECT place, HWND owner = nullptr,
                   DWORD exStyle = 0) {
    HWND hwnd = window.Create(owner, title, WS_POPUP, exStyle, 0, 0, 0, 0);
    if (hwnd != nullptr) {
        MoveWindow(hwnd, place.left, place.top, place.right - place.left,
                   place.bottom - place.top, TRUE);
        ShowWindow(hwnd, SW_SHOW);
    }
    return hwnd;
}

class DisplayXvfbTest : public XvfbDisplayTest {
protected:
    void SetUp() override {
        XvfbDisplayTest::SetUp();
        uikit::CPaintManagerUI::SetResourcePath(win32::Utf8ToUtf16Lenient(OXLA_SKIN_UI "/"));
    }
    bool Presented(HWND hwnd) {
        return PumpUntil([&] { return m_host->FramesPresented(hwnd) > 0; },
                         "the first frame of the window on the display");
    }
    // The window's X11 place and size.
    RECT XRect(HWND hwnd) {
        int x = 0, y = 0, w = 0, h = 0;
        m_x.Geometry(m_host->XWindowOf(hwnd), &x, &y, &w, &h);
        return RECT{x, y, x + w, y + h};
    }

    oxla_testing::TempDir m_dir{"display_xvfb"};
};

}  // namespace display_testing
