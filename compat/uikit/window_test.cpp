// The kit's windows: notifiers, init, message filters, modal loops and worker completions.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

constexpr UINT kProbe = WM_USER + 5;
constexpr UINT kPing = WM_USER + 6;
constexpr UINT kSetLabel = WM_USER + 7;

// A filter registered after the window's own, logging and optionally handling one message.
class LoggingFilter : public IMessageFilterUI {
public:
    LoggingFilter(std::string name, std::vector<std::string>* log, bool handles, LRESULT answer)
        : m_name(std::move(name)), m_log(log), m_handles(handles), m_answer(answer) {}
    LRESULT MessageHandler(UINT uMsg, WPARAM, LPARAM, bool& bHandled) override {
        if (uMsg != kProbe)
            return 0;
        m_log->push_back(m_name);
        bHandled = m_handles;
        return m_answer;
    }

private:
    std::string m_name;
    std::vector<std::string>* m_log;
    bool m_handles;
    LRESULT m_answer;
};

TEST(UikitWindowTest, ClickReachesEveryNotifierInRegistrationOrder) {
    std::vector<std::string> log;
    Recorder page("page", &log);    // registers while the skin builds, like a page control
    Recorder later("later", &log);  // registers after the window exists
    TestWindow window;
    window.create = [&](LPCWSTR tag) -> CControlUI* {
        if (std::wstring(tag) == L"LoginQRCodeUI") {
            window.Manager().AddNotifier(&page);
            return new CContainerUI();
        }
        return nullptr;
    };
    window.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == kNotifyClick)
            log.push_back("window/" + Describe(msg));
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    EXPECT_TRUE(window.Manager().AddNotifier(&later));
    EXPECT_FALSE(window.Manager().AddNotifier(&later));  // registering twice is a no-op

    log.clear();
    ASSERT_TRUE(drv::Click(window.Find(L"btn_login")));
    std::vector<std::string> clicks;
    for (const std::string& entry : log) {
        if (entry.find("/click:") != std::string::npos)
            clicks.push_back(entry);
    }
    EXPECT_EQ(clicks, (std::vector<std::string>{"window/click:btn_login", "page/click:btn_login",
                                                "later/click:btn_login"}));

    // A notifier that leaves during a notification is not called for it any more.
    window.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == kNotifyClick)
            window.Manager().RemoveNotifier(&later);
    };
    log.clear();
    ASSERT_TRUE(drv::Click(window.Find(L"btn_login")));
    for (const std::string& entry : log)
        EXPECT_EQ(entry.rfind("later/", 0), std::string::npos) << entry;
}

TEST(UikitWindowTest, WindowInitIsSentOnceWhenTheWindowFirstShows) {
    TestWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto inits = [&] {
        return std::count(window.notifications.begin(), window.notifications.end(),
                          "windowinit:root");
    };
    EXPECT_EQ(inits(), 0);
    window.ShowWindow(true);
    EXPECT_EQ(inits(), 1);
    // Laid out by then: controls have their rectangles.
    EXPECT_EQ(window.Find(L"btnclose")->GetPos().right, 350);
    window.ShowWindow(false);
    window.ShowWindow(true);
    EXPECT_EQ(inits(), 1);
}

TEST(UikitWindowTest, MessagesPassTheOverrideThenTheFiltersInOrder) {
    std::vector<std::string> log;
    TestWindow window;
    window.onInit = [&] { log.push_back("InitWindow"); };
    window.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT*) {
        if (msg == kProbe)
            log.push_back("HandleMessage");
        return false;
    };
    window.onFilter = [&](UINT msg, WPARAM, LPARAM, LRESULT*) {
        if (msg == WM_CREATE)
            log.push_back("filter:WM_CREATE");
        if (msg == kProbe)
            log.push_back("window filter");
        return false;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"InitWindow", "filter:WM_CREATE"}));

    LoggingFilter second("second", &log, true, 42);
    LoggingFilter third("third", &log, true, 43);
    window.Manager().AddMessageFilter(&second);
    window.Manager().AddMessageFilter(&third);
    log.clear();
    EXPECT_EQ(window.SendMessage(kProbe), 42);
    EXPECT_EQ(log, (std::vector<std::string>{"HandleMessage", "window filter", "second"}));

    // A filter that handles the button press keeps it from the controls.
    window.onFilter = [](UINT msg, WPARAM, LPARAM, LRESULT*) { return msg == WM_LBUTTONDOWN; };
    window.notifications.clear();
    ASSERT_TRUE(drv::Click(window.Find(L"btn_login")));
    EXPECT_EQ(
        std::count(window.notifications.begin(), window.notifications.end(), "click:btn_login"), 0);
}

