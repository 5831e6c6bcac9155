// The pager: its page buttons' labels for every page at 8 and 20 pages, the button count from
// the skin, the arrows' states, and the clicks in a kit window (arrows and page buttons send
// one "footbarselectchanged"; a selection without notify sends nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_foot_bar.h"
#include "uikit/screen.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/utf16.h"

namespace oxla_ui {
namespace {

namespace drv = uikit::testing;

// "1 2 [3] 4 5 ... 20": the buttons' texts, the selected one in brackets.
std::string Labels(const ClistFootBarUI& bar) {
    std::string out;
    for (uikit::COptionUI* option : bar.PageOptions()) {
        std::string text = win32::Utf16ToUtf8Lenient(option->GetText());
        if (option == bar.m_pSelectedOption) text = "[" + text + "]";
        out += (out.empty() ? "" : " ") + text;
    }
    return out;
}

TEST(FootBarLabels, EveryPageOfEightAndTwentyPages) {
    const std::vector<std::pair<int, std::vector<std::string>>> table = {
        {8,
         {"[1] 2 3 4 5 ... 8", "1 [2] 3 4 5 ... 8", "1 2 [3] 4 5 ... 8", "1 2 3 [4] 5 ... 8",
          "1 ... 4 [5] 6 7 8", "1 ... 4 5 [6] 7 8", "1 ... 4 5 6 [7] 8", "1 ... 4 5 6 7 [8]"}},
        {20,
         {"[1] 2 3 4 5 ... 20", "1 [2] 3 4 5 ... 20", "1 2 [3] 4 5 ... 20", "1 2 3 [4] 5 ... 20",
          "1 ... 4 [5] 6 ... 20", "1 ... 5 [6] 7 ... 20", "1 ... 6 [7] 8 ... 20",
          "1 ... 7 [8] 9 ... 20", "1 ... 8 [9] 10 ... 20", "1 ... 9 [10] 11 ... 20",
          "1 ... 10 [11] 12 ... 20", "1 ... 11 [12] 13 ... 20", "1 ... 12 [13] 14 ... 20",
          "1 ... 13 [14] 15 ... 20", "1 ... 14 [15] 16 ... 20", "1 ... 15 [16] 17 ... 20",
          "1 ... 16 [17] 18 19 20", "1 ... 16 17 [18] 19 20", "1 ... 16 17 18 [19] 20",
          "1 ... 16 17 18 19 [20]"}},
    };
    for (const auto& [pages, expected] : table) {
        ClistFootBarUI bar;
        bar.m_nPageCount = pages;
        bar.InitFootBar();
        ASSERT_EQ(bar.PageOptions().size(), 7u);
        // Forward, then back down from the end: the labels depend on the page only.
        for (int page = 1; page <= pages; ++page) {
            bar.SelectPage(page, false);
            EXPECT_EQ(Labels(bar), expected[page - 1]) << pages << " pages, page " << page;
            EXPECT_EQ(bar.GetCurrentPage(), page);
            EXPECT_EQ(static_cast<int>(bar.m_pSelectedOption->GetTag()), page);
            EXPECT_EQ(bar.LeftButton()->IsEnabled(), page != 1);
            EXPECT_EQ(bar.RightButton()->IsEnabled(), page != pages);
        }
        for (int page = pages; page >= 1; --page) {
            bar.SelectPage(page, false);
            EXPECT_EQ(Labels(bar), expected[page - 1]) << pages << " pages, back to " << page;
        }
        // The elided buttons take no clicks; every numbered one opens the page it shows.
        bar.SelectPage(pages / 2 + 1, false);
        for (uikit::COptionUI* option : bar.PageOptions()) {
            const bool elided = option->GetText() == L"...";
            EXPECT_EQ(option->IsEnabled(), !elided);
            if (!elided) {
                EXPECT_EQ(std::to_wstring(option->GetTag()), option->GetText());
            }
        }
    }
}

TEST(FootBarLabels, FewPagesShowEveryButtonAndTheSkinOnlyRaisesTheCount) {
    ClistFootBarUI bar;
    bar.m_nPageCount = 3;
    bar.InitFootBar();
    EXPECT_EQ(Labels(bar), "[1] 2 3");
    bar.SelectPage(3, false);
    EXPECT_EQ(Labels(bar), "1 2 [3]");
    bar.SelectPage(4, false);  // past the end: nothing shows it
    EXPECT_EQ(Labels(bar), "1 2 3");
    EXPECT_EQ(bar.GetCurrentPage(), 0);

    bar.SetAttribute(L"maxBtnCount", L"5");
    EXPECT_EQ(bar.GetMaxButtonCount(), 7);
    bar.SetAttribute(L"maxBtnCount", L"9");
    EXPECT_EQ(bar.GetMaxButtonCount(), 9);
    bar.Clear();
    EXPECT_EQ(bar.GetMaxButtonCount(), 7);
    EXPECT_EQ(bar.GetCount(), 0);
    EXPECT_EQ(bar.m_nPageCount, 3);  // the page count stays
    bar.SetAttribute(L"maxBtnCount", L"9");
    bar.m_nPageCount = 12;
    bar.InitFootBar();
    EXPECT_EQ(Labels(bar), "[1] 2 3 4 5 6 7 ... 12");
    bar.SelectPage(7, false);
    EXPECT_EQ(Labels(bar), "1 ... 5 6 [7] 8 9 ... 12");
}

class PagerWindow : public uikit::WindowImplBase {
public:
    LPCWSTR GetWindowClassName() const override { return L"FootBarHost"; }
    std::wstring GetSkinFile() override {
        return L"<Window size=\"500,60\"><VerticalLayout>"
               L"<ListFootBarUI name=\"hor_list_foot_bar\" height=\"25\"/>"
               L"</VerticalLayout></Window>";
    }
    uikit::CControlUI* CreateControl(LPCWSTR tag) override {
        if (std::wstring(tag) != L"ListFootBarUI") return nullptr;
        bar = new ClistFootBarUI();
        return bar;
    }
    void Notify(uikit::TNotifyUI& msg) override {
        if (msg.sType == kNotifyFootBarSelectChanged) {
            EXPECT_EQ(msg.pSender, bar);
            pagesNotified.push_back(bar->GetCurrentPage());
        }
        WindowImplBase::Notify(msg);
    }
    ClistFootBarUI* bar = nullptr;
    std::vector<int> pagesNotified;
};

TEST(FootBarWindow, ArrowsAndPageButtonsNotifyTheNewPage) {
    uikit::SetScreenForTesting(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
    PagerWindow window;
    ASSERT_NE(window.Create(nullptr, L"pager", WS_POPUP | WS_VISIBLE, 0, 0, 0, 500, 60), nullptr);
    ClistFootBarUI* bar = window.bar;
    ASSERT_NE(bar, nullptr);
    window.GetPaintManager().AddNotifier(bar);
    bar->m_nPageCount = 20;
    bar->InitFootBar();
    drv::Pump();

    // Page 1: "<" is disabled and its click never reaches the pager.
    drv::Click(bar->LeftButton());
    EXPECT_TRUE(window.pagesNotified.empty());
    ASSERT_TRUE(drv::Click(bar->RightButton()));
    ASSERT_TRUE(drv::Click(bar->RightButton()));
    EXPECT_EQ(window.pagesNotified, (std::vector<int>{2, 3}));
    // The last button opens page 20; "<" goes back one.
    ASSERT_TRUE(drv::Click(bar->PageOptions().back()));
    EXPECT_EQ(bar->GetCurrentPage(), 20);
    EXPECT_EQ(Labels(*bar), "1 ... 16 17 18 19 [20]");
    EXPECT_FALSE(bar->RightButton()->IsEnabled());
    ASSERT_TRUE(drv::Click(bar->LeftButton()));
    EXPECT_EQ(window.pagesNotified, (std::vector<int>{2, 3, 20, 19}));
    EXPECT_EQ(Labels(*bar), "1 ... 16 17 18 [19] 20");
    // Selecting the current page again, or without notify, sends nothing.
    bar->SelectPage(19, true);
    bar->SelectPage(4, false);
    EXPECT_EQ(window.pagesNotified.size(), 4u);
    window.GetPaintManager().RemoveNotifier(bar);
    DestroyWindow(window.GetHWND());
    drv::Pump();
}

}  // namespace
}  // namespace oxla_ui
