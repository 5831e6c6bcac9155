// The clipboard as a program uses it (open, empty, set a block, close; open, get, read, close),
// its one-holder rule, and the desktop's clipboard standing in for the in-process one.
#include "win32/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "win32/last_error.h"

namespace {

HGLOBAL TextBlock(const std::wstring& text) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    return block;
}

bool Copy(const std::wstring& text) {
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    HGLOBAL block = TextBlock(text);
    const bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    if (!ok)
        GlobalFree(block);
    CloseClipboard();
    return ok;
}

std::optional<std::wstring> Paste(UINT format = CF_UNICODETEXT) {
    if (!OpenClipboard(nullptr))
        return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(format)) {
        if (format == CF_UNICODETEXT) {
            text = static_cast<const wchar_t*>(GlobalLock(data));
        } else {
            const std::string utf8 = static_cast<const char*>(GlobalLock(data));
            text = std::wstring(utf8.begin(), utf8.end());  // bytes, checked by the caller
        }
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { win32::ResetClipboardForTesting(); }
    void TearDown() override {
        win32::SetClipboardBackend({});
        win32::ResetClipboardForTesting();
    }
};

TEST_F(ClipboardTest, CopiedTextPastesBackAsWideTextAndAsUtf8) {
    EXPECT_FALSE(Paste().has_value());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    ASSERT_TRUE(Copy(L"奥啦 ok"));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(Paste(), L"奥啦 ok");
    const std::string utf8 = "奥啦 ok";
    EXPECT_EQ(Paste(CF_TEXT), std::wstring(utf8.begin(), utf8.end()));
    EXPECT_FALSE(Paste(2).has_value()) << "no bitmaps";
}

TEST_F(ClipboardTest, OneThreadHoldsItAndCallsWithoutOpeningFail) {
    HGLOBAL block = TextBlock(L"x");
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_NE(GlobalLock(block), nullptr) << "a refused block stays the caller's";
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block) << "freed once only";

    ASSERT_TRUE(OpenClipboard(nullptr));
    BOOL otherOpened = TRUE;
    DWORD otherError = 0;
    std::thread([&] {
        otherOpened = OpenClipboard(nullptr);
        otherError = GetLastError();
    }).join();
    EXPECT_FALSE(otherOpened);
    EXPECT_EQ(otherError, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
}

TEST_F(ClipboardTest, DesktopClipboardTakesCopiesAndGivesPastes) {
    std::vector<std::wstring> put;
    std::optional<std::wstring> desktop = L"from the desktop";
    bool accept = true;
    win32::SetClipboardBackend({[&](const std::wstring& text) {
                                    put.push_back(text);
                                    return accept;
                                },
                                [&] { return desktop; }});
    EXPECT_EQ(Paste(), L"from the desktop");
    ASSERT_TRUE(Copy(L"copied"));
    EXPECT_EQ(put, std::vector<std::wstring>{L"copied"});
    desktop.reset();
    EXPECT_FALSE(Paste().has_value()) << "the desktop's clipboard holds no text";
    accept = false;
    EXPECT_FALSE(Copy(L"refused"));
}

}  // namespace
