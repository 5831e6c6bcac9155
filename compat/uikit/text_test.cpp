// Text drawn with real fonts into the canvas (glyphs inside their boxes only, ellipsis, wrapping,
// colour runs), nine-slice images, and what a window tells a display: one WM_PAINT for the
// changes since the last paint, and where its caption can be dragged.
#include <gtest/gtest.h>

#include "oxla_testing/temp_dir.h"
#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"
#include "win32/window_observer.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

constexpr DWORD kBackground = 0xFFFFFFFFu;

class InlineWindow : public TestWindow {
public:
    explicit InlineWindow(const std::wstring& markup) {
        skin = markup;
        resourceType = UILIB_FILE;
    }
};

// Pixels of the canvas inside rc that differ from the background.
int InkIn(HDC dc, const RECT& rc) {
    int ink = 0;
    for (LONG y = rc.top; y < rc.bottom; ++y)
        for (LONG x = rc.left; x < rc.right; ++x)
            ink += GetPixelARGB(dc, x, y) != kBackground;
    return ink;
}

// The right-most column holding ink inside rc, rc.left - 1 when none.
LONG RightMostInk(HDC dc, const RECT& rc) {
    for (LONG x = rc.right - 1; x >= rc.left; --x)
        for (LONG y = rc.top; y < rc.bottom; ++y)
            if (GetPixelARGB(dc, x, y) != kBackground)
                return x;
    return rc.left - 1;
}

TEST(UikitTextTest, GlyphsAreDrawnInsideEachLabelAndNowhereElse) {
    InlineWindow window(
        L"<Window size=\"240,120\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
        L"<Label name=\"cjk\" text=\"账号登录\" height=\"30\" align=\"center\"/>"
        L"<Label name=\"latin\" text=\"Sign in\" height=\"30\" textcolor=\"#FF102030\"/>"
        L"<Label name=\"right\" text=\"忘记密码\" height=\"30\" align=\"right\"/>"
        L"</VerticalLayout></Window>");
    ASSERT_NE(window.CreatePopup(), nullptr);
    HDC dc = drv::Paint(window.GetHWND());
    ASSERT_NE(dc, nullptr);
    int inside = 0;
    for (const wchar_t* name : {L"cjk", L"latin", L"right"}) {
        const RECT rc = window.Find(name)->GetPos();
        const int ink = InkIn(dc, rc);
        EXPECT_GT(ink, 40) << Narrow(name) << " has visible glyphs";
        inside += ink;
    }
    EXPECT_EQ(InkIn(dc, RECT{0, 0, 240, 120}), inside) << "no ink outside the labels";
    // Centred text leaves blank margins on both sides; right-aligned text ends at the edge.
    const RECT cjk = window.Find(L"cjk")->GetPos();
    EXPECT_EQ(InkIn(dc, RECT{cjk.left, cjk.top, cjk.left + 60, cjk.bottom}), 0);
    EXPECT_EQ(InkIn(dc, RECT{cjk.right - 60, cjk.top, cjk.right, cjk.bottom}), 0);
    const RECT right = window.Find(L"right")->GetPos();
    EXPECT_GE(RightMostInk(dc, right), right.right - 4);
}

