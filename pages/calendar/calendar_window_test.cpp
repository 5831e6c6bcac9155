// The calendar page and its day-lessons pop-up in kit windows built from the client's skin: the
// grid, title, today's cell, the marks of a reply and the arrows land on the skin's controls; a
// marked day opens the pop-up next to the click, whose own result messages fill its list; a
// download click ends in WM_DOWN_REQUEST at the class window with an owned DownParameter.
// Requests are answered by hand; the test thread is the UI thread.
#include <gtest/gtest.h>

#include "pages/calendar/testing/calendar_test_support.h"
#include "date_window.h"
#include "day_course_window.h"
#include "download/down_messages.h"
#include "pages/tab_pages/testing/page_test_window.h"
#include "uikit/list.h"
#include "uikit/testing/driver.h"

namespace {

namespace drv = uikit::testing;
using namespace calendar_test;

// 2019-03-09 12:00 at UTC+8.
constexpr std::time_t kNow = 1552104000;

class ClassWindow : public page_testing::PageTestWindow<CMyDateUI> {
public:
    ClassWindow() : PageTestWindow(L"CalendarTestWnd", L"MyDateUI", L"ui_date") {}

    CMyDateUI* MakePage() override {
        CMyDateUI::Deps deps;
        if (!realPoster) deps.poster = &poster;
        deps.ucApi = "U/";
        deps.now = [] { return kNow; };
        deps.dayWindow.poster = &dayPoster;
        deps.dayWindow.addresses = {"U/", "L/", "M/"};
        deps.dayWindow.lookupDownload = [this](const std::string&) { return stored; };
        deps.dayWindow.messageBox = [this](HWND parent, const std::string& text) {
            boxes.push_back(text);
            EXPECT_EQ(parent, GetHWND());
        };
        if (!realOpen) {
            deps.dayWindow.open = [this](const CourseAction& action) { opened.push_back(action); };
        }
        return new CMyDateUI(GetHWND(), &GetPaintManager(), deps);
    }
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
        if (uMsg == WM_DOWN_REQUEST) {
            bHandled = true;
            if (std::unique_ptr<DownParameter> down = TakeDownRequest(wParam)) {
                downs.push_back(*down);
            }
        } else if (uMsg == WM_HTTP_RESULT) {
            // The class window's router, for the month request alone.
            bHandled = true;
            if (std::unique_ptr<HttpResultMsg> result = m_receiver.Take(lParam)) {
                results.push_back(result->name);
                if (result->name == "InitCurrDate") page->OnPostInitCurrDateHandle(result->data);
            }
        }
        return 0;
    }

    // The page sends over the request layer to this window, as in the client.
    bool realPoster = false;
    // The day window opens what it opens itself (the players, the desktop's opener).
    bool realOpen = false;
    DayDownload stored;  // every lesson's download record
    std::vector<std::string> results;
    HttpResultReceiver m_receiver;

    RecordingPoster poster;
    RecordingPoster dayPoster;
    std::vector<std::string> boxes;
    std::vector<CourseAction> opened;
    std::vector<DownParameter> downs;
};

class CalendarWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_window.Open());
        drv::Pump();
    }
    void TearDown() override {
        if (HWND day = DayWindow()) DestroyWindow(day);
        m_window.Close();
    }
    uikit::CControlUI* Find(const wchar_t* name) { return m_window.Find(name); }
    uikit::CContainerUI* Grid() { return dynamic_cast<uikit::CContainerUI*>(Find(L"til_date_list")); }
    uikit::CControlUI* InCell(int cell, const wchar_t* name) {
        return m_window.GetPaintManager().FindSubControlByName(Grid()->GetItemAt(cell), name);
    }
    HWND DayWindow() { return drv::FindWindowByClass(L"CDataCourseWnd"); }
    uikit::CControlUI* InDay(const wchar_t* name) { return drv::FindControl(DayWindow(), name); }
    // Sends the reply of the day window's last request to the day window, as its poster would.
    void AnswerDay(const std::string& reply, int code = 200) {
        EXPECT_TRUE(SendHttpResult(DayWindow(), ResultOf(m_window.dayPoster.posted.back(), reply, code)));
        drv::Pump();
    }

    ScopedTimeZone m_zone;
    ClassWindow m_window;
};

