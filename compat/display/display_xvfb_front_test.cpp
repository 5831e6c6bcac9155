// Which window the keys go to when the program brings one to the front: the server's report of a
// click's focus that comes after the program's choice never takes the front back, boxes of one
// owner close into the box beneath them, and a focus given to a box's owner, or a click on it,
// leaves the keys with the box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "display/host.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "display_xvfb_skin_testing.h"

namespace {

using display_testing::DisplayXvfbTest;
using display_testing::OpenAt;
using display_testing::SkinWindow;
using uikit::testing::PumpUntil;
namespace drv = uikit::testing;

constexpr const wchar_t* kPlainSkin =
    L"<Window size=\"300,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>";

// Whether the X server's keyboard focus is on the window `xid` (decimal), as xdotool reads it.
bool HasTheFocus(const oxla_testing::XvfbServer& x, const std::string& xid) {
    const std::string focus = x.Run({"xdotool", "getwindowfocus"});
    return std::to_string(std::strtoul(focus.c_str(), nullptr, 10)) == xid;
}

// Collects the characters typed in the window.
void RecordTyped(SkinWindow& window, std::wstring* typed) {
    window.onMessage = [typed](UINT msg, WPARAM wParam, LPARAM) {
        if (msg == WM_CHAR)
            *typed += static_cast<wchar_t>(wParam);
        return false;
    };
}

// A box's owner and another window of the program side by side, and the box over the owner
// (shown by the test), each keeping what is typed in it.
struct OwnerOtherAndBox {
    OwnerOtherAndBox() {
        RecordTyped(owner, &typedOwner);
        RecordTyped(other, &typedOther);
        RecordTyped(box, &typedBox);
    }
    // Opens the owner and the other window, waits until `presented` says each is on the screen,
    // and makes the box; false when one of them is missing.
    bool Open(const std::function<bool(HWND)>& presented) {
        ownerHwnd = OpenAt(owner, L"owner", RECT{100, 200, 600, 600});
        otherHwnd = OpenAt(other, L"other", RECT{700, 200, 1000, 300});
        if (ownerHwnd == nullptr || otherHwnd == nullptr || !presented(ownerHwnd) ||
            !presented(otherHwnd)) {
            return false;
        }
        boxHwnd = box.Create(ownerHwnd, L"box", WS_POPUP, 0, 0, 0, 0, 0);
        if (boxHwnd != nullptr)
            MoveWindow(boxHwnd, 250, 350, 200, 100, TRUE);
        return boxHwnd != nullptr;
    }
    size_t Typed() const { return typedOwner.size() + typedOther.size() + typedBox.size(); }
    // Escape closes the box; when the box did not get `expected`, the keys went astray and the
    // box is closed without them. False when it stays.
    bool CloseByEscape(const oxla_testing::XvfbServer& x, const std::wstring& expected) {
        if (typedBox != expected)
            DestroyWindow(boxHwnd);
        x.Run({"xdotool", "key", "Escape"});
        return PumpUntil([&] { return !IsWindow(boxHwnd); }, "the box closed by Escape");
    }

    SkinWindow owner{kPlainSkin, uikit::UILIB_FILE};
    SkinWindow other{kPlainSkin, uikit::UILIB_FILE};
    SkinWindow box{kPlainSkin, uikit::UILIB_FILE};
    std::wstring typedOwner, typedOther, typedBox;
    HWND ownerHwnd = nullptr, otherHwnd = nullptr, boxHwnd = nullptr;
};

// The server's report that one X window took the focus, held on the display thread until the
// test lets it go (DisplayHost::SetFocusStepForTesting). Static: the display thread may still be
// leaving the step when the test ends.
std::mutex g_holdMutex;
std::condition_variable g_holdChanged;
unsigned long g_holdWindow = 0;  // guarded by g_holdMutex; 0: nothing held
bool g_holdReported = false;     // guarded by g_holdMutex
bool g_holdReleased = false;     // guarded by g_holdMutex

void HoldFocusReport(unsigned long window) {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    if (window != g_holdWindow || g_holdReleased)
        return;
    g_holdReported = true;
    g_holdChanged.notify_all();
    oxla_testing::WaitOn(g_holdChanged, lock, [] { return g_holdReleased; },
                         "the test letting the focus report go", oxla_testing::kLocalWaitBound);
}

// Holds the reports of `window` while it lives, and lets them go at the latest at its end.
class FocusHold {
public:
    explicit FocusHold(unsigned long window) {
        {
            std::lock_guard<std::mutex> lock(g_holdMutex);
            g_holdWindow = window;
            g_holdReported = false;
            g_holdReleased = false;
        }
        display::DisplayHost::SetFocusStepForTesting(&HoldFocusReport);
    }
    ~FocusHold() {
        display::DisplayHost::SetFocusStepForTesting(nullptr);
        Release();
        std::lock_guard<std::mutex> lock(g_holdMutex);
        g_holdWindow = 0;
    }
    FocusHold(const FocusHold&) = delete;
    FocusHold& operator=(const FocusHold&) = delete;

