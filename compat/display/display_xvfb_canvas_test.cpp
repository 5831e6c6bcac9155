// The kit's windows on a real X server (a private Xvfb) show exactly the kit's canvas: the
// sign-in window at its skin's size with its Chinese labels drawn, and every repaint after it.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "display/host.h"
#include "display_xvfb_skin_testing.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/xvfb.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/utf16.h"

namespace {

using display_testing::DisplayXvfbTest;
using display_testing::SkinWindow;
using oxla_testing::XImageRgb;
using uikit::testing::PumpUntil;
using namespace uikit;
namespace drv = uikit::testing;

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

    // The saved screenshot is a PNG of the window's size, as another program reads it.
    const std::string png = m_dir.Path("sign_in.png");
    ASSERT_TRUE(m_host->SaveScreenshotPng(hwnd, png));
    const std::string described = m_x.Run({"file", "-b", png});
    EXPECT_NE(described.find("PNG image data, " + std::to_string(size.cx) + " x " +
                             std::to_string(size.cy)),
              std::string::npos)
        << described;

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

// The RGB pixels of a PNG file, as XImageRgb holds a screenshot's.
bool ReadPng(const std::string& path, XImageRgb* image) {
    int channels = 0;
    unsigned char* rgb = stbi_load(path.c_str(), &image->width, &image->height, &channels, 3);
    if (rgb == nullptr)
        return false;
    image->pixels.resize(static_cast<size_t>(image->width) * image->height);
    for (size_t i = 0; i < image->pixels.size(); ++i)
        image->pixels[i] = uint32_t{rgb[i * 3]} << 16 | uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
    stbi_image_free(rgb);
    return true;
}

// Frames after the first reuse the buffers of the frames before: each repaint shows its own
// canvas on the display and in the saved screenshot, never an older one.
TEST_F(DisplayXvfbTest, EachRepaintShowsItsOwnCanvasOnTheDisplay) {
    SkinWindow window(L"Login_Wnd_UI.xml", UILIB_FILE);
    HWND hwnd = window.Create(nullptr, L"oxla repaints", WS_POPUP, 0, 0, 0, 0, 0);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    ASSERT_TRUE(Presented(hwnd));
    const SIZE size = window.Manager().GetInitSize();
    const uint32_t xid = m_host->XWindowOf(hwnd);
    CControlUI* label = window.Manager().GetRoot()->FindControl(
        [](CControlUI* control, LPVOID) -> CControlUI* {
            return control->IsVisible() && HasCjk(control->GetText()) ? control : nullptr;
        },
        nullptr, UIFIND_ALL);
    ASSERT_NE(label, nullptr);
    HDC canvas = window.Manager().GetPaintDC();
    const wchar_t* texts[] = {L"一", L"二二", L"三三三", L"四四四四", L"五"};
    for (const wchar_t* text : texts) {
        const uint64_t before = m_host->FramesPresented(hwnd);
        label->SetText(text);
        ASSERT_TRUE(PumpUntil([&] { return m_host->FramesPresented(hwnd) > before; },
                              "the repaint presented"));
        XImageRgb shot;
        int wrong = -1;
        oxla_testing::WaitUntil(
            [&] {
                return m_x.Screenshot(xid, &shot, m_dir.Path("shot.xwd")) &&
                       (wrong = Mismatches(shot, canvas, size.cx, size.cy)) == 0;
            },
            "the screenshot to equal the canvas");
        EXPECT_EQ(wrong, 0) << win32::Utf16ToUtf8Lenient(text);
        const std::string png = m_dir.Path("repaint.png");
        ASSERT_TRUE(m_host->SaveScreenshotPng(hwnd, png));
        XImageRgb saved;
        ASSERT_TRUE(ReadPng(png, &saved));
        EXPECT_EQ(Mismatches(saved, canvas, size.cx, size.cy), 0) << win32::Utf16ToUtf8Lenient(text);
    }
}

}  // namespace
