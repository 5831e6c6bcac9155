// The kit's windows on a real X server (a private Xvfb): a menu closes on a click outside it, an
// owned drop-down follows its owner dragged by the caption, and typed text arrives as WM_CHAR
// through the input method (what a window shows: display_xvfb_canvas_test.cpp).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag.h"
#include "display/host.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/temp_dir.h"
#include "oxla_testing/xvfb.h"
#include "uikit/menu.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/folder_picker.h"
#include "win32/utf16.h"
#include "display_xvfb_skin_testing.h"

// After the win32 headers (GLib's TRUE and FALSE macros).
#include <glib.h>

// Gives each character a key of its own on the X server's keyboard (display_xvfb_keys.cpp).
bool MapCharactersToKeys(const std::string& display, const std::u32string& characters);
bool MapKeysymsToKeys(const std::string& display, const std::vector<unsigned long>& keysyms);

namespace {

using uikit::testing::PumpUntil;

using namespace uikit;
namespace drv = uikit::testing;
using oxla_testing::XImageRgb;
using oxla_testing::XvfbServer;
using display_testing::DisplayXvfbTest;
using display_testing::OpenAt;
using display_testing::SkinWindow;


TEST_F(DisplayXvfbTest, AMenuOpenedByAClickClosesOnAClickOutsideIt) {
    SkinWindow owner(L"<Window size=\"300,200\"><VerticalLayout bkcolor=\"#FFF0F0F0\">"
                     L"<Button name=\"open\" text=\"菜单\" width=\"100\" height=\"40\" "
                     L"bkcolor=\"#FF3080F0\"/></VerticalLayout></Window>",
                     UILIB_FILE);
    HWND menu = nullptr;
    int opens = 0;
    owner.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == kNotifyClick && msg.pSender->GetName() == L"open") {
            ++opens;
            CMenuWnd* opened = CMenuWnd::CreateMenu(nullptr, L"TrayIcon_Menu.xml",
                                                    POINT{100, 140}, &owner.Manager());
            menu = opened != nullptr ? opened->GetHWND() : nullptr;
        }
    };
    HWND hwnd = OpenAt(owner, L"menu owner", RECT{100, 100, 400, 300});
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(Presented(hwnd));

    m_x.Click(150, 120);
    ASSERT_TRUE(PumpUntil([&] { return menu != nullptr && m_host->FramesPresented(menu) > 0; },
                          "the menu opened by the click, on the display"));
    const RECT shown = XRect(menu);
    EXPECT_EQ(shown.left, 100);
    EXPECT_EQ(shown.top, 140);

    // Far from both windows: the pointer grab brings the click to the menu, which closes. The
    // button is held as a person holds it, so the release comes after the menu let the pointer
    // go and lands on the desktop.
    m_x.MoveTo(1000, 900);
    m_x.Run({"xdotool", "mousedown", "1", "sleep", "0.2", "mouseup", "1"});
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(menu); }, "the menu to close"));
    EXPECT_TRUE(IsWindow(hwnd));

    // The next click on the button opens the menu again.
    m_x.Click(150, 120);
    EXPECT_TRUE(PumpUntil([&] { return opens == 2 && m_host->FramesPresented(menu) > 0; },
                          "the menu opened again by the next click"));
}

