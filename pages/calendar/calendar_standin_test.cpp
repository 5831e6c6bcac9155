// The calendar page and the day-lessons logic against the stand-in service on 127.0.0.1, through
// the real HTTP tools library: they run on a UI thread whose window takes the result messages,
// and each result is handed back on that thread, as the class window and the pop-up do.
#include <gtest/gtest.h>

#include <memory>

#include "pages/calendar/testing/calendar_test_support.h"
#include "date_page.h"
#include "day_course_flow.h"
#include "pages/common/day_course_poster.h"
#include "pages/tab_pages/testing/page_standin_test.h"
#include "app/testing/requests_test_support.h"
#include "tools/standin/standin_calendar.h"
#include "tools/standin/standin_classroom.h"
#include "tools/standin/standin_server.h"

namespace {

using namespace calendar_test;
using oxla_standin::RecordedRequest;
using requests_test::LogCapture;

constexpr char kTicket[] = "TICKET-ca1e";

class CalendarStandinTest : public page_testing::PageStandinTest {
protected:
    void SetUp() override {
        oxla_standin::InstallClassroomRoutes(m_standin);
        oxla_standin::InstallCalendarRoutes(m_standin);
        ASSERT_NO_FATAL_FAILURE(StartStandin());
        const std::string ucApi = m_standin.ServiceAddress("ucApiDomain");
        m_ui->Run([&] {
            m_monthPoster = std::make_unique<HttpClassRequestPoster>(m_ui->Window(),
                                                                     [] { return kTicket; });
            m_page = std::make_unique<DatePage>(m_dateHost, *m_monthPoster, ucApi,
                                                CalendarDate{2019, 3, 9});
            m_dayPoster = std::make_unique<TokenBoundPoster>(m_ui->Window(),
                                                             [] { return kTicket; }, m_token);
            m_flow = std::make_unique<DayCourseFlow>(m_dayHost, *m_dayPoster,
                                                     DayCourseAddresses{ucApi, "L/", "M/"});
        });
    }
    void TearDown() override {
        StopAll([&] {  // completions under way end before the pages go
            m_flow.reset();
            m_page.reset();
        });
    }

    // Waits for result `index` and hands it to `handle` on the UI thread.
    void Deliver(size_t index, const std::function<void(HttpResultMsg&)>& handle) {
        const auto results = m_ui->WaitForResults(index + 1);
        m_ui->Run([&] { handle(*results.at(index)->message); });
    }