TEST(UikitTextTest, EndEllipsisCutsALongTextAtItsBoxAndWordBreakWraps) {
    InlineWindow window(
        L"<Window size=\"100,60\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
        L"<Label name=\"cut\" text=\"一二三四五六七八九十一二三四五六\" height=\"30\" "
        L"endellipsis=\"true\" padding=\"0,0,40,0\"/>"
        L"</VerticalLayout></Window>");
    ASSERT_NE(window.Create(nullptr, L"t", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
    HDC dc = drv::Paint(window.GetHWND());
    const RECT cut = window.Find(L"cut")->GetPos();
    ASSERT_EQ(cut.right, 60);
    const LONG last = RightMostInk(dc, RECT{0, cut.top, 100, cut.bottom});
    EXPECT_LT(last, cut.right) << "nothing drawn past the box";
    EXPECT_GT(last, cut.right - 16) << "the box is filled up to its end";

    // A narrow box with word break measures several lines.
    const std::wstring text = L"一二三四五六七八九十";
    RECT one{0, 0, 1000, 0}, wrapped{0, 0, 50, 0};
    CRenderEngine::DrawText(nullptr, &window.Manager(), one, text, 0, -1, DT_CALCRECT);
    CRenderEngine::DrawText(nullptr, &window.Manager(), wrapped, text, 0, -1,
                            DT_CALCRECT | DT_WORDBREAK);
    EXPECT_GE(wrapped.bottom, 3 * one.bottom);
    EXPECT_LE(wrapped.right, 50);
}

TEST(UikitTextTest, HtmlRunsAreDrawnInTheirOwnColours) {
    InlineWindow window(
        L"<Window size=\"200,30\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
        L"<Label name=\"html\" showhtml=\"true\" textcolor=\"#FF000000\" "
        L"text=\"黑色<c #FF0000FF>蓝色</c>\"/>"
        L"</VerticalLayout></Window>");
    ASSERT_NE(window.CreatePopup(), nullptr);
    HDC dc = drv::Paint(window.GetHWND());
    std::vector<DrawOp> runs;
    for (const DrawOp& op : GetDisplayList(dc))
        if (op.kind == DrawOp::kText)
            runs.push_back(op);
    ASSERT_EQ(runs.size(), 2u);
    auto blueInk = [&](const RECT& rc) {
        int blue = 0, grey = 0;
        for (LONG y = rc.top; y < rc.bottom; ++y) {
            for (LONG x = rc.left; x < rc.right; ++x) {
                const DWORD p = GetPixelARGB(dc, x, y);
                if (p == kBackground)
                    continue;
                const int r = (p >> 16) & 0xFF, b = p & 0xFF;
                (b > r + 40 ? blue : grey) += 1;
            }
        }
        return std::make_pair(blue, grey);
    };
    const auto first = blueInk(runs[0].rect);
    const auto second = blueInk(runs[1].rect);
    EXPECT_EQ(first.first, 0);
    EXPECT_GT(first.second, 20);
    EXPECT_GT(second.first, 20);
}

// A 6 x 6 24-bit BMP: 2-pixel red corners, green edges, a blue middle.
std::string NineSliceBmp() {
    const int side = 6, row = 20;  // 18 bytes of pixels padded to a multiple of 4
    std::string bmp(54 + row * side, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, side);
    put32(22, side);
    bmp[26] = 1;
    bmp[28] = 24;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const bool edgeX = x < 2 || x >= 4, edgeY = y < 2 || y >= 4;
            // Blue, green, red bytes; rows are stored bottom-up (symmetric here).
            const char b = (!edgeX && !edgeY) ? '\xFF' : 0;
            const char g = (edgeX != edgeY) ? '\xFF' : 0;
            const char r = (edgeX && edgeY) ? '\xFF' : 0;
            const size_t at = 54 + static_cast<size_t>(y) * row + x * 3;
            bmp[at] = b;
            bmp[at + 1] = g;
            bmp[at + 2] = r;
        }
    }
    return bmp;
}

TEST(UikitTextTest, CornersKeepTheirSizeAndOnlyEdgesAndMiddleStretch) {
    oxla_testing::TempDir dir("uikit_nine");
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("nine.bmp"), NineSliceBmp()));
    const std::wstring file = win32::Utf8ToUtf16Lenient(dir.Path("nine.bmp"));
    InlineWindow window(L"<Window size=\"40,40\"><VerticalLayout/></Window>");
    ASSERT_NE(window.CreatePopup(), nullptr);
    HDC dc = drv::Paint(window.GetHWND());
    constexpr DWORD red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
    struct Case {
        const char* what;
        std::wstring modify;
        int x, y;
        DWORD expected;
    };
    const Case cases[] = {
        {"top-left corner", L"", 1, 1, red},
        {"bottom-right corner", L"", 29, 29, red},
        {"top edge", L"", 15, 0, green},
        {"left edge", L"", 0, 15, green},
        {"middle", L"", 15, 15, blue},
        {"middle left out", L"hole='true'", 15, 15, 0},
        {"corner with a hole", L"hole='true'", 0, 0, red},
    };
    for (const Case& c : cases) {
        ClearDisplayList(dc);
        CRenderEngine::DrawColor(dc, RECT{0, 0, 40, 40}, 0xFF000000);
        const RECT item{0, 0, 30, 30};
        EXPECT_TRUE(CRenderEngine::DrawImageString(
            dc, &window.Manager(), item, item, L"file='" + file + L"' corner='2,2,2,2'",
            c.modify));
        const DWORD expected = c.expected == 0 ? 0xFF000000 : c.expected;
        EXPECT_EQ(GetPixelARGB(dc, c.x, c.y), expected) << c.what;
    }
}

}  // namespace
}  // namespace uikit_test

