// A password edit turns its window's input method off while it has the focus, and gives it back
// when the focus leaves it by any way; a plain edit leaves the input method as it is.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"
#include "win32/imm.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

class EditInputMethodTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::SetInputMethodListener([this](HWND hwnd, bool allowed) {
            told_.emplace_back(hwnd, allowed);
        });
        window_.resourceType = UILIB_FILE;
        window_.skin =
            L"<Window size=\"300,200\"><VerticalLayout name=\"layout\">"
            L"<Edit name=\"plain\" height=\"30\"/>"
            L"<Edit name=\"password\" height=\"30\" password=\"true\"/>"
            L"<Edit name=\"pin\" height=\"30\" password=\"true\"/>"
            L"<Button name=\"button\" height=\"30\"/>"
            L"</VerticalLayout></Window>";
        hwnd_ = window_.CreatePopup();
        ASSERT_NE(hwnd_, nullptr);
        own_ = ImmGetContext(hwnd_);
        ASSERT_NE(own_, nullptr);
    }
    void TearDown() override { win32::SetInputMethodListener({}); }

    // The window's input method as the display would learn it, and the context it has.
    ::testing::AssertionResult Allowed(bool allowed) {
        const bool now = win32::InputMethodAllowed(hwnd_);
        const HIMC context = ImmGetContext(hwnd_);
        if (now == allowed && context == (allowed ? own_ : nullptr))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "input method " << (now ? "on" : "off") << ", context " << context;
    }

    TestWindow window_;
    HWND hwnd_ = nullptr;
    HIMC own_ = nullptr;
    std::vector<std::pair<HWND, bool>> told_;
};

// Every way the focus comes to a password edit and leaves it, in turn: each turns the input
// method off or on once.
TEST_F(EditInputMethodTest, FocusedPasswordEditKeepsTheInputMethodOffUntilTheFocusLeaves) {
    auto* plain = window_.Find<CEditUI>(L"plain");
    auto* password = window_.Find<CEditUI>(L"password");
    auto* pin = window_.Find<CEditUI>(L"pin");
    // Each step, whether the input method is on after it, and the switches the display hears.
    const struct {
        const char* what;
        std::function<void()> act;
        bool allowed;
        std::vector<bool> heard;
    } steps[] = {
        {"the plain edit clicked", [&] { ASSERT_TRUE(drv::Click(plain)); }, true, {}},
        {"the password edit clicked", [&] { ASSERT_TRUE(drv::Click(password)); }, false, {false}},
        {"typed into",
         [&] {
             drv::TypeText(hwnd_, L"a#1");
             EXPECT_EQ(password->GetText(), L"a#1");
         },
         false, {}},
        {"the plain edit clicked", [&] { ASSERT_TRUE(drv::Click(plain)); }, true, {true}},
        {"the password edit clicked", [&] { ASSERT_TRUE(drv::Click(password)); }, false, {false}},
        {"another password edit clicked", [&] { ASSERT_TRUE(drv::Click(pin)); }, false,
         {true, false}},
        {"the button clicked", [&] { ASSERT_TRUE(drv::Click(window_.Find(L"button"))); }, true,
         {true}},
        {"focused by the program", [&] { password->SetFocus(); }, false, {false}},
        {"disabled", [&] { password->SetEnabled(false); }, true, {true}},
        {"enabled again", [&] { password->SetEnabled(true); }, false, {false}},
        {"password mode off", [&] { password->SetPasswordMode(false); }, true, {true}},
        {"password mode on", [&] { password->SetPasswordMode(true); }, false, {false}},
        {"hidden", [&] { password->SetVisible(false); }, true, {true}},
        {"shown and focused",
         [&] {
             password->SetVisible(true);
             password->SetFocus();
         },
         false, {false}},
        {"the focus taken away", [&] { window_.Manager().SetFocus(nullptr); }, true, {true}},
        {"focused again", [&] { password->SetFocus(); }, false, {false}},
        {"taken out of the window (and freed)",
         [&] { window_.Find<CContainerUI>(L"layout")->Remove(password); }, true, {true}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        told_.clear();
        step.act();
        EXPECT_TRUE(Allowed(step.allowed));
        std::vector<std::pair<HWND, bool>> heard;
        for (bool on : step.heard)
            heard.emplace_back(hwnd_, on);
        EXPECT_EQ(told_, heard);
    }
    EXPECT_EQ(plain->GetText(), L"") << "the password's keys stayed in it";
}

// The edit gives back what the window had: a window whose input method something else had
// turned off stays off; one destroyed with its password edit focused is not reported off.
TEST_F(EditInputMethodTest, PasswordEditGivesBackTheContextTheWindowHad) {
    auto* password = window_.Find<CEditUI>(L"password");
    ASSERT_EQ(ImmAssociateContext(hwnd_, nullptr), own_);
    password->SetFocus();
    window_.Find<CEditUI>(L"plain")->SetFocus();
    EXPECT_TRUE(Allowed(false));
    ASSERT_EQ(ImmAssociateContext(hwnd_, own_), nullptr);

    password->SetFocus();
    EXPECT_TRUE(Allowed(false));
    DestroyWindow(hwnd_);
    EXPECT_TRUE(win32::InputMethodAllowed(hwnd_));
}

}  // namespace
}  // namespace uikit_test
