// The password field: the key table (Shift, Caps Lock, Num Lock), the buffer's rules
// (selection, capacity, Backspace at the start) and, in a window, keys typed through the
// low-level hook landing in the buffer while the edit only sees "*", also when the keys come
// the display's way (key-down, the input method's character, key-up to the top-level window).
#include "safe_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "oxla_testing/display_input.h"
#include "uikit/native_edit.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/imm.h"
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
        // A hook failure a test asked for and did not use must not reach the next test.
        win32::FailNextHooksForTesting(0);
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

// The 1-pixel fills (the caret) and the wider ones (the selection) the field paints now.
std::pair<std::vector<RECT>, std::vector<RECT>> MarksOf(COxlaSafeEditUI* edit) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 400, 300);
    HGDIOBJ old = SelectObject(dc, bitmap);
    edit->PaintText(dc);
    std::pair<std::vector<RECT>, std::vector<RECT>> marks;
    for (const uikit::DrawOp& op : uikit::GetDisplayList(dc)) {
        if (op.kind == uikit::DrawOp::kFill)
            (op.rect.right - op.rect.left == 1 ? marks.first : marks.second).push_back(op.rect);
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return marks;
}

// A person sees where the next star goes: while edited the field draws the native edit's caret
// (moved by Home and End) and its selection; once left it draws neither.
TEST_F(SafeEditWindowTest, TheEditedFieldShowsTheCaretAndTheSelection) {
    drv::PressKeys(L"abc");
    const auto typed = MarksOf(edit_);
    ASSERT_EQ(typed.first.size(), 1u);
    EXPECT_TRUE(typed.second.empty());
    drv::PressKey(VK_HOME);
    const auto home = MarksOf(edit_);
    ASSERT_EQ(home.first.size(), 1u);
    EXPECT_LT(home.first[0].left, typed.first[0].left) << "Home moves the caret to the start";
    SendMessageW(edit_->GetNativeWindowForTesting(), EM_SETSEL, 0, -1);
    const auto all = MarksOf(edit_);
    ASSERT_EQ(all.second.size(), 1u);
    EXPECT_EQ(all.second[0].left, home.first[0].left);
    EXPECT_EQ(all.second[0].right, typed.first[0].left);

    ASSERT_TRUE(drv::Click(host_.GetPaintManager().FindControl(L"btn_other")));
    drv::Pump();
    const auto left = MarksOf(edit_);
    EXPECT_TRUE(left.first.empty());
    EXPECT_TRUE(left.second.empty());
}