// A menu over its topmost owner: the items lying over the owner are the menu's, whatever the X
// server's stacking, as long as the menu holds the pointer.
TEST_F(DisplayXvfbTest, AMenuItemOverItsTopmostOwnerTakesTheClick) {
    SkinWindow owner(L"<Window size=\"300,200\"><VerticalLayout bkcolor=\"#FFF0F0F0\">"
                     L"<Button name=\"open\" text=\"菜单\" width=\"100\" height=\"40\" "
                     L"bkcolor=\"#FF3080F0\"/></VerticalLayout></Window>",
                     UILIB_FILE);
    HWND menu = nullptr;
    std::wstring picked;
    owner.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == kNotifyClick && msg.pSender->GetName() == L"open") {
            CMenuWnd* opened = CMenuWnd::CreateMenu(nullptr, L"TrayIcon_Menu.xml",
                                                    POINT{300, 140}, &owner.Manager());
            menu = opened != nullptr ? opened->GetHWND() : nullptr;
        }
    };
    owner.onMessage = [&](UINT message, WPARAM wParam, LPARAM) {
        if (message != WM_MENUCLICK || wParam == 0)
            return false;
        picked = reinterpret_cast<CControlUI*>(wParam)->GetName();
        return true;
    };
    HWND hwnd = OpenAt(owner, L"topmost owner", RECT{100, 100, 400, 300}, nullptr, WS_EX_TOPMOST);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(Presented(hwnd));

    m_x.Click(150, 120);
    ASSERT_TRUE(PumpUntil([&] { return menu != nullptr && m_host->FramesPresented(menu) > 0; },
                          "the menu opened by the click, on the display"));
    // Over the owner's right part: the menu's second item ("系统设置").
    m_x.Click(350, 140 + 2 + 30 + 15);
    EXPECT_TRUE(PumpUntil([&] { return !picked.empty(); }, "the item's click to reach the owner"));
    EXPECT_EQ(picked, L"menu_try_syset");
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(menu); }, "the menu to close after the pick"));
}

// How long a click's button stays down, round after round: from none at all to a few
// milliseconds, where the release comes while the display is still taking the press in.
const char* const kPressLengths[] = {"0", "0.0002", "0.0005", "0.001", "0.002", "0.004"};

// A window of inline markup with one button that counts its clicks (and may close the window).
std::wstring OneButtonSkin(const wchar_t* name, const wchar_t* colour) {
    return std::wstring(L"<Window size=\"300,200\"><VerticalLayout bkcolor=\"#FFF0F0F0\">"
                        L"<Button name=\"") +
           name + L"\" text=\"按钮\" width=\"100\" height=\"40\" bkcolor=\"" + colour +
           L"\"/></VerticalLayout></Window>";
}

// Clicks at (x, y) with the button held for `length` seconds, as one run of xdotool on its own
// thread while the test serves its windows.
std::thread ClickOnItsOwn(const XvfbServer& x, std::vector<std::string> before, int atX, int atY,
                          const char* length) {
    std::vector<std::string> args{"xdotool"};
    args.insert(args.end(), before.begin(), before.end());
    for (const std::string& arg : {std::string("mousemove"), std::to_string(atX),
                                   std::to_string(atY), std::string("mousedown"),
                                   std::string("1"), std::string("sleep"), std::string(length),
                                   std::string("mouseup"), std::string("1")})
        args.push_back(arg);
    return std::thread([&x, args] { x.Run(args); });
}

// Clicks that alternate between two windows: each reaches the window clicked, though the other
// holds the keyboard when the press comes, however short the press.
TEST_F(DisplayXvfbTest, AClickReachesItsWindowWhileAnotherWindowHoldsTheKeyboard) {
    SkinWindow first(OneButtonSkin(L"first", L"#FF3080F0"), UILIB_FILE);
    SkinWindow second(OneButtonSkin(L"second", L"#FF30F080"), UILIB_FILE);
    int clicks[2] = {0, 0};
    first.onNotify = [&](TNotifyUI& msg) { clicks[0] += msg.sType == kNotifyClick; };
    second.onNotify = [&](TNotifyUI& msg) { clicks[1] += msg.sType == kNotifyClick; };
    HWND one = OpenAt(first, L"first window", RECT{100, 100, 400, 300});
    HWND two = OpenAt(second, L"second window", RECT{600, 100, 900, 300});
    ASSERT_TRUE(Presented(one));
    ASSERT_TRUE(Presented(two));
    constexpr int kRounds = 48;
    for (int round = 0; round < kRounds; ++round) {
        const int which = round % 2;
        const char* length = kPressLengths[(round / 2) % std::size(kPressLengths)];
        std::thread person = ClickOnItsOwn(m_x, {}, which == 0 ? 150 : 650, 120, length);
        const bool clicked =
            PumpUntil([&] { return clicks[which] == round / 2 + 1; },
                      "click " + std::to_string(round) + " (held " + length + " s)");
        person.join();
        ASSERT_TRUE(clicked);
        EXPECT_EQ(clicks[1 - which], (round + 1) / 2) << "no click on the other window";
    }
}

