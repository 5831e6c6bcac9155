// Windows and classes: creation and destruction messages, state, geometry, text, values,
// parents and owners, look-ups and object procedures.
#include "win32/window.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compat/win32/core/testing/win32_core_test_support.h"

namespace {

using namespace win32_test;

// A window object the way the UI kit keeps one: found through GWLP_USERDATA, stored there from
// WM_NCCREATE's create parameter.
struct KitWindow {
    std::vector<std::string> log;
    LRESULT create_result = 0;
    BOOL nccreate_result = TRUE;

    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};

std::string Name(UINT message) {
    switch (message) {
        case WM_NCCREATE:
            return "nccreate";
        case WM_CREATE:
            return "create";
        case WM_SIZE:
            return "size";
        case WM_MOVE:
            return "move";
        case WM_SHOWWINDOW:
            return "show";
        case WM_ENABLE:
            return "enable";
        case WM_SETTEXT:
            return "settext";
        case WM_DESTROY:
            return "destroy";
        case WM_NCDESTROY:
            return "ncdestroy";
        default:
            return "";
    }
}

LRESULT KitWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<KitWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    const std::string name = Name(message);
    if (!name.empty()) {
        std::string entry = name;
        if (message == WM_SIZE || message == WM_MOVE) {
            entry += " " + std::to_string(GET_X_LPARAM(lParam)) + "," +
                     std::to_string(GET_Y_LPARAM(lParam));
        }
        if (message == WM_SHOWWINDOW || message == WM_ENABLE)
            entry += " " + std::to_string(wParam);
        self->log.push_back(entry);
    }
    if (message == WM_NCCREATE && !self->nccreate_result)
        return FALSE;
    if (message == WM_CREATE)
        return self->create_result;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW wc;
        wc.lpfnWndProc = KitWindow::Proc;
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.lpszClassName = L"KitWindow";
        ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    void TearDown() override { UnregisterClassW(L"KitWindow", nullptr); }

    HWND Create(KitWindow* object, DWORD style = WS_OVERLAPPED, HWND parent = nullptr,
                RECT rect = {0, 0, 100, 100}, LPCWSTR title = L"kit") {
        return CreateWindowExW(0, L"KitWindow", title, style, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                               nullptr, object);
    }
};

using Log = std::vector<std::string>;

TEST_F(WindowTest, CreationSendsItsMessagesInOrderWithTheCreateParameter) {
    KitWindow object;
    HWND window = Create(&object, WS_POPUP | WS_VISIBLE, nullptr, {10, 20, 310, 220});
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(object.log, (Log{"nccreate", "create", "size 300,200", "move 10,20", "show 1"}));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&object));
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(&KitWindow::Proc));
    DestroyWindow(window);
}

TEST_F(WindowTest, ClassesAreUniqueAndCaseInsensitive) {
    WNDCLASSEXW wc;
    wc.lpszClassName = L"kitwindow";
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    wc.lpszClassName = L"";
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(RegisterClassExW(nullptr), 0);
    WNDCLASSEXW found;
    ASSERT_TRUE(GetClassInfoExW(nullptr, L"KITWINDOW", &found));
    EXPECT_EQ(std::wstring(found.lpszClassName), L"KitWindow");
    EXPECT_EQ(
        CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);

    KitWindow object;
    HWND window = Create(&object);
    EXPECT_FALSE(UnregisterClassW(L"KitWindow", nullptr));  // still in use
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassW(L"kitWINDOW", nullptr));
    EXPECT_FALSE(GetClassInfoExW(nullptr, L"KitWindow", &found));
}