TEST_F(CalendarWindowTest, GridShowsTheMonthAndTheRepliedLessonDays) {
    EXPECT_EQ(Find(L"lab_class_name")->GetText(), L"2019年03月");
    ASSERT_EQ(Grid()->GetCount(), 42);
    // Seven 100 by 60 cells a row, whatever the page's width: the 8th cell starts the 2nd row.
    POINT first{}, eighth{};
    ASSERT_TRUE(drv::ControlCenter(Grid()->GetItemAt(0), &first));
    ASSERT_TRUE(drv::ControlCenter(Grid()->GetItemAt(7), &eighth));
    EXPECT_EQ(eighth.x, first.x);
    EXPECT_EQ(eighth.y, first.y + 60);
    EXPECT_EQ(Grid()->GetItemAt(6)->GetPos().right - Grid()->GetItemAt(0)->GetPos().left, 700);
    EXPECT_EQ(Grid()->GetItemAt(0)->GetUserData(), L"2019-02-24");
    EXPECT_EQ(Grid()->GetItemAt(0)->GetTag(), 0u);
    EXPECT_EQ(InCell(0, L"btn_date"), nullptr);  // neighbouring days have no button
    EXPECT_EQ(Grid()->GetItemAt(13)->GetTag(), 9u);
    auto* today = dynamic_cast<uikit::CLabelUI*>(InCell(13, L"lab_date_day"));
    EXPECT_EQ(today->GetText(), L"9");
    EXPECT_EQ(today->GetTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(today->GetBkImage(), L"Class_DateUI_CurrDay_img.png");
    EXPECT_FALSE(Find(L"btn_left")->IsEnabled());
    EXPECT_FALSE(Find(L"btn_right")->IsEnabled());
    ASSERT_EQ(m_window.poster.posted.size(), 1u);
    EXPECT_EQ(m_window.poster.posted[0].name, "InitCurrDate");

    m_window.page->OnPostInitCurrDateHandle(R"({"code":200,"result":[{"day":9},{"day":1},{"day":27}]})");
    drv::Pump();
    EXPECT_TRUE(Find(L"btn_left")->IsEnabled());
    EXPECT_TRUE(InCell(13, L"ctl_date_ishave")->IsVisible());
    EXPECT_EQ(InCell(13, L"ctl_date_ishave")->GetBkImage(), L"Class_DateUI_HasClass_White_img.png");
    EXPECT_TRUE(InCell(5, L"ctl_date_ishave")->IsVisible());
    EXPECT_EQ(InCell(5, L"ctl_date_ishave")->GetBkImage(), L"Class_DateUI_HasClass_Green_img.png");
    EXPECT_EQ(InCell(5, L"btn_date")->GetTag(), 1551369600u);
    EXPECT_FALSE(InCell(14, L"ctl_date_ishave")->IsVisible());
    // The trailing 1st of April is not the 1st of March.
    EXPECT_FALSE(m_window.GetPaintManager().FindSubControlByName(Grid()->GetItemAt(36),
                                                                 L"ctl_date_ishave"));

    // A day without lessons opens nothing.
    EXPECT_TRUE(drv::Click(InCell(14, L"btn_date")));
    EXPECT_EQ(DayWindow(), nullptr);

    EXPECT_TRUE(drv::Click(Find(L"btn_left")));
    EXPECT_EQ(Find(L"lab_class_name")->GetText(), L"2019年02月");
    EXPECT_EQ(Grid()->GetCount(), 35);
    EXPECT_FALSE(Find(L"btn_right")->IsEnabled());
    EXPECT_EQ(m_window.poster.posted.size(), 2u);
}

TEST_F(CalendarWindowTest, MarkedDayOpensThePopUpWhoseDownloadReachesTheClassWindow) {
    m_window.page->OnPostInitCurrDateHandle(R"({"code":200,"result":[{"day":9}]})");
    drv::Pump();
    uikit::CControlUI* day = InCell(13, L"btn_date");
    POINT click{};
    ASSERT_TRUE(drv::ControlCenter(day, &click));
    ASSERT_TRUE(drv::Click(day));
    ASSERT_NE(DayWindow(), nullptr);
    RECT rect{};
    GetWindowRect(DayWindow(), &rect);
    EXPECT_EQ(rect.left, click.x + 10);
    EXPECT_EQ(rect.top, click.y - 50);
    EXPECT_EQ(rect.right - rect.left, 350);
    EXPECT_FALSE(day->IsEnabled());
    ASSERT_EQ(m_window.dayPoster.posted.size(), 1u);
    EXPECT_EQ(m_window.dayPoster.posted[0].request.body,
              R"({"clientType":1,"todayTime":1552060800000})");

    AnswerDay(R"({"code":200,"result":[{"agreementCode":200,"classId":501,"classTypeName":"Math",
        "courseId":101,"courseName":"Replay 1","startTime":"19:00","endTime":"20:30","state":3,
        "type":2,"videoId":"v-101"}]})");
    GetWindowRect(DayWindow(), &rect);
    EXPECT_EQ(rect.bottom - rect.top, 147);
    auto* list = dynamic_cast<uikit::CListUI*>(InDay(L"list_course"));
    ASSERT_EQ(list->GetCount(), 1);
    auto& manager = *drv::ManagerOf(DayWindow());
    EXPECT_EQ(manager.FindSubControlByName(list->GetItemAt(0), L"lab_class_time")->GetText(),
              L"19:00-20:30");
    EXPECT_FALSE(manager.FindSubControlByName(list->GetItemAt(0), L"ctl_lastline")->IsVisible());
    uikit::CControlUI* down = manager.FindSubControlByName(list->GetItemAt(0), L"btn_course_down");
    EXPECT_EQ(down->GetText(), L"下载回放");

    ASSERT_TRUE(drv::Click(down));
    EXPECT_FALSE(IsWindowVisible(DayWindow()));  // hidden while the class is checked
    EXPECT_EQ(m_window.dayPoster.posted.back().name, "getClassInfoByClassIdDown");
    const HWND popUp = DayWindow();
    AnswerDay(R"({"code":200,"result":[{"courseType":0,"classOpenNoticeStatus":1}]})");
    drv::Pump();
    ASSERT_EQ(m_window.downs.size(), 1u);
    EXPECT_EQ(m_window.downs[0].uid, "lve101");
    EXPECT_EQ(m_window.downs[0].fileName, "Replay 1--回放.gr");
    EXPECT_EQ(m_window.downs[0].type, 2);
    EXPECT_EQ(m_window.downs[0].classId, "501");
    EXPECT_EQ(DayWindow(), nullptr);  // closed and freed
    EXPECT_TRUE(day->IsEnabled());
    // A reply to the closed pop-up finds no window and is freed by its sender.
    EXPECT_FALSE(SendHttpResult(popUp, std::make_unique<HttpResultMsg>("loadDataCourse", "{}")));
}

