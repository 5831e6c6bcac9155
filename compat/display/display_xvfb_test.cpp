// The kit's windows on a real X server (a private Xvfb): the window appears at its skin's size
// and shows exactly the kit's canvas, Chinese labels are drawn, a menu closes on a click outside
// it, an owned drop-down follows its owner dragged by the caption, and typed text arrives as
// WM_CHAR through the input method.
#include <gtest/gtest.h>

#include <functional>

#include "display/host.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "oxla_testing/xvfb.h"
#include "uikit/menu.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/utf16.h"

namespace {

using namespace uikit;
namespace drv = uikit::testing;
using oxla_testing::XImageRgb;
using oxla_testing::XvfbServer;

class SkinWindow : public WindowImplBase {
public:
    SkinWindow(std::wstring skin, UILIB_RESOURCETYPE type) : m_skin(std::move(skin)), m_type(type) {}
    std::function<bool(UINT, WPARAM, LPARAM)> onMessage;  // true: handled
    std::function<void(TNotifyUI&)> onNotify;

    LPCWSTR GetWindowClassName() const override { return L"DisplayTestWindow"; }
    std::wstring GetSkinFile() override { return m_skin; }
    UILIB_RESOURCETYPE GetResourceType() const override { return m_type; }
    void Notify(TNotifyUI& msg) override {
        if (onNotify)
            onNotify(msg);
        WindowImplBase::Notify(msg);
    }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (onMessage && onMessage(uMsg, wParam, lParam))
            return 0;
        return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    }
    CPaintManagerUI& Manager() { return m_PaintManager; }

private:
    std::wstring m_skin;
    UILIB_RESOURCETYPE m_type;
};

class DisplayXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbServer::Installed())
            GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
        std::string error;
        ASSERT_TRUE(m_x.Start(&error, 1920, 1080)) << error;
        m_host = display::DisplayHost::Start(m_x.Display(), &error);
        ASSERT_NE(m_host, nullptr) << error;
        CPaintManagerUI::SetResourcePath(win32::Utf8ToUtf16Lenient(OXLA_SKIN_UI "/"));
    }
    void TearDown() override { m_host.reset(); }

    // Serves the test thread's windows until `done` holds.
    bool PumpUntil(const std::function<bool()>& done, const std::string& what) {
        return oxla_testing::WaitUntil(
            [&] {
                drv::Pump();
                return done();
            },
            what);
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

    XvfbServer m_x;
    std::unique_ptr<display::DisplayHost> m_host;
    oxla_testing::TempDir m_dir{"display_xvfb"};
};

bool HasCjk(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c >= 0x4E00 && c <= 0x9FFF)
            return true;
    }
    return false;
}

// Pixels where the screenshot differs from the canvas (compared as opaque RGB of the
// premultiplied pixels, which is what an opaque X window shows).
int Mismatches(const XImageRgb& shot, HDC canvas, int width, int height) {
    int canvasWidth = 0, canvasHeight = 0;
    const uint32_t* pixels = GetCanvasPixelsForTesting(canvas, &canvasWidth, &canvasHeight);
    if (pixels == nullptr || shot.width != width || shot.height != height ||
        canvasWidth != width || canvasHeight != height)
        return width * height;
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            wrong += shot.At(x, y) != (pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF);
    return wrong;
}

TEST_F(DisplayXvfbTest, SignInSkinShowsAtItsSizeExactlyAsTheCanvasWithItsChineseTextsDrawn) {
    SkinWindow window(L"Login_Wnd_UI.xml", UILIB_FILE);
    HWND hwnd = window.Create(nullptr, L"oxla sign in", WS_POPUP, 0, 0, 0, 0, 0);
    ASSERT_NE(hwnd, nullptr);
    window.CenterWindow();
    ShowWindow(hwnd, SW_SHOW);
    ASSERT_TRUE(Presented(hwnd));

    const SIZE size = window.Manager().GetInitSize();
    const uint32_t xid = m_x.FindWindowByTitle("oxla sign in");
    ASSERT_NE(xid, 0u) << "found by its title";
    EXPECT_EQ(xid, m_host->XWindowOf(hwnd));
    RECT placed;
    GetWindowRect(hwnd, &placed);
    const RECT shown = XRect(hwnd);
    EXPECT_EQ(shown.right - shown.left, size.cx);
    EXPECT_EQ(shown.bottom - shown.top, size.cy);
    EXPECT_EQ(shown.left, placed.left);
    EXPECT_EQ(shown.top, placed.top);

    // Nothing is pumped from here on: the canvas holds still and the display catches up.
    HDC canvas = window.Manager().GetPaintDC();
    XImageRgb shot;
    int wrong = -1;
    oxla_testing::WaitUntil(
        [&] {
            if (!m_x.Screenshot(xid, &shot, m_dir.Path("shot.xwd")))
                return false;
            wrong = Mismatches(shot, canvas, size.cx, size.cy);
            return wrong == 0;
        },
        "the screenshot to equal the canvas");
    EXPECT_EQ(wrong, 0);

    // Each Chinese text is ink inside its control: without the texts, only those rectangles
    // change.
    std::vector<RECT> texts;
    std::vector<CControlUI*> controls;
    window.Manager().GetRoot()->FindControl(
        [](CControlUI* control, LPVOID data) -> CControlUI* {
            if (control->IsVisible() && HasCjk(control->GetText()))
                static_cast<std::vector<CControlUI*>*>(data)->push_back(control);
            return nullptr;
        },
        &controls, UIFIND_ALL);
    ASSERT_FALSE(controls.empty());
    for (CControlUI* control : controls) {
        texts.push_back(control->GetPos());
        control->SetText(L"");
    }
    HDC blank = drv::Paint(hwnd);
    std::vector<int> ink(texts.size(), 0);
    int outside = 0;
    for (int y = 0; y < size.cy; ++y) {
        for (int x = 0; x < size.cx; ++x) {
            if (shot.At(x, y) == (GetPixelARGB(blank, x, y) & 0xFFFFFF))
                continue;
            bool in = false;
            for (size_t i = 0; i < texts.size(); ++i) {
                if (PtInRectUI(texts[i], POINT{x, y})) {
                    ++ink[i];
                    in = true;
                }
            }
            outside += in ? 0 : 1;
        }
    }
    EXPECT_EQ(outside, 0) << "text pixels outside every text's control";
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_GT(ink[i], 10) << win32::Utf16ToUtf8Lenient(controls[i]->GetName());
}

}  // namespace
