// Clicks on the my-classes page inside the class window built from the client's skin: the kit
// delivers each notification to the page once, the page acts on its own controls only, the
// lesson buttons' pause is the injected one, and the hint's setting lands in a real settings
// file. Requests are recorded and answered by hand; the test thread is the window's UI thread.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/base_util.h"
#include "class_wnd.h"
#include "app/client_log.h"
#include "oxla_testing/temp_dir.h"
#include "pages/common/testing/recording_poster.h"
#include "app/manager/session_manager.h"
#include "app/signon_page.h"
#include "win32/recording_launcher.h"
#include "uikit/controls.h"
#include "uikit/list.h"
#include "uikit/screen.h"
#include "uikit/testing/driver.h"

namespace {

namespace drv = uikit::testing;
using myclass_test::RecordingPoster;
using myclass_test::ResultOf;
using oxla_testing::ReadFileOrEmpty;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

constexpr int kWindowX = 50;  // the window's corner on the screen
constexpr int kWindowY = 40;

// Two classes, the first of which becomes current with `classFields` added; its one bought
// lesson has courseware and a replay.
std::string ClassList(const std::string& classFields = "", int64_t classStudentId = 3001) {
    return R"({"code":200,"result":[{"classStudentId":)" + std::to_string(classStudentId) +
           R"(,"classId":501,"classNo":"A01",)"
           R"("classTypeTitle":"Math","classOpenNoticeStatus":1,"cs":"CS1")" +
           classFields +
           R"(},{"classStudentId":3002,"classId":502,"classNo":"B02","classTypeTitle":"Art"}]})";
}
constexpr char kChapters[] =
    R"({"code":200,"result":{"token":"t","chapters":[{"chapterName":"C1","courseList":[
        {"courseId":103,"classId":501,"courseName":"L3","courseIsBuy":true,"courseStatus":3,
         "playType":1,"hasPdf":true,"pdfUrl":"/p/x.pdf","aiStatus":1,"type":1,
         "courseVideoId":"v1"}]}]}})";

class ClassWndNotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The one-time hint covers the page until it is dismissed: seen already, unless a test
        // says otherwise.
        ASSERT_TRUE(WriteFile(m_dir.Path("oxla.ini"), "[AppSet]\nShowTip=0\n"));
        uikit::SetScreenForTesting(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
        CMyClassWnd::Deps deps;
        deps.classPage = [this](HWND window, uikit::CPaintManagerUI* manager, ClassRequestPoster*) {
            CMyClassUI::Deps page;
            page.poster = &m_poster;
            page.addresses = {"U/", "https://mine.test/", "I", "P", "A/"};
            page.isShowTip = [this] { return m_session.IsShowTip(); };
            page.session = &m_session;
            page.pause = [this](int ms) {
                m_pauses.push_back(ms);
                m_enabledInPause.push_back(m_watched != nullptr && m_watched->IsEnabled());
            };
            page.consultUser = [] {
                ConsultInput user;
                user.userId = "10001";
                user.macAddress = "00-11-22-33-44-55";
                return user;
            };
            // The notices the delay answer opens, recorded instead of run modally.
            page.showDelayInfo = [this](const std::wstring& text, int x, int y) {
                m_notices.push_back({"info", UTF16ToUTF8(text), x, y});
                return 1u;
            };
            page.showExpiredInfo = [this](const std::wstring& text, int x, int y) {
                m_notices.push_back({"expired", UTF16ToUTF8(text), x, y});
                return 1u;
            };
            page.showDelaySucceed = [this](const std::wstring& text, HWND) {
                m_notices.push_back({"succeed", UTF16ToUTF8(text), 0, 0});
                return 1u;
            };
            page.showAuditClass = [this](HWND parent, AuditCourseOwner* owner,
                                         const std::string& cs) {
                m_audits.push_back({parent, owner, cs, L""});
                return 0;
            };
            page.showAuditExpired = [this](HWND parent, AuditCourseOwner* owner,
                                           const std::string& cs, const std::wstring& title) {
                m_audits.push_back({parent, owner, cs, title});
                return 0;
            };
            return new CMyClassUI(window, manager, page);
        };
        // The calendar tab's rows name their buttons as the lesson rows do.
        deps.datePage = [this](HWND, uikit::CPaintManagerUI*) {
            auto* page = new uikit::CVerticalLayoutUI();
            m_foreign = new uikit::CButtonUI();
            m_foreign->SetName(L"btn_course_down");
            m_foreign->SetTag(1);
            m_foreign->SetFixedHeight(30);
            page->Add(m_foreign);
            return CMyClassWnd::MadePage<DatePageCalls>{page, nullptr};
        };
        m_window = std::make_unique<CMyClassWnd>(deps);
        ASSERT_NE(m_window->Create(nullptr, L"奥啦学习中心", WS_POPUP | WS_VISIBLE, 0, kWindowX,
                                   kWindowY, 980, 650),
                  nullptr);
        drv::Pump();
    }
    void TearDown() override {
        oxla_log::SetRecordObserverForTesting({});  // a test's observer ends with it
        DestroyWindow(m_window->GetHWND());
        drv::Pump();
        m_window.reset();
    }

    HWND Hwnd() const { return m_window->GetHWND(); }
    uikit::CControlUI* Find(const wchar_t* name) { return drv::FindControl(Hwnd(), name); }
    void Answer(const std::string& reply) {
        ASSERT_FALSE(m_poster.posted.empty());
        EXPECT_TRUE(SendHttpResult(Hwnd(), ResultOf(m_poster.posted.back(), reply)));
        drv::Pump();
    }
    // The classes tab with its class loaded and its one lesson row shown.
    uikit::CControlUI* ShowLessonRow(const std::string& classFields = "",
                                     int64_t classStudentId = 3001) {
        m_window->SelectTab(1);
        Answer(ClassList(classFields, classStudentId));
        Answer(R"({"code":200,"result":{"uuid":"u"}})");
        Answer(kChapters);
        Answer(R"({"code":200,"result":[]})");
        auto* list = dynamic_cast<uikit::CListUI*>(Find(L"list_course"));
        return list != nullptr && list->GetCount() == 2 ? list->GetItemAt(1) : nullptr;
    }
    uikit::CControlUI* InRow(uikit::CControlUI* row, const wchar_t* name) {
        return m_window->GetPaintManager().FindSubControlByName(row, name);
    }

    TempDir m_dir{"classwnd_notify"};
    CSessionManager m_session{UTF8ToUTF16(m_dir.Path("oxla.ini")), "test-key"};
    RecordingPoster m_poster;
    std::vector<int> m_pauses;
    std::vector<bool> m_enabledInPause;
    uikit::CControlUI* m_watched = nullptr;
    uikit::CButtonUI* m_foreign = nullptr;  // owned by the window's control tree
    std::unique_ptr<CMyClassWnd> m_window;
    struct Notice {
        std::string kind;
        std::string text;
        int x = 0;
        int y = 0;
    };
    std::vector<Notice> m_notices;
    struct AuditOpen {
        HWND parent;
        AuditCourseOwner* owner;
        std::string cs;
        std::wstring title;
    };
    std::vector<AuditOpen> m_audits;
};

TEST_F(ClassWndNotifyTest, CoursewareClickReachesItsRowOnceThroughTheInjectedPause) {
    uikit::CControlUI* row = ShowLessonRow();
    ASSERT_NE(row, nullptr);
    m_watched = InRow(row, L"btn_course_ppt");
    ASSERT_NE(m_watched, nullptr);
    const size_t before = m_poster.posted.size();

    ASSERT_TRUE(drv::Click(m_watched));
    ASSERT_EQ(m_poster.posted.size(), before + 1);  // one check, not one per notifier
    EXPECT_EQ(m_poster.posted.back().name, kResultCheckStaging);
    EXPECT_EQ(m_pauses, std::vector<int>{100});
    EXPECT_EQ(m_enabledInPause, std::vector<bool>{false});
    EXPECT_TRUE(m_watched->IsEnabled());
}

