// The combo box's drop-down (opened by a press, F4 or Alt+Down; picked by a click or Enter;
// closed by Escape, a second press or a click elsewhere) and the scroll bars of containers
// (thumb size and place, dragging, paging and the wheel over it).
#include <gtest/gtest.h>

#include <algorithm>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

// ---- Scroll bars

TEST(UikitScrollBarTest, ThumbSizeAndPlaceFollowTheViewAndThePosition) {
    const RECT track{0, 0, 8, 100};
    struct Case {
        int page, range, pos;
        LONG top, bottom;
    };
    const Case cases[] = {
        {100, 0, 0, 0, 0},        // nothing to scroll: no thumb
        {100, 100, 0, 0, 50},     // half the content shows: half the track, at the top
        {100, 100, 50, 25, 75},   // half way
        {100, 100, 100, 50, 100}, // at the end: at the bottom
        {100, 100, 400, 50, 100}, // a position past the range stays at the end
        {100, 200, 0, 0, 33},     // a third shows
        {100, 900, 0, 0, 16},     // a tenth would be 10 pixels: the least thumb
        {100, 900, 900, 84, 100},
        {100, 900, 450, 42, 58},
    };
    for (const Case& c : cases) {
        const RECT thumb = ScrollThumbRect(track, c.page, c.range, c.pos, 16);
        EXPECT_EQ(thumb.top, c.top) << c.page << "/" << c.range << "/" << c.pos;
        EXPECT_EQ(thumb.bottom, c.bottom) << c.page << "/" << c.range << "/" << c.pos;
    }
    // A track shorter than the least thumb is all thumb, and dragging it scrolls nothing.
    const RECT small{0, 0, 8, 10};
    EXPECT_EQ(ScrollThumbRect(small, 5, 50, 25, 16).bottom, 10);
    EXPECT_EQ(ScrollPosAfterThumbDrag(small, 5, 50, 25, 7, 16), 25);

    struct Drag {
        int range, start, delta, pos;
    };
    const Drag drags[] = {
        {100, 0, 25, 50},    // travel 50 maps onto 100
        {100, 0, 100, 100},  // past the end: the end
        {100, 50, -60, 0},   // past the start: the start
        {200, 0, 67, 200},   // thumb 33, travel 67
        {200, 100, 1, 103},
    };
    for (const Drag& d : drags) {
        EXPECT_EQ(ScrollPosAfterThumbDrag(track, 100, d.range, d.start, d.delta, 16), d.pos)
            << d.range << "/" << d.start << "/" << d.delta;
    }
}

// A 200 x 100 pane holding 300 pixels of content: a probe row of 60 and a filler of 240.
class ScrollPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.skin =
            L"<Window size=\"200,100\"><VerticalLayout name=\"pane\" vscrollbar=\"true\" "
            L"vscrollbarstyle=\"width=&quot;10&quot; thumbcolor=&quot;#FF112233&quot;\">"
            L"<Button name=\"probe\" height=\"60\"/><Control height=\"240\"/>"
            L"</VerticalLayout></Window>";
        ASSERT_NE(window.CreatePopup(), nullptr);
        window.ShowWindow(true);
        drv::Pump();
        pane = window.Find<CContainerUI>(L"pane");
        bar = pane->GetVerticalScrollBar();
        ASSERT_NE(bar, nullptr);
    }
    void Mouse(UINT msg, int x, int y) {
        window.SendMessage(msg, msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
        window.Manager().UpdateLayout();
    }
    int Scroll() { return pane->GetScrollPos().cy; }

    TestWindow window;
    CContainerUI* pane = nullptr;
    CScrollBarUI* bar = nullptr;
};

