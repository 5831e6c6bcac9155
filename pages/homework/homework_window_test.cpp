// The homework notice: which buttons each form shows, and which clicks end its modal run, over
// the client's own skin.
#include <gtest/gtest.h>

#include "homework_window.h"
#include "uikit/testing/driver.h"
#include "win32/utf16.h"

namespace {

namespace drv = uikit::testing;

std::string Narrow(const std::wstring& text) {
    return win32::Utf16ToUtf8Lenient(text);
}

// "name:text" of each visible button of the shown window, in skin order.
std::string VisibleButtons(HWND hwnd) {
    std::string shown;
    for (const wchar_t* name :
         {L"btn_homwwork_analysis", L"btn_wrong_questions", L"btn_my_favorites"}) {
        uikit::CControlUI* button = drv::FindControl(hwnd, name);
        if (button != nullptr && button->IsVisible())
            shown += (shown.empty() ? "" : " ") + Narrow(name) + ":" + Narrow(button->GetText());
    }
    return shown;
}

class HomeworkWindowTest : public ::testing::Test {
protected:
    void TearDown() override { drv::ClearModalAnswers(); }

    // Shows the window; the answer sees it, clicks `clickName` and, when that click did not
    // close it, the close button.
    void ShowAndClick(bool isVisible, const std::wstring& clickName) {
        drv::AnswerModal(L"CHomeWorkWmd", [&, clickName](HWND hwnd) {
            EXPECT_EQ(CHomeWorkWmd::Current()->GetParam(), 7);
            uikit::CControlUI* content = drv::FindControl(hwnd, L"msg_content");
            ASSERT_NE(content, nullptr);
            text = Narrow(content->GetText());
            buttons = VisibleButtons(hwnd);
            RECT rc;
            GetWindowRect(hwnd, &rc);
            size = {rc.right - rc.left, rc.bottom - rc.top};
            EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
            ASSERT_TRUE(drv::Click(drv::FindControl(hwnd, clickName)));
            drv::Pump();
            closedByClick = !IsWindow(hwnd);
            if (!closedByClick)
                drv::Click(drv::FindControl(hwnd, L"btn_close"));
        });
        EXPECT_EQ(CHomeWorkWmd::Show(nullptr, isVisible, L"课程结束后才能做作业", 7), 0);
        EXPECT_EQ(CHomeWorkWmd::Current(), nullptr);
    }

    std::string text;
    std::string buttons;
    SIZE size{};
    bool closedByClick = false;
};

TEST_F(HomeworkWindowTest, NoticeShowsOnlyTheConfirmationAndItsClickEndsTheRun) {
    ShowAndClick(false, L"btn_my_favorites");
    EXPECT_EQ(text, "课程结束后才能做作业");
    EXPECT_EQ(buttons, "btn_my_favorites:确 定");
    EXPECT_EQ(size.cx, 340);
    EXPECT_EQ(size.cy, 140);
    EXPECT_TRUE(closedByClick);
}

TEST_F(HomeworkWindowTest, FullFormShowsTheThreeButtonsAndWrongQuestionsCloses) {
    ShowAndClick(true, L"btn_wrong_questions");
    EXPECT_EQ(buttons,
              "btn_homwwork_analysis:查看解析 btn_wrong_questions:查看错题 "
              "btn_my_favorites:查看收藏");
    EXPECT_TRUE(closedByClick);

    // The other buttons leave it open (the close button ends it).
    ShowAndClick(true, L"btn_homwwork_analysis");
    EXPECT_FALSE(closedByClick);
}

TEST_F(HomeworkWindowTest, CloseButtonEndsEitherForm) {
    for (bool isVisible : {false, true}) {
        ShowAndClick(isVisible, L"btn_close");
        EXPECT_TRUE(closedByClick) << isVisible;
    }
}

}  // namespace