TEST_F(WindowTest, ProcedureCanRefuseCreation) {
    struct Case {
        const char* name;
        BOOL nccreate_result;
        LRESULT create_result;
        Log expected;
    };
    const Case cases[] = {
        {"WM_NCCREATE false", FALSE, 0, {"nccreate", "ncdestroy"}},
        {"WM_CREATE -1", TRUE, -1, {"nccreate", "create", "destroy", "ncdestroy"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        KitWindow object;
        object.nccreate_result = test.nccreate_result;
        object.create_result = test.create_result;
        EXPECT_EQ(Create(&object), nullptr);
        EXPECT_EQ(object.log, test.expected);
        EXPECT_EQ(FindWindowW(L"KitWindow", nullptr), nullptr);
    }
}

TEST_F(WindowTest, DestroyTakesOwnedWindowsFirstThenChildrenInsideTheParentsDestroy) {
    Log log;
    auto recorder = [&log](const std::string& who) {
        return [&log, who](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_DESTROY || message == WM_NCDESTROY) {
                log.push_back(who + " " + Name(message));
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        };
    };
    HWND owner = win32::CreateWindowWithProcedure(0, L"W", L"owner", WS_OVERLAPPED, 0, 0, 10, 10,
                                                  nullptr, recorder("owner"));
    HWND popup = win32::CreateWindowWithProcedure(0, L"W", L"popup", WS_POPUP, 0, 0, 10, 10, owner,
                                                  recorder("popup"));
    HWND child = win32::CreateWindowWithProcedure(0, L"W", L"child", WS_CHILD, 0, 0, 10, 10, owner,
                                                  recorder("child"));
    HWND grandchild = win32::CreateWindowWithProcedure(0, L"W", L"grandchild", WS_CHILD, 0, 0, 5, 5,
                                                       child, recorder("grandchild"));
    ASSERT_TRUE(owner && popup && child && grandchild);

    ASSERT_TRUE(DestroyWindow(owner));
    EXPECT_EQ(log, (Log{"popup destroy", "popup ncdestroy", "owner destroy", "child destroy",
                        "grandchild destroy", "grandchild ncdestroy", "child ncdestroy",
                        "owner ncdestroy"}));
    for (HWND window : {owner, popup, child, grandchild})
        EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(DestroyWindow(owner));
}

TEST_F(WindowTest, OnlyTheOwnerThreadDestroys) {
    KitWindow object;
    HWND window = Create(&object);
    BOOL destroyed = TRUE;
    std::thread other([&] { destroyed = DestroyWindow(window); });
    other.join();
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowTest, ShowAndEnableReportThePreviousStateAndAnnounceChanges) {
    KitWindow object;
    HWND window = Create(&object);
    object.log.clear();
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    EXPECT_TRUE(ShowWindow(window, SW_SHOW));
    EXPECT_TRUE(ShowWindow(window, SW_SHOWMAXIMIZED));
    EXPECT_TRUE(IsZoomed(window));
    EXPECT_TRUE(ShowWindow(window, SW_RESTORE));
    EXPECT_FALSE(IsZoomed(window));
    EXPECT_TRUE(ShowWindow(window, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(EnableWindow(window, FALSE));
    EXPECT_FALSE(IsWindowEnabled(window));
    EXPECT_TRUE(EnableWindow(window, FALSE));
    EXPECT_TRUE(EnableWindow(window, TRUE));
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_EQ(object.log,
              (Log{"show 1", "size 100,100", "size 100,100", "show 0", "enable 0", "enable 1"}));

    KitWindow child_object;
    HWND child = Create(&child_object, WS_CHILD | WS_VISIBLE, window);
    EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
    ShowWindow(window, SW_SHOWNORMAL);
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_FALSE(ShowWindow(nullptr, SW_SHOW));
    DestroyWindow(window);
}

TEST_F(WindowTest, GeometryFollowsMovesAndChildrenSitInsideTheirParent) {
    KitWindow parent_object;
    HWND parent = Create(&parent_object, WS_OVERLAPPED, nullptr, {100, 50, 400, 250});
    KitWindow child_object;
    HWND child = Create(&child_object, WS_CHILD, parent, {10, 20, 40, 60});
    RECT rect;
    ASSERT_TRUE(GetWindowRect(child, &rect));
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<LONG>{110, 70, 140, 110}));
    ASSERT_TRUE(GetClientRect(parent, &rect));
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<LONG>{0, 0, 300, 200}));

    parent_object.log.clear();
    ASSERT_TRUE(MoveWindow(parent, -5, 0, 300, 700, TRUE));
    EXPECT_EQ(parent_object.log, (Log{"move -5,0", "size 300,700"}));
    parent_object.log.clear();
    ASSERT_TRUE(SetWindowPos(parent, HWND_TOPMOST, 7, 8, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW));
    EXPECT_EQ(parent_object.log, (Log{"move 7,8", "show 1"}));
    EXPECT_TRUE(GetWindowLongPtrW(parent, GWL_EXSTYLE) & WS_EX_TOPMOST);
    parent_object.log.clear();
    ASSERT_TRUE(SetWindowPos(parent, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE));
    EXPECT_TRUE(parent_object.log.empty());
    EXPECT_FALSE(GetWindowLongPtrW(parent, GWL_EXSTYLE) & WS_EX_TOPMOST);
    ASSERT_TRUE(GetWindowRect(child, &rect));
    EXPECT_EQ(rect.left, 17);
    EXPECT_EQ(rect.top, 28);
    DestroyWindow(parent);
    EXPECT_FALSE(GetWindowRect(parent, &rect));
    EXPECT_FALSE(MoveWindow(parent, 0, 0, 1, 1, TRUE));
}