// Two clicks in one burst of input, the first closing its window: the second still reaches the
// other window, round after round (a person closing a window and at once clicking the next).
TEST_F(DisplayXvfbTest, AClickRightAfterAClickThatClosesAWindowReachesTheOtherWindow) {
    SkinWindow panel(OneButtonSkin(L"menu", L"#FF3080F0"), UILIB_FILE);
    int menuClicks = 0;
    panel.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == kNotifyClick && msg.pSender->GetName() == L"menu")
            ++menuClicks;
    };
    HWND panelHwnd = OpenAt(panel, L"burst panel", RECT{600, 100, 900, 300});
    ASSERT_NE(panelHwnd, nullptr);
    ASSERT_TRUE(Presented(panelHwnd));

    constexpr int kRounds = 18;
    for (int round = 0; round < kRounds; ++round) {
        SkinWindow closing(OneButtonSkin(L"close", L"#FFF03030"), UILIB_FILE);
        closing.onNotify = [&](TNotifyUI& msg) {
            if (msg.sType == kNotifyClick && msg.pSender->GetName() == L"close")
                closing.Close();
        };
        HWND hwnd = OpenAt(closing, L"burst window", RECT{100, 100, 400, 300});
        ASSERT_NE(hwnd, nullptr);
        ASSERT_TRUE(Presented(hwnd));
        // The window's button, then the panel's, as one run of input while the windows are
        // served: the first window may go while the second click is on its way.
        const char* length = kPressLengths[round % std::size(kPressLengths)];
        std::thread person =
            ClickOnItsOwn(m_x, {"mousemove", "150", "120", "click", "1"}, 650, 120, length);
        const std::string what = "round " + std::to_string(round) + " (held " + length + " s)";
        const bool closed =
            PumpUntil([&] { return !IsWindow(hwnd); }, "the window closed by its button, " + what);
        const bool clicked =
            PumpUntil([&] { return menuClicks == round + 1; }, "the panel's click after, " + what);
        person.join();
        ASSERT_TRUE(closed && clicked) << what;
    }
}

TEST_F(DisplayXvfbTest, AComboDropDownPicksByAClickAndClosesOnAClickOutsideIt) {
    SkinWindow owner(L"<Window size=\"300,200\"><VerticalLayout bkcolor=\"#FFF0F0F0\" "
                     L"inset=\"10,10,10,10\"><Combo name=\"combo\" width=\"150\" height=\"30\" "
                     L"bkcolor=\"#FFFFFFFF\"><ListLabelElement text=\"一\" height=\"24\"/>"
                     L"<ListLabelElement text=\"二\" height=\"24\"/></Combo></VerticalLayout>"
                     L"</Window>",
                     UILIB_FILE);
    HWND hwnd = OpenAt(owner, L"combo owner", RECT{100, 100, 400, 300});
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(Presented(hwnd));
    auto* combo = static_cast<CComboUI*>(owner.Manager().FindControl(L"combo"));
    ASSERT_NE(combo, nullptr);
    HWND drop = nullptr;
    auto opened = [&] {
        CComboWnd* window = combo->GetDropDown();
        drop = window != nullptr ? window->GetHWND() : nullptr;
        return drop != nullptr && m_host->FramesPresented(drop) > 0;
    };

    m_x.Click(185, 125);  // the box
    ASSERT_TRUE(PumpUntil(opened, "the drop-down opened by the click, on the display"));
    const RECT shown = XRect(drop);
    EXPECT_EQ(shown.left, 110);
    EXPECT_EQ(shown.top, 140);
    EXPECT_EQ(shown.right - shown.left, 150);
    m_x.Click(150, 140 + 1 + 24 + 12);  // the second row
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(drop); }, "the drop-down to close on the pick"));
    EXPECT_EQ(combo->GetCurSel(), 1);

    m_x.Click(185, 125);
    ASSERT_TRUE(PumpUntil(opened, "the drop-down opened again"));
    // Far from both windows: the pointer grab brings the click to the drop-down, which closes.
    m_x.Click(1000, 900);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(drop); }, "the drop-down to close"));
    EXPECT_EQ(combo->GetCurSel(), 1) << "no choice made by the outside click";
}