TEST_F(ScrollPaneTest, BarLiesAlongTheRightEdgeAndIsPaintedWithItsThumb) {
    EXPECT_TRUE(bar->IsShown());
    EXPECT_EQ(bar->GetPos().left, 190);
    EXPECT_EQ(bar->GetPos().right, 200);
    EXPECT_EQ(bar->GetPos().bottom, 100);
    EXPECT_EQ(bar->GetScrollRange(), 200);
    EXPECT_EQ(bar->GetScrollPage(), 100);
    EXPECT_EQ(window.Find(L"probe")->GetWidth(), 200) << "the content keeps its width";

    const auto& ops = uikit::GetDisplayList(drv::Paint(window.GetHWND()));
    std::vector<RECT> thumbs;
    for (const DrawOp& op : ops) {
        if (op.kind == DrawOp::kFill && op.color == 0xFF112233)
            thumbs.push_back(op.rect);
    }
    ASSERT_EQ(thumbs.size(), 1u);
    EXPECT_EQ(thumbs[0].left, 190);
    EXPECT_EQ(thumbs[0].top, 0);
    EXPECT_EQ(thumbs[0].bottom, 33);
}

TEST_F(ScrollPaneTest, DraggingTheThumbScrollsThePane) {
    Mouse(WM_LBUTTONDOWN, 195, 10);
    EXPECT_TRUE(bar->IsDragging());
    Mouse(WM_MOUSEMOVE, 195, 43);  // half the travel of 67
    EXPECT_EQ(Scroll(), 99);
    EXPECT_EQ(window.Find(L"probe")->GetPos().top, -99);
    EXPECT_EQ(bar->GetThumbRect().top, 33);
    Mouse(WM_MOUSEMOVE, 150, 400);  // far below, off the bar: the capture keeps the drag
    EXPECT_EQ(Scroll(), 200);
    Mouse(WM_LBUTTONUP, 150, 400);
    EXPECT_FALSE(bar->IsDragging());
    Mouse(WM_MOUSEMOVE, 195, 10);
    EXPECT_EQ(Scroll(), 200) << "no drag after the release";
    EXPECT_EQ(std::count(window.notifications.begin(), window.notifications.end(), "click:probe"),
              0)
        << "the probe under the bar saw no click";
}

TEST_F(ScrollPaneTest, TrackClicksPageAndTheWheelOverTheBarScrolls) {
    Mouse(WM_LBUTTONDOWN, 195, 80);  // below the thumb
    Mouse(WM_LBUTTONUP, 195, 80);
    EXPECT_EQ(Scroll(), 100);
    Mouse(WM_LBUTTONDOWN, 195, 5);  // above it
    Mouse(WM_LBUTTONUP, 195, 5);
    EXPECT_EQ(Scroll(), 0);

    POINT pt{195, 50};
    ASSERT_TRUE(ClientToScreen(window.GetHWND(), &pt));
    window.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)),
                       MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
    EXPECT_EQ(Scroll(), 60);
}

TEST_F(ScrollPaneTest, WithNothingToScrollTheBarHidesAndTheContentTakesTheClicks) {
    pane->RemoveAt(1);
    window.Manager().UpdateLayout();
    EXPECT_FALSE(bar->IsShown());
    window.notifications.clear();
    Mouse(WM_LBUTTONDOWN, 195, 10);
    Mouse(WM_LBUTTONUP, 195, 10);
    EXPECT_EQ(window.notifications, (std::vector<std::string>{"setfocus:probe", "click:probe"}));
    for (const DrawOp& op : uikit::GetDisplayList(drv::Paint(window.GetHWND())))
        EXPECT_NE(op.color, 0xFF112233u) << "no thumb painted";
}

// ---- Combo drop-down

