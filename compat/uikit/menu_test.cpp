// The kit's menus: choosing an item, sizing, scrolling, alignment, and closing without a choice.
#include <gtest/gtest.h>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"
#include "win32/input.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

// The owner of the menus: records each WM_MENUCLICK with what the item still tells.
class OwnerWindow : public TestWindow {
public:
    std::vector<std::string> clicks;
    std::vector<std::string> filtered;
    OwnerWindow() {
        onMessage = [this](UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
            if (msg == WM_MENUCLICK) {
                auto* item = reinterpret_cast<CMenuElementUI*>(wParam);
                CMenuWnd* menu = CMenuWnd::GetOpenMenu();
                clicks.push_back(Narrow(item->GetName()) + "|" + Narrow(item->GetUserData()) + "|" +
                                 std::to_string(item->GetTag()) + "|" +
                                 (menu == nullptr && IsWindow(item->GetManager()->GetPaintWindow())
                                      ? "menu alive"
                                      : "?"));
            }
            return false;  // and on to the filters, as the class window's filter takes it
        };
        onFilter = [this](UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
            if (msg == WM_MENUCLICK)
                filtered.push_back(Narrow(reinterpret_cast<CControlUI*>(wParam)->GetName()));
            return false;
        };
    }
};

TEST(UikitMenuTest, AClickSendsTheItemToTheOwnerAndThenCloses) {
    OwnerWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    owner.ShowWindow(true);
    CMenuWnd* menu = CMenuWnd::CreateMenu(nullptr, L"menu.xml", POINT{100, 200}, &owner.Manager());
    ASSERT_NE(menu, nullptr);
    const HWND menuHwnd = menu->GetHWND();
    EXPECT_EQ(GetWindow(menuHwnd, GW_OWNER), owner.GetHWND());
    EXPECT_EQ(CMenuWnd::GetOpenMenu(), menu);
    RECT rc;
    GetWindowRect(menuHwnd, &rc);
    EXPECT_EQ(rc.left, 100);
    EXPECT_EQ(rc.top, 200);
    EXPECT_EQ(rc.right - rc.left, 120);         // the menu's width
    EXPECT_EQ(rc.bottom - rc.top, 2 + 90 + 2);  // three items of 30 and the inset

    ASSERT_TRUE(drv::ChooseMenuItem(L"menu_aboutus"));
    // Inside the call the menu counts as closing but its window and item were alive.
    EXPECT_EQ(owner.clicks, (std::vector<std::string>{"menu_aboutus|about|0|menu alive"}));
    EXPECT_EQ(owner.filtered, (std::vector<std::string>{"menu_aboutus"}));
    EXPECT_EQ(WM_MENUCLICK, 1145u);
    EXPECT_FALSE(IsWindow(menuHwnd));
    EXPECT_EQ(CMenuWnd::GetOpenMenu(), nullptr);
}

// A command whose answer comes later (the desktop opener's failure, told in a box over the
// window that was active when the item was chosen) and is posted before the menu's own close
// is served: the box stands over the menu's owner and stays up once the menu has closed. A box
// made over the menu went with it, before the person could see it.
TEST(UikitMenuTest, ABoxAnsweringAChoiceLaterOutlivesTheMenusClose) {
    constexpr UINT kAnswer = WM_APP + 1;  // the command's answer, posted as the item is chosen
    constexpr UINT kLook = WM_APP + 2;    // posted as the box shows, after the menu's close
    OwnerWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    owner.ShowWindow(true);
    TestWindow box;
    HWND asked = nullptr;   // the active window as the command ran
    HWND boxHwnd = nullptr;
    bool boxUpAfterTheMenu = false;
    bool looked = false;
    owner.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT*) {
        if (msg == WM_MENUCLICK) {
            asked = GetActiveWindow();
            PostMessageW(owner.GetHWND(), kAnswer, 0, 0);
        } else if (msg == kAnswer) {
            boxHwnd = box.CreatePopup(IsWindow(asked) ? asked : nullptr);
            PostMessageW(owner.GetHWND(), kLook, 0, 0);
            box.ShowModal();
        } else if (msg == kLook) {
            looked = true;
            boxUpAfterTheMenu = IsWindow(boxHwnd) && IsWindowVisible(boxHwnd);
            box.Close(0);
        }
        return false;
    };
    CMenuWnd* menu = CMenuWnd::CreateMenu(nullptr, L"menu.xml", POINT{10, 10}, &owner.Manager());
    ASSERT_NE(menu, nullptr);
    const HWND menuHwnd = menu->GetHWND();
    ASSERT_TRUE(drv::ChooseMenuItem(L"menu_aboutus"));
    drv::Pump();
    ASSERT_TRUE(looked);
    EXPECT_FALSE(IsWindow(menuHwnd));
    EXPECT_EQ(asked, owner.GetHWND());
    EXPECT_TRUE(boxUpAfterTheMenu) << "the box went with the menu";
    EXPECT_FALSE(IsWindow(boxHwnd));  // closed by its answer
}

