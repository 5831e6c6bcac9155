// The window frame properties of the skin: the rich-edit corner (borders of the content that rich
// edits keep out of) and the drawn shadow around the content.
#include <gtest/gtest.h>

#include <algorithm>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/render.h"
#include "uikit/screen.h"
#include "uikit/testing/driver.h"
#include "win32/hit_test.h"
#include "win32/input.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

constexpr DWORD kEditColor = 0xFF2040C0;
constexpr DWORD kPageColor = 0xFFF0F0F0;

TEST(UikitWindowFrameTest, RichEditCornerKeepsRichEditsOutOfTheBordersUntilCleared) {
    TestWindow window;
    // The rich edit, without a height, fills the whole window; the corner keeps 10 left, 30 top, 20 right and 5
    // bottom free of it, where the page's own colour shows.
    window.skin = L"<Window size=\"200,100\" richeditcorner=\"10,30,20,5\">"
                  L"<VerticalLayout bkcolor=\"#FFF0F0F0\"><RichEdit name=\"re\" "
                  L"bkcolor=\"#FF2040C0\"/></VerticalLayout></Window>";
    ASSERT_NE(window.CreatePopup(), nullptr);
    window.ShowWindow(true);
    EXPECT_TRUE(SameRect(window.Manager().GetRichEditCorner(), RECT{10, 30, 20, 5}));

    struct Probe {
        int x, y;
        bool inEdit;
    };
    const Probe probes[] = {
        {0, 0, false},   {9, 50, false},  {10, 30, true},  {179, 94, true}, {180, 50, false},
        {100, 29, false}, {100, 95, false}, {199, 99, false}, {100, 60, true},
    };
    HDC dc = drv::Paint(window.GetHWND());
    for (const Probe& p : probes) {
        EXPECT_EQ(GetPixelARGB(dc, p.x, p.y), p.inEdit ? kEditColor : kPageColor)
            << "corner set, pixel " << p.x << "," << p.y;
    }

    // Cleared (as a window does while its effect runs) the rich edit paints everywhere again;
    // restored it keeps out once more.
    window.Manager().SetRichEditCorner(RECT{0, 0, 0, 0});
    dc = drv::Paint(window.GetHWND());
    for (const Probe& p : probes)
        EXPECT_EQ(GetPixelARGB(dc, p.x, p.y), kEditColor) << "cleared, pixel " << p.x << "," << p.y;
    window.Manager().SetRichEditCorner(RECT{10, 30, 20, 5});
    dc = drv::Paint(window.GetHWND());
    EXPECT_EQ(GetPixelARGB(dc, 0, 0), kPageColor);
    EXPECT_EQ(GetPixelARGB(dc, 100, 60), kEditColor);
}

TEST(UikitWindowFrameTest, ShadowBandSurroundsTheContentWhichKeepsItsSizeAndClicks) {
    TestWindow window;
    window.skin = L"<Window size=\"120,80\" shadowsize=\"4\" shadowcolor=\"#FF204060\" "
                  L"caption=\"0,0,0,20\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
                  L"<Control height=\"30\"/><HorizontalLayout height=\"20\"><Control width=\"40\"/>"
                  L"<Button name=\"btn\" width=\"30\" bkcolor=\"#FF00FF00\"/></HorizontalLayout>"
                  L"</VerticalLayout></Window>";
    ASSERT_NE(window.CreatePopup(), nullptr);
    window.ShowWindow(true);

    RECT client{};
    ASSERT_TRUE(GetClientRect(window.GetHWND(), &client));
    EXPECT_EQ(client.right, 128);  // the skin's size and 4 on every side
    EXPECT_EQ(client.bottom, 88);
    EXPECT_EQ(window.Manager().GetInitSize().cx, 120);
    EXPECT_TRUE(SameRect(window.Manager().GetContentRect(), RECT{4, 4, 124, 84}));

    HDC dc = drv::Paint(window.GetHWND());
    // Ring 0 (touching the content) is the colour itself; outward it fades towards white.
    EXPECT_EQ(GetPixelARGB(dc, 3, 40), 0xFF204060u);
    EXPECT_EQ(GetPixelARGB(dc, 124, 40), 0xFF204060u);
    EXPECT_EQ(GetPixelARGB(dc, 60, 3), 0xFF204060u);
    EXPECT_EQ(GetPixelARGB(dc, 60, 84), 0xFF204060u);
    const DWORD outer = GetPixelARGB(dc, 0, 40);
    EXPECT_EQ(outer, GetPixelARGB(dc, 127, 40));
    EXPECT_EQ(outer, GetPixelARGB(dc, 60, 0));
    EXPECT_EQ(outer, GetPixelARGB(dc, 0, 0));  // the corners too
    EXPECT_GT(outer & 0xFF, 0x60u);  // lighter than ring 0 (blue 0x60) ...
    EXPECT_LT(outer & 0xFF, 0xFFu);  // ... but still a shadow
    const DWORD mid = GetPixelARGB(dc, 2, 40);
    EXPECT_GT(mid & 0xFF, 0x60u);
    EXPECT_LT(mid & 0xFF, outer & 0xFF);
    EXPECT_EQ(GetPixelARGB(dc, 4, 4), 0xFFFFFFFFu);  // the content starts inside the band

    // The button lies where the skin put it, moved by the band: a click at that client point
    // reaches it, and the caption is measured from the content too.
    auto* button = window.Find(L"btn");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(SameRect(button->GetPos(), RECT{44, 34, 74, 54}));
    EXPECT_EQ(GetPixelARGB(dc, 44, 34), 0xFF00FF00u);
    window.notifications.clear();
    ASSERT_TRUE(win32::InjectClick(window.GetHWND(), POINT{45, 35}));
    drv::Pump();
    EXPECT_EQ(std::count(window.notifications.begin(), window.notifications.end(), "click:btn"), 1)
        << ::testing::PrintToString(window.notifications);
    POINT caption{50, 20};
    ClientToScreen(window.GetHWND(), &caption);
    EXPECT_EQ(window.Manager().HitTest(caption), HTCAPTION);
    POINT band{50, 2};
    ClientToScreen(window.GetHWND(), &band);
    EXPECT_EQ(window.Manager().HitTest(band), HTCLIENT);
}

