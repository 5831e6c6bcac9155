// The shared controls: the avatar's ring colour, its even / odd drawing rule and its refusal
// to draw an unreadable picture, SetBkImage only on the owner thread, the placeholder edit,
// the rich-edit format's face cut, and which picture addresses are ever fetched.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "avatar_cache.h"
#include "edit_helpers.h"
#include "header_icon.h"
#include "oxla_testing/temp_dir.h"
#include "uikit/gdi.h"
#include "uikit/render.h"
#include "win32/utf16.h"

namespace {

using namespace oxla_ui;

TEST(HeaderIcon, BorderColourSkipsBlanksAndOneHash) {
    const std::pair<std::wstring, DWORD> cases[] = {
        {L" #FF112233", 0xFF112233}, {L"\t\n#ff00ff00", 0xFF00FF00}, {L"80FFFFFF", 0x80FFFFFF},
        {L"##12", 0}, {L"", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseRingColor(text), expected) << win32::Utf16ToUtf8Lenient(text);
    CHeaderIconUI icon;
    icon.SetAttribute(L"bordercolor", L" #FF123456");
    icon.SetAttribute(L"width", L"41");
    icon.SetAttribute(L"height", L"30");
    EXPECT_EQ(icon.GetRingColor(), 0xFF123456u);
    EXPECT_EQ(icon.GetAvatarWidth(), 41);
    EXPECT_EQ(icon.GetAvatarHeight(), 30);
}

class HeaderIconPaint : public ::testing::Test {
protected:
    void SetUp() override { dc_ = CreateCompatibleDC(nullptr); }
    void TearDown() override { DeleteDC(dc_); }
    const std::vector<uikit::DrawOp>& Paint(CHeaderIconUI& icon) {
        uikit::ClearDisplayList(dc_);
        icon.SetPos(RECT{10, 20, 60, 70}, false);
        icon.DoPaint(dc_, RECT{0, 0, 200, 200});
        return uikit::GetDisplayList(dc_);
    }
    HDC dc_ = nullptr;
    oxla_testing::TempDir dir_{"header_icon"};
};

TEST_F(HeaderIconPaint, OddWidthDrawsOnePixelInsideTheRingEvenFillsIt) {
    const std::string picture = dir_.Path("avatar.png");
    oxla_testing::WriteFile(picture, oxla_testing::ReadFileOrEmpty(OXLA_SKIN_UI "/Login_logo.png"));
    for (int width : {40, 41}) {
        CHeaderIconUI icon;
        icon.SetAttribute(L"width", std::to_wstring(width).c_str());
        icon.SetAttribute(L"height", std::to_wstring(width).c_str());
        icon.SetBkImage(win32::Utf8ToUtf16Lenient(picture));
        const auto& ops = Paint(icon);
        ASSERT_EQ(ops.size(), 2u) << "width " << width;
        EXPECT_EQ(ops[0].kind, uikit::DrawOp::kBlit);
        EXPECT_TRUE(ops[0].ellipseClip);
        const int inset = width % 2;
        EXPECT_EQ(ops[0].rect.left, 10 + inset);
        EXPECT_EQ(ops[0].rect.top, 20 + inset);
        EXPECT_EQ(ops[0].rect.right - ops[0].rect.left, 40);
        EXPECT_EQ(ops[1].kind, uikit::DrawOp::kEllipse);
        EXPECT_EQ(ops[1].rect.right - ops[1].rect.left, width);
    }
}

TEST_F(HeaderIconPaint, UnreadablePictureDrawsNothingMissingOneOnlyTheRing) {
    const std::string broken = dir_.Path("broken.png");
    oxla_testing::WriteFile(broken, "not a picture");
    CHeaderIconUI icon;
    icon.SetBkImage(win32::Utf8ToUtf16Lenient(broken));
    EXPECT_TRUE(Paint(icon).empty()) << "no picture and no ring";

    // Before the hand-over sets the default names there is no default picture: only the ring.
    icon.SetBkImage(win32::Utf8ToUtf16Lenient(dir_.Path("missing.png")));
    const auto& ops = Paint(icon);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, uikit::DrawOp::kEllipse);
}

// No picture file but a name: a disc in the name's colour, the first character (blanks
// skipped) in white across the avatar, then the ring. A picture that is there wins; an empty
// name brings the default picture back (here none: only the ring).
TEST_F(HeaderIconPaint, MissingPictureShowsTheNamesInitialOnAColouredDisc) {
    CHeaderIconUI icon;
    icon.SetAttribute(L"width", L"50");
    icon.SetAttribute(L"height", L"50");
    icon.SetInitialOf(L" \u3000奥啦测试学员 ");
    EXPECT_EQ(icon.GetInitial(), L"奥");
    EXPECT_EQ(icon.GetInitialColor(), InitialDiscColor(L"奥啦测试学员"));
    icon.SetBkImage(win32::Utf8ToUtf16Lenient(dir_.Path("missing.png")));
    {
        const auto& ops = Paint(icon);
        ASSERT_EQ(ops.size(), 3u);
        EXPECT_EQ(ops[0].kind, uikit::DrawOp::kPie);
        EXPECT_EQ(ops[0].color, icon.GetInitialColor());
        EXPECT_EQ(ops[0].rect.left, 10);
        EXPECT_EQ(ops[0].rect.right, 60);
        EXPECT_EQ(ops[1].kind, uikit::DrawOp::kText);
        EXPECT_EQ(ops[1].text, L"奥");
        EXPECT_EQ(ops[1].color, 0xFFFFFFFFu);
        EXPECT_EQ(ops[1].rect.left, 10);
        EXPECT_EQ(ops[1].rect.bottom, 70);
        EXPECT_EQ(ops[1].style & (DT_CENTER | DT_VCENTER),
                  DT_CENTER | DT_VCENTER);
        EXPECT_EQ(ops[2].kind, uikit::DrawOp::kEllipse);
    }

    const std::string picture = dir_.Path("avatar.png");
    oxla_testing::WriteFile(picture, oxla_testing::ReadFileOrEmpty(OXLA_SKIN_UI "/Login_logo.png"));
    icon.SetBkImage(win32::Utf8ToUtf16Lenient(picture));
    EXPECT_EQ(Paint(icon)[0].kind, uikit::DrawOp::kBlit) << "the picture, not the initial";

    icon.SetBkImage(win32::Utf8ToUtf16Lenient(dir_.Path("missing.png")));
    icon.SetInitialOf(L"  ");
    const auto& ops = Paint(icon);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, uikit::DrawOp::kEllipse);
}