// A menu of fixed width with short texts (the main panel's settings menu): a person clicks
// anywhere along an item's row, mostly right of its text. The click once landed on the menu's
// own background there, since items were only as wide as their texts, and was lost: no
// WM_MENUCLICK, the menu left open.
TEST(UikitMenuTest, AClickAnywhereAlongAnItemsRowPicksIt) {
    struct Case {
        const char* where;
        LONG x;
    };
    const Case cases[] = {
        {"left of the text", 4},
        {"the menu's middle", 60},
        {"by the right edge", 120 - 2 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        OwnerWindow owner;
        ASSERT_NE(owner.CreatePopup(), nullptr);
        owner.ShowWindow(true);
        CMenuWnd* menu =
            CMenuWnd::CreateMenu(nullptr, L"menu.xml", POINT{100, 200}, &owner.Manager());
        ASSERT_NE(menu, nullptr);
        const HWND menuHwnd = menu->GetHWND();
        CControlUI* item = menu->GetPaintManager().FindControl(L"menu_quit");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetPos().left, 2);
        EXPECT_EQ(item->GetPos().right, 120 - 2);

        // Press and release as the display posts them: a move, then the button.
        ASSERT_TRUE(win32::InjectClick(menuHwnd, POINT{c.x, 2 + 60 + 15}));
        drv::Pump();
        EXPECT_EQ(owner.clicks, (std::vector<std::string>{"menu_quit||0|menu alive"}));
        EXPECT_FALSE(IsWindow(menuHwnd));
    }
}

TEST(UikitMenuTest, ItemsAddedInCodeSizeTheMenuAndATallMenuScrolls) {
    // The class menu: items added after creation, the menu fitted to them, and cut to 402
    // pixels with a scroll bar when taller.
    OwnerWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    CMenuWnd* menu =
        CMenuWnd::CreateMenu(nullptr, L"menu_list.xml", POINT{300, 50}, &owner.Manager());
    ASSERT_NE(menu, nullptr);
    for (int i = 0; i < 12; ++i) {
        auto* item = new CMenuElementUI();
        item->SetName(L"class_name_menu");
        item->SetUserData(std::to_wstring(1000 + i));
        item->SetTag(static_cast<UINT_PTR>(77 + i));
        item->SetText(L"班级 " + std::to_wstring(i));
        item->SetFixedWidth(380);
        item->SetFixedHeight(40);
        ASSERT_TRUE(menu->GetMenuUI()->Add(item));
    }
    menu->ResizeMenu();
    RECT rc;
    GetWindowRect(menu->GetHWND(), &rc);
    EXPECT_EQ(rc.bottom - rc.top, 480);
    EXPECT_EQ(rc.right - rc.left, 380);
    EXPECT_EQ(menu->GetMenuUI()->GetVerticalScrollBar(), nullptr);

    menu->GetMenuUI()->SetAttribute(L"vscrollbar", L"true");
    menu->ResizeClient(380, 402);
    drv::Pump();
    menu->GetPaintManager().UpdateLayout();
    ASSERT_NE(menu->GetMenuUI()->GetVerticalScrollBar(), nullptr);
    EXPECT_EQ(menu->GetMenuUI()->GetVerticalScrollBar()->GetScrollRange(), 78);

    // The last item is below the window until scrolled; a click picks by name, user data, tag.
    auto* last = static_cast<CMenuElementUI*>(menu->GetMenuUI()->GetItemAt(11));
    EXPECT_GT(last->GetPos().top, 402);
    menu->GetMenuUI()->SetScrollPos(SIZE{0, 78});
    menu->GetPaintManager().UpdateLayout();
    EXPECT_EQ(last->GetPos().bottom, 402);
    ASSERT_TRUE(drv::Click(last));
    EXPECT_EQ(owner.clicks, (std::vector<std::string>{"class_name_menu|1011|88|menu alive"}));
}

