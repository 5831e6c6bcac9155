// Copy, cut and paste in the kit's edits through the clipboard: what leaves a field, what a
// field takes, and the fields that refuse (passwords never leave, read-only fields stay).
#include <gtest/gtest.h>

#include <cstring>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"
#include "win32/clipboard.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

std::optional<std::wstring> ClipboardNow() {
    if (!OpenClipboard(nullptr))
        return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
        text = static_cast<const wchar_t*>(GlobalLock(data));
    CloseClipboard();
    return text;
}

void PutOnClipboard(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    ASSERT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
    CloseClipboard();
}

class EditClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::ResetClipboardForTesting();
        window_.resourceType = UILIB_FILE;
        window_.skin =
            L"<Window size=\"300,200\"><VerticalLayout>"
            L"<Edit name=\"plain\" height=\"30\"/>"
            L"<Edit name=\"password\" height=\"30\" password=\"true\"/>"
            L"<Edit name=\"readonly\" height=\"30\" readonly=\"true\"/>"
            L"<Edit name=\"digits\" height=\"30\" numberonly=\"true\" maxchar=\"4\"/>"
            L"<RichEdit name=\"chat\" height=\"30\"/>"
            L"<RichEdit name=\"oneline\" height=\"30\" multiline=\"false\"/>"
            L"</VerticalLayout></Window>";
        ASSERT_NE(window_.CreatePopup(), nullptr);
    }
    void TearDown() override { win32::ResetClipboardForTesting(); }

    CEditUI* Edit(const wchar_t* name, const std::wstring& text) {
        auto* edit = window_.Find<CEditUI>(name);
        edit->SetText(text);
        edit->SetFocus();
        return edit;
    }
    void Ctrl(int key) { ASSERT_TRUE(drv::KeyDown(window_.GetHWND(), key, drv::kControl)); }

    TestWindow window_;
};

TEST_F(EditClipboardTest, CopyCutAndPasteMoveTheSelectionThroughTheClipboard) {
    CEditUI* plain = Edit(L"plain", L"奥啦直播课堂");
    plain->SetSel(2, 4);
    Ctrl('C');
    EXPECT_EQ(ClipboardNow(), L"直播");
    EXPECT_EQ(plain->GetText(), L"奥啦直播课堂");

    Ctrl('X');
    EXPECT_EQ(plain->GetText(), L"奥啦课堂");
    plain->SetSel(0, 0);
    Ctrl('V');
    EXPECT_EQ(plain->GetText(), L"直播奥啦课堂");

    // Pasted text goes in as typed: no line breaks in a one-line field, digits only, the limit.
    PutOnClipboard(L"12\r\n3a45");
    CEditUI* digits = Edit(L"digits", L"");
    Ctrl('V');
    EXPECT_EQ(digits->GetText(), L"1234");
}

TEST_F(EditClipboardTest, PasswordsNeverLeaveAndReadOnlyFieldsOnlyCopy) {
    PutOnClipboard(L"before");
    CEditUI* password = Edit(L"password", L"secret");
    password->SetSelAll();
    Ctrl('C');
    Ctrl('X');
    EXPECT_EQ(ClipboardNow(), L"before");
    EXPECT_EQ(password->GetText(), L"secret");

    CEditUI* readonly = Edit(L"readonly", L"fixed");
    readonly->SetSelAll();
    Ctrl('X');
    EXPECT_EQ(readonly->GetText(), L"fixed");
    EXPECT_EQ(ClipboardNow(), L"before");
    Ctrl('V');
    EXPECT_EQ(readonly->GetText(), L"fixed");
    Ctrl('C');
    EXPECT_EQ(ClipboardNow(), L"fixed");
}

// The chat input is a rich edit: the same keys, and pasted lines keep their breaks only where
// the field has lines.
TEST_F(EditClipboardTest, RichEditsCopyCutAndPasteWithTheirLines) {
    auto* chat = window_.Find<CRichEditUI>(L"chat");
    chat->SetText(L"第一行");
    chat->SetFocus();
    chat->SetSel(0, 2);
    Ctrl('X');
    EXPECT_EQ(ClipboardNow(), L"第一");
    EXPECT_EQ(chat->GetText(), L"行");

    PutOnClipboard(L"a\r\nb");
    chat->SetSel(1, 1);
    Ctrl('V');
    EXPECT_EQ(chat->GetText(), L"行a\nb");

    auto* oneline = window_.Find<CRichEditUI>(L"oneline");
    oneline->SetText(L"");
    oneline->SetFocus();
    Ctrl('V');
    EXPECT_EQ(oneline->GetText(), L"a");
}

}  // namespace
}  // namespace uikit_test