TEST_F(DisplayXvfbTest, ADropDownFollowsItsOwnerDraggedByTheCaption) {
    SkinWindow owner(L"<Window size=\"300,200\" caption=\"0,0,0,30\">"
                     L"<VerticalLayout bkcolor=\"#FFF0F0F0\"/></Window>",
                     UILIB_FILE);
    SkinWindow drop(L"<Window size=\"300,80\"><VerticalLayout bkcolor=\"#FF80C080\"/></Window>",
                    UILIB_FILE);
    HWND dropHwnd = nullptr;
    HWND ownerHwnd = OpenAt(owner, L"drag owner", RECT{100, 100, 400, 300});
    // The owner keeps its drop-down under itself, as the client's drop-downs do.
    owner.onMessage = [&](UINT msg, WPARAM, LPARAM) {
        RECT rc;
        if (msg == WM_MOVE && dropHwnd != nullptr && GetWindowRect(ownerHwnd, &rc))
            MoveWindow(dropHwnd, rc.left, rc.bottom, 300, 80, TRUE);
        return false;
    };
    dropHwnd = OpenAt(drop, L"drop down", RECT{100, 300, 400, 380}, ownerHwnd, WS_EX_TOOLWINDOW);
    ASSERT_NE(ownerHwnd, nullptr);
    ASSERT_NE(dropHwnd, nullptr);
    ASSERT_TRUE(Presented(ownerHwnd));
    ASSERT_TRUE(Presented(dropHwnd));

    m_x.Drag(150, 110, 350, 260);  // inside the caption, then 200 right and 150 down
    auto placedAt = [&](HWND hwnd, LONG x, LONG y) {
        RECT rc;
        const RECT shown = XRect(hwnd);
        return GetWindowRect(hwnd, &rc) && rc.left == x && rc.top == y && shown.left == x &&
               shown.top == y;
    };
    EXPECT_TRUE(PumpUntil([&] { return placedAt(ownerHwnd, 300, 250); },
                          "the owner moved by the caption drag, on the display"));
    EXPECT_TRUE(PumpUntil([&] { return placedAt(dropHwnd, 300, 450); },
                          "the drop-down under its moved owner, on the display"));

    // A press below the caption is the window's own: it does not move.
    std::vector<UINT> presses;
    owner.onMessage = [&](UINT msg, WPARAM, LPARAM) {
        if (msg == WM_LBUTTONDOWN)
            presses.push_back(msg);
        return false;
    };
    m_x.Drag(350, 400, 500, 420);
    EXPECT_TRUE(PumpUntil([&] { return !presses.empty(); }, "the press in the client area"));
    EXPECT_TRUE(placedAt(ownerHwnd, 300, 250));
}

TEST_F(DisplayXvfbTest, TextTypedThroughTheInputMethodArrivesAsWmChar) {
    SkinWindow window(L"<Window size=\"300,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>",
                      UILIB_FILE);
    std::wstring typed;
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM) {
        if (msg == WM_CHAR)
            typed += static_cast<wchar_t>(wParam);
        return false;
    };
    HWND hwnd = OpenAt(window, L"typing", RECT{200, 200, 500, 300});
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(Presented(hwnd));
    ASSERT_TRUE(MapCharactersToKeys(m_x.Display(), U"汉字"));
    m_x.Click(250, 250);
    m_x.Type("ab 汉字");
    EXPECT_TRUE(PumpUntil([&] { return typed == L"ab 汉字"; }, "the typed text as WM_CHAR"))
        << win32::Utf16ToUtf8Lenient(typed);

    // Characters made of several keys arrive once, composed by the input method: a dead accent
    // before a letter, and Compose sequences; the keys that made them type nothing alone.
    constexpr unsigned long kDeadAcute = 0xFE51, kDeadDiaeresis = 0xFE57, kMultiKey = 0xFF20;
    ASSERT_TRUE(MapKeysymsToKeys(m_x.Display(), {kDeadAcute, kDeadDiaeresis, kMultiKey}));
    struct Case {
        std::vector<std::string> keys;
        std::wstring character;
    };
    const Case cases[] = {
        {{"dead_acute", "e"}, L"\u00E9"},
        {{"dead_diaeresis", "u"}, L"\u00FC"},
        {{"Multi_key", "o", "c"}, L"\u00A9"},
        {{"Multi_key", "minus", "minus", "minus"}, L"\u2014"},
    };
    std::wstring expected = typed;
    for (const Case& c : cases) {
        std::vector<std::string> args{"xdotool", "key", "--delay", "20"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        m_x.Run(args);
        m_x.Type("x");  // a plain letter after each: nothing is left half-composed
        expected += c.character + L"x";
    }
    EXPECT_TRUE(PumpUntil([&] { return typed == expected; }, "the composed characters"))
        << win32::Utf16ToUtf8Lenient(typed);
}