    bool Reported() const {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        return g_holdReported;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        g_holdReleased = true;
        g_holdChanged.notify_all();
    }
};

// A click asks the server for the focus; the program brings another window to the front (a box
// or a pop-up the click opened) before the display thread has taken the server's report of that
// focus, which is held back until then: the next letter still goes to the window in front, not
// back to the window clicked. A click made after that choice gives the keys to the window
// clicked.
TEST_F(DisplayXvfbTest, KeysGoToTheWindowTheProgramBroughtToTheFront) {
    SkinWindow clicked(kPlainSkin, uikit::UILIB_FILE), front(kPlainSkin, uikit::UILIB_FILE);
    std::wstring typedClicked, typedFront;
    RecordTyped(clicked, &typedClicked);
    RecordTyped(front, &typedFront);
    HWND hwnd = OpenAt(clicked, L"clicked", RECT{200, 200, 500, 300});
    HWND other = OpenAt(front, L"front", RECT{600, 200, 900, 300});
    ASSERT_NE(hwnd, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(Presented(hwnd));
    ASSERT_TRUE(Presented(other));
    // The server's focus on the other window first: the click below moves it.
    m_x.Click(650, 250);
    m_x.Type("a");
    ASSERT_TRUE(PumpUntil([&] { return typedFront == L"a"; }, "the letter in the other window"));

    {
        FocusHold hold(m_host->XWindowOf(hwnd));
        m_x.Click(250, 250);
        ASSERT_TRUE(PumpUntil([&] { return hold.Reported(); },
                              "the server's report of the click's focus"));
        SetForegroundWindow(other);  // as a box or a pop-up the click opened is shown
        hold.Release();
        m_x.Type("b");
        ASSERT_TRUE(PumpUntil([&] { return typedFront.size() + typedClicked.size() == 2; },
                              "the letter typed after the program's choice"));
    }
    EXPECT_EQ(typedFront, L"ab");
    EXPECT_EQ(typedClicked, L"");

    m_x.Click(260, 250);
    m_x.Type("c");
    ASSERT_TRUE(PumpUntil([&] { return typedFront.size() + typedClicked.size() == 3; },
                          "the letter typed after a click"));
    EXPECT_EQ(typedClicked, L"c");
    EXPECT_EQ(typedFront, L"ab");
}

// Two boxes of one owner, the second shown while the first runs (an answer that came in the
// meantime): the keys go to the top box; closing it hands them to the box beneath, its owner
// still disabled; closing that one gives the owner its keys back, enabled and in front.
TEST_F(DisplayXvfbTest, ABoxClosesIntoTheBoxBeneathItAndTheLastIntoItsOwner) {
    SkinWindow owner(kPlainSkin, uikit::UILIB_FILE);
    SkinWindow first(kPlainSkin, uikit::UILIB_FILE), second(kPlainSkin, uikit::UILIB_FILE);
    std::wstring typedOwner, typedFirst, typedSecond;
    RecordTyped(owner, &typedOwner);
    RecordTyped(first, &typedFirst);
    RecordTyped(second, &typedSecond);
    const auto typed = [&] { return typedOwner.size() + typedFirst.size() + typedSecond.size(); };
    HWND ownerHwnd = OpenAt(owner, L"owner", RECT{200, 200, 800, 600});
    ASSERT_NE(ownerHwnd, nullptr);
    ASSERT_TRUE(Presented(ownerHwnd));
    // A person working in the owner; the pointer stays over it.
    m_x.Click(300, 250);
    m_x.Type("o");
    ASSERT_TRUE(PumpUntil([&] { return typedOwner == L"o"; }, "the letter in the owner"));

    const auto makeBox = [&](SkinWindow& box, const wchar_t* title, RECT place) {
        HWND hwnd = box.Create(ownerHwnd, title, WS_POPUP, 0, 0, 0, 0, 0);
        if (hwnd != nullptr)
            MoveWindow(hwnd, place.left, place.top, place.right - place.left,
                       place.bottom - place.top, TRUE);
        return hwnd;
    };
    HWND firstHwnd = makeBox(first, L"first box", RECT{350, 300, 650, 400});
    HWND secondHwnd = makeBox(second, L"second box", RECT{400, 350, 700, 450});
    ASSERT_NE(firstHwnd, nullptr);
    ASSERT_NE(secondHwnd, nullptr);
    // The second box opens inside the first one's run; the driver closes a box left open.
    drv::AnswerModal(L"DisplayTestWindow", [&](HWND) {
        drv::AnswerModal(L"DisplayTestWindow", [&](HWND) {
            EXPECT_TRUE(Presented(secondHwnd));
            m_x.Type("s");
            EXPECT_TRUE(PumpUntil([&] { return typed() == 2; }, "the letter in the second box"));
            m_x.Run({"xdotool", "key", "Escape"});
            EXPECT_TRUE(PumpUntil([&] { return !IsWindow(secondHwnd); }, "the second box closed"));
        });
        EXPECT_TRUE(Presented(firstHwnd));
        second.ShowModal();
        EXPECT_FALSE(IsWindowEnabled(ownerHwnd)) << "the owner of the box still up";
        EXPECT_EQ(GetForegroundWindow(), firstHwnd);
        m_x.Type("f");
        EXPECT_TRUE(PumpUntil([&] { return typed() == 3; }, "the letter after the top box closed"));
        if (typedFirst != L"f")
            DestroyWindow(firstHwnd);  // the keys went astray: the run ends without them
        m_x.Run({"xdotool", "key", "Escape"});
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(firstHwnd); }, "the first box closed"));
    });
    first.ShowModal();
    drv::ClearModalAnswers();
    EXPECT_EQ(typedSecond, L"s");
    EXPECT_EQ(typedFirst, L"f");
    EXPECT_TRUE(IsWindowEnabled(ownerHwnd));
    EXPECT_EQ(GetForegroundWindow(), ownerHwnd);
    m_x.Type("z");
    ASSERT_TRUE(PumpUntil([&] { return typed() == 4; }, "the letter after the last box closed"));
    EXPECT_EQ(typedOwner, L"oz");
}

