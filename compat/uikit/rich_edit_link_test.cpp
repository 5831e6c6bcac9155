// The rich edit's character formats over ranges and its link notification: a press and a
// release over a link character send WM_NOTIFY / EN_LINK with the mouse message, the point and
// the whole link to the edit's window; plain text sends nothing.
#include <gtest/gtest.h>

#include <vector>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/edit.h"
#include "uikit/testing/driver.h"
#include "win32/messages.h"

namespace {

using namespace uikit;
using uikit_test::TestWindow;
namespace drv = uikit::testing;

CHARFORMATW Effect(DWORD mask, DWORD effects) {
    CHARFORMATW cf;
    cf.dwMask = mask;
    cf.dwEffects = effects;
    return cf;
}

TEST(RichEditFormatTest, RangesCarryTheirOwnFormatAndFollowEdits) {
    CRichEditUI edit;
    edit.SetText(L"abcdef");
    edit.SetSel(1, 3);
    ASSERT_TRUE(edit.SetSelectionCharFormat(Effect(CFM_BOLD, CFE_BOLD)));
    CHARFORMATW link = Effect(CFM_LINK | CFM_COLOR, CFE_LINK);
    link.crTextColor = 0xFF0000;
    LRESULT result = 0;
    edit.SetSel(2, 5);
    ASSERT_EQ(edit.TxSendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&link),
                                 &result),
              S_OK);
    const DWORD expected[] = {0, CFE_BOLD, CFE_BOLD | CFE_LINK, CFE_LINK, CFE_LINK, 0};
    for (long i = 0; i < 6; ++i) {
        EXPECT_EQ(edit.GetCharFormatAt(i).dwEffects & (CFE_BOLD | CFE_LINK), expected[i]) << i;
    }
    EXPECT_EQ(edit.GetCharFormatAt(3).crTextColor, 0xFF0000u);
    EXPECT_EQ(edit.GetCharFormatAt(0).crTextColor, 0u);  // the default format stays
    CHARFORMATW read;
    edit.SetSel(3, 4);
    ASSERT_EQ(edit.TxSendMessage(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&read),
                                 &result),
              S_OK);
    EXPECT_TRUE(read.dwEffects & CFE_LINK);

    CHARRANGE range;
    ASSERT_TRUE(edit.GetLinkRange(3, range));
    EXPECT_EQ(range.cpMin, 2);
    EXPECT_EQ(range.cpMax, 5);
    EXPECT_FALSE(edit.GetLinkRange(1, range));
    EXPECT_FALSE(edit.GetLinkRange(6, range));

    // Typing before the link moves it; deleting into it cuts it.
    edit.SetSel(0, 0);
    edit.ReplaceSel(L"XY");
    ASSERT_TRUE(edit.GetLinkRange(5, range));
    EXPECT_EQ(range.cpMin, 4);
    EXPECT_EQ(range.cpMax, 7);
    edit.SetSel(3, 5);
    edit.ReplaceSel(L"");
    ASSERT_TRUE(edit.GetLinkRange(3, range));
    EXPECT_EQ(range.cpMin, 3);
    EXPECT_EQ(range.cpMax, 5);
    edit.SetText(L"abcdef");
    EXPECT_FALSE(edit.GetLinkRange(3, range));
}

struct LinkSeen {
    UINT code;
    UINT msg;
    POINT pt;
    CHARRANGE chrg;
};

TEST(RichEditLinkTest, PressAndReleaseOverALinkNotifyTheWindow) {
    TestWindow window;
    window.skin = L"<Window size=\"400,120\"><VerticalLayout><RichEdit name=\"re\"/>"
                  L"</VerticalLayout></Window>";
    std::vector<LinkSeen> seen;
    window.onMessage = [&](UINT msg, WPARAM, LPARAM lParam, LRESULT*) {
        if (msg == WM_NOTIFY) {
            const auto* link = reinterpret_cast<const ENLINK*>(lParam);
            seen.push_back({link->nmhdr.code, link->msg,
                            POINT{GET_X_LPARAM(link->lParam), GET_Y_LPARAM(link->lParam)},
                            link->chrg});
        }
        return false;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    window.ShowWindow(true);
    auto* edit = window.Find<CRichEditUI>(L"re");
    ASSERT_NE(edit, nullptr);
    edit->SetText(L"go to www here");
    edit->SetSel(6, 9);
    edit->SetSelectionCharFormat(Effect(CFM_LINK, CFE_LINK));
    drv::Pump();

    const auto pointOver = [&](long index) {
        const RECT rc = edit->GetPos();
        for (int y = rc.top; y < rc.bottom; ++y) {
            for (int x = rc.left; x < rc.right; ++x) {
                if (edit->CharIndexFromPoint(POINT{x, y}) == index) return POINT{x, y};
            }
        }
        ADD_FAILURE() << "no point over character " << index;
        return POINT{-1, -1};
    };
    const auto click = [&](POINT pt) {
        const LPARAM at = MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y));
        SendMessageW(window.GetHWND(), WM_LBUTTONDOWN, 0, at);
        SendMessageW(window.GetHWND(), WM_LBUTTONUP, 0, at);
    };
    click(pointOver(1));
    EXPECT_TRUE(seen.empty());
    const POINT over = pointOver(7);
    click(over);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, WM_LBUTTONDOWN);
    EXPECT_EQ(seen[1].msg, WM_LBUTTONUP);
    EXPECT_EQ(seen[1].code, EN_LINK);
    EXPECT_EQ(seen[1].pt.x, over.x);
    EXPECT_EQ(seen[1].pt.y, over.y);
    EXPECT_EQ(seen[1].chrg.cpMin, 6);
    EXPECT_EQ(seen[1].chrg.cpMax, 9);
    EXPECT_EQ(window.Manager().FindControl(over), edit);
    DestroyWindow(window.GetHWND());
    drv::Pump();
}

}  // namespace
