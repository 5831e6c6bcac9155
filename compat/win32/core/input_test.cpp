// Keyboard input: key injection through the low-level hooks, translation to characters with the
// US layout, the thread keyboard hooks and the debug hook that vetoes them.
#include "win32/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compat/win32/core/testing/win32_core_test_support.h"

namespace {

using win32_test::MakeWindow;

// Dispatches everything ready, translating keys as a program's loop does.
void PumpTranslated() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::ResetKeyStateForTesting();
        window_ = MakeWindow([this](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT*) {
            if (message == WM_CHAR)
                chars_ += static_cast<wchar_t>(wParam);
            if (message == WM_KEYDOWN)
                keys_.push_back(static_cast<int>(wParam));
            return false;
        });
        SetFocus(window_);
        ASSERT_EQ(GetFocus(), window_);
    }
    void TearDown() override {
        for (HHOOK hook : hooks_)
            UnhookWindowsHookEx(hook);
        DestroyWindow(window_);
        win32::ResetKeyStateForTesting();
    }
    void Hook(int type, HOOKPROC proc, DWORD thread = 0) {
        HHOOK hook = SetWindowsHookExW(type, proc, nullptr, thread);
        ASSERT_NE(hook, nullptr);
        hooks_.push_back(hook);
    }
    void Stroke(int vk) {
        win32::InjectKeyStroke(vk);
        PumpTranslated();
    }

    HWND window_ = nullptr;
    std::wstring chars_;
    std::vector<int> keys_;
    std::vector<HHOOK> hooks_;
};