// A 300 x 200 window: the combo (150 x 30 at 10,10) with four items, the third disabled, and a
// button below it.
class ComboTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.skin =
            L"<Window size=\"300,200\"><VerticalLayout inset=\"10,10,10,10\">"
            L"<Combo name=\"combo\" width=\"150\" height=\"30\">"
            L"<ListLabelElement text=\"一\"/><ListLabelElement text=\"二\"/>"
            L"<ListLabelElement text=\"三\" enabled=\"false\"/><ListLabelElement text=\"四\"/>"
            L"</Combo>"
            L"<Button name=\"other\" height=\"30\" padding=\"0,100,0,0\"/>"
            L"</VerticalLayout></Window>";
        ASSERT_NE(window.CreatePopup(), nullptr);
        MoveWindow(window.GetHWND(), 400, 300, 300, 200, TRUE);
        window.ShowWindow(true);
        drv::Pump();
        combo = window.Find<CComboUI>(L"combo");
        ASSERT_NE(combo, nullptr);
        ASSERT_TRUE(combo->SelectItem(0, false, false));
        window.notifications.clear();
    }
    void TearDown() override {
        if (IsWindow(window.GetHWND()))
            DestroyWindow(window.GetHWND());
        drv::Pump();
    }
    // Opens the drop-down with a click on the box.
    HWND OpenByClick() {
        EXPECT_TRUE(drv::Click(combo));
        CComboWnd* drop = combo->GetDropDown();
        return drop != nullptr ? drop->GetHWND() : nullptr;
    }
    // The combo's "itemselect" notifications so far.
    long Selections() const {
        return std::count(window.notifications.begin(), window.notifications.end(),
                          "itemselect:combo");
    }
    std::vector<std::string> Rows(CComboWnd* drop) {
        std::vector<std::string> rows;
        CListUI* list = drop->GetList();
        for (int i = 0; i < list->GetCount(); ++i) {
            CControlUI* row = list->GetItemAt(i);
            rows.push_back(Narrow(row->GetText()) + (row->IsEnabled() ? "" : "(off)") +
                           (i == list->GetCurSel() ? "*" : ""));
        }
        return rows;
    }

    TestWindow window;
    CComboUI* combo = nullptr;
};

TEST_F(ComboTest, AClickOpensThePopupListUnderTheBoxAndAClickOnARowPicksIt) {
    const HWND drop = OpenByClick();
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(GetWindow(drop, GW_OWNER), window.GetHWND());
    EXPECT_EQ(GetActiveWindow(), drop);
    RECT rc;
    GetWindowRect(drop, &rc);
    EXPECT_EQ(rc.left, 400 + 10);
    EXPECT_EQ(rc.top, 300 + 10 + 30);
    EXPECT_EQ(rc.right - rc.left, 150);
    EXPECT_GT(rc.bottom - rc.top, 4 * 10);
    EXPECT_EQ(Rows(combo->GetDropDown()),
              (std::vector<std::string>{"一*", "二", "三(off)", "四"}));

    CControlUI* row = combo->GetDropDown()->GetList()->GetItemAt(3);
    ASSERT_TRUE(drv::Click(row));
    drv::Pump();
    EXPECT_FALSE(IsWindow(drop));
    EXPECT_EQ(combo->GetDropDown(), nullptr);
    EXPECT_EQ(combo->GetCurSel(), 3);
    EXPECT_EQ(combo->GetText(), L"四");
    EXPECT_EQ(Selections(), 1);
    EXPECT_EQ(GetActiveWindow(), window.GetHWND()) << "the owner is active again";
}