TEST(UikitWindowTest, ShowModalReturnsTheCloseCodeWithItsOwnerDisabled) {
    TestWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    owner.ShowWindow(true);

    bool ownerDisabledDuringRun = false;
    auto* modal = new TestWindow();
    modal->deleteOnFinal = true;
    modal->className = L"ModalBox";
    modal->onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == kNotifyClick && msg.pSender->GetName() == L"btn_login") {
            ownerDisabledDuringRun = !IsWindowEnabled(owner.GetHWND());
            modal->Close(2);
            modal->Close(1);  // the first close wins: the window is gone after it
        }
    };
    ASSERT_NE(modal->CreatePopup(owner.GetHWND(), WS_POPUP | WS_CLIPCHILDREN), nullptr);
    modal->CenterWindow();
    ASSERT_TRUE(drv::PostClick(modal->Find(L"btn_login")));  // handled inside the modal run
    EXPECT_EQ(modal->ShowModal(), 2u);
    EXPECT_TRUE(ownerDisabledDuringRun);
    EXPECT_TRUE(IsWindowEnabled(owner.GetHWND()));
    EXPECT_EQ(FindWindowW(L"ModalBox", nullptr), nullptr);
}

// Scenario: a button was pressed, and a box shown before the release came disabled its window;
// the release, dropped as all input of a disabled window, never reached the button, which stayed
// pushed under the box and after it. Disabling the window ends the press where nothing is hit:
// no click, nothing pushed, and the next click clicks once.
TEST(UikitWindowTest, APressEndsUnclickedWhenItsWindowIsDisabled) {
    TestWindow window;
    int clicks = 0;
    window.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == kNotifyClick)
            ++clicks;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    window.ShowWindow(true);
    auto* button = dynamic_cast<CButtonUI*>(window.Find(L"btn_login"));
    ASSERT_NE(button, nullptr);
    POINT center{};
    ASSERT_TRUE(drv::ControlCenter(button, &center));
    const HWND hwnd = window.GetHWND();
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(center.x, center.y));
    drv::Pump();
    ASSERT_NE(button->GetButtonState() & UISTATE_PUSHED, 0u);
    EnableWindow(hwnd, FALSE);  // a box shown over the window
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(center.x, center.y));
    drv::Pump();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(button->GetButtonState() & UISTATE_PUSHED, 0u) << "left pushed under the box";
    EnableWindow(hwnd, TRUE);
    ASSERT_TRUE(drv::Click(button));
    EXPECT_EQ(clicks, 1);
}

TEST(UikitWindowTest, ShowModalServesSendsFromOtherThreadsWhileItRuns) {
    TestWindow owner;
    DWORD servedOn = 0;
    owner.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT* result) {
        if (msg != kPing)
            return false;
        servedOn = GetCurrentThreadId();
        *result = 42;
        return true;
    };
    ASSERT_NE(owner.CreatePopup(), nullptr);
    owner.ShowWindow(true);
    const HWND ownerHwnd = owner.GetHWND();

    std::promise<HWND> modalShown;
    LRESULT answer = 0;
    std::thread worker([&] {
        const HWND modalHwnd = modalShown.get_future().get();
        answer = SendMessageW(ownerHwnd, kPing, 0, 0);  // served by the modal loop
        PostMessageW(modalHwnd, WM_CLOSE, 9, 0);
    });
    CWindowWnd::SetModalHookForTesting([&](HWND hwnd) { modalShown.set_value(hwnd); });
    auto* modal = new TestWindow();
    modal->deleteOnFinal = true;
    ASSERT_NE(modal->CreatePopup(ownerHwnd), nullptr);
    EXPECT_EQ(modal->ShowModal(), 9u);
    CWindowWnd::SetModalHookForTesting(nullptr);
    worker.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(servedOn, GetCurrentThreadId());
}