// Under a window manager, what it does to a window the kit window follows: minimised from the
// desktop (its window list, a key), restored from there, and moved by it.
TEST_F(DisplayXvfbTest, UnderAWindowManagerTheKitWindowFollowsItsMinimiseRestoreAndMove) {
    if (access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed";
    SkinWindow window(L"<Window size=\"300,200\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>",
                      UILIB_FILE);
    HWND hwnd = OpenAt(window, L"managed", RECT{200, 200, 500, 400});
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(Presented(hwnd));
    const std::string xid = std::to_string(m_host->XWindowOf(hwnd));
    // The window manager takes in the window already on the screen as it starts (a window
    // mapped while it starts may be missed by it, which no person's desktop sees).
    oxla_testing::ChildProcess wm;  // on the host's display (DISPLAY is the test server's)
    ASSERT_TRUE(wm.Start({"/usr/bin/openbox", "--sm-disable"}));
    ASSERT_TRUE(PumpUntil(
        [&] {
            return m_x.Run({"xprop", "-id", xid, "WM_STATE"}).find("Normal") !=
                   std::string::npos;
        },
        "openbox managing the window"));

    m_x.Run({"xdotool", "windowminimize", xid});
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(hwnd) != FALSE; }, "the kit window minimised"));
    const uint64_t frames = m_host->FramesPresented(hwnd);
    m_x.Run({"xdotool", "windowactivate", xid});
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(hwnd) == FALSE; }, "the kit window restored"));
    EXPECT_TRUE(PumpUntil([&] { return m_host->FramesPresented(hwnd) > frames; },
                          "the restored window painted again"));

    m_x.Run({"xdotool", "windowmove", xid, "320", "260"});
    RECT rect{};
    EXPECT_TRUE(PumpUntil(
        [&] { return GetWindowRect(hwnd, &rect) && rect.left == 320 && rect.top == 260; },
        "the kit window at the window manager's place"))
        << rect.left << "," << rect.top;
    DestroyWindow(hwnd);
}