TEST_F(ClassWndNotifyTest, ExpiredRowsHomeworkAsksForTheDelayAtTheButtonsScreenCorner) {
    uikit::CControlUI* row = ShowLessonRow(R"(,"close":1)");
    ASSERT_NE(row, nullptr);
    uikit::CControlUI* homework = InRow(row, L"btn_course_homework");
    ASSERT_NE(homework, nullptr);
    ASSERT_EQ(InRow(row, L"hor_class_buttons")->GetTag(), 2u);
    const size_t before = m_poster.posted.size();
    std::vector<std::string> logs;  // the notifier's verbose lines
    oxla_log::SetRecordObserverForTesting([&](const oxla_log::RecordForTesting& record) {
        if (record.function.find("CMyClassUI::Notify") != std::string::npos &&
            record.severity == oxla_log::verbose) {
            logs.push_back(record.message);
        }
    });

    ASSERT_TRUE(drv::Click(homework));
    oxla_log::SetRecordObserverForTesting({});
    EXPECT_EQ(logs, (std::vector<std::string>{"btn_course_homework 班级服务期已过期",
                                              "检查过期班级是否已延期"}));
    ASSERT_EQ(m_poster.posted.size(), before + 1);
    EXPECT_EQ(m_poster.posted.back().name, kResultClassDelay);  // no homework request
    auto result = ResultOf(m_poster.posted.back(), "");
    const DelayRequestContext* context = result->GetPayload<DelayRequestContext>();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->showPopups);
    const RECT pos = homework->GetPos();
    EXPECT_EQ(context->x, kWindowX + pos.left);
    EXPECT_EQ(context->y, kWindowY + pos.top);

    // The service offers a delay: its notice opens at that corner.
    Answer(R"({"code":200,"result":{"noticeStatus":false,"showEntrance":true}})");
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].kind, "info");
    EXPECT_EQ(m_notices[0].x, kWindowX + pos.left);
    EXPECT_EQ(m_notices[0].y, kWindowY + pos.top);

    // Asked again, the class was extended meanwhile: the success notice and a list refresh.
    ASSERT_TRUE(drv::Click(homework));
    ASSERT_EQ(m_poster.posted.back().name, kResultClassDelay);
    Answer(R"({"code":200,"result":{"noticeStatus":true,"delayEndTime":1767225600000}})");
    ASSERT_EQ(m_notices.size(), 2u);
    EXPECT_EQ(m_notices[1].kind, "succeed");
    EXPECT_FALSE(m_notices[1].text.empty());
    EXPECT_EQ(m_poster.posted.back().name, kResultRefreshClasses);
}

// A class student id past 32 bits travels whole to the delay answer: cut to its low 32 bits it
// would never match the current class and the notice would be dropped.
TEST_F(ClassWndNotifyTest, DelayNoticeOfAClassStudentIdPast32BitsIsShown) {
    constexpr int64_t kWideId = (int64_t{1} << 32) + 11;
    uikit::CControlUI* row = ShowLessonRow(R"(,"close":1)", kWideId);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(drv::Click(InRow(row, L"btn_course_homework")));
    ASSERT_EQ(m_poster.posted.back().name, kResultClassDelay);
    EXPECT_NE(m_poster.posted.back().request.body.find("\"classStudentId\":4294967307"),
              std::string::npos)
        << m_poster.posted.back().request.body;
    Answer(R"({"code":200,"result":{"noticeStatus":false,"showEntrance":true}})");
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].kind, "info");
}

