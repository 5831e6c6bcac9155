// The kit's drawing: colours and blending, blits, clips, GDI+ shapes, and image strings.
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "internal.h"
#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"
#include "win32/testing/temp_dir.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

// The skin test data folder as a wide string ending in a slash, so a file name can be appended to
// it directly.
const std::wstring kSkinFolder = win32::Utf8ToUtf16Lenient(OXLA_UIKIT_TESTDATA "/skin/");

// A memory DC with a bitmap of the size selected; both deleted with the object.
class Canvas {
public:
    // The DC is made compatible with no device and the new bitmap is selected into it; the object
    // it replaces is kept in m_old so the destructor can put it back.
    Canvas(int width, int height)
        : m_dc(CreateCompatibleDC(nullptr)), m_bitmap(CreateCompatibleBitmap(m_dc, width, height)) {
        m_old = SelectObject(m_dc, m_bitmap);
    }
    ~Canvas() {
        // The old object must be selected back first: a bitmap still selected in a DC cannot be
        // deleted, as the check on target.bitmap() below shows.
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    HDC dc() const { return m_dc; }
    HBITMAP bitmap() const { return m_bitmap; }

private:
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_old;
};

// Copies out the ops of one kind from the display list recorded for the DC, keeping their recorded
// order, so tests can index them.
std::vector<DrawOp> OpsOf(HDC dc, DrawOp::Kind kind) {
    std::vector<DrawOp> ops;
    for (const DrawOp& op : GetDisplayList(dc)) {
        if (op.kind == kind)
            ops.push_back(op);
    }
    return ops;
}

// RECT has no equality operator, so the four edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(UikitRenderTest, ColoursFillAndBlendOnTheCanvas) {
    Canvas canvas(10, 10);
    // Opaque red fills the canvas, then blue at alpha 0x80 goes over the right half. At (7,2) red
    // keeps 255*(255-128)/255 = 127 and blue gains 255*128/255 = 128, while alpha stays 0xFF.
    CRenderEngine::DrawColor(canvas.dc(), RECT{0, 0, 10, 10}, 0xFFFF0000);
    CRenderEngine::DrawColor(canvas.dc(), RECT{5, 0, 10, 10}, 0x800000FF);
    EXPECT_EQ(GetPixelARGB(canvas.dc(), 2, 2), 0xFFFF0000u);
    const DWORD mixed = GetPixelARGB(canvas.dc(), 7, 2);
    EXPECT_EQ(mixed >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>((mixed >> 16) & 0xFF), 127, 1);
    EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 128, 1);
    // A colour with a zero alpha byte records no fill op, so the list still holds two fills and
    // index 1 is the blue one.
    CRenderEngine::DrawColor(canvas.dc(), RECT{0, 0, 10, 10}, 0x00FFFFFF);  // transparent: none
    ASSERT_EQ(OpsOf(canvas.dc(), DrawOp::kFill).size(), 2u);
    EXPECT_EQ(OpsOf(canvas.dc(), DrawOp::kFill)[1].color, 0x800000FFu);
    // Reading a pixel outside the bitmap gives 0 rather than failing.
    EXPECT_EQ(GetPixelARGB(canvas.dc(), 20, 20), 0u);  // outside the bitmap
}