TEST(HeaderIcon, InitialDiscColourIsTheNamesOwnAndNamesSpreadOverTheColours) {
    EXPECT_EQ(InitialDiscColor(L"张三"), InitialDiscColor(L"张三"));
    std::set<DWORD> colours;
    for (const wchar_t* name : {L"张三", L"李四", L"王五", L"赵六", L"奥啦学员", L"Teacher Wang",
                                L"Teacher Zhao", L"a", L"b", L"c"})
        colours.insert(InitialDiscColor(name));
    EXPECT_GE(colours.size(), 3u);
}

TEST(HeaderIconDeathTest, SetBkImageOffTheOwnerThreadIsRefused) {
    CHeaderIconUI icon;
    EXPECT_DEATH(std::thread([&] { icon.SetBkImage(L"/tmp/x.png"); }).join(), "SetBkImage");
}

TEST(OxlaEdit, FocusEmptiesThePlaceholderAndLeavingEmptyShowsItAgain) {
    COxlaEditUI edit;
    edit.SetAttribute(L"placeholder", L"输入手机号");
    edit.SetAttribute(L"placeholderpassword", L"true");
    EXPECT_EQ(edit.GetText(), L"输入手机号");
    uikit::TEventUI event;
    event.Type = uikit::UIEVENT_SETFOCUS;
    edit.DoEvent(event);
    EXPECT_FALSE(edit.IsPlaceholderShown());
    EXPECT_EQ(edit.GetText(), L"");
    EXPECT_TRUE(edit.IsPasswordMode());
    event.Type = uikit::UIEVENT_KILLFOCUS;
    edit.DoEvent(event);
    EXPECT_TRUE(edit.IsPlaceholderShown());
    EXPECT_EQ(edit.GetText(), L"输入手机号");
    EXPECT_EQ(edit.GetTextColor(), 0xFFD2CCCCu);
    EXPECT_FALSE(edit.IsPasswordMode());
}

TEST(RichEditFormat, LongFaceIsCutSizeZeroKeepsTheHeightFlagsFollow) {
    uikit::CRichEditUI edit;
    CHARFORMATW before;
    ASSERT_TRUE(edit.GetDefaultCharFormat(before));
    const std::wstring longFace(40, L'x');
    ASSERT_TRUE(SetRichEditCharFormat(&edit, longFace, 0, true, false, true, false));
    CHARFORMATW cf;
    ASSERT_TRUE(edit.GetDefaultCharFormat(cf));
    EXPECT_EQ(std::wstring(cf.szFaceName), std::wstring(31, L'x'));
    EXPECT_EQ(cf.yHeight, before.yHeight);
    EXPECT_EQ(cf.dwEffects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_LINK | CFE_AUTOCOLOR),
              CFE_BOLD | CFE_UNDERLINE);
    EXPECT_EQ(cf.crTextColor, 0x000000FFu);
    ASSERT_TRUE(SetRichEditCharFormat(&edit, L"", 10, false, false, false, false));
    ASSERT_TRUE(edit.GetDefaultCharFormat(cf));
    EXPECT_EQ(cf.yHeight, 200);
}

TEST(AvatarCache, OnlyHttpAndHttpsAddressesAreFetched) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080/a.png", true}, {"HTTPS://host/a.png", true},
        {"file:///etc/passwd", false},         {"ftp://host/a.png", false},
        {"/avatar/1.png", false},              {"https:///nohost", false},
        {"", false},
    };
    for (const auto& [url, fetchable] : cases)
        EXPECT_EQ(IsFetchableAddress(url), fetchable) << url;
    EXPECT_FALSE(FetchAvatar("file:///etc/passwd", [](int, const std::string&) {
        ADD_FAILURE() << "a refused address never completes";
    }));
}

}  // namespace
