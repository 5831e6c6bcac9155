// The system "Edit" class under a kit window: a CWindowWnd that superclasses it gets typed keys
// (translated by the pump), its parent's reflected change notices and colour questions, and the
// EM_ messages a password field uses; the driver refuses input that a person could not give.
#include "uikit/native_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oxla_testing/display_input.h"
#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"

namespace {

using namespace uikit;
using uikit_test::TestWindow;
namespace drv = uikit::testing;

// "EditWnd" over "Edit", as a password field's native window is built.
class EditWnd : public CWindowWnd {
public:
    std::vector<std::string> log;
    HGDIOBJ brush = reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x5150));

    LPCWSTR GetWindowClassName() const override { return L"EditWnd"; }
    LPCWSTR GetSuperClassName() const override { return kSystemEditClass; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg == OCM_COMMAND) {
            const WORD code = HIWORD(wParam);
            if (code == EN_CHANGE)
                log.push_back("change:" + uikit_test::Narrow(Text()));
            if (code == EN_UPDATE)
                log.push_back("update");
            return 0;
        }
        if (uMsg == OCM_CTLCOLOREDIT)
            return reinterpret_cast<LRESULT>(brush);
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }
    std::wstring Text() const {
        wchar_t text[256] = {};
        GetWindowTextW(m_hWnd, text, 256);
        return text;
    }
    std::pair<DWORD, DWORD> Selection() {
        DWORD start = 0, end = 0;
        SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }
};

class NativeEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKeyStateForTesting();
        ASSERT_NE(host_.CreatePopup(), nullptr);
        host_.ShowWindow(true);
        ASSERT_NE(edit_.Create(host_.GetHWND(), L"", WS_CHILD | ES_AUTOHSCROLL, 0, 10, 10, 100, 30),
                  nullptr);
        SetFocus(edit_.GetHWND());
        drv::Pump();
        edit_.log.clear();
    }
    void TearDown() override { ResetKeyStateForTesting(); }

    TestWindow host_;
    EditWnd edit_;
};

TEST_F(NativeEditTest, TypedKeysEditTheTextAndTheParentReflectsEachChange) {
    EXPECT_TRUE(drv::PressKeys(L"aB1"));
    EXPECT_EQ(edit_.Text(), L"aB1");
    EXPECT_EQ(edit_.log, (std::vector<std::string>{"update", "change:a", "update", "change:aB",
                                                   "update", "change:aB1"}));
    EXPECT_EQ(edit_.Selection(), (std::pair<DWORD, DWORD>{3, 3}));

    // Select the middle character and replace it; Backspace and Delete around the caret.
    edit_.SendMessage(EM_SETSEL, 1, 2);
    EXPECT_TRUE(drv::PressKey('X', drv::kShift));
    EXPECT_EQ(edit_.Text(), L"aX1");
    EXPECT_TRUE(drv::PressKey(VK_BACK));
    EXPECT_EQ(edit_.Text(), L"a1");
    EXPECT_TRUE(drv::PressKey(VK_HOME));
    EXPECT_TRUE(drv::PressKey(VK_DELETE));
    EXPECT_EQ(edit_.Text(), L"1");
    EXPECT_TRUE(drv::PressKey(VK_BACK));  // at the start: nothing to delete
    EXPECT_EQ(edit_.Text(), L"1");
}

// The display sends keys to the top-level window: the focused native child gets them, after
// the window's filters and only once (the kit's focused control does not see them as well),
// Backspace deletes without a character of its own, and a kit edit that takes the focus takes
// the keys back.
TEST_F(NativeEditTest, DisplayKeysReachTheFocusedChildOnceUntilAKitEditTakesTheFocus) {
    int filteredKeyDowns = 0;
    host_.onFilter = [&](UINT msg, WPARAM, LPARAM, LRESULT*) {
        filteredKeyDowns += msg == WM_KEYDOWN ? 1 : 0;
        return false;
    };
    auto* kitEdit = dynamic_cast<CEditUI*>(host_.Find(L"edit_user"));
    ASSERT_NE(kitEdit, nullptr);
    kitEdit->SetText(L"");
    const HWND top = host_.GetHWND();
    ASSERT_TRUE(oxla_testing::DisplayType(top, L"abc"));
    ASSERT_TRUE(oxla_testing::DisplayKeyStroke(top, VK_BACK));
    ASSERT_TRUE(oxla_testing::DisplayKeyStroke(top, VK_HOME));
    ASSERT_TRUE(oxla_testing::DisplayKeyStroke(top, VK_DELETE));
    drv::Pump();
    EXPECT_EQ(edit_.Text(), L"b");
    EXPECT_EQ(filteredKeyDowns, 6) << "the window's filters see every key first";
    EXPECT_EQ(kitEdit->GetText(), L"");

    kitEdit->SetFocus();
    EXPECT_NE(GetFocus(), edit_.GetHWND()) << "the kit's focus takes the keyboard back";
    ASSERT_TRUE(oxla_testing::DisplayType(top, L"xy"));
    drv::Pump();
    EXPECT_EQ(kitEdit->GetText(), L"xy");
    EXPECT_EQ(edit_.Text(), L"b");
}