TEST_F(ClassWndNotifyTest, IknowWritesTheSettingsFileAndHidesTheHint) {
    ASSERT_TRUE(WriteFile(m_dir.Path("oxla.ini"), "[AppSet]\nShowTip=1\n"));
    ASSERT_NE(ShowLessonRow(), nullptr);
    ASSERT_TRUE(Find(L"ver_tip")->IsVisible());
    ASSERT_TRUE(m_session.IsShowTip());

    ASSERT_TRUE(drv::Click(Find(L"btn_iknow")));
    EXPECT_FALSE(Find(L"ver_tip")->IsVisible());
    EXPECT_FALSE(m_session.IsShowTip());
    const std::string file = ReadFileOrEmpty(m_dir.Path("oxla.ini"));
    EXPECT_NE(file.find("[AppSet]"), std::string::npos) << file;
    EXPECT_NE(file.find("ShowTip=0"), std::string::npos) << file;
}

TEST_F(ClassWndNotifyTest, CourseTypeOptionClickAsksForItsListAndHighlightsIt) {
    ASSERT_NE(ShowLessonRow(), nullptr);
    const size_t before = m_poster.posted.size();
    ASSERT_TRUE(drv::Click(Find(L"opn_class_special_course")));
    ASSERT_EQ(m_poster.posted.size(), before + 1);
    EXPECT_EQ(m_poster.posted.back().name, kResultClassMenu);
    const auto colour = [&](const wchar_t* name) {
        return dynamic_cast<uikit::CLabelUI*>(Find(name))->GetDisabledTextColor();
    };
    EXPECT_EQ(colour(L"opn_class_system_class"), 0u);
    EXPECT_EQ(colour(L"opn_class_special_course"), 0x0047c88au);
    EXPECT_EQ(colour(L"opn_class_additional_course"), 0u);
}

// The tab's refresh selects the option of the list's course type again without a notification;
// the loading look gives the three options their colours, so they match the selection.
TEST_F(ClassWndNotifyTest, RefreshSelectsTheListsCourseTypeAgainWithItsColours) {
    ASSERT_NE(ShowLessonRow(), nullptr);
    ASSERT_TRUE(drv::Click(Find(L"opn_class_special_course")));
    Answer(R"({"code":200,"result":[{"classStudentId":3003,"classId":503,"classNo":"C03",)"
           R"("classTypeTitle":"Topic","classOpenNoticeStatus":1,"cs":"CS3","skuId":9}]})");
    ASSERT_TRUE(drv::ChooseMenuItem(L"class_name_menu"));
    drv::Pump();
    ASSERT_EQ(m_window->ClassPage()->Page().CurrentClass().classId, 503);
    const auto option = [&](const wchar_t* name) {
        return dynamic_cast<uikit::COptionUI*>(Find(name));
    };
    // Another option left selected, as when its menu never came.
    option(L"opn_class_system_class")->Selected(true, false);
    ASSERT_FALSE(option(L"opn_class_special_course")->IsSelected());

    m_window->SelectTab(2);
    m_window->SelectTab(1);
    const struct {
        const wchar_t* name;
        bool selected;
        DWORD colour;
    } kExpected[] = {{L"opn_class_system_class", false, 0u},
                     {L"opn_class_special_course", true, 0x0047c88au},
                     {L"opn_class_additional_course", false, 0u}};
    for (const auto& expected : kExpected) {
        EXPECT_EQ(option(expected.name)->IsSelected(), expected.selected) << expected.name;
        EXPECT_EQ(option(expected.name)->GetDisabledTextColor(), expected.colour) << expected.name;
    }
}