// A downloaded replay's 打开 when neither player stands beside the program: once the class is
// checked the person is told in a box over the class window, as the downloads page tells it (the
// click did nothing).
class CalendarOwnOpenTest : public CalendarWindowTest {
protected:
    void SetUp() override {
        m_window.realOpen = true;
        m_window.stored = {true, 1, "/nonexistent/Replay 1--回放.gr"};
        CalendarWindowTest::SetUp();
    }
};

TEST_F(CalendarOwnOpenTest, ADownloadedReplayWhosePlayerCannotStartIsTold) {
    m_window.page->OnPostInitCurrDateHandle(R"({"code":200,"result":[{"day":9}]})");
    drv::Pump();
    ASSERT_TRUE(drv::Click(InCell(13, L"btn_date")));
    ASSERT_NE(DayWindow(), nullptr);
    AnswerDay(R"({"code":200,"result":[{"agreementCode":200,"classId":501,"classTypeName":"Math",
        "courseId":101,"courseName":"Replay 1","startTime":"19:00","endTime":"20:30","state":3,
        "type":2,"videoId":"v-101"}]})");
    auto* list = dynamic_cast<uikit::CListUI*>(InDay(L"list_course"));
    ASSERT_EQ(list->GetCount(), 1);
    uikit::CControlUI* open =
        drv::ManagerOf(DayWindow())->FindSubControlByName(list->GetItemAt(0), L"btn_course_down");
    std::wstring told;
    drv::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        told = drv::FindControl(box, L"msg_content")->GetText();
        drv::Click(drv::FindControl(box, L"msg_btn_yes"));
    });
    ASSERT_TRUE(drv::Click(open));
    EXPECT_EQ(m_window.dayPoster.posted.back().name, "getClassInfoByClassIdDown");
    AnswerDay(R"({"code":200,"result":[{"courseType":0,"classOpenNoticeStatus":1}]})");
    drv::Pump();
    drv::ClearModalAnswers();
    EXPECT_EQ(told, L"找不到播放器，无法播放此回放");
    EXPECT_EQ(DayWindow(), nullptr);
}