    ScopedTimeZone m_zone;
    RecordingDateHost m_dateHost;  // touched on the UI thread only while it runs
    RecordingDayHost m_dayHost;
    std::shared_ptr<DeliveryToken> m_token = std::make_shared<DeliveryToken>();
    std::unique_ptr<HttpClassRequestPoster> m_monthPoster;
    std::unique_ptr<TokenBoundPoster> m_dayPoster;
    std::unique_ptr<DatePage> m_page;
    std::unique_ptr<DayCourseFlow> m_flow;
};

TEST_F(CalendarStandinTest, MonthDayAndClassCheckRoadsThroughTheService) {
    LogCapture log;
    m_ui->Run([&] { m_page->InitCurrDate(); });
    const RecordedRequest month = Request(0);
    EXPECT_EQ(month.method, "POST");
    EXPECT_EQ(month.path, "/uc-api/user/date/queryMonth");
    EXPECT_EQ(month.body, R"({"clientType":1,"endTime":1553961600000,"startTime":1551369600000})");
    EXPECT_EQ(month.Cookie("d_t"), kTicket);
    EXPECT_EQ(month.Header("Content-Type"), "application/json");
    EXPECT_EQ(month.Header("charset"), "utf-8");
    Deliver(0, [&](HttpResultMsg& result) {
        EXPECT_EQ(result.name, "InitCurrDate");
        m_page->OnPostInitCurrDateHandle(result.data);
    });
    m_ui->Run([&] {
        EXPECT_TRUE(m_dateHost.arrowsEnabled);
        ASSERT_EQ(m_dateHost.marks.size(), 2u);  // the 3rd and the 15th
        EXPECT_EQ(m_dateHost.marks.count(7), 1u);
        EXPECT_EQ(m_dateHost.marks.count(19), 1u);
        m_flow->LoadDayCourse(1552665600000);  // 2019-03-16 00:00 at UTC+8
    });
    const RecordedRequest day = Request(1);
    EXPECT_EQ(day.path, "/uc-api/user/date/queryDay");
    EXPECT_EQ(day.body, R"({"clientType":1,"todayTime":1552665600000})");
    EXPECT_EQ(day.Cookie("d_t"), kTicket);
    Deliver(1, [&](HttpResultMsg& result) { EXPECT_TRUE(m_flow->HandleResult(result)); });

    std::optional<DayCourseTag> play, down;
    m_ui->Run([&] {
        EXPECT_EQ(m_dayHost.height, 285);
        ASSERT_EQ(m_dayHost.items.size(), 2u);
        EXPECT_EQ(m_dayHost.items[1].down.text, "下载回放");
        play = m_dayHost.items[0].play.tag;
        down = m_dayHost.items[1].down.tag;
        ASSERT_TRUE(play && down);
        m_flow->OnCourseButton("btn_course_play", &*play);
    });
    const RecordedRequest check = Request(2);
    EXPECT_EQ(check.path, "/uc-api/user/classStudent/list");
    EXPECT_EQ(check.body, R"({"classId":501,"clientType":1,"courseType":null})");
    Deliver(2, [&](HttpResultMsg& result) {
        EXPECT_EQ(result.intValue, 200);  // the response code travels with the reply
        EXPECT_TRUE(m_flow->HandleResult(result));
    });
    m_ui->Run([&] {
        ASSERT_EQ(m_dayHost.actions.size(), 1u);
        EXPECT_EQ(m_dayHost.actions[0].kind, CourseAction::Kind::kOpenWeb);
        EXPECT_EQ(m_dayHost.actions[0].target.rfind("L/live/fee/501/101?p=", 0), 0u);
        m_flow->OnCourseButton("btn_course_down", &*down);
    });
    Request(3);
    Deliver(3, [&](HttpResultMsg& result) { EXPECT_TRUE(m_flow->HandleResult(result)); });
    m_ui->Run([&] {
        ASSERT_EQ(m_dayHost.actions.size(), 2u);
        EXPECT_EQ(m_dayHost.actions[1].kind, CourseAction::Kind::kRequestDown);
        ASSERT_TRUE(m_dayHost.actions[1].down);
        EXPECT_EQ(m_dayHost.actions[1].down->fileName, "Replay Lesson--回放.gr");
        EXPECT_EQ(m_dayHost.closes, 2);
    });
    EXPECT_EQ(log.Text().find(kTicket), std::string::npos);
}

TEST_F(CalendarStandinTest, DayReplyAfterTheWindowClosedIsDropped) {
    LogCapture log;
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_standin.SetBehaviour("/uc-api/user/date/queryDay", stall);
    m_ui->Run([&] { m_flow->LoadDayCourse(1552665600000); });
    ASSERT_TRUE(m_standin.WaitForStalled("/uc-api/user/date/queryDay", 1,
                                         oxla_testing::kDefaultWaitBound));
    // WM_CLOSE: the token is revoked before the window goes.
    m_ui->Run([&] {
        m_token->Revoke();
        m_flow->OnClose();
    });
    m_standin.ReleaseStall("/uc-api/user/date/queryDay");
    // The completion runs, finds the token revoked and drops the reply.
    log.WaitFor("isLoading is false.", 1);
    m_tools.Stop();
    EXPECT_EQ(m_ui->ResultCount(), 0u);
    m_ui->Run([&] {
        EXPECT_TRUE(m_dayHost.items.empty());
        EXPECT_EQ(m_dayHost.dayButton, (std::vector<bool>{false, true}));
    });
}

}  // namespace