TEST(UikitMenuTest, AlignmentPlacesTheMenuByItsOtherEdges) {
    OwnerWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    CMenuWnd* menu = CMenuWnd::CreateMenu(nullptr, L"menu.xml", POINT{500, 500}, &owner.Manager(),
                                          eMenuAlignment_Right | eMenuAlignment_Bottom);
    ASSERT_NE(menu, nullptr);
    RECT rc;
    GetWindowRect(menu->GetHWND(), &rc);
    EXPECT_EQ(rc.right, 500);
    EXPECT_EQ(rc.bottom, 500);
}

TEST(UikitMenuTest, LosingTheFocusOrEscapeClosesWithoutAChoice) {
    OwnerWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    CMenuWnd* first = CMenuWnd::CreateMenu(nullptr, L"menu.xml", POINT{0, 0}, &owner.Manager());
    ASSERT_NE(first, nullptr);
    const HWND firstHwnd = first->GetHWND();
    SendMessageW(firstHwnd, WM_KILLFOCUS, 0, 0);
    drv::Pump();
    EXPECT_FALSE(IsWindow(firstHwnd));

    CMenuWnd* second = CMenuWnd::CreateMenu(nullptr, L"menu.xml", POINT{0, 0}, &owner.Manager());
    ASSERT_NE(second, nullptr);
    const HWND secondHwnd = second->GetHWND();
    drv::KeyDown(secondHwnd, VK_ESCAPE);
    EXPECT_FALSE(IsWindow(secondHwnd));

    // Opening a menu closes the one still open.
    CMenuWnd* third = CMenuWnd::CreateMenu(nullptr, L"menu.xml", POINT{0, 0}, &owner.Manager());
    const HWND thirdHwnd = third->GetHWND();
    CMenuWnd* fourth = CMenuWnd::CreateMenu(nullptr, L"menu.xml", POINT{0, 0}, &owner.Manager());
    EXPECT_EQ(CMenuWnd::GetOpenMenu(), fourth);
    drv::Pump();
    EXPECT_FALSE(IsWindow(thirdHwnd));
    EXPECT_TRUE(IsWindow(fourth->GetHWND()));
    EXPECT_TRUE(owner.clicks.empty());
}

TEST(UikitMenuTest, AnItemThatIgnoresTheMouseCannotBeChosen) {
    OwnerWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    CMenuWnd* menu = CMenuWnd::CreateMenu(nullptr, L"menu_list.xml", POINT{0, 0}, &owner.Manager());
    auto* item = new CMenuElementUI();
    item->SetName(L"class_name_menu_no_data");
    item->SetText(L"暂无专题课课程");
    item->SetMouseEnabled(false);
    item->SetFixedWidth(260);
    item->SetFixedHeight(90);
    menu->GetMenuUI()->Add(item);
    menu->GetMenuUI()->SetAttribute(L"width", L"260");
    menu->GetMenuUI()->SetAttribute(L"itemalign", L"center");
    menu->ResizeMenu();
    RECT rc;
    GetWindowRect(menu->GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 260);
    EXPECT_EQ(rc.bottom - rc.top, 90);
    EXPECT_FALSE(drv::ChooseMenuItem(L"class_name_menu_no_data"));
    EXPECT_TRUE(owner.clicks.empty());
    EXPECT_TRUE(IsWindow(menu->GetHWND()));
}

}  // namespace
}  // namespace uikit_test