// What the low-level hook saw, with the modifier state it read through GetKeyState.
std::vector<std::string> g_llSeen;
LRESULT CALLBACK_RecordLowLevel(int code, WPARAM wParam, LPARAM lParam) {
    const auto* data = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    if (code == HC_ACTION && wParam == WM_KEYDOWN) {
        const wchar_t ch = win32::CharacterOfKey(static_cast<int>(data->vkCode));
        g_llSeen.push_back(std::string(1, static_cast<char>(ch)));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(InputTest, KeyTableFollowsShiftCapsLockAndNumLock) {
    g_llSeen.clear();
    Hook(WH_KEYBOARD_LL, CALLBACK_RecordLowLevel);
    struct Case {
        const char* name;
        bool shift;
        bool caps;
        bool num;
        int vk;
        wchar_t expected;  // 0: no character
    };
    const Case cases[] = {
        {"a", false, false, false, 'A', L'a'},
        {"Shift+a", true, false, false, 'A', L'A'},
        {"Caps a", false, true, false, 'A', L'A'},
        {"Caps Shift+a", true, true, false, 'A', L'a'},
        {"1", false, false, false, '1', L'1'},
        {"Shift+1", true, false, false, '1', L'!'},
        {"Caps 1 (digits ignore Caps)", false, true, false, '1', L'1'},
        {"Shift+0", true, false, false, '0', L')'},
        {"Num 7", false, false, true, VK_NUMPAD0 + 7, L'7'},
        {"no Num 7", false, false, false, VK_NUMPAD0 + 7, 0},
        {"Num /", false, false, true, VK_DIVIDE, L'/'},
        {"OEM_1", false, false, false, VK_OEM_1, L';'},
        {"Shift+OEM_7", true, false, false, VK_OEM_7, L'"'},
        {"Shift+OEM_5", true, false, false, VK_OEM_5, L'|'},
        {"Space", false, false, false, VK_SPACE, L' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lock keys toggle on a press, as a person would set them.
        if (c.caps != ((GetKeyState(VK_CAPITAL) & 1) != 0))
            Stroke(VK_CAPITAL);
        if (c.num != ((GetKeyState(VK_NUMLOCK) & 1) != 0))
            Stroke(VK_NUMLOCK);
        chars_.clear();
        g_llSeen.clear();
        if (c.shift)
            win32::InjectKey(VK_SHIFT, true);
        Stroke(c.vk);
        if (c.shift)
            win32::InjectKey(VK_SHIFT, false);
        PumpTranslated();
        EXPECT_EQ(chars_, c.expected ? std::wstring(1, c.expected) : std::wstring());
        ASSERT_FALSE(g_llSeen.empty());
        EXPECT_EQ(g_llSeen.back(), std::string(1, static_cast<char>(c.expected)));
    }
}

LRESULT SwallowLetterA(int code, WPARAM wParam, LPARAM lParam) {
    const auto* data = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    if (code == HC_ACTION && data->vkCode == 'A')
        return 1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

int g_laterHookCalls = 0;
LRESULT CountingLowLevel(int code, WPARAM wParam, LPARAM lParam) {
    ++g_laterHookCalls;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(InputTest, KeySwallowedByLowLevelHookNeverReachesTheWindowNorOlderHooks) {
    g_laterHookCalls = 0;
    Hook(WH_KEYBOARD_LL, CountingLowLevel);  // older: called after the newer one passes
    Hook(WH_KEYBOARD_LL, SwallowLetterA);
    EXPECT_FALSE(win32::InjectKeyStroke('A'));
    EXPECT_TRUE(win32::InjectKeyStroke('B'));
    PumpTranslated();
    EXPECT_EQ(chars_, L"b");
    EXPECT_EQ(keys_, std::vector<int>{'B'});
    EXPECT_EQ(g_laterHookCalls, 2);  // B down and up; A never passed the swallowing hook
    EXPECT_EQ(GetKeyState('A') & 0x8000, 0);
}

// Keys of a display's keyboard arrive posted, with their characters sent apart by the input
// method: they must still pass the low-level hooks (a password field reads keys there) and set
// the key state the hooks read Shift from.
TEST_F(InputTest, DisplayKeysPassTheLowLevelHooksAndSetTheKeyState) {
    g_llSeen.clear();
    Hook(WH_KEYBOARD_LL, CALLBACK_RecordLowLevel);
    Hook(WH_KEYBOARD_LL, SwallowLetterA);
    auto post = [this](int vk, bool down) {
        LPARAM lParam = win32::kKeyCharsFromInputMethod | 1;
        if (!down)
            lParam |= static_cast<LPARAM>(0xC0000000u);
        PostMessageW(window_, down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk), lParam);
    };
    post(VK_SHIFT, true);
    post('B', true);
    post('B', false);
    post(VK_SHIFT, false);
    post('A', true);
    post('C', true);
    PumpTranslated();
    const std::vector<std::string> seen = {std::string(1, '\0'), "B", "c"};  // Shift, Shift+B, c
    EXPECT_EQ(seen, g_llSeen);
    EXPECT_EQ((std::vector<int>{VK_SHIFT, 'B', 'C'}), keys_) << "A was swallowed";
    EXPECT_TRUE(chars_.empty()) << "the input method sends the characters";
    EXPECT_NE(GetKeyState('C') & 0x8000, 0);
    EXPECT_EQ(GetKeyState('A') & 0x8000, 0);
    EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
}

int g_threadHookCalls = 0;
LRESULT DropThreadKeys(int code, WPARAM wParam, LPARAM lParam) {
    ++g_threadHookCalls;
    (void)CallNextHookEx(nullptr, code, wParam, lParam);
    return 1;
}
LRESULT VetoKeyboardHooks(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == static_cast<WPARAM>(WH_KEYBOARD))
        return 1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(InputTest, DebugHookReturningOneSuppressesThreadKeyboardHooks) {
    g_threadHookCalls = 0;
    Hook(WH_KEYBOARD, DropThreadKeys, GetCurrentThreadId());
    Stroke('C');
    EXPECT_EQ(g_threadHookCalls, 2);  // the key's press and release
    EXPECT_TRUE(keys_.empty()) << "the thread hook drops the keys it sees";

    g_threadHookCalls = 0;
    Hook(WH_DEBUG, VetoKeyboardHooks, GetCurrentThreadId());
    Stroke('D');
    EXPECT_EQ(g_threadHookCalls, 0);
    EXPECT_EQ(keys_, std::vector<int>{'D'});
    EXPECT_EQ(chars_, L"d");
}

TEST_F(InputTest, DisabledFocusWindowTakesNoKeys) {
    EnableWindow(window_, FALSE);
    EXPECT_EQ(GetFocus(), nullptr) << "disabling takes the focus away";
    EXPECT_FALSE(win32::InjectKeyStroke('E'));
    EXPECT_EQ(SetFocus(window_), nullptr);
    PumpTranslated();
    EXPECT_TRUE(chars_.empty());
}

// Scenario: a click reached a window's queue while the program was busy, and a box the program
// showed before it got there disabled the window; the click still acted on the window behind the
// box. Input queued for a window (or a child of it) that is disabled when it leaves the queue is
// dropped; moves and the program's own messages still come, and input comes again once the
// window is enabled.
TEST_F(InputTest, InputQueuedBeforeTheWindowWasDisabledIsDropped) {
    std::vector<UINT> seen;
    const auto record = [&](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message >= 0x0100 && message <= 0x0109)  // the key and character messages
            seen.push_back(message);
        if ((message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL) || message == WM_APP)
            seen.push_back(message);
        return false;
    };
    HWND top = MakeWindow(record);
    HWND child = win32::CreateWindowWithProcedure(
        0, L"TestChild", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top,
        [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            LRESULT result = 0;
            record(hwnd, message, wParam, lParam, &result);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        });
    ASSERT_NE(child, nullptr);
    const UINT input[] = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_MOUSEWHEEL,
                          WM_KEYDOWN,     WM_CHAR,      WM_KEYUP};
    const auto postAll = [&] {
        for (HWND hwnd : {top, child}) {
            for (UINT message : input)
                PostMessageW(hwnd, message, 0, 0);
            PostMessageW(hwnd, WM_MOUSEMOVE, 0, 0);
            PostMessageW(hwnd, WM_APP, 0, 0);
        }
    };
    postAll();
    EnableWindow(top, FALSE);  // as a box shown over it does, before its queue is read
    PumpTranslated();
    EXPECT_EQ(seen, (std::vector<UINT>{WM_MOUSEMOVE, WM_APP, WM_MOUSEMOVE, WM_APP}));

    seen.clear();
    EnableWindow(top, TRUE);
    postAll();
    PumpTranslated();
    for (UINT message : input)
        EXPECT_EQ(std::count(seen.begin(), seen.end(), message), 2) << "enabled again: " << message;
    DestroyWindow(top);
}

TEST_F(InputTest, FailedHookInstallReportsAnError) {
    win32::FailNextHooksForTesting(1);
    EXPECT_EQ(SetWindowsHookExW(WH_KEYBOARD_LL, CountingLowLevel, nullptr, 0), nullptr);
    EXPECT_EQ(SetWindowsHookExW(WH_KEYBOARD_LL, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(SetWindowsHookExW(WH_KEYBOARD_LL, CountingLowLevel, nullptr, 5), nullptr);
    Hook(WH_KEYBOARD_LL, CountingLowLevel);
    EXPECT_FALSE(UnhookWindowsHookEx(reinterpret_cast<HHOOK>(static_cast<uintptr_t>(3))));
}

TEST_F(InputTest, CharacterComesBeforeMessagesPostedAfterTheKey) {
    std::vector<UINT> order;
    HWND other = MakeWindow([&](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == WM_KEYDOWN || message == WM_CHAR || message == WM_KEYUP ||
            message == WM_APP)
            order.push_back(message);
        return false;
    });
    SetFocus(other);
    win32::InjectKey('F', true);
    PostMessageW(other, WM_APP, 0, 0);
    win32::InjectKey('F', false);
    PumpTranslated();
    EXPECT_EQ(order, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_APP, WM_KEYUP}));
    DestroyWindow(other);
}

TEST(RegisterWindowMessage, SameNameSameIdInRegisteredRange) {
    const UINT id = RegisterWindowMessageW(L"TaskbarCreated");
    EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageW(L"taskbarcreated"), id);
    EXPECT_NE(RegisterWindowMessageW(L"Other"), id);
    EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
}

}  // namespace