TEST_F(ComboTest, KeysMoveTheHighlightPastDisabledRowsAndEnterPicks) {
    combo->SetFocus();
    ASSERT_TRUE(drv::KeyDown(window.GetHWND(), VK_F1 + 3));  // F4 on the focused box
    CComboWnd* drop = combo->GetDropDown();
    ASSERT_NE(drop, nullptr);
    const HWND hwnd = drop->GetHWND();
    drv::KeyDown(hwnd, VK_DOWN);
    drv::KeyDown(hwnd, VK_DOWN);  // past the disabled third
    EXPECT_EQ(Rows(drop), (std::vector<std::string>{"一", "二", "三(off)", "四*"}));
    drv::KeyDown(hwnd, VK_DOWN);  // nothing below
    drv::KeyDown(hwnd, VK_UP);    // past the disabled third again
    EXPECT_EQ(Rows(drop), (std::vector<std::string>{"一", "二*", "三(off)", "四"}));
    EXPECT_EQ(combo->GetCurSel(), 0) << "the highlight is no choice yet";
    EXPECT_EQ(Selections(), 0);
    drv::KeyDown(hwnd, VK_RETURN);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(Selections(), 1);

    // Alt+Down opens it too; Escape closes without a choice.
    ASSERT_TRUE(drv::KeyDown(window.GetHWND(), VK_DOWN, drv::kAlt));
    ASSERT_NE(combo->GetDropDown(), nullptr);
    const HWND second = combo->GetDropDown()->GetHWND();
    drv::KeyDown(second, VK_DOWN);
    drv::KeyDown(second, VK_ESCAPE);
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(Selections(), 1);
}

TEST_F(ComboTest, AClickOutsideOrOnTheBoxAgainClosesWithoutAChoice) {
    HWND drop = OpenByClick();
    ASSERT_NE(drop, nullptr);
    ASSERT_TRUE(drv::Click(window.Find(L"other")));
    drv::Pump();
    EXPECT_FALSE(IsWindow(drop));
    EXPECT_EQ(combo->GetDropDown(), nullptr);
    EXPECT_EQ(combo->GetCurSel(), 0);

    // A press that reaches the box while it is open closes it. (On the display a press
    // outside the open drop-down goes no further than closing it; here it is sent as is.)
    drop = OpenByClick();
    ASSERT_NE(drop, nullptr);
    POINT centre;
    ASSERT_TRUE(drv::ControlCenter(combo, &centre));
    window.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(centre.x, centre.y));
    window.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(centre.x, centre.y));
    drv::Pump();
    EXPECT_FALSE(IsWindow(drop));
    EXPECT_EQ(combo->GetDropDown(), nullptr) << "the second press did not open it again";
    EXPECT_EQ(Selections(), 0);

    // A disabled or empty combo opens nothing.
    combo->SetEnabled(false);
    EXPECT_FALSE(combo->Activate());
    combo->SetEnabled(true);
    combo->RemoveAll();
    EXPECT_FALSE(combo->Activate());
}

// Rows that fill the drop box's height (150 by default) show whole, with no scroll bar; one
// more row and the box keeps its height and scrolls.
TEST_F(ComboTest, RowsThatFillTheDropBoxShowWithoutAScrollBar) {
    for (int rows : {5, 6}) {
        SCOPED_TRACE(rows);
        combo->RemoveAll();
        for (int i = 0; i < rows; ++i) {
            auto* item = new CListLabelElementUI();
            item->SetText(L"row");
            item->SetFixedHeight(30);
            combo->Add(item);
        }
        const HWND drop = OpenByClick();
        ASSERT_NE(drop, nullptr);
        CListUI* list = combo->GetDropDown()->GetList();
        const RECT inset = list->GetInset();
        RECT rc;
        GetWindowRect(drop, &rc);
        EXPECT_EQ(rc.bottom - rc.top, 150 + inset.top + inset.bottom);
        CScrollBarUI* bar = list->GetVerticalScrollBar();
        EXPECT_EQ(bar != nullptr && bar->IsShown(), rows > 5);
        ASSERT_TRUE(drv::Click(window.Find(L"other")));
        drv::Pump();
        EXPECT_FALSE(IsWindow(drop));
    }
}

TEST_F(ComboTest, TheOwnerWindowGoingWhileTheDropDownIsOpenLeavesNothingBehind) {
    const HWND drop = OpenByClick();
    ASSERT_NE(drop, nullptr);
    DestroyWindow(window.GetHWND());
    drv::Pump();
    EXPECT_FALSE(IsWindow(drop));
}

}  // namespace
}  // namespace uikit_test