// Under a window manager, a box opened over a topmost tool window that has no owner (the
// updater's window, whose failure is told in a box owned by it) stands above that window: such a
// window is no menu, which the display would keep out of the window manager's hands above every
// window it manages; the window manager manages it and stacks its boxes over it.
TEST_F(DisplayXvfbTest, UnderAWindowManagerABoxOfAnOwnerlessTopmostToolWindowStandsOverIt) {
    if (access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed";
    SkinWindow top(L"<Window size=\"300,200\"><VerticalLayout bkcolor=\"#FFCC3322\"/></Window>",
                   UILIB_FILE);
    HWND topHwnd = OpenAt(top, L"updater", RECT{200, 200, 500, 400}, nullptr,
                          WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    ASSERT_NE(topHwnd, nullptr);
    ASSERT_TRUE(Presented(topHwnd));
    const uint32_t topXid = m_host->XWindowOf(topHwnd);
    oxla_testing::ChildProcess wm;  // on the host's display (DISPLAY is the test server's)
    ASSERT_TRUE(wm.Start({"/usr/bin/openbox", "--sm-disable"}));
    ASSERT_TRUE(PumpUntil(
        [&] {
            return m_x.Run({"xprop", "-id", std::to_string(topXid), "WM_STATE"})
                       .find("Normal") != std::string::npos;
        },
        "openbox managing the ownerless topmost window"));

    SkinWindow box(L"<Window size=\"200,100\"><VerticalLayout bkcolor=\"#FF22AA44\"/></Window>",
                   UILIB_FILE);
    HWND boxHwnd = OpenAt(box, L"box", RECT{250, 250, 450, 350}, topHwnd, WS_EX_TOOLWINDOW);
    ASSERT_NE(boxHwnd, nullptr);
    ASSERT_TRUE(Presented(boxHwnd));
    // What the screen shows in the middle of the topmost window: the box's colour.
    const std::string root = m_x.Run({"xwininfo", "-root"});
    const size_t idAt = root.find("Window id: ");
    ASSERT_NE(idAt, std::string::npos) << root;
    const auto rootXid = static_cast<uint32_t>(std::strtoul(root.c_str() + idAt + 11, nullptr, 0));
    auto green = [](uint32_t pixel) {
        const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        return std::abs(r - 0x22) < 16 && std::abs(g - 0xAA) < 16 && std::abs(b - 0x44) < 16;
    };
    XImageRgb shot;
    EXPECT_TRUE(PumpUntil(
        [&] {
            return m_x.Screenshot(rootXid, &shot, m_dir.Path("screen.xwd")) &&
                   shot.width > 350 && shot.height > 300 && green(shot.At(350, 300));
        },
        "the box over the topmost window on the screen"))
        << std::hex << (shot.width > 350 && shot.height > 300 ? shot.At(350, 300) : 0);
    DestroyWindow(boxHwnd);
    DestroyWindow(topHwnd);
}

std::atomic<int> g_displayLost{0};

// The X server going away (the desktop session ended) tells the program to end, once, instead
// of Xlib ending the process from the display thread; the host still stops cleanly after it.
TEST_F(DisplayXvfbTest, TheDisplayGoingAwayTellsTheProgramToEndAndTheHostStillStops) {
    g_displayLost = 0;
    display::DisplayHost::SetDisplayLostActionForTesting([] { ++g_displayLost; });
    SkinWindow window(L"<Window size=\"300,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>",
                      UILIB_FILE);
    HWND hwnd = OpenAt(window, L"going", RECT{200, 200, 500, 300});
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(Presented(hwnd));
    m_x.Stop();
    EXPECT_TRUE(PumpUntil([] { return g_displayLost.load() > 0; }, "the program told to end"));
    MoveWindow(hwnd, 210, 210, 300, 100, TRUE);  // nothing to show it on: no effect
    DestroyWindow(hwnd);
    m_host.reset();
    EXPECT_EQ(g_displayLost.load(), 1);
    display::DisplayHost::SetDisplayLostActionForTesting(nullptr);
}

std::atomic<bool> g_toldToEnd{false};

// The folder dialog's toolkit (GTK) opens a connection of its own, served on the UI thread while
// the dialog is open. The X server going away breaks both: the program is told to end (here:
// recorded, the process goes on), the display thread stops, and the program's own end runs on
// the thread that met the toolkit's break (which cannot go on with it). Xlib's own exit handler
// once ended the process with status 1 from the UI thread while the other threads ran: it is
// taken before the handler of the break is called, so setting it from there was too late.
TEST_F(DisplayXvfbTest, TheDisplayGoingAwayWithTheFolderDialogOpenEndsByTheProgramsOwnEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            display::DisplayHost::SetDisplayLostActionForTesting([] { g_toldToEnd = true; });
            display::DisplayHost::SetEndAfterToolkitBreak([] { _exit(g_toldToEnd ? 42 : 43); });
            SkinWindow owner(
                L"<Window size=\"424,350\"><VerticalLayout bkcolor=\"#FFF0F0F0\"/></Window>",
                UILIB_FILE);
            HWND hwnd = OpenAt(owner, L"系统设置", RECT{300, 200, 724, 550});
            if (hwnd == nullptr || !Presented(hwnd))
                _exit(4);
            std::thread person([&] {
                if (!oxla_testing::WaitUntil(
                        [&] { return m_x.MappedWindowTitled("选择文件夹:") != 0; },
                        "the folder dialog on the screen"))
                    _exit(5);
                m_x.Stop();
            });
            person.detach();
            wchar_t name[MAX_PATH] = {};
            BROWSEINFOW info;
            info.hwndOwner = hwnd;
            info.pszDisplayName = name;
            info.lpszTitle = L"选择文件夹:";
            SHBrowseForFolderW(&info);
            // The dialog ended without the program's end (the UI thread's toolkit never met the
            // break): it meets it now, as the program's own end would.
            while (g_main_context_iteration(nullptr, TRUE)) {
            }
            _exit(6);
        },
        ::testing::ExitedWithCode(42), "");
}