TEST(UikitWindowTest, AWorkerCompletionChangesALabelThroughAWindowMessage) {
    // The completion runs on a worker thread and never touches the control: it sends its result
    // to the window, whose handler sets the label on the UI thread.
    TestWindow window;
    DWORD handledOn = 0;
    window.onMessage = [&](UINT msg, WPARAM, LPARAM lParam, LRESULT*) {
        if (msg != kSetLabel)
            return false;
        handledOn = GetCurrentThreadId();
        auto* label = window.Find<CLabelUI>(L"lab_tip_err_msg");
        label->SetText(*reinterpret_cast<const std::wstring*>(lParam));
        label->SetVisible(true);
        return true;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    const HWND hwnd = window.GetHWND();
    // Messages of the window's creation are served first: waiting for "input" must mean the
    // worker's send, not a post that was already queued.
    drv::Pump();
    std::thread worker([hwnd] {
        const std::wstring reply = L"远程连接异常";  // lives on the sender's stack
        SendMessageW(hwnd, kSetLabel, 0, reinterpret_cast<LPARAM>(&reply));
    });
    while (handledOn == 0) {
        drv::WaitForInput();
        drv::Pump();
    }
    worker.join();
    EXPECT_EQ(handledOn, GetCurrentThreadId());
    EXPECT_EQ(window.Find(L"lab_tip_err_msg")->GetText(), L"远程连接异常");
    EXPECT_TRUE(window.Find(L"lab_tip_err_msg")->IsVisible());
}

TEST(UikitWindowDeathTest, TouchingAControlFromAWorkerThreadAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TestWindow window;
            window.CreatePopup();
            CControlUI* label = window.Find(L"lab_tip_err_msg");
            std::thread worker([label] { label->SetText(L"from a worker"); });
            worker.join();
        },
        "owner-thread violation: uikit::CControlUI::SetText");
}

TEST(UikitWindowTest, EscapeClosesAWindowByDefaultWithCodeZero) {
    TestWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    auto* modal = new TestWindow();
    modal->deleteOnFinal = true;
    ASSERT_NE(modal->CreatePopup(owner.GetHWND()), nullptr);
    const HWND hwnd = modal->GetHWND();
    drv::AnswerModal(L"TestWindow", [](HWND shown) { drv::KeyDown(shown, VK_ESCAPE); });
    EXPECT_EQ(modal->ShowModal(), 0u);
    EXPECT_FALSE(IsWindow(hwnd));
}

// Escape typed in a field is the field's: the window stays, the field keeps its text; with the
// field read-only (nothing is typed there) or the focus elsewhere, Escape closes as before.
TEST(UikitWindowTest, EscapeInAWritableFieldLeavesTheWindowOpen) {
    struct Row {
        bool focusField;
        bool readOnly;
        bool closes;
    } rows[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    for (const Row& row : rows) {
        auto* window = new TestWindow();
        window->deleteOnFinal = true;
        ASSERT_NE(window->CreatePopup(), nullptr);
        const HWND hwnd = window->GetHWND();
        auto* edit = dynamic_cast<CEditUI*>(window->Find(L"edit_user"));
        ASSERT_NE(edit, nullptr);
        edit->SetText(L"13912345678");
        edit->SetReadOnly(row.readOnly);
        if (row.focusField)
            edit->SetFocus();
        drv::KeyDown(hwnd, VK_ESCAPE);
        drv::Pump();
        EXPECT_EQ(!IsWindow(hwnd), row.closes)
            << "field focused " << row.focusField << ", read-only " << row.readOnly;
        if (IsWindow(hwnd)) {
            EXPECT_EQ(edit->GetText(), L"13912345678");
            DestroyWindow(hwnd);
            drv::Pump();
        }
    }
}

TEST(UikitWindowTest, CenterWindowUsesTheVisibleOwnerOrTheWorkArea) {
    SetScreenForTesting(RECT{0, 0, 1000, 800}, RECT{0, 0, 1000, 760});
    TestWindow owner;
    ASSERT_NE(owner.CreatePopup(), nullptr);
    MoveWindow(owner.GetHWND(), 100, 100, 400, 410, TRUE);  // the login skin's mininfo height
    TestWindow box;
    box.skin = L"users.xml";  // 200 x 200
    ASSERT_NE(box.CreatePopup(owner.GetHWND()), nullptr);
    RECT rc;

    box.CenterWindow();  // owner hidden: the work area
    GetWindowRect(box.GetHWND(), &rc);
    EXPECT_EQ(rc.left, 400);
    EXPECT_EQ(rc.top, 280);

    owner.ShowWindow(true);
    box.CenterWindow();
    GetWindowRect(box.GetHWND(), &rc);
    EXPECT_EQ(rc.left, 200);
    EXPECT_EQ(rc.top, 205);

    MoveWindow(owner.GetHWND(), 850, 700, 300, 200, TRUE);  // near the corner: kept inside
    box.CenterWindow();
    GetWindowRect(box.GetHWND(), &rc);
    EXPECT_EQ(rc.right, 1000);
    EXPECT_EQ(rc.bottom, 760);
}

TEST(UikitWindowTest, AControlRemovedInsideItsOwnClickIsDeletedAfterTheMessage) {
    TestWindow window;
    window.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == kNotifyClick && msg.pSender->GetName() == L"btn_login") {
            auto* parent = static_cast<CContainerUI*>(msg.pSender->GetParent());
            EXPECT_TRUE(parent->Remove(msg.pSender));
        }
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    ASSERT_TRUE(drv::Click(window.Find(L"btn_login")));
    EXPECT_EQ(window.Find(L"btn_login"), nullptr);
}