TEST_F(NativeEditTest, PasswordLimitNumberAndReadOnlyRules) {
    edit_.SendMessage(EM_SETPASSWORDCHAR, L'*');
    edit_.SendMessage(EM_LIMITTEXT, 3);
    drv::PressKeys(L"abcd");
    EXPECT_EQ(edit_.Text(), L"abc") << "the limit holds";
    EXPECT_EQ(NativeEditDisplayText(edit_.GetHWND()), L"***");
    EXPECT_EQ(edit_.SendMessage(EM_GETPASSWORDCHAR), L'*');

    SetWindowTextW(edit_.GetHWND(), L"");
    SetWindowLongPtrW(edit_.GetHWND(), GWL_STYLE,
                      GetWindowLongPtrW(edit_.GetHWND(), GWL_STYLE) | ES_NUMBER);
    drv::PressKeys(L"1a2");
    EXPECT_EQ(edit_.Text(), L"12");

    edit_.SendMessage(EM_SETREADONLY, TRUE);
    drv::PressKeys(L"3");
    drv::PressKey(VK_BACK);
    EXPECT_EQ(edit_.Text(), L"12");
    EXPECT_FALSE(edit_.SendMessage(EM_GETMODIFY) == 0) << "typing marked it modified";
}

TEST_F(NativeEditTest, PaintAsksTheParentForColoursThroughReflection) {
    SendMessageW(edit_.GetHWND(), WM_PAINT, 0, 0);
    EXPECT_EQ(NativeEditLastColorBrush(edit_.GetHWND()), edit_.brush);
}

TEST_F(NativeEditTest, DriverRefusesInputToAWindowCoveredByAModal) {
    TestWindow modal;
    modal.className = L"ModalWindow";
    bool clickRefused = false, keysRefused = false, typeRefused = false;
    modal.onInit = [] {};
    drv::AnswerModal(L"ModalWindow", [&](HWND hwnd) {
        CControlUI* login = host_.Find(L"btn_login");
        clickRefused = !drv::Click(login);
        keysRefused = !drv::KeyDown(host_.GetHWND(), VK_RETURN);
        typeRefused = !drv::TypeText(host_.GetHWND(), L"x");
        PostMessageW(hwnd, WM_CLOSE, 7, 0);
    });
    ASSERT_NE(modal.CreatePopup(host_.GetHWND()), nullptr);
    EXPECT_EQ(modal.ShowModal(), 7u);
    EXPECT_TRUE(clickRefused);
    EXPECT_TRUE(keysRefused);
    EXPECT_TRUE(typeRefused);
    EXPECT_EQ(std::count(host_.notifications.begin(), host_.notifications.end(),
                         "click:btn_login"),
              0);
    // Once the modal window is gone its owner takes input again, and is active.
    EXPECT_EQ(GetActiveWindow(), host_.GetHWND());
    EXPECT_TRUE(drv::Click(host_.Find(L"btn_login")));
}

TEST(NativeEditSubclassTest, SubclassedWindowSeesMessagesFirstAndGetsItsProcedureBack) {
    RegisterSystemEditClass();
    HWND plain = CreateWindowExW(0, kSystemEditClass, L"abc", WS_OVERLAPPED, 0, 0, 50, 20,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    EditWnd wrapper;
    ASSERT_TRUE(wrapper.Subclass(plain));
    SendMessageW(plain, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"xyz"));
    EXPECT_EQ(wrapper.Text(), L"xyz") << "the old procedure still stores the text";
    EXPECT_EQ(wrapper.Unsubclass(), plain);
    EXPECT_EQ(wrapper.GetHWND(), nullptr);
    DestroyWindow(plain);
}

}  // namespace