// A disabled window (a modal box's owner while the box runs) takes no clicks and no keys: what a
// person does to it then is dropped, and it answers again once enabled.
TEST_F(DisplayXvfbTest, ADisabledWindowTakesNoClicksAndNoKeys) {
    SkinWindow window(L"<Window size=\"300,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>",
                      UILIB_FILE);
    std::wstring typed;
    int presses = 0;
    int returns = 0;
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM) {
        if (msg == WM_CHAR)
            typed += static_cast<wchar_t>(wParam);
        presses += msg == WM_LBUTTONDOWN;
        returns += msg == WM_KEYDOWN && wParam == VK_RETURN;
        return false;
    };
    // Another window, enabled throughout: what is typed there after the disabled window's input
    // shows that input has been dealt with (the display takes its events in order).
    SkinWindow other(L"<Window size=\"300,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>",
                     UILIB_FILE);
    std::wstring typedThere;
    other.onMessage = [&](UINT msg, WPARAM wParam, LPARAM) {
        if (msg == WM_CHAR)
            typedThere += static_cast<wchar_t>(wParam);
        return false;
    };
    HWND hwnd = OpenAt(window, L"owner", RECT{200, 200, 500, 300});
    HWND there = OpenAt(other, L"other", RECT{600, 200, 900, 300});
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(Presented(hwnd));
    ASSERT_TRUE(Presented(there));
    m_x.Click(250, 250);
    m_x.Type("a");
    ASSERT_TRUE(PumpUntil([&] { return typed == L"a"; }, "the first typed letter"));

    EnableWindow(hwnd, FALSE);
    m_x.Click(260, 250);
    m_x.Type("b");
    m_x.Run({"xdotool", "key", "Return"});
    m_x.Click(650, 250);
    m_x.Type("z");
    ASSERT_TRUE(PumpUntil([&] { return typedThere.find(L'z') != std::wstring::npos; },
                          "the letter typed in the other window"))
        << win32::Utf16ToUtf8Lenient(typedThere);
    EnableWindow(hwnd, TRUE);
    m_x.Click(270, 250);
    m_x.Type("c");
    EXPECT_TRUE(PumpUntil([&] { return typed.find(L'c') != std::wstring::npos; },
                          "the letter typed after the window was enabled again"));
    EXPECT_EQ(typed, L"ac");
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(returns, 0);
}

// A resizable kit window as a desktop window on a bare X server: no decorations asked of a
// window manager, its text as the title and the kit's class name in WM_CLASS (a window whose
// text is only its class name shows its owner's title), its corner dragged sizes it (never
// below the skin's mininfo), and minimising unmaps it as iconic until it is restored.
TEST_F(DisplayXvfbTest, AResizableWindowIsSizedMinimisedAndTitledAsADesktopWindow) {
    SkinWindow window(L"<Window size=\"400,300\" mininfo=\"300,200\" caption=\"0,0,0,30\" "
                      L"sizebox=\"4,4,4,4\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>",
                      UILIB_FILE);
    HWND hwnd = window.Create(nullptr, L"课程窗口", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0);
    ASSERT_NE(hwnd, nullptr);
    MoveWindow(hwnd, 100, 100, 400, 300, TRUE);
    ShowWindow(hwnd, SW_SHOW);
    ASSERT_TRUE(Presented(hwnd));
    const std::string xid = std::to_string(m_host->XWindowOf(hwnd));
    EXPECT_EQ(m_host->TitleOf(hwnd), "课程窗口");
    EXPECT_NE(m_x.Run({"xprop", "-id", xid, "WM_CLASS"}).find("\"DisplayTestWindow\""),
              std::string::npos);
    // _MOTIF_WM_HINTS: flags (decorations), functions, decorations 0.
    EXPECT_NE(m_x.Run({"xprop", "-id", xid, "_MOTIF_WM_HINTS"}).find("0x2, 0x0, 0x0"),
              std::string::npos)
        << m_x.Run({"xprop", "-id", xid, "_MOTIF_WM_HINTS"});

    SkinWindow dialog(L"<Window size=\"200,100\"><VerticalLayout/></Window>", UILIB_FILE);
    HWND dialogHwnd = OpenAt(dialog, L"DisplayTestWindow", RECT{150, 150, 350, 250}, hwnd);
    ASSERT_NE(dialogHwnd, nullptr);
    ASSERT_TRUE(Presented(dialogHwnd));
    EXPECT_EQ(m_host->TitleOf(dialogHwnd), "课程窗口") << "the owner's title, not the class name";
    DestroyWindow(dialogHwnd);

    auto sized = [&](LONG width, LONG height) {
        return PumpUntil(
            [&] {
                const RECT x = XRect(hwnd);
                return x.right - x.left == width && x.bottom - x.top == height;
            },
            "the window sized " + std::to_string(width) + " x " + std::to_string(height));
    };
    m_x.Drag(498, 398, 558, 438);
    EXPECT_TRUE(sized(460, 340));
    m_x.Drag(558, 438, 300, 200);  // far past the minimum
    EXPECT_TRUE(sized(300, 200));

    auto wmState = [&] { return m_x.Run({"xprop", "-id", xid, "WM_STATE"}); };
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(PumpUntil([&] { return wmState().find("Iconic") != std::string::npos; },
                          "the window iconic"));
    EXPECT_TRUE(PumpUntil([&] { return m_x.FindWindowByTitle("课程窗口") == 0 ||
                                       m_x.NoWindowTitled("课程窗口"); },
                          "the window off the screen"));
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(PumpUntil([&] { return wmState().find("Normal") != std::string::npos &&
                                       m_x.MappedWindowTitled("课程窗口") != 0; },
                          "the window back on the screen"));
}