TEST(UikitRenderTest, BitBltCopiesAndAlphaBlendUsesBothAlphas) {
    Canvas target(8, 8);
    Canvas source(4, 4);
    CRenderEngine::DrawColor(target.dc(), RECT{0, 0, 8, 8}, 0xFFFFFFFF);
    CRenderEngine::DrawColor(source.dc(), RECT{0, 0, 4, 4}, 0x800000FF);

    // SRCCOPY copies the source pixels as they are, so the target takes the source's 0x80 alpha
    // over the white.
    ASSERT_TRUE(BitBlt(target.dc(), 0, 0, 2, 2, source.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixelARGB(target.dc(), 1, 1) >> 24, 0x80u);  // copied, alpha and all
    // Per-pixel alpha with constant 255: half-alpha blue over white gives red 255*127/255 = 127
    // and blue 128 + 127 = 255, with alpha saturating at 0xFF.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(target.dc(), 4, 4, 4, 4, source.dc(), 0, 0, 4, 4, blend));
    const DWORD over = GetPixelARGB(target.dc(), 5, 5);
    EXPECT_EQ(over >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>((over >> 16) & 0xFF), 127, 1);
    EXPECT_EQ(over & 0xFF, 0xFFu);
    // A constant alpha of zero leaves the target's pixels as they were, but it still records a
    // blit. That makes three blits in all: the BitBlt and both AlphaBlends.
    blend.SourceConstantAlpha = 0;
    const DWORD before = GetPixelARGB(target.dc(), 4, 0);
    ASSERT_TRUE(AlphaBlend(target.dc(), 4, 0, 4, 4, source.dc(), 0, 0, 4, 4, blend));
    EXPECT_EQ(GetPixelARGB(target.dc(), 4, 0), before);
    EXPECT_EQ(OpsOf(target.dc(), DrawOp::kBlit).size(), 3u);

    // Bad handles and operations are refused, not crashed on.
    int notADc = 0;
    // A pointer to an int posing as a DC is refused with false.
    EXPECT_FALSE(BitBlt(target.dc(), 0, 0, 1, 1, reinterpret_cast<HDC>(&notADc), 0, 0, SRCCOPY));
    // An unsupported raster operation code is refused with false as well.
    EXPECT_FALSE(BitBlt(target.dc(), 0, 0, 1, 1, source.dc(), 0, 0, 0x00EE0086));
    EXPECT_FALSE(DeleteObject(target.bitmap()));  // still selected
    // Selecting a handle the kit does not know returns null.
    EXPECT_EQ(SelectObject(target.dc(), reinterpret_cast<HGDIOBJ>(0x1234)), nullptr);
    BITMAP bm;
    // GetObjectW fills the whole BITMAP. Canvas bitmaps are 32 bits per pixel, with a pixel buffer
    // that can be reached.
    ASSERT_EQ(GetObjectW(source.bitmap(), sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_NE(bm.bmBits, nullptr);
}

// A tuple lets EXPECT_EQ compare all four edges at once and print them on failure.
std::tuple<LONG, LONG, LONG, LONG> Edges(const RECT& rc) {
    return {rc.left, rc.top, rc.right, rc.bottom};
}

TEST(UikitRenderTest, GetClipBoxIsTheBitmapWithinTheClipInForce) {
    Canvas canvas(10, 8);
    // Seeded with -1 so that a call which never wrote the box would show up.
    RECT box{-1, -1, -1, -1};
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
    EXPECT_EQ(Edges(box), Edges(RECT{0, 0, 10, 8}));
    // The clip reaches past the bitmap's right edge at 16, so the box is cut back to 10.
    uikit::internal::PushClip(canvas.dc(), RECT{2, 3, 16, 5});
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
    EXPECT_EQ(Edges(box), Edges(RECT{2, 3, 10, 5}));
    // A pushed clip is intersected with the one in force, {2,3,10,5}; x from 12 to 14 lies outside
    // it, so the region is empty and the box is all zeros.
    uikit::internal::PushClip(canvas.dc(), RECT{12, 0, 14, 8});  // nested clip outside the first: nothing left
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), NULLREGION);
    EXPECT_EQ(Edges(box), Edges(RECT{0, 0, 0, 0}));
    // Each pop restores the clip below it, so after two pops the box is the whole bitmap again.
    uikit::internal::PopClip(canvas.dc());
    uikit::internal::PopClip(canvas.dc());
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
    EXPECT_EQ(Edges(box), Edges(RECT{0, 0, 10, 8}));

    int notADc = 0;
    // A bad DC and a null box both give RGN_ERROR.
    EXPECT_EQ(GetClipBox(reinterpret_cast<HDC>(&notADc), &box), RGN_ERROR);
    EXPECT_EQ(GetClipBox(canvas.dc(), nullptr), RGN_ERROR);
}

TEST(UikitRenderTest, GdiplusDrawsThroughAnEllipseClipAndFillsPies) {
    // The round avatar: a picture clipped to an ellipse with a ring.
    Canvas canvas(40, 40);
    {
        // The block ends the Graphics' lifetime before the canvas pixels and ops are checked.
        Gdiplus::Graphics graphics(canvas.dc());
        graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
        Gdiplus::GraphicsPath path;
        path.AddEllipse(0, 0, 40, 40);
        // A path clip is recorded on the image blit as an ellipse clip whose rectangle is the
        // ellipse's bounds.
        ASSERT_EQ(graphics.SetClip(&path, Gdiplus::CombineModeReplace), Gdiplus::Ok);
        Gdiplus::Image image((kSkinFolder + L"red.png").c_str());
        ASSERT_EQ(image.GetLastStatus(), Gdiplus::Ok);
        // The 4-pixel image is stretched to 40 x 40, so the centre is opaque red, while the corner
        // (1,1) lies outside the ellipse and stays 0.
        EXPECT_EQ(image.GetWidth(), 4u);
        ASSERT_EQ(graphics.DrawImage(&image, 0, 0, 40, 40), Gdiplus::Ok);
        Gdiplus::Pen ring(Gdiplus::Color(255, 255, 255, 255), 1.0f);
        ASSERT_EQ(graphics.DrawEllipse(&ring, 0, 0, 40, 40), Gdiplus::Ok);
    }
    EXPECT_EQ(GetPixelARGB(canvas.dc(), 20, 20), 0xFFFF0000u);
    EXPECT_EQ(GetPixelARGB(canvas.dc(), 1, 1), 0u);  // outside the ellipse
    // Only DrawImage makes a blit; the ring is recorded as a separate ellipse op.
    std::vector<DrawOp> blits = OpsOf(canvas.dc(), DrawOp::kBlit);
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_TRUE(blits[0].ellipseClip);
    EXPECT_TRUE(SameRect(blits[0].clip, RECT{0, 0, 40, 40}));
    EXPECT_EQ(OpsOf(canvas.dc(), DrawOp::kEllipse).size(), 1u);

    // The round progress: a pie twice the box, clipped to the box.
    Canvas progress(40, 40);
    {
        Gdiplus::Graphics graphics(progress.dc());
        // The full pie fills the 40 x 40 ellipse, but only the 10..30 square survives the clip.
        // (11,11) and (29,29) carry alpha 200; (5,5) is outside both and stays 0.
        graphics.SetClip(Gdiplus::Rect(10, 10, 20, 20), Gdiplus::CombineModeReplace);
        Gdiplus::SolidBrush brush(Gdiplus::Color(200, 0, 200, 96));
        ASSERT_EQ(graphics.FillPie(&brush, 0, 0, 40, 40, -90.0f, 360.0f), Gdiplus::Ok);
    }
    EXPECT_EQ(GetPixelARGB(progress.dc(), 11, 11) >> 24, 200u);
    EXPECT_EQ(GetPixelARGB(progress.dc(), 29, 29) >> 24, 200u);
    EXPECT_EQ(GetPixelARGB(progress.dc(), 5, 5), 0u);
    Canvas half(40, 40);
    {
        Gdiplus::Graphics graphics(half.dc());
        Gdiplus::SolidBrush brush(Gdiplus::Color(255, 0, 0, 255));
        // Starting at -90 degrees (the top) and sweeping 180 degrees clockwise covers the right
        // half, so (30,20) is painted and (10,20) is not.
        ASSERT_EQ(graphics.FillPie(&brush, 0, 0, 40, 40, -90.0f, 180.0f), Gdiplus::Ok);
    }
    EXPECT_NE(GetPixelARGB(half.dc(), 30, 20), 0u);  // the right half, clockwise from the top
    EXPECT_EQ(GetPixelARGB(half.dc(), 10, 20), 0u);
    ASSERT_EQ(OpsOf(half.dc(), DrawOp::kPie).size(), 1u);
    EXPECT_EQ(OpsOf(half.dc(), DrawOp::kPie)[0].sweep, 180.0f);
}

TEST(UikitRenderTest, ImagesThatCannotBeReadReportWhy) {
    win32::test::TempDir dir("oxla_uikit");
    {
        std::ofstream text(dir.Path("not_an_image.png"));
        text << "plain text";
    }
    // A missing file reports FileNotFound, bytes that are no image report UnknownImageFormat, and
    // drawing such an image gives InvalidParameter.
    Gdiplus::Image missing((dir.WidePath() + L"/none.png").c_str());
    EXPECT_EQ(missing.GetLastStatus(), Gdiplus::FileNotFound);
    Gdiplus::Image garbage(dir.WidePath("not_an_image.png").c_str());
    EXPECT_EQ(garbage.GetLastStatus(), Gdiplus::UnknownImageFormat);
    Canvas canvas(4, 4);
    Gdiplus::Graphics graphics(canvas.dc());
    EXPECT_EQ(graphics.DrawImage(&garbage, 0, 0, 4, 4), Gdiplus::InvalidParameter);
    EXPECT_EQ(CRenderEngine::LoadImage(dir.WidePath("not_an_image.png")), nullptr);
    TImageInfo* red = CRenderEngine::LoadImage(kSkinFolder + L"red.png");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->nX, 4);
    // red.png has no pixel with alpha below 0xFF, so the image is not flagged as having alpha.
    EXPECT_FALSE(red->bAlpha);
    CRenderEngine::FreeImage(red);
}

