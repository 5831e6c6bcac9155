// The password field: the key table (Shift, Caps Lock, Num Lock), the buffer's rules
// (selection, capacity, Backspace at the start) and, in a window, keys typed through the
// low-level hook landing in the buffer while the edit only sees "*".
#include "safe_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "uikit/native_edit.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/input.h"
#include "win32/resource.h"

namespace {

using namespace oxla_ui;
namespace drv = uikit::testing;

struct KeyCase {
    int vk;
    KeyModifiers modifiers;
    char expected;  // 0: the key goes on to the edit
};

TEST(SafeEditKeyTable, ShiftCapsLockAndNumLockChooseTheCharacter) {
    const KeyModifiers none{}, shift{true, false, false}, caps{false, true, false},
        shiftCaps{true, true, false}, num{false, false, true};
    const KeyCase cases[] = {
        {'A', none, 'a'},        {'A', shift, 'A'},         {'A', caps, 'A'},
        {'A', shiftCaps, 'a'},   {'1', none, '1'},          {'1', shift, '!'},
        {'0', shift, ')'},       {'9', shift, '('},         {VK_SPACE, shift, ' '},
        {VK_NUMPAD0 + 7, none, 0}, {VK_NUMPAD0 + 7, num, '7'}, {VK_MULTIPLY, num, '*'},
        {VK_DECIMAL, none, 0},   {VK_DIVIDE, num, '/'},     {VK_OEM_1, none, ';'},
        {VK_OEM_1, shift, ':'},  {VK_OEM_7, shift, '"'},    {VK_OEM_5, shift, '|'},
        {VK_OEM_3, none, '`'},   {VK_RETURN, none, 0},      {VK_TAB, shift, 0},
        {VK_F1, none, 0},        {VK_HOME, none, 0},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(PasswordKeyChar(c.vk, c.modifiers), c.expected)
            << "vk " << c.vk << " shift " << c.modifiers.shift << " caps "
            << c.modifiers.capsLock << " num " << c.modifiers.numLock;
    }
}

TEST(SafeEditBuffer, InsertDeleteCapacityAndBackspaceAtTheStart) {
    SafeEditBuffer buffer;
    buffer.capacity = SafeEditCapacity(4);
    EXPECT_EQ(InsertChar(buffer, 0, 'b'), 1u);
    EXPECT_EQ(InsertChar(buffer, 0, 'a'), 2u);
    EXPECT_EQ(InsertChar(buffer, 99, 'd'), 3u) << "past the end appends";
    EXPECT_EQ(InsertChar(buffer, 2, 'c'), 4u);
    EXPECT_EQ(BufferText(buffer), "abcd");
    EXPECT_EQ(InsertChar(buffer, 1, 'x'), 4u) << "a full buffer takes nothing";
    EXPECT_EQ(BufferText(buffer), "abcd");

    EXPECT_EQ(DeleteChar(buffer, 4, 1), 4u) << "Delete at the end deletes nothing";
    EXPECT_EQ(DeleteChar(buffer, 1, 2), 2u);
    EXPECT_EQ(BufferText(buffer), "ad");
    EXPECT_EQ(buffer.bytes[2], '\0');
    EXPECT_EQ(DeleteChar(buffer, 1, 50), 1u) << "a run past the end stops at the end";
    EXPECT_EQ(BufferText(buffer), "a");
}

// Regression: a remembered 128-character password set into the field used to leave the
// length above the capacity, after which each typed key wrote past the 256-byte buffer.
TEST(SafeEditBuffer, SetTextClampsToTheCapacityAndTypingStaysInside) {
    SafeEditBuffer buffer;
    buffer.capacity = SafeEditCapacity(255);
    EXPECT_EQ(buffer.capacity, 128u);
    SetBufferText(buffer, std::string(300, 'p'));
    EXPECT_EQ(buffer.length, 128u);
    for (int i = 0; i < 200; ++i) {
        InsertChar(buffer, buffer.length, 'q');
    }
    EXPECT_EQ(buffer.length, 128u);
    EXPECT_EQ(BufferText(buffer), std::string(128, 'p'));
    SetBufferText(buffer, "");
    EXPECT_EQ(buffer.length, 0u) << "an empty text leaves an empty buffer";
    buffer.capacity = 4000;  // a capacity beyond the buffer is still bounded by it
    SetBufferText(buffer, std::string(300, 'r'));
    EXPECT_EQ(buffer.length, kSafeEditMaxCapacity);
}

// A host window whose skin holds two password fields and a button.
class HostWindow : public uikit::WindowImplBase {
public:
    LPCWSTR GetWindowClassName() const override { return L"SafeEditHost"; }
    std::wstring GetSkinFile() override { return L"safe_edit_host.xml"; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override {
        return uikit::UILIB_ZIPRESOURCE;
    }
    LPCWSTR GetResourceID() const override { return MAKEINTRESOURCEW(114); }
    void Notify(uikit::TNotifyUI& msg) override {
        if (msg.pSender != nullptr && msg.pSender->GetName() == L"edit_pwd")
            notifications.push_back(msg.sType);
        WindowImplBase::Notify(msg);
    }
    COxlaSafeEditUI* Edit(const wchar_t* name) {
        return static_cast<COxlaSafeEditUI*>(m_PaintManager.FindControl(name));
    }
    std::vector<std::wstring> notifications;
};

class SafeEditWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::ResetKeyStateForTesting();
        RegisterSafeEditControl();
        ASSERT_NE(host_.Create(nullptr, L"host", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
        host_.ShowWindow(true);
        drv::Pump();
        edit_ = host_.Edit(L"edit_pwd");
        ASSERT_NE(edit_, nullptr);
        ASSERT_TRUE(drv::Click(edit_));
        ASSERT_NE(edit_->GetNativeWindowForTesting(), nullptr) << "focus opens the native edit";
        ASSERT_TRUE(edit_->IsHookedForTesting());
    }
    void TearDown() override {
        if (IsWindow(host_.GetHWND()))
            DestroyWindow(host_.GetHWND());
        drv::Pump();
        win32::ResetKeyStateForTesting();
    }
    std::wstring Shown() { return uikit::NativeEditDisplayText(edit_->GetNativeWindowForTesting()); }
    std::wstring NativeText() {
        wchar_t text[300] = {};
        GetWindowTextW(edit_->GetNativeWindowForTesting(), text, 300);
        return text;
    }

    HostWindow host_;
    COxlaSafeEditUI* edit_ = nullptr;
};

TEST_F(SafeEditWindowTest, TypedKeysReachTheBufferAndTheEditSeesOnlyStars) {
    EXPECT_FALSE(drv::PressKey('A', drv::kShift)) << "the hook swallows the key";
    drv::PressKey('B');
    drv::PressKey('1');
    drv::PressKey('1', drv::kShift);
    EXPECT_EQ(edit_->GetInputTextW(), L"Ab1!");
    EXPECT_EQ(NativeText(), L"****") << "the edit never holds a typed character";
    EXPECT_EQ(edit_->GetText(), L"****");
    EXPECT_EQ(Shown(), L"****");
    EXPECT_NE(std::find(host_.notifications.begin(), host_.notifications.end(), L"textchanged"),
              host_.notifications.end());

    // Caps Lock on: plain letters are upper case, shifted ones lower case.
    win32::SetKeyStateForTesting(VK_CAPITAL, false, true);
    drv::PressKey('C');
    drv::PressKey('D', drv::kShift);
    // Num Lock off: the numpad moves the caret (the edit handles it); on: digits.
    drv::PressKey(VK_NUMPAD0 + 5);
    win32::SetKeyStateForTesting(VK_NUMLOCK, false, true);
    drv::PressKey(VK_NUMPAD0 + 5);
    EXPECT_EQ(edit_->GetInputTextW(), L"Ab1!Cd5");
}

TEST_F(SafeEditWindowTest, SelectionBackspaceArrowsAndCtrlKeys) {
    drv::PressKeys(L"abcd");
    // Select "bc" and type x: the selection is replaced in the buffer and in the edit.
    SendMessageW(edit_->GetNativeWindowForTesting(), EM_SETSEL, 1, 3);
    drv::PressKey('X');
    EXPECT_EQ(edit_->GetInputTextW(), L"axd");
    EXPECT_EQ(NativeText(), L"***");

    drv::PressKey(VK_BACK);  // caret after "x"
    EXPECT_EQ(edit_->GetInputTextW(), L"ad");
    EXPECT_EQ(NativeText(), L"**");

    SendMessageW(edit_->GetNativeWindowForTesting(), EM_SETSEL, 0, 0);
    drv::PressKey(VK_BACK);
    EXPECT_EQ(edit_->GetInputTextW(), L"ad") << "Backspace at the start deletes nothing";
    EXPECT_EQ(NativeText(), L"**");

    EXPECT_FALSE(drv::PressKey(VK_RIGHT)) << "arrows are swallowed";
    EXPECT_FALSE(drv::PressKey('V', drv::kControl)) << "Ctrl+V is swallowed";
    EXPECT_EQ(edit_->GetInputTextW(), L"ad");
    EXPECT_EQ(NativeText(), L"**");
}

TEST_F(SafeEditWindowTest, CapacityRemberedPasswordAndClear) {
    // With the default 255 max chars the buffer takes 128 characters, also from SetText.
    edit_->SetText(std::wstring(128, L'p'));
    SendMessageW(edit_->GetNativeWindowForTesting(), EM_SETSEL, 128, 128);
    drv::PressKeys(L"qqq");
    EXPECT_EQ(edit_->GetInputTextW(), std::wstring(128, L'p'));

    edit_->ClearInput();
    EXPECT_EQ(edit_->GetInputTextW(), L"");
    drv::PressKeys(L"zz");
    EXPECT_EQ(edit_->GetInputTextW(), L"zz");

    COxlaSafeEditUI* shortEdit = host_.Edit(L"edit_short");
    ASSERT_TRUE(drv::Click(shortEdit));
    EXPECT_FALSE(edit_->IsHookedForTesting()) << "losing the focus removes the hooks";
    drv::PressKeys(L"abcdef");
    EXPECT_EQ(shortEdit->GetInputTextW(), L"abcd") << "max chars 4: four characters";
    EXPECT_EQ(edit_->GetInputTextW(), L"zz");

    ASSERT_TRUE(drv::Click(host_.GetPaintManager().FindControl(L"btn_other")));
    EXPECT_FALSE(shortEdit->IsHookedForTesting());
    drv::Pump();
    EXPECT_EQ(shortEdit->GetNativeWindowForTesting(), nullptr) << "the native edit closed";
}

TEST_F(SafeEditWindowTest, ReturnAndTabNotifyTheWindow) {
    drv::PressKey(VK_RETURN);
    drv::PressKey(VK_TAB);
    EXPECT_NE(std::find(host_.notifications.begin(), host_.notifications.end(), L"return"),
              host_.notifications.end());
    EXPECT_NE(std::find(host_.notifications.begin(), host_.notifications.end(), L"key_tab"),
              host_.notifications.end());
}

TEST_F(SafeEditWindowTest, FailedHookLeavesAPlainEditThatKeepsTheBufferEmpty) {
    ASSERT_TRUE(drv::Click(host_.GetPaintManager().FindControl(L"btn_other")));
    drv::Pump();
    win32::FailNextHooksForTesting(2);
    struct NoFailuresLeft {  // a failure the click did not use must not reach the next test
        ~NoFailuresLeft() { win32::FailNextHooksForTesting(0); }
    } noFailuresLeft;
    ASSERT_TRUE(drv::Click(edit_));
    EXPECT_FALSE(edit_->IsHookedForTesting());
    EXPECT_TRUE(drv::PressKey('A'));
    EXPECT_EQ(edit_->GetInputTextW(), L"");
}

}  // namespace