// The folder dialog (the display's own) opens titled as asked, centred over its owner, which is
// disabled meanwhile and still served its messages (it keeps painting); a folder typed there
// with Return is the answer, and the owner takes input again.
TEST_F(DisplayXvfbTest, TheFolderDialogOpensOverItsOwnerAndAnswersTheTypedFolder) {
    const std::string chosen = m_dir.Path("chosen folder");
    std::filesystem::create_directories(chosen);
    std::filesystem::create_directories(m_dir.Path("start"));
    constexpr UINT kProbe = WM_APP + 7;
    SkinWindow owner(L"<Window size=\"424,350\"><VerticalLayout bkcolor=\"#FFF0F0F0\"/></Window>",
                     UILIB_FILE);
    std::atomic<int> probes{0};
    owner.onMessage = [&](UINT msg, WPARAM, LPARAM) {
        if (msg == kProbe)
            ++probes;
        return msg == kProbe;
    };
    HWND hwnd = OpenAt(owner, L"系统设置", RECT{300, 200, 724, 550});
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(Presented(hwnd));

    std::atomic<bool> answered{false};
    std::atomic<bool> ownerDisabled{false};
    std::atomic<bool> served{false};
    int left = 0, top = 0, width = 0, height = 0;
    std::thread person([&] {
        uint32_t dialog = 0;
        if (!oxla_testing::WaitUntil(
                [&] { return answered || (dialog = m_x.MappedWindowTitled("选择文件夹:")) != 0; },
                "the folder dialog on the screen") ||
            dialog == 0)
            return;
        m_x.Geometry(dialog, &left, &top, &width, &height);
        ownerDisabled = !IsWindowEnabled(hwnd);
        PostMessageW(hwnd, kProbe, 0, 0);
        served = oxla_testing::WaitUntil([&] { return probes > 0; }, "the owner served");
        m_x.Run({"xdotool", "type", "--delay", "20", chosen});
        m_x.Run({"xdotool", "key", "Return"});
    });
    const std::wstring start = win32::Utf8ToUtf16Lenient(m_dir.Path("start"));
    wchar_t name[MAX_PATH] = {};
    BROWSEINFOW info;
    info.hwndOwner = hwnd;
    info.pszDisplayName = name;
    info.lpszTitle = L"选择文件夹:";
    info.pszStartFolder = start.c_str();
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    answered = true;
    person.join();
    wchar_t path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(list, path));
    CoTaskMemFree(list);
    EXPECT_EQ(win32::Utf16ToUtf8Lenient(path), chosen);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(served);
    EXPECT_TRUE(IsWindowEnabled(hwnd));
    EXPECT_NEAR(left + width / 2, 300 + 424 / 2, 8) << left << " " << width;
    EXPECT_NEAR(top + height / 2, 200 + 350 / 2, 8) << top << " " << height;
}


}  // namespace