// Another client (a window manager answering a click on it, the desktop's window list) gives the
// owner of a box the server's focus while the box runs: the owner is disabled and does not come
// to the front; the keys stay with the box.
TEST_F(DisplayXvfbTest, AFocusGivenToABoxsDisabledOwnerLeavesTheKeysWithTheBox) {
    SkinWindow owner(kPlainSkin, uikit::UILIB_FILE), box(kPlainSkin, uikit::UILIB_FILE);
    std::wstring typedOwner, typedBox;
    RecordTyped(owner, &typedOwner);
    RecordTyped(box, &typedBox);
    HWND ownerHwnd = OpenAt(owner, L"owner", RECT{200, 200, 800, 600});
    ASSERT_NE(ownerHwnd, nullptr);
    ASSERT_TRUE(Presented(ownerHwnd));
    HWND boxHwnd = box.Create(ownerHwnd, L"box", WS_POPUP, 0, 0, 0, 0, 0);
    ASSERT_NE(boxHwnd, nullptr);
    MoveWindow(boxHwnd, 350, 300, 300, 100, TRUE);
    drv::AnswerModal(L"DisplayTestWindow", [&](HWND) {
        EXPECT_TRUE(Presented(boxHwnd));
        // Done at the server before xdotool returns: its report comes before the key's.
        m_x.Run({"xdotool", "windowfocus", "--sync", std::to_string(m_host->XWindowOf(ownerHwnd))});
        m_x.Type("x");
        EXPECT_TRUE(PumpUntil([&] { return typedBox.size() + typedOwner.size() == 1; },
                              "the letter typed"));
        if (typedBox != L"x")
            DestroyWindow(boxHwnd);  // the keys went astray: the run ends without them
        m_x.Run({"xdotool", "key", "Escape"});
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(boxHwnd); }, "the box closed by Escape"));
    });
    box.ShowModal();
    drv::ClearModalAnswers();
    EXPECT_EQ(typedBox, L"x");
    EXPECT_EQ(typedOwner, L"");
}