TEST_F(ClassWndNotifyTest, StatePanelButtonAsksThePlannerOrOpensTheCoursesPage) {
    win32::ScopedRecordingLauncher launcher;
    ASSERT_NE(ShowLessonRow(), nullptr);
    MyClassPage& page = m_window->ClassPage()->Page();
    page.ShowClassStatePanel(3);  // past the service period: "联系规划师"
    const size_t before = m_poster.posted.size();
    // The toast over the page tells the student the request went, before any reply.
    std::wstring toastText;
    RECT toastRect{};
    drv::AnswerModal(L"CSucceedRemindUI", [&](HWND toast) {
        if (uikit::CControlUI* label = drv::FindControl(toast, L"succeed_remind_lab_msg")) {
            toastText = label->GetText();
        }
        GetWindowRect(toast, &toastRect);
        PostMessageW(toast, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(drv::Click(Find(L"btn_info_action")));
    drv::ClearModalAnswers();
    EXPECT_EQ(toastText, L"3小时内学习规划师会联系您");
    EXPECT_GT(toastRect.left, kWindowX + 90);  // centred over the page right of x 90
    EXPECT_EQ(toastRect.bottom - toastRect.top, 30);
    ASSERT_EQ(m_poster.posted.size(), before + 1);
    EXPECT_EQ(m_poster.posted.back().name, kResultConsult);
    EXPECT_NE(m_poster.posted.back().request.body.find("track"), std::string::npos);
    EXPECT_TRUE(launcher->Commands().empty());

    page.ShowClassStatePanel(20);  // not activated: the courses page on the web
    ASSERT_TRUE(drv::Click(Find(L"btn_info_action")));
    EXPECT_EQ(m_poster.posted.size(), before + 1);
    ASSERT_EQ(launcher->Commands().size(), 1u);
    const std::vector<std::string> argv = launcher->Commands()[0].argv;
    ASSERT_FALSE(argv.empty());
    // Through the sign-on service's page-opening address, which the opener reads from the
    // private sign-on page it is handed (the ticket stays off its command line).
    const std::string signOnPage = PathOfFileAddress(argv.back());
    ASSERT_FALSE(signOnPage.empty()) << argv.back();
    std::ifstream in(signOnPage);
    std::stringstream text;
    text << in.rdbuf();
    ResetSignOnPagesForTesting();
    EXPECT_NE(text.str().find("rl=https://mine.test/class/allCourse"), std::string::npos)
        << text.str();
}

TEST_F(ClassWndNotifyTest, AnotherTabsButtonWithALessonButtonsNameIsNotThePages) {
    // Regression: every control of the window reports to the page; a calendar row's replay
    // button (tag 1) was taken for the first lesson row's, paused the UI thread and asked for
    // that lesson's download.
    uikit::CControlUI* row = ShowLessonRow();
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(InRow(row, L"btn_course_down")->GetTag(), 1u);  // the row has a replay to fetch
    m_window->SelectTab(0);
    const size_t before = m_poster.posted.size();
    ASSERT_TRUE(drv::Click(m_foreign));
    EXPECT_TRUE(m_pauses.empty());
    EXPECT_EQ(m_poster.posted.size(), before);
    EXPECT_TRUE(m_foreign->IsEnabled());
}

}  // namespace

namespace {

// The audit button opens the audit-class window, or with tag 2 the ended audit classes window
// titled by its user data; both get the page as their owner and the current class's cs.
TEST_F(ClassWndNotifyTest, AuditButtonOpensTheWindowItsTagNames) {
    ASSERT_NE(ShowLessonRow(), nullptr);
    auto* audit = Find(L"btn_audit_class");
    ASSERT_NE(audit, nullptr);
    audit->SetVisible(true);
    audit->SetEnabled(true);
    const std::string cs = m_window->ClassPage()->Page().CurrentClass().cs;
    ASSERT_FALSE(cs.empty());

    audit->SetTag(0);
    ASSERT_TRUE(drv::Click(audit));
    audit->SetTag(2);
    audit->SetUserData(L"服务期开课班级 (2)");
    ASSERT_TRUE(drv::Click(audit));

    ASSERT_EQ(m_audits.size(), 2u);
    for (const AuditOpen& open : m_audits) {
        EXPECT_EQ(open.parent, Hwnd());
        EXPECT_EQ(open.owner, static_cast<AuditCourseOwner*>(m_window->ClassPage()));
        EXPECT_EQ(open.cs, cs);
    }
    EXPECT_EQ(m_audits[0].title, L"");
    EXPECT_EQ(m_audits[1].title, L"服务期开课班级 (2)");
}

}  // namespace