// A control that logs the events the manager routes to it, then lets them bubble to its parent.
class EventProbe : public CControlUI {
public:
    explicit EventProbe(std::vector<int>* events) : m_events(events) {}
    void DoEvent(TEventUI& event) override {
        m_events->push_back(event.Type);
        CControlUI::DoEvent(event);
    }

private:
    std::vector<int>* m_events;
};

TEST(UikitWindowTest, RightButtonWheelAndCloseReachTheControlUnderThePointer) {
    std::vector<int> events;  // outlives the window and its controls
    TestWindow window;
    window.skin =
        L"<Window size=\"200,100\"><VerticalLayout name=\"pane\" vscrollbar=\"true\">"
        L"<Probe name=\"probe\" height=\"60\"/><Control height=\"200\"/>"
        L"</VerticalLayout></Window>";
    window.create = [&](LPCWSTR tag) -> CControlUI* {
        return std::wstring(tag) == L"Probe" ? new EventProbe(&events) : nullptr;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    const HWND hwnd = window.GetHWND();
    MoveWindow(hwnd, 500, 400, 200, 100, TRUE);
    CControlUI* probe = window.Find(L"probe");
    ASSERT_NE(probe, nullptr);

    // The right button focuses the control and it sees the press; the release is its context
    // menu.
    window.SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(10, 10));
    window.SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(window.Manager().GetFocus(), probe);
    EXPECT_EQ(events,
              (std::vector<int>{UIEVENT_SETFOCUS, UIEVENT_RBUTTONDOWN, UIEVENT_CONTEXTMENU}));

    // The wheel's point is on the screen: a notch towards the user over the probe scrolls the
    // pane under it by 30.
    events.clear();
    POINT pt{10, 10};
    ASSERT_TRUE(ClientToScreen(hwnd, &pt));
    window.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)),
                       MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
    EXPECT_EQ(events, (std::vector<int>{UIEVENT_SCROLLWHEEL}));
    EXPECT_EQ(window.Find<CContainerUI>(L"pane")->GetScrollPos().cy, 30);

    // Closing ends the hover and the focus before the window goes.
    window.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(10, 5));
    events.clear();
    window.SendMessage(WM_CLOSE);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(events, (std::vector<int>{UIEVENT_MOUSELEAVE, UIEVENT_KILLFOCUS}));
}

TEST(UikitWindowTest, MaximiseFillsTheWorkAreaRestoreReturnsAndResizesKeepTheSkinLimits) {
    SetScreenForTesting(RECT{0, 0, 1000, 800}, RECT{0, 40, 1000, 800});
    TestWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    const HWND hwnd = window.GetHWND();
    window.Manager().SetMinInfo(300, 200);
    window.Manager().SetMaxInfo(0, 700);  // no width limit
    auto rectOf = [hwnd] {
        RECT rc;
        GetWindowRect(hwnd, &rc);
        return std::vector<LONG>{rc.left, rc.top, rc.right, rc.bottom};
    };

    MoveWindow(hwnd, 50, 60, 100, 900, TRUE);
    EXPECT_EQ(rectOf(), (std::vector<LONG>{50, 60, 350, 760}));
    MoveWindow(hwnd, 50, 60, 400, 300, TRUE);

    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_EQ(rectOf(), (std::vector<LONG>{0, 40, 1000, 740})) << "work area within maxinfo";
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsZoomed(hwnd));
    EXPECT_EQ(rectOf(), (std::vector<LONG>{50, 60, 450, 360}));

    // Restoring a window that is not maximised leaves its rectangle alone.
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(hwnd));
    EXPECT_EQ(rectOf(), (std::vector<LONG>{50, 60, 450, 360}));
}

}  // namespace
}  // namespace uikit_test