TEST(UikitRenderTest, ImageStringsParse) {
    struct Case {
        std::wstring text;
        bool ok;
        std::wstring file;
        RECT corner;
        BYTE fade;
        bool hasDest;
    };
    // A bare name is the file, and attributes may be quoted with ' or " (the double quotes let the
    // name hold a blank). Fade defaults to 255. A string without a file fails even though its
    // corner is still parsed, and an empty string fails.
    const std::vector<Case> cases = {
        {L"Login_edit_nor.png", true, L"Login_edit_nor.png", {}, 255, false},
        {L"file='Login_edit_nor.png' corner='36,2,30,2'",
         true,
         L"Login_edit_nor.png",
         {36, 2, 30, 2},
         255,
         false},
        {L"file=\"a b.png\" dest='1,2,3,4' fade='128'", true, L"a b.png", {}, 128, true},
        {L"corner='1,1,1,1'", false, L"", {1, 1, 1, 1}, 255, false},
        {L"", false, L"", {}, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        // A fresh TDrawInfo for each case, so the defaults are checked every time.
        TDrawInfo info;
        EXPECT_EQ(ParseImageString(c.text, &info), c.ok);
        EXPECT_EQ(info.sImageName, c.file);
        EXPECT_TRUE(SameRect(info.rcCorner, c.corner));
        EXPECT_EQ(info.uFade, c.fade);
        EXPECT_EQ(info.bHasDest, c.hasDest);
    }
}

TEST(UikitRenderTest, AWindowPaintRecordsWhatEachControlDrew) {
    TestWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* users = window.Find<CButtonUI>(L"btn_users");
    HDC dc = drv::Paint(window.GetHWND());
    ASSERT_NE(dc, nullptr);

    // The image string is kept verbatim and parsed when drawn.
    bool drewUsers = false;
    for (const DrawOp& op : OpsOf(dc, DrawOp::kImage)) {
        // The users button's image op is found by matching its rectangle to the control's
        // position.
        if (SameRect(op.rect, users->GetPos())) {
            drewUsers = true;
            EXPECT_EQ(op.image, L"Login_edit_nor.png");
            EXPECT_EQ(op.text, L"file='Login_edit_nor.png' corner='36,2,30,2'");
        }
    }
    EXPECT_TRUE(drewUsers);
    const RECT& pos = users->GetPos();
    EXPECT_EQ(GetPixelARGB(dc, (pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2),
              0xFFC8C8C8u);
    EXPECT_EQ(GetPixelARGB(dc, 5, 200), 0xFFFAFAFAu);  // the root's background
    bool loginText = false;
    for (const DrawOp& op : OpsOf(dc, DrawOp::kText)) {
        if (op.text == L"登录") {
            loginText = true;
            EXPECT_TRUE(SameRect(op.rect, window.Find(L"btn_login")->GetPos()));
            EXPECT_EQ(op.color, 0xFF112233u);
        }
    }
    EXPECT_TRUE(loginText);
    EXPECT_EQ(OpsOf(dc, DrawOp::kBorder).size(), 1u);
    // The hidden label drew nothing.
    for (const DrawOp& op : OpsOf(dc, DrawOp::kText))
        EXPECT_NE(op.text, L"账号或密码错误");

    // A change invalidates; RedrawWindow paints at once.
    auto* edit = window.Find<CEditUI>(L"edit_user");
    // Both changes invalidate the window. RedrawWindow with RDW_UPDATENOW paints at once and
    // clears the invalid state, and the same DC's display list then holds three asterisks for the
    // three characters.
    edit->SetText(L"abc");
    edit->SetPasswordMode(true);
    EXPECT_TRUE(window.Manager().IsInvalid());
    ASSERT_TRUE(RedrawWindow(window.GetHWND(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    EXPECT_FALSE(window.Manager().IsInvalid());
    bool masked = false;
    for (const DrawOp& op : OpsOf(dc, DrawOp::kText))
        masked = masked || op.text == L"***";
    EXPECT_TRUE(masked);
}

TEST(UikitRenderTest, ProgressDrawsItsForeImageOverTheDoneShare) {
    TestWindow window;
    window.skin = L"controls.xml";
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* progress = window.Find<CProgressUI>(L"progress");
    // With a value of 25 the fore image starts at the control's left and is a quarter of its
    // width; for example, 200 pixels give 50, using integer division.
    progress->SetValue(25);
    HDC dc = drv::Paint(window.GetHWND());
    const RECT& pos = progress->GetPos();
    bool drawn = false;
    for (const DrawOp& op : OpsOf(dc, DrawOp::kImage)) {
        if (op.image == L"red.png") {
            drawn = true;
            EXPECT_EQ(op.rect.left, pos.left);
            EXPECT_EQ(op.rect.right - op.rect.left, (pos.right - pos.left) / 4);
        }
    }
    EXPECT_TRUE(drawn);
}

TEST(UikitRenderTest, GenerateBitmapSnapshotsAControl) {
    TestWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    // The layout is brought up to date first so the root's position is final before it is used.
    window.Manager().UpdateLayout();
    CControlUI* root = window.Manager().GetRoot();
    RECT rc = root->GetPos();
    HBITMAP bitmap = CRenderEngine::GenerateBitmap(&window.Manager(), root, rc);
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm;
    ASSERT_GT(GetObjectW(bitmap, sizeof(bm), &bm), 0);
    EXPECT_EQ(bm.bmWidth, 350);
    EXPECT_EQ(bm.bmHeight, 410);
    const uint32_t* pixels = static_cast<const uint32_t*>(bm.bmBits);
    // Pixels are read as row*width + column: row 200, column 5 is the same root-background pixel
    // the paint test reads, and pixel 0 is on the border.
    EXPECT_EQ(pixels[200 * 350 + 5], 0xFFFAFAFAu);
    EXPECT_EQ(pixels[0], 0xFFCCCCCCu);  // the border
    EXPECT_TRUE(DeleteObject(bitmap));
    // A rectangle of zero width yields no bitmap.
    EXPECT_EQ(CRenderEngine::GenerateBitmap(&window.Manager(), root, RECT{5, 5, 5, 9}), nullptr);
}

TEST(UikitRenderTest, ShowHtmlLabelDrawsColourRunsSideBySide) {
    TestWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* label = window.Find<CLabelUI>(L"lab_tip_err_msg");
    label->SetShowHtml(true);
    // The markup colour has a zero first byte; the run is still drawn opaque, as 0xFF35D48F.
    label->SetText(L"打开 <c #0035D48F>奥啦课堂APP</c>");
    label->SetVisible(true);
    HDC dc = drv::Paint(window.GetHWND());
    std::vector<DrawOp> runs;
    for (const DrawOp& op : OpsOf(dc, DrawOp::kText)) {
        if (op.text == L"打开 " || op.text == L"奥啦课堂APP")
            runs.push_back(op);
    }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].color, window.Manager().GetDefaultFontColor());
    EXPECT_EQ(runs[1].color, 0xFF35D48Fu) << "a markup colour is drawn opaque";
    const LONG first = CRenderEngine::GetTextSize(nullptr, &window.Manager(), L"打开 ", -1, 0).cx;
    EXPECT_GT(first, 12) << "two CJK glyphs and a blank measured in the real font";
    // Runs are laid side by side: the second starts at the first run's left plus the first run's
    // measured width.
    EXPECT_EQ(runs[1].rect.left, runs[0].rect.left + first) << "the second run starts where the "
                                                                "first one's text ends";
    // The coloured run is on the screen in its green (a zero first byte drew nothing): the
    // glyphs' edges blend it with the ground, so a pixel counts when green stands out.
    int coloured = 0;
    // A pixel counts when green leads red by more than 60 and blue by more than 20. For 0x35D48F,
    // green leads red by 159 and blue by 69.
    for (LONG y = runs[1].rect.top; y < runs[1].rect.bottom; ++y) {
        for (LONG x = runs[1].rect.left; x < runs[1].rect.right; ++x) {
            const DWORD argb = GetPixelARGB(dc, x, y);
            const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
            coloured += g - r > 60 && g - b > 20 ? 1 : 0;
        }
    }
    EXPECT_GT(coloured, 12);

    // Without showhtml the whole string, markup included, is drawn as one text op.
    label->SetShowHtml(false);
    dc = drv::Paint(window.GetHWND());
    bool plain = false;
    for (const DrawOp& op : OpsOf(dc, DrawOp::kText))
        plain = plain || op.text == L"打开 <c #0035D48F>奥啦课堂APP</c>";
    EXPECT_TRUE(plain) << "without showhtml the markup is text";
}

TEST(UikitRenderTest, HtmlRunsParseColoursAndLeaveOtherTextAlone) {
    using Runs = std::vector<std::pair<std::wstring, DWORD>>;
    const DWORD base = 0xFF333333;
    struct Case {
        const wchar_t* text;
        Runs expected;
    };
    // A nested tag restores the outer colour when it closes. Six hex digits get an 0xFF alpha, and
    // a zero alpha byte is drawn as 0xFF. Bad hex, an unclosed tag, a stray closing tag and any
    // other tag all leave the text as a single run in the base colour.
    const Case cases[] = {
        {L"a<c #FF00FF00>b</c>c", {{L"a", base}, {L"b", 0xFF00FF00}, {L"c", base}}},
        {L"<c #123456>x</c>", {{L"x", 0xFF123456}}},
        {L"<c #11111111>a<c #22222222>b</c>c</c>",
         {{L"a", 0xFF111111}, {L"b", 0xFF222222}, {L"c", 0xFF111111}}},
        {L"<c #0035D48F>x</c>", {{L"x", 0xFF35D48F}}},
        {L"<c #GG0000>x</c>", {{L"<c #GG0000>x</c>", base}}},
        {L"<c #FF0000", {{L"<c #FF0000", base}}},
        {L"x</c>y", {{L"x</c>y", base}}},
        {L"<b>bold</b>", {{L"<b>bold</b>", base}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(CRenderEngine::ParseHtmlRuns(c.text, base), c.expected);
    }
}

}  // namespace
}  // namespace uikit_test