// Under a window manager (which knows nothing of the box's owner), a box runs while the person
// works in another window of the program, then the box's disabled owner comes back: (the window
// manager gives the owner the focus, as its window list does) and (the program brings the owner
// to the front, as the tray's menu does) -> the keys go to the box each time, never to the other
// window or to the owner.
TEST_F(DisplayXvfbTest, UnderAWindowManagerABoxTakesTheKeysBackWhenItsOwnerComesBack) {
    if (access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed";
    oxla_testing::ChildProcess wm;  // on the host's display (DISPLAY is the test server's)
    ASSERT_TRUE(wm.Start({"/usr/bin/openbox", "--sm-disable"}));
    ASSERT_TRUE(PumpUntil([&] { return m_x.WindowManagerRuns(); }, "openbox managing the screen"));
    OwnerOtherAndBox w;
    ASSERT_TRUE(w.Open([&](HWND hwnd) { return Presented(hwnd); }));
    const std::string ownerXid = std::to_string(m_host->XWindowOf(w.ownerHwnd));
    // A click in the middle of the other window (where the window manager put it), a letter.
    const auto typeInOther = [&](const char* letter) {
        RECT rect{};
        GetWindowRect(w.otherHwnd, &rect);
        m_x.Click((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        const size_t before = w.Typed();
        m_x.Type(letter);
        return PumpUntil([&] { return w.Typed() == before + 1; }, "the letter in the other window");
    };
    drv::AnswerModal(L"DisplayTestWindow", [&](HWND) {
        EXPECT_TRUE(Presented(w.boxHwnd));
        EXPECT_TRUE(typeInOther("o"));
        m_x.Run({"xdotool", "windowactivate", "--sync", ownerXid});
        EXPECT_TRUE(PumpUntil([&] { return HasTheFocus(m_x, ownerXid); },
                              "the window manager's focus on the owner"));
        m_x.Type("b");
        EXPECT_TRUE(
            PumpUntil([&] { return w.Typed() == 2; }, "the letter after the owner's focus"));

        EXPECT_TRUE(typeInOther("p"));
        SetForegroundWindow(w.ownerHwnd);
        m_x.Type("c");
        EXPECT_TRUE(
            PumpUntil([&] { return w.Typed() == 4; }, "the letter after the owner's return"));
        EXPECT_TRUE(w.CloseByEscape(m_x, L"bc"));
    });
    w.box.ShowModal();
    drv::ClearModalAnswers();
    EXPECT_EQ(w.typedOther, L"op");
    EXPECT_EQ(w.typedBox, L"bc");
    EXPECT_EQ(w.typedOwner, L"");
}

// The person clicks another window while a box runs, then the box's owner: the owner is disabled
// and takes no click; the box comes to the front in its place and takes the keys, as a desktop
// activates a modal box when its owner is clicked.
TEST_F(DisplayXvfbTest, AClickOnABoxsDisabledOwnerGivesTheKeysToTheBox) {
    OwnerOtherAndBox w;
    ASSERT_TRUE(w.Open([&](HWND hwnd) { return Presented(hwnd); }));
    drv::AnswerModal(L"DisplayTestWindow", [&](HWND) {
        EXPECT_TRUE(Presented(w.boxHwnd));
        m_x.Click(800, 250);
        m_x.Type("o");
        EXPECT_TRUE(PumpUntil([&] { return w.Typed() == 1; }, "the letter in the other window"));
        m_x.Click(150, 250);  // the owner, beside the box
        m_x.Type("b");
        EXPECT_TRUE(
            PumpUntil([&] { return w.Typed() == 2; }, "the letter after the owner's click"));
        EXPECT_TRUE(w.CloseByEscape(m_x, L"b"));
    });
    w.box.ShowModal();
    drv::ClearModalAnswers();
    EXPECT_EQ(w.typedOther, L"o");
    EXPECT_EQ(w.typedBox, L"b");
    EXPECT_EQ(w.typedOwner, L"");
}

// Under a window manager that gives a new always-on-top tool window no focus of its own accord
// (openbox), the program's first window, such a window brought to the front, takes the keys
// typed before any click, as a desktop gives a program's first window the keyboard.
TEST_F(DisplayXvfbTest, UnderAWindowManagerTheFirstWindowTakesTheKeysWithoutAClick) {
    if (access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed";
    oxla_testing::ChildProcess wm;  // on the host's display (DISPLAY is the test server's)
    ASSERT_TRUE(wm.Start({"/usr/bin/openbox", "--sm-disable"}));
    ASSERT_TRUE(PumpUntil([&] { return m_x.WindowManagerRuns(); }, "openbox managing the screen"));
    SkinWindow first(kPlainSkin, uikit::UILIB_FILE);
    std::wstring typed;
    RecordTyped(first, &typed);
    HWND hwnd = OpenAt(first, L"first", RECT{200, 200, 500, 300}, nullptr,
                       WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    ASSERT_NE(hwnd, nullptr);
    SetForegroundWindow(hwnd);
    ASSERT_TRUE(Presented(hwnd));
    const std::string xid = std::to_string(m_host->XWindowOf(hwnd));
    ASSERT_TRUE(PumpUntil([&] { return HasTheFocus(m_x, xid); },
                          "the window manager's focus on the first window"));
    m_x.Type("a");
    EXPECT_TRUE(PumpUntil([&] { return typed == L"a"; }, "the letter in the first window"));
    DestroyWindow(hwnd);
}

}  // namespace