TEST_F(WindowTest, TitleGoesThroughWmSetTextAndCopiesAreBounded) {
    KitWindow object;
    HWND window = Create(&object, WS_OVERLAPPED, nullptr, {0, 0, 1, 1}, L"奥啦直播课堂");
    wchar_t buffer[16];
    EXPECT_EQ(GetWindowTextW(window, buffer, 16), 6);
    EXPECT_EQ(std::wstring(buffer), L"奥啦直播课堂");
    object.log.clear();
    ASSERT_TRUE(SetWindowTextW(window, L"settings"));
    EXPECT_EQ(object.log, (Log{"settext"}));
    EXPECT_EQ(GetWindowTextLengthW(window), 8);
    EXPECT_EQ(GetWindowTextW(window, buffer, 4), 3);
    EXPECT_EQ(std::wstring(buffer), L"set");
    EXPECT_EQ(SendMessageW(window, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(buffer)), 8);
    EXPECT_EQ(std::wstring(buffer), L"settings");
    EXPECT_EQ(GetClassNameW(window, buffer, 16), 9);
    EXPECT_EQ(std::wstring(buffer), L"KitWindow");
    DestroyWindow(window);
    EXPECT_EQ(GetWindowTextW(window, buffer, 16), 0);
    EXPECT_EQ(std::wstring(buffer), L"");
}

TEST_F(WindowTest, SetWindowTextFromAnotherThreadIsSentToTheOwner) {
    KitWindow object;
    HWND window = Create(&object);
    BOOL result = FALSE;
    std::thread worker([&] {
        std::wstring text = L"from worker";  // on the sender's stack while the owner reads it
        result = SetWindowTextW(window, text.c_str());
    });
    WaitForSentMessage();
    Pump();
    worker.join();
    EXPECT_TRUE(result);
    wchar_t buffer[32];
    GetWindowTextW(window, buffer, 32);
    EXPECT_EQ(std::wstring(buffer), L"from worker");
    DestroyWindow(window);
}

LRESULT SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kPing)
        return 77;
    auto* original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, 0));
    return CallWindowProcW(original, hwnd, message, wParam, lParam);
}

TEST_F(WindowTest, WindowValuesByIndexAndSubclassing) {
    KitWindow object;
    HWND window = Create(&object);
    EXPECT_EQ(SetWindowLongPtrW(window, sizeof(LONG_PTR), 1234), 0);
    EXPECT_EQ(GetWindowLongPtrW(window, sizeof(LONG_PTR)), 1234);
    EXPECT_EQ(SetWindowLongPtrW(window, 2 * sizeof(LONG_PTR), 1), 0);  // past the extra bytes
    EXPECT_EQ(GetWindowLongPtrW(window, -100), 0);
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_ID, 42), 0);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_ID), 42);

    const LONG_PTR original =
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc));
    EXPECT_EQ(original, reinterpret_cast<LONG_PTR>(&KitWindow::Proc));
    SetWindowLongPtrW(window, 0, original);
    EXPECT_EQ(SendMessageW(window, kPing, 0, 0), 77);
    object.log.clear();
    SetWindowTextW(window, L"x");  // passed on to the original procedure
    EXPECT_EQ(object.log, (Log{"settext"}));
    DestroyWindow(window);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 0);
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 1), 0);
}