TEST_F(CalendarWindowTest, FailedClassCheckClosesThePopUpAndFreesTheDay) {
    m_window.page->OnPostInitCurrDateHandle(R"({"code":200,"result":[{"day":12}]})");
    drv::Pump();
    uikit::CControlUI* day = InCell(16, L"btn_date");
    ASSERT_TRUE(drv::Click(day));
    ASSERT_NE(DayWindow(), nullptr);
    AnswerDay(R"({"code":200,"result":[{"agreementCode":200,"classId":7,"courseId":8,"state":2},
        {"agreementCode":1001511,"classId":7,"courseId":9,"state":1}]})");
    auto* list = dynamic_cast<uikit::CListUI*>(InDay(L"list_course"));
    ASSERT_EQ(list->GetCount(), 2);
    RECT rect{};
    GetWindowRect(DayWindow(), &rect);
    EXPECT_EQ(rect.bottom - rect.top, 249);
    auto& manager = *drv::ManagerOf(DayWindow());
    uikit::CControlUI* signFirst = manager.FindSubControlByName(list->GetItemAt(1), L"btn_course_play");
    EXPECT_FALSE(signFirst->IsEnabled());
    EXPECT_EQ(signFirst->GetToolTip(), L"请在班级服务中签署考试保障后，进行学习");
    uikit::CControlUI* play = manager.FindSubControlByName(list->GetItemAt(0), L"btn_course_play");
    EXPECT_EQ(play->GetText(), L"观看直播");
    ASSERT_TRUE(drv::Click(play));
    AnswerDay("", 0);  // the check timed out
    drv::Pump();
    EXPECT_EQ(m_window.boxes, std::vector<std::string>{"访问服务器超时，请稍后再试"});
    EXPECT_TRUE(m_window.opened.empty());
    EXPECT_EQ(DayWindow(), nullptr);
    EXPECT_TRUE(day->IsEnabled());
}

TEST_F(CalendarWindowTest, EmptyDayReplyShowsTheNoNetworkPanel) {
    m_window.page->OnPostInitCurrDateHandle(R"({"code":200,"result":[{"day":9}]})");
    drv::Pump();
    ASSERT_TRUE(drv::Click(InCell(13, L"btn_date")));
    AnswerDay("", 0);
    EXPECT_TRUE(InDay(L"ver_no_data")->IsVisible());
    EXPECT_TRUE(drv::Click(InDay(L"close_btn_date_course_wnd")));
    drv::Pump();
    EXPECT_EQ(DayWindow(), nullptr);
    EXPECT_TRUE(InCell(13, L"btn_date")->IsEnabled());
}

// Regression: the month request could not be started (the HTTP library is not loaded, as when
// it failed at start-up), no result ever came, and both arrows stayed disabled for good.
TEST(CalendarUnstartedRequestTest, ArrowsComeBackWhenTheMonthRequestCannotStart) {
    ScopedTimeZone zone;
    ASSERT_EQ(GetHttpToolsApi(), nullptr);
    ClassWindow window;
    window.realPoster = true;
    ASSERT_TRUE(window.Open());
    drv::Pump();
    EXPECT_EQ(window.results, std::vector<std::string>{"InitCurrDate"});
    EXPECT_TRUE(window.Find(L"btn_left")->IsEnabled());
    ASSERT_TRUE(window.Find(L"btn_right")->IsEnabled());

    ASSERT_TRUE(drv::Click(window.Find(L"btn_right")));
    EXPECT_EQ(window.Find(L"lab_class_name")->GetText(), L"2019年04月");
    drv::Pump();
    EXPECT_EQ(window.results.size(), 2u);
    EXPECT_TRUE(window.Find(L"btn_left")->IsEnabled());
    EXPECT_TRUE(window.Find(L"btn_right")->IsEnabled());
    window.Close();
}

// A failed result still queued when its window goes is freed, not leaked (the leak checker
// of the test build reports it otherwise).
TEST(CalendarUnstartedRequestTest, ResultQueuedForAClosedWindowIsFreed) {
    ScopedTimeZone zone;
    ClassWindow window;
    window.realPoster = true;
    ASSERT_TRUE(window.Open());
    const HWND gone = window.GetHWND();
    DestroyWindow(gone);
    drv::Pump();
    EXPECT_TRUE(window.results.empty());
    // The next posted result sweeps the records of windows that are gone.
    EXPECT_FALSE(PostHttpResult(gone, std::make_unique<HttpResultMsg>("x", "")));
}

}  // namespace