// Regression: a box over the window (a failure told while the password field had the keys) took
// the keyboard, the field's native edit closed, and when the box closed the field still looked
// focused but the keys typed then were lost. The window getting the keyboard back gives the
// field its native edit again.
TEST_F(SafeEditWindowTest, KeysReachTheFieldAgainWhenTheKeyboardComesBackToItsWindow) {
    drv::PressKeys(L"ab");
    HostWindow other;
    ASSERT_NE(other.Create(nullptr, L"other", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
    other.ShowWindow(true);
    SetFocus(other.GetHWND());
    drv::Pump();
    EXPECT_EQ(edit_->GetNativeWindowForTesting(), nullptr) << "the native edit closed";
    SetActiveWindow(host_.GetHWND());  // as the owner of a box that closed
    drv::Pump();
    ASSERT_NE(edit_->GetNativeWindowForTesting(), nullptr) << "the field edits again";
    EXPECT_TRUE(edit_->IsHookedForTesting());
    drv::PressKeys(L"cd");
    EXPECT_EQ(edit_->GetInputTextW(), L"abcd");
    DestroyWindow(other.GetHWND());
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

// One step of a person's editing, delivered the display's way.
struct EditStep {
    enum Kind { kType, kKey, kClickField } kind;
    std::wstring text;  // kType
    int vk = 0;         // kKey
    unsigned modifiers = 0;
};

EditStep Type(std::wstring text) {
    return {EditStep::kType, std::move(text)};
}
EditStep Key(int vk, unsigned modifiers = 0) {
    return {EditStep::kKey, L"", vk, modifiers};
}
EditStep ClickField() {
    return {EditStep::kClickField, L""};
}

struct EditingCase {
    const char* name;
    std::vector<EditStep> steps;
    std::string expected;  // the buffer afterwards
};

// Regression: keys from the display went to the top-level window, where the field's native
// edit never saw Backspace, Delete, Home or End while the hook had already changed the buffer,
// and the input method's characters reached the edit in clear: typing "abc", three Backspaces
// and "Secret#42" held "abSecret#42" behind twelve stars.
TEST_F(SafeEditWindowTest, EditingKeysFromTheDisplayKeepBufferAndStarsInStep) {
    using oxla_testing::kDisplayControl;
    using oxla_testing::kDisplayShift;
    const EditingCase cases[] = {
        {"typo fixed with Backspace",
         {Type(L"abc"), Key(VK_BACK), Key(VK_BACK), Key(VK_BACK), Type(L"Secret#42")},
         "Secret#42"},
        {"Backspace in the middle after Home and End",
         {Type(L"pasXs"), Key(VK_HOME), Key(VK_END), Key(VK_BACK), Key(VK_BACK), Type(L"s")},
         "pass"},
        {"Home then Delete", {Type(L"xpass"), Key(VK_HOME), Key(VK_DELETE)}, "pass"},
        {"Home then typing inserts at the start, End appends",
         {Type(L"bc"), Key(VK_HOME), Type(L"a"), Key(VK_END), Type(L"d")},
         "abcd"},
        {"Delete at the end and Backspace at the start delete nothing",
         {Type(L"ab"), Key(VK_DELETE), Key(VK_HOME), Key(VK_BACK)},
         "ab"},
        {"a click selects everything and typing replaces it",
         {Type(L"old"), ClickField(), Type(L"new")},
         "new"},
        {"Shift+Home selects back to the start and Backspace removes it",
         {Type(L"abc"), Key(VK_LEFT), Type(L"d"), Key(VK_HOME, kDisplayShift), Key(VK_BACK),
          Type(L"e")},
         "e"},
        {"arrows are swallowed: typing goes on at the caret",
         {Type(L"ab"), Key(VK_LEFT), Key(VK_LEFT), Type(L"c")},
         "abc"},
        {"Ctrl+V and Ctrl+A are refused", {Type(L"ab"), Key('V', kDisplayControl),
                                           Key('A', kDisplayControl), Type(L"c")},
         "abc"},
        {"the 128-character limit", {Type(std::wstring(130, L'p'))}, std::string(128, 'p')},
    };
    const HWND top = host_.GetHWND();
    for (const EditingCase& c : cases) {
        SCOPED_TRACE(c.name);
        edit_->ClearInput();
        ASSERT_NE(edit_->GetNativeWindowForTesting(), nullptr);
        for (const EditStep& step : c.steps) {
            if (step.kind == EditStep::kType) {
                ASSERT_TRUE(oxla_testing::DisplayType(top, step.text));
            } else if (step.kind == EditStep::kKey) {
                ASSERT_TRUE(oxla_testing::DisplayKeyStroke(top, step.vk, step.modifiers));
            } else {
                ASSERT_TRUE(oxla_testing::DisplayClick(edit_));
            }
            drv::Pump();
        }
        EXPECT_EQ(edit_->GetInputTextA(), c.expected);
        const std::wstring stars(c.expected.size(), L'*');
        EXPECT_EQ(NativeText(), stars) << "the edit holds one star per character, nothing else";
        EXPECT_EQ(edit_->GetText(), stars);
    }
}

TEST_F(SafeEditWindowTest, ReturnAndTabNotifyTheWindow) {
    drv::PressKey(VK_RETURN);
    drv::PressKey(VK_TAB);
    EXPECT_NE(std::find(host_.notifications.begin(), host_.notifications.end(), L"return"),
              host_.notifications.end());
    EXPECT_NE(std::find(host_.notifications.begin(), host_.notifications.end(), L"key_tab"),
              host_.notifications.end());
}

// While a password field has the keyboard its window takes no input method (the keys reach it
// as typed, not composed); the window has it back when the field loses the keyboard, or when
// the field's window goes.
TEST_F(SafeEditWindowTest, APasswordIsTypedWithTheWindowsInputMethodOff) {
    const HWND hwnd = host_.GetHWND();
    EXPECT_FALSE(win32::InputMethodAllowed(hwnd)) << "the field has the keyboard (SetUp)";
    ASSERT_TRUE(drv::Click(host_.GetPaintManager().FindControl(L"btn_other")));
    drv::Pump();
    EXPECT_TRUE(win32::InputMethodAllowed(hwnd));
    ASSERT_TRUE(drv::Click(host_.Edit(L"edit_short")));
    EXPECT_FALSE(win32::InputMethodAllowed(hwnd));
    ASSERT_TRUE(drv::Click(edit_));  // from one field to the other: off throughout
    EXPECT_FALSE(win32::InputMethodAllowed(hwnd));
    drv::Pump();
    EXPECT_FALSE(win32::InputMethodAllowed(hwnd));

    edit_->SetPasswordMode(false);  // a plain field leaves the input method alone
    ASSERT_TRUE(drv::Click(host_.GetPaintManager().FindControl(L"btn_other")));
    drv::Pump();
    ASSERT_TRUE(drv::Click(edit_));
    EXPECT_TRUE(win32::InputMethodAllowed(hwnd));
    edit_->SetPasswordMode(true);

    ASSERT_TRUE(drv::Click(host_.Edit(L"edit_short")));
    EXPECT_FALSE(win32::InputMethodAllowed(hwnd));
    const HWND native = host_.Edit(L"edit_short")->GetNativeWindowForTesting();
    ASSERT_NE(native, nullptr);
    DestroyWindow(native);
    drv::Pump();
    EXPECT_TRUE(win32::InputMethodAllowed(hwnd));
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