namespace uikit_test {
namespace {

// Records what a display would be told.
class RecordingObserver : public win32::WindowObserver {
public:
    void OnWindowEvent(HWND, win32::WindowEvent event) override { events.push_back(event); }
    void OnWindowPainted(HWND, const uint32_t*, int width, int height) override {
        ++paints;
        lastSize = SIZE{width, height};
    }
    std::vector<win32::WindowEvent> events;
    int paints = 0;
    SIZE lastSize{0, 0};
};

class ObserverScope {
public:
    explicit ObserverScope(std::shared_ptr<RecordingObserver> observer) {
        win32::SetWindowObserver(std::move(observer));
    }
    ~ObserverScope() { win32::SetWindowObserver(nullptr); }
};

TEST(UikitDisplayPaintTest, ChangesOnAShownWindowRepaintThroughOneWmPaint) {
    auto observer = std::make_shared<RecordingObserver>();
    ObserverScope scope(observer);
    InlineWindow window(L"<Window size=\"120,40\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
                        L"<Label name=\"text\" text=\"一\"/></VerticalLayout></Window>");
    int wmPaints = 0;
    window.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT*) {
        wmPaints += msg == WM_PAINT;
        return false;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    drv::Pump();
    // Hidden: nothing repaints by itself.
    window.Find(L"text")->SetText(L"二");
    drv::Pump();
    EXPECT_EQ(wmPaints, 0);

    ShowWindow(window.GetHWND(), SW_SHOW);
    drv::Pump();
    const int before = wmPaints;
    window.Find(L"text")->SetText(L"三");
    window.Find(L"text")->SetText(L"四");
    window.Manager().Invalidate();
    drv::Pump();
    EXPECT_EQ(wmPaints, before + 1) << "three changes, one paint";
    EXPECT_GE(observer->paints, 1);
    EXPECT_EQ(observer->lastSize.cx, 120);
    EXPECT_EQ(observer->lastSize.cy, 40);
    drv::Pump();
    EXPECT_EQ(wmPaints, before + 1) << "nothing changed since";
}

TEST(UikitDisplayPaintTest, TheCaptionDragsExceptOverControlsThatTakeClicks) {
    InlineWindow window(L"<Window size=\"200,100\" caption=\"0,0,0,30\"><VerticalLayout>"
                        L"<HorizontalLayout height=\"30\"><Control/>"
                        L"<Button name=\"close\" width=\"30\"/></HorizontalLayout>"
                        L"</VerticalLayout></Window>");
    HWND hwnd = window.Create(nullptr, L"t", WS_POPUP, 0, 300, 200, 0, 0);
    ASSERT_NE(hwnd, nullptr);
    window.Manager().UpdateLayout();
    auto hit = [&](int x, int y) {
        return SendMessageW(hwnd, WM_NCHITTEST, 0,
                            MAKELPARAM(static_cast<WORD>(300 + x), static_cast<WORD>(200 + y)));
    };
    EXPECT_EQ(hit(20, 10), HTCAPTION);
    EXPECT_EQ(hit(185, 10), HTCLIENT) << "the close button";
    EXPECT_EQ(hit(20, 50), HTCLIENT) << "below the caption";
}

}  // namespace
}  // namespace uikit_test