TEST_F(WindowTest, ParentsAndOwners) {
    KitWindow a, b, c, d, e;
    HWND top = Create(&a);
    HWND child = Create(&b, WS_CHILD, top);
    HWND popup = Create(&c, WS_POPUP, child);  // a child as owner: its top-level window owns
    HWND owned = Create(&d, WS_OVERLAPPED, top);
    HWND message_only = Create(&e, WS_OVERLAPPED, HWND_MESSAGE);
    EXPECT_EQ(GetParent(child), top);
    EXPECT_EQ(GetWindow(child, GW_OWNER), nullptr);
    EXPECT_EQ(GetParent(popup), top);
    EXPECT_EQ(GetWindow(popup, GW_OWNER), top);
    EXPECT_EQ(GetParent(owned), nullptr);  // not a popup: GetParent does not show the owner
    EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
    EXPECT_EQ(GetWindowLongPtrW(owned, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(top));
    EXPECT_EQ(GetParent(message_only), nullptr);
    EXPECT_EQ(Create(&e, WS_CHILD, nullptr), nullptr);  // a child needs a parent
    EXPECT_EQ(Create(&e, WS_POPUP, reinterpret_cast<HWND>(0x42)), nullptr);

    EXPECT_EQ(SetParent(top, child), nullptr);    // would make a cycle
    EXPECT_EQ(SetParent(popup, child), nullptr);  // was top-level: no old parent
    EXPECT_EQ(GetParent(popup), child);
    EXPECT_EQ(SetWindowLongPtrW(owned, GWLP_HWNDPARENT, 0), reinterpret_cast<LONG_PTR>(top));
    EXPECT_EQ(GetWindow(owned, GW_OWNER), nullptr);

    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(popup));  // now top's grandchild
    EXPECT_TRUE(IsWindow(owned));   // no longer owned
    DestroyWindow(owned);
    DestroyWindow(message_only);
}

TEST_F(WindowTest, FindWindowForegroundAndThreadIds) {
    KitWindow a, b, c;
    HWND player = Create(&a, WS_OVERLAPPED, nullptr, {0, 0, 1, 1}, L"Player");
    HWND hidden = Create(&b, WS_OVERLAPPED, HWND_MESSAGE, {0, 0, 1, 1}, L"Hidden");
    ASSERT_NE(Create(&c, WS_CHILD, player, {0, 0, 1, 1}, L"Child"), nullptr);
    EXPECT_EQ(FindWindowW(L"kitwindow", L"PLAYER"), player);
    EXPECT_EQ(FindWindowW(nullptr, L"Player"), player);
    EXPECT_EQ(FindWindowW(L"KitWindow", nullptr), player);
    EXPECT_EQ(FindWindowW(nullptr, L"Hidden"), nullptr);  // message-only
    EXPECT_EQ(FindWindowW(nullptr, L"Child"), nullptr);   // not top-level
    EXPECT_EQ(FindWindowW(L"Other", nullptr), nullptr);

    EXPECT_EQ(GetForegroundWindow(), nullptr);
    EXPECT_TRUE(SetForegroundWindow(player));
    EXPECT_EQ(GetForegroundWindow(), player);

    const DWORD creator = GetCurrentThreadId();
    DWORD seen_thread = 0;
    DWORD seen_pid = 0;
    std::thread other([&] { seen_thread = GetWindowThreadProcessId(player, &seen_pid); });
    other.join();
    EXPECT_EQ(seen_thread, creator);
    EXPECT_EQ(seen_pid, static_cast<DWORD>(getpid()));
    EXPECT_NE(creator, 0u);

    DestroyWindow(player);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    EXPECT_FALSE(SetForegroundWindow(player));
    EXPECT_EQ(GetWindowThreadProcessId(player, nullptr), 0u);
    DestroyWindow(hidden);
}

// The way a C++ window class binds its object: the procedure is a callable from the start.
class Panel {
public:
    HWND Create() {
        hwnd_ = win32::CreateWindowWithProcedure(
            0, L"Panel", L"panel", WS_POPUP, 0, 0, 300, 700, nullptr,
            [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
                return HandleMessage(hwnd, message, wParam, lParam);
            });
        return hwnd_;
    }
    std::vector<UINT> seen;

private:
    LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        seen.push_back(message);
        if (message == kPing)
            return 1;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    HWND hwnd_ = nullptr;
};

TEST_F(WindowTest, ObjectProceduresSeeEveryMessageAndCanBeChained) {
    Panel panel;
    HWND window = panel.Create();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(panel.seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), 0);

    win32::WindowProcedure previous;
    previous = win32::SetWindowProcedure(
        window, [&previous](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == kPing)
                return previous(hwnd, message, wParam, lParam) + 1;
            return previous(hwnd, message, wParam, lParam);
        });
    ASSERT_TRUE(previous);
    EXPECT_EQ(SendMessageW(window, kPing, 0, 0), 2);
    EXPECT_FALSE(win32::SetWindowProcedure(reinterpret_cast<HWND>(0x42), previous));
    EXPECT_EQ(win32::CreateWindowWithProcedure(0, L"x", L"", 0, 0, 0, 1, 1, nullptr, nullptr),
              nullptr);
    DestroyWindow(window);
    EXPECT_EQ(panel.seen.back(), WM_NCDESTROY);
}

}  // namespace