// A resizable window's size box answers the sizing borders (none while maximised); its
// □ and restore glyphs trade places with the state, and a window closed maximised and shown
// normal again gets back the rectangle it had before.
TEST(UikitWindowFrameTest, SizeBoxBordersAndTheMaximiseAndRestoreGlyphs) {
    SetScreenForTesting(RECT{0, 0, 1000, 800}, RECT{0, 0, 1000, 760});
    TestWindow window;
    window.skin = L"<Window size=\"200,100\" caption=\"0,0,0,30\" sizebox=\"4,4,4,4\">"
                  L"<HorizontalLayout height=\"30\"><Control/>"
                  L"<Button name=\"maxbtn\" width=\"20\"/>"
                  L"<Button name=\"restorebtn\" width=\"20\" visible=\"false\"/>"
                  L"</HorizontalLayout></Window>";
    ASSERT_NE(window.CreatePopup(nullptr, WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX), nullptr);
    const HWND hwnd = window.GetHWND();
    MoveWindow(hwnd, 100, 100, 200, 100, TRUE);
    window.ShowWindow(true);
    drv::Pump();
    struct Case {
        POINT client;
        LRESULT hit;
    };
    const Case cases[] = {
        {{0, 0}, HTTOPLEFT},      {{100, 1}, HTTOP},        {{199, 2}, HTTOPRIGHT},
        {{1, 50}, HTLEFT},        {{197, 50}, HTRIGHT},     {{3, 99}, HTBOTTOMLEFT},
        {{100, 97}, HTBOTTOM},    {{199, 99}, HTBOTTOMRIGHT}, {{50, 15}, HTCAPTION},
        {{100, 60}, HTCLIENT},
    };
    for (const Case& c : cases) {
        POINT at = c.client;
        ClientToScreen(hwnd, &at);
        EXPECT_EQ(window.Manager().HitTest(at), c.hit) << c.client.x << "," << c.client.y;
    }

    ASSERT_TRUE(drv::Click(window.Find(L"maxbtn")));
    ASSERT_TRUE(IsZoomed(hwnd));
    EXPECT_FALSE(window.Find(L"maxbtn")->IsVisible());
    EXPECT_TRUE(window.Find(L"restorebtn")->IsVisible());
    POINT corner{999, 759};
    EXPECT_EQ(window.Manager().HitTest(corner), HTCLIENT) << "no sizing border while maximised";

    // Closed maximised (hidden), shown normal again: the former rectangle and the □ glyph.
    window.ShowWindow(false);
    window.ShowWindow(true);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    EXPECT_TRUE(SameRect(rect, RECT{100, 100, 300, 200}));
    EXPECT_TRUE(window.Find(L"maxbtn")->IsVisible());
    EXPECT_FALSE(window.Find(L"restorebtn")->IsVisible());
}

}  // namespace
}  // namespace uikit_test
