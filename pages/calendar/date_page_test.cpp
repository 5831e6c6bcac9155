// The calendar page's logic over a recording host: the grid and title of the shown month, the
// exact month request, the arrows held while it runs, the marks of its reply, and stepping
// across the year.
#include "date_page.h"

#include <gtest/gtest.h>

#include "pages/calendar/testing/calendar_test_support.h"

namespace {

using namespace calendar_test;

class DatePageTest : public ::testing::Test {
protected:
    DatePage& Page(CalendarDate today) {
        m_page = std::make_unique<DatePage>(m_host, m_poster, "U/", today);
        return *m_page;
    }
    ScopedTimeZone m_zone;
    RecordingDateHost m_host;
    RecordingPoster m_poster;
    std::unique_ptr<DatePage> m_page;
};

TEST_F(DatePageTest, ShowsTheMonthOfTodayAndMarksTheRepliedDays) {
    DatePage& page = Page({2019, 3, 9});
    page.InitCurrDate();
    EXPECT_EQ(m_host.title, "2019年03月");
    ASSERT_EQ(m_host.cells.size(), 42u);
    EXPECT_TRUE(m_host.cells[13].today);
    EXPECT_FALSE(m_host.arrowsEnabled);
    ASSERT_EQ(m_poster.posted.size(), 1u);
    EXPECT_EQ(m_poster.posted[0].name, "InitCurrDate");
    EXPECT_EQ(m_poster.posted[0].request.url, "U/user/date/queryMonth");
    EXPECT_EQ(m_poster.posted[0].request.body,
              R"({"clientType":1,"endTime":1553961600000,"startTime":1551369600000})");

    page.OnPostInitCurrDateHandle(R"({"code":200,"result":[{"day":9},{"day":27}]})");
    EXPECT_TRUE(m_host.arrowsEnabled);
    ASSERT_EQ(m_host.marks.size(), 2u);
    EXPECT_EQ(m_host.marks.at(13), std::make_pair(true, int64_t{1552060800}));
    EXPECT_EQ(m_host.marks.at(31), std::make_pair(false, int64_t{1553616000}));
}

TEST_F(DatePageTest, ArrowsComeBackWhateverTheReply) {
    for (const char* reply : {"", "oops", R"({"code":401,"msg":"login"})", R"({"code":200})"}) {
        DatePage& page = Page({2015, 2, 1});
        page.InitCurrDate();
        EXPECT_FALSE(m_host.arrowsEnabled);
        page.OnPostInitCurrDateHandle(reply);
        EXPECT_TRUE(m_host.arrowsEnabled) << reply;
        EXPECT_TRUE(m_host.marks.empty()) << reply;
        EXPECT_EQ(m_host.cells.size(), 35u);
    }
}

TEST_F(DatePageTest, ArrowsStepAcrossTheYearAndAskForTheNewMonth) {
    DatePage& page = Page({2020, 1, 15});
    page.InitCurrDate();
    page.ShowPreviousMonth();
    EXPECT_EQ(page.Shown(), (YearMonth{2019, 12}));
    EXPECT_EQ(m_host.title, "2019年12月");
    EXPECT_EQ(m_poster.posted.back().request.body,
              R"({"clientType":1,"endTime":1577721600000,"startTime":1575129600000})");
    for (const DayCell& cell : m_host.cells) EXPECT_FALSE(cell.today);
    page.ShowNextMonth();
    page.ShowNextMonth();
    EXPECT_EQ(page.Shown(), (YearMonth{2020, 2}));
    EXPECT_EQ(m_host.title, "2020年02月");
    EXPECT_EQ(m_poster.posted.size(), 4u);
    EXPECT_EQ(page.Today(), (CalendarDate{2020, 1, 15}));  // never refreshed
}

}  // namespace
