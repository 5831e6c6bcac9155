// The my-classes page's control in a kit window built from the client's skin: the page logic's
// records land on the skin's controls (label, panels, lesson rows with their buttons and tags,
// the class-list menu). Requests are answered by hand; the test thread is the UI thread.
#include <gtest/gtest.h>

#include "pages/myclass/lessons/lesson_homework.h"
#include "pages/myclass/testing/myclass_page_test_support.h"
#include "myclass_window.h"
#include "pages/tab_pages/testing/page_test_window.h"
#include "uikit/containers.h"
#include "uikit/list.h"
#include "uikit/menu.h"
#include "uikit/testing/driver.h"

namespace {

namespace drv = uikit::testing;
using myclass_test::RecordingPoster;
using myclass_test::ResultOf;

// The texts of every control inside `root` (itself excluded), in layout order.
void CollectTexts(uikit::CControlUI* root, std::wstring& out) {
    auto* container = dynamic_cast<uikit::CContainerUI*>(root);
    if (container == nullptr) return;
    for (int i = 0; i < container->GetCount(); ++i) {
        uikit::CControlUI* child = container->GetItemAt(i);
        out += child->GetText();
        CollectTexts(child, out);
    }
}

class ClassWindow : public page_testing::PageTestWindow<CMyClassUI> {
public:
    ClassWindow() : PageTestWindow(L"MyClassTestWnd", L"MyClassUI", L"ui_class") {}
    RecordingPoster* poster = nullptr;
    std::vector<std::string> homeworkWaits;  // texts of the homework wait notice

protected:
    CMyClassUI* MakePage() override {
        CMyClassUI::Deps deps;
        deps.poster = poster;
        deps.addresses = {"U/", "M/", "I", "P", "A/"};
        deps.isShowTip = [] { return true; };
        deps.showHomeworkWait = [this](HWND, const std::string& text) {
            homeworkWaits.push_back(text);
        };
        return new CMyClassUI(GetHWND(), &GetPaintManager(), deps);
    }
};

std::string ClassJson(int id) {
    return R"({"classStudentId":)" + std::to_string(id) + R"(,"classId":)" + std::to_string(id) +
           R"(,"classNo":"N","classTypeTitle":"Title","classOpenNoticeStatus":1})";
}

class MyClassWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window.poster = &m_poster;
        ASSERT_TRUE(m_window.Open());
        drv::Pump();
    }
    void TearDown() override { m_window.Close(); }
    void Answer(const std::string& reply) {
        auto message = ResultOf(m_poster.posted.back(), reply);
        EXPECT_TRUE(m_window.page->Page().HandleResult(*message));
        drv::Pump();
    }
    uikit::CControlUI* Find(const wchar_t* name) { return m_window.Find(name); }

    ClassWindow m_window;
    RecordingPoster m_poster;
};

// The first-use hint dims the whole page at the window's first size and after the window grows
// (maximised): no part of the page is left beside it.
TEST_F(MyClassWindowTest, TheFirstUseHintCoversThePageAfterTheWindowGrows) {
    m_window.page->Page().LoadClasses();
    drv::Pump();
    Answer(R"({"code":200,"result":[)" + ClassJson(11) + "," + ClassJson(12) + "]}");
    uikit::CControlUI* tip = Find(L"ver_tip");
    ASSERT_TRUE(tip->IsVisible());
    const auto covers = [&] {
        const RECT hint = tip->GetPos();
        const RECT page = tip->GetParent()->GetPos();
        return hint.left == page.left && hint.top == page.top && hint.right == page.right &&
               hint.bottom == page.bottom && page.right - page.left > 0;
    };
    drv::Paint(m_window.GetHWND());
    EXPECT_TRUE(covers()) << tip->GetPos().bottom << " " << tip->GetParent()->GetPos().bottom;
    RECT before{};
    GetWindowRect(m_window.GetHWND(), &before);
    MoveWindow(m_window.GetHWND(), 0, 0, before.right - before.left + 400,
               before.bottom - before.top + 300, TRUE);
    drv::Paint(m_window.GetHWND());
    EXPECT_GT(tip->GetParent()->GetPos().right - tip->GetParent()->GetPos().left,
              before.right - before.left - 100);
    EXPECT_TRUE(covers()) << tip->GetPos().right << " " << tip->GetParent()->GetPos().right;
}

TEST_F(MyClassWindowTest, MainRoadFillsTheLabelPanelsAndLessonRows) {
    MyClassPage& page = m_window.page->Page();
    page.LoadClasses();
    drv::Pump();
    EXPECT_TRUE(Find(L"ver_loading_class_info")->IsVisible());
    Answer(R"({"code":200,"result":[)" + ClassJson(11) + "," + ClassJson(12) + "]}");
    EXPECT_EQ(Find(L"lab_class_name")->GetText(), L"Title N");
    EXPECT_TRUE(Find(L"hor_class_content")->IsVisible());
    EXPECT_TRUE(Find(L"ver_tip")->IsVisible());
    // The hint tells what it is about, not only the button that dismisses it.
    std::wstring hint;
    CollectTexts(Find(L"ver_tip"), hint);
    EXPECT_NE(hint.find(L"回放"), std::wstring::npos) << "the hint's words";
    EXPECT_FALSE(Find(L"btn_ref_class")->IsVisible());  // the header's loading look
    Answer(R"({"code":200,"result":{"uuid":"u"}})");
    Answer(R"({"code":200,"result":{"token":"t","chapters":[{"chapterName":"C1","courseList":[
        {"courseId":101,"courseName":"L1","courseIsBuy":true,"courseStatus":1,"playType":1,
         "aiStatus":1},
        {"courseId":102,"courseName":"L2","courseIsBuy":false}]}]}})");
    Answer(R"({"code":200,"result":[{"homeWorkList":[{"courseId":101,"testPaperId":"tp"}]}]})");

    auto* list = dynamic_cast<uikit::CListUI*>(Find(L"list_course"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 3);
    auto* manager = &m_window.GetPaintManager();
    EXPECT_EQ(manager->FindSubControlByName(list->GetItemAt(0), L"lab_chapter_name")->GetText(), L"C1");
    uikit::CControlUI* first = list->GetItemAt(1);
    auto* play = manager->FindSubControlByName(first, L"btn_course_play");
    EXPECT_FALSE(play->IsEnabled());
    EXPECT_EQ(play->GetToolTip(), L"还没到上课时间呢");
    auto* homework = manager->FindSubControlByName(first, L"btn_course_homework");
    EXPECT_TRUE(homework->IsEnabled());
    const LessonRowView* row = m_window.page->RowOfTag(homework->GetTag());
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->homeworkTag);
    EXPECT_EQ(row->homeworkTag->testPaperId, "tp");
    uikit::CControlUI* second = list->GetItemAt(2);
    EXPECT_FALSE(manager->FindSubControlByName(second, L"hor_class_buttons")->IsVisible());
    EXPECT_TRUE(manager->FindSubControlByName(second, L"btn_course_update")->IsVisible());
    auto* tab = dynamic_cast<uikit::CTabLayoutUI*>(Find(L"tab_class_course"));
    EXPECT_EQ(tab->GetCurSel(), 0);
    EXPECT_TRUE(Find(L"btn_ref_class")->IsVisible());  // the lesson load ended the loading look
    EXPECT_EQ(m_poster.posted.back().name, kResultServerCheck);
    Answer(R"({"code":200,"result":{"auditStatus":1}})");
    EXPECT_TRUE(Find(L"btn_audit_class")->IsVisible());
}

// A person who leaves the classes tab and comes back finds the lesson rows where they were: only
// a chapter below lessons stands apart by its top space, however often the list is built.
TEST_F(MyClassWindowTest, ChapterRowsKeepTheirPlaceWhenTheListIsBuiltAgain) {
    MyClassPage& page = m_window.page->Page();
    auto* list = dynamic_cast<uikit::CListUI*>(Find(L"list_course"));
    ASSERT_NE(list, nullptr);
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE(visit);
        page.LoadClasses();
        Answer(R"({"code":200,"result":[)" + ClassJson(11) + "]}");
        Answer(R"({"code":200,"result":{"uuid":"u"}})");
        Answer(R"({"code":200,"result":{"token":"t","chapters":[
            {"chapterName":"C1","courseList":[{"courseId":101,"courseName":"L1"}]},
            {"chapterName":"C2","courseList":[{"courseId":102,"courseName":"L2"}]}]}})");
        Answer(R"({"code":200,"result":[]})");  // no homework
        ASSERT_EQ(list->GetCount(), 4);
        EXPECT_EQ(list->GetItemAt(0)->GetPadding().top, 0) << "the first chapter";
        EXPECT_EQ(list->GetItemAt(1)->GetPadding().top, 0) << "its lesson";
        EXPECT_EQ(list->GetItemAt(2)->GetPadding().top, 28) << "the chapter below a lesson";
    }
}

TEST_F(MyClassWindowTest, StatePanelsSwitchTheSkinsContainers) {
    MyClassPage& page = m_window.page->Page();
    ClassStateParam param;
    param.signUrl = "M/details?cs=X#/serve";
    page.ShowClassStatePanel(14);  // the class area itself, hidden until a list arrives
    page.ShowClassStatePanel(15, &param);
    EXPECT_TRUE(Find(L"ver_class_info")->IsVisible());
    EXPECT_FALSE(Find(L"ver_class_true")->IsVisible());
    EXPECT_EQ(Find(L"lab_info_content")->GetText(), L"该课程的考试保障未签署");
    EXPECT_EQ(Find(L"btn_info_action")->GetUserData(), L"M/details?cs=X#/serve");
    page.ShowClassStatePanel(11);
    EXPECT_TRUE(Find(L"ver_class_true")->IsVisible());
    EXPECT_EQ(dynamic_cast<uikit::CTabLayoutUI*>(Find(L"tab_class_course"))->GetCurSel(), 1);
    EXPECT_EQ(Find(L"btn_info_retry")->GetTag(), 1u);
}

TEST_F(MyClassWindowTest, ClassMenuOpensUnderItsOptionAndScrollsAbove402Pixels) {
    MyClassPage& page = m_window.page->Page();
    page.ShowClassList(3);
    Answer(R"({"code":200,"result":[]})");
    uikit::CMenuWnd* menu = uikit::CMenuWnd::GetOpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuUI()->GetCount(), 1);
    EXPECT_EQ(menu->GetMenuUI()->GetItemAt(0)->GetText(), L"暂无赠送课程");
    RECT rect{};
    GetWindowRect(menu->GetHWND(), &rect);
    EXPECT_EQ(rect.right - rect.left, 260);

    std::string classes;
    for (int i = 1; i <= 11; ++i) classes += (i == 1 ? "" : ",") + ClassJson(i);
    page.ShowClassList(0);
    Answer(R"({"code":200,"result":[)" + classes + "]}");
    menu = uikit::CMenuWnd::GetOpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetMenuUI()->GetCount(), 11);
    GetWindowRect(menu->GetHWND(), &rect);
    EXPECT_EQ(rect.bottom - rect.top, 402);
    EXPECT_EQ(menu->GetMenuUI()->GetItemAt(10)->GetUserData(), L"11");

    // A pick keeps the menu's filter; the refresh selects its option in the skin's group.
    page.SyncClassListCache();
    page.SetCurrentClassFromUc("11");
    page.ReFreshClassList();
    EXPECT_TRUE(dynamic_cast<uikit::COptionUI*>(Find(L"opn_class_system_class"))->IsSelected());
    EXPECT_FALSE(dynamic_cast<uikit::COptionUI*>(Find(L"opn_class_all_course"))->IsSelected());
}

TEST_F(MyClassWindowTest, LessonButtonsReachTheirActionsAndADownloadEndFinishesTheRow) {
    MyClassPage& page = m_window.page->Page();
    page.LoadClasses();
    Answer(R"({"code":200,"result":[)" + ClassJson(11) + "]}");
    Answer(R"({"code":200,"result":{"uuid":"u"}})");
    Answer(R"({"code":200,"result":{"token":"t","chapters":[{"chapterName":"C1","courseList":[
        {"courseId":103,"classId":11,"courseName":"L3","courseIsBuy":true,"courseStatus":3,
         "playType":1,"hasPdf":true,"pdfUrl":"/p/x.pdf?v=1.2","aiStatus":1}]}]}})");
    Answer(R"({"code":200,"result":[]})");
    auto* list = dynamic_cast<uikit::CListUI*>(Find(L"list_course"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 2);
    auto* manager = &m_window.GetPaintManager();
    uikit::CControlUI* row = list->GetItemAt(1);
    auto* ppt = manager->FindSubControlByName(row, L"btn_course_ppt");
    ASSERT_NE(ppt, nullptr);
    const LessonRowView* view = m_window.page->RowOfTag(ppt->GetTag());
    ASSERT_TRUE(view && view->pptTag);
    EXPECT_EQ(view->pptTag->fileName, "L3--课件.pdf");  // not ".2" from the query

    const size_t before = m_poster.posted.size();
    EXPECT_TRUE(m_window.page->OnLessonButton("btn_course_ppt", ppt->GetTag()));
    ASSERT_EQ(m_poster.posted.size(), before + 1);
    EXPECT_EQ(m_poster.posted.back().name, kResultCheckStaging);
    auto* homework = manager->FindSubControlByName(row, L"btn_course_homework");
    EXPECT_TRUE(m_window.page->OnLessonButton("btn_course_homework", homework->GetTag()));
    EXPECT_EQ(m_poster.posted.back().name, kResultHomeworkCourseInfo);
    EXPECT_FALSE(m_window.page->OnLessonButton("btn_course_ppt", 999));

    // Progress, then a stop: the courseware button comes back; then the finished images.
    m_window.page->ShowRowProgress("ppt103", 40);
    EXPECT_FALSE(ppt->IsVisible());
    m_window.page->ShowRowProgress("ppt103", -1);
    EXPECT_TRUE(ppt->IsVisible());
    m_window.page->ShowRowProgress("ppt103", 40);
    m_window.page->Lessons().OnDownComplateHnadle(101, "ppt103");
    drv::Pump();
    EXPECT_TRUE(ppt->IsVisible());
    EXPECT_EQ(ppt->GetToolTip(), L"打开课件");
    EXPECT_FALSE(manager->FindSubControlByName(row, L"gif_course_ppt")->IsVisible());
}

// 打开 on a downloaded recording when neither player stands beside the program: the person is
// told in the class window's box, as the downloads page tells it (the click did nothing).
TEST_F(MyClassWindowTest, ARecordingWhosePlayerCannotStartIsTold) {
    std::vector<std::wstring> told;
    for (int i = 0; i < 2; ++i) {
        drv::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            told.push_back(drv::FindControl(box, L"msg_content")->GetText());
            drv::Click(drv::FindControl(box, L"msg_btn_yes"));
        });
    }
    m_window.page->PlayGr("/nonexistent/第2课--回放.gr");
    m_window.page->PlayCcr("/nonexistent/第1课--回放.ccr");
    drv::ClearModalAnswers();
    const std::wstring noPlayer = L"找不到播放器，无法播放此回放";
    EXPECT_EQ(told, (std::vector<std::wstring>{noPlayer, noPlayer}));
}

TEST_F(MyClassWindowTest, AuditRowsLiveInTheirOwnListAndTheirButtonsWorkLikeTheOwnRows) {
    MyClassPage& page = m_window.page->Page();
    page.LoadClasses();
    Answer(R"({"code":200,"result":[)" + ClassJson(11) + "]}");
    Answer(R"({"code":200,"result":{"uuid":"u"}})");
    const std::string lesson103 =
        R"({"courseId":103,"classId":11,"courseName":"L3","courseIsBuy":true,"courseStatus":3,)"
        R"("playType":1,"hasPdf":true,"pdfUrl":"/p/x.pdf","aiStatus":1})";
    Answer(R"({"code":200,"result":{"token":"t","chapters":[{"chapterName":"C1","courseList":[)" +
           lesson103 + "]}]}}");
    Answer(R"({"code":200,"result":[]})");
    auto* own = dynamic_cast<uikit::CListUI*>(Find(L"list_course"));
    auto* audit = dynamic_cast<uikit::CListUI*>(Find(L"list_audit_course"));
    ASSERT_TRUE(own && audit);
    ASSERT_EQ(own->GetCount(), 2);
    auto* manager = &m_window.GetPaintManager();
    const auto button = [&](uikit::CListUI* list, int row, const wchar_t* name) {
        return manager->FindSubControlByName(list->GetItemAt(row), name);
    };
    const UINT_PTR ownPpt = button(own, 1, L"btn_course_ppt")->GetTag();

    // The audit windows' pick: the load, then the save. The same lesson sits in both lists.
    AuditRecord record;
    record.classId = 77;
    record.classTypeId = 9;
    record.uuid = "audit-uuid";
    AuditCourseOwner& owner = *m_window.page;
    owner.LoadAuditCourse(record);
    const size_t chapters = m_poster.posted.size() - 1;
    owner.SaveAuditRecord(record);
    EXPECT_EQ(m_poster.posted[chapters].name, kResultAuditChapters);
    EXPECT_EQ(m_poster.posted.back().name, kResultSaveAudit);
    auto reply = ResultOf(m_poster.posted[chapters],
                          R"({"code":200,"result":{"token":"a","chapters":[{"chapterName":"A1",)"
                          R"("courseList":[)" + lesson103 +
                          R"(]},{"chapterName":"A2","courseList":[]}]}})");
    EXPECT_TRUE(m_window.page->HandleResult(*reply));
    Answer(R"({"code":200,"result":[]})");

    ASSERT_EQ(audit->GetCount(), 3);
    EXPECT_EQ(button(audit, 2, L"lab_chapter_name")->GetText(), L"A2");
    EXPECT_TRUE(audit->IsVisible());
    EXPECT_FALSE(own->IsVisible());
    EXPECT_EQ(own->GetCount(), 2);
    EXPECT_TRUE(Find(L"btn_back_class")->IsVisible());
    EXPECT_TRUE(Find(L"btn_audit_class_tip")->IsVisible());
    EXPECT_EQ(Find(L"btn_ref_class")->GetTag(), 1u);
    auto* tab = dynamic_cast<uikit::CTabLayoutUI*>(Find(L"tab_class_course"));
    EXPECT_EQ(tab->GetCurSel(), 0);

    uikit::CControlUI* auditPpt = button(audit, 1, L"btn_course_ppt");
    const LessonRowView* auditRow = m_window.page->RowOfTag(auditPpt->GetTag());
    ASSERT_TRUE(auditRow && auditRow->pptTag);
    EXPECT_TRUE(auditRow->pptTag->isAttend);
    EXPECT_EQ(auditRow->pptTag->scheduleSerialNum, "audit-uuid");
    EXPECT_NE(auditPpt->GetTag(), ownPpt);
    const size_t before = m_poster.posted.size();
    EXPECT_TRUE(m_window.page->OnLessonButton("btn_course_ppt", auditPpt->GetTag()));
    EXPECT_TRUE(m_window.page->OnLessonButton("btn_course_ppt", ownPpt));
    EXPECT_EQ(m_poster.posted.size(), before + 2);
    EXPECT_EQ(m_poster.posted.back().name, kResultCheckStaging);
    m_window.page->ShowRowProgress("ppt103", 40);  // both rows show the download
    EXPECT_FALSE(auditPpt->IsVisible());
    EXPECT_FALSE(button(own, 1, L"btn_course_ppt")->IsVisible());
    m_window.page->ShowRowProgress("ppt103", -1);

    // A reload of the audit list removes its rows: their tags and uids go with them, the own
    // rows keep theirs.
    const UINT_PTR oldAuditTag = auditPpt->GetTag();
    owner.LoadAuditCourse(record);
    EXPECT_EQ(audit->GetCount(), 0);
    EXPECT_EQ(m_window.page->RowOfTag(oldAuditTag), nullptr);
    EXPECT_NE(m_window.page->RowOfTag(ownPpt), nullptr);
    Answer(R"({"code":200,"result":{"chapters":[{"chapterName":"A1","courseList":[]}]}})");
    EXPECT_EQ(audit->GetCount(), 1);
    drv::Pump();  // the removed rows are gone for good
    m_window.page->ShowRowProgress("ppt103", 40);  // reaches only the own row
    EXPECT_FALSE(button(own, 1, L"btn_course_ppt")->IsVisible());
    m_window.page->ShowRowProgress("ppt103", -1);

    // Back: the own lessons again, the audit list emptied.
    page.LeaveAuditView();
    drv::Pump();
    EXPECT_TRUE(own->IsVisible());
    EXPECT_FALSE(audit->IsVisible());
    EXPECT_EQ(audit->GetCount(), 0);
    EXPECT_TRUE(Find(L"btn_audit_class")->IsVisible());
    EXPECT_FALSE(Find(L"btn_back_class")->IsVisible());
    EXPECT_EQ(Find(L"btn_ref_class")->GetTag(), 0u);
    EXPECT_NE(m_window.page->RowOfTag(ownPpt), nullptr);
}

TEST_F(MyClassWindowTest, AuditRowHomeworkIsMatchedAgainstTheAuditClassNotTheOwnOne) {
    MyClassPage& page = m_window.page->Page();
    page.LoadClasses();
    Answer(R"({"code":200,"result":[)" + ClassJson(11) + "]}");
    Answer(R"({"code":200,"result":{"uuid":"u"}})");
    Answer(R"({"code":200,"result":{"chapters":[]}})");
    AuditRecord record;
    record.classId = 77;
    m_window.page->LoadAuditCourse(record);
    // A live lesson of the audit class that has not ended: its homework is not open yet.
    const std::string chapters =
        R"({"code":200,"result":{"chapters":[{"chapterId":7,"chapterName":"A1","courseList":[)"
        R"({"courseId":345,"classId":77,"chapterId":7,"courseName":"L","courseIsBuy":true,)"
        R"("courseStatus":2,"playType":1,"aiStatus":1}]}]}})";
    Answer(chapters);
    auto* audit = dynamic_cast<uikit::CListUI*>(Find(L"list_audit_course"));
    ASSERT_EQ(audit->GetCount(), 2);
    auto* homework =
        m_window.GetPaintManager().FindSubControlByName(audit->GetItemAt(1), L"btn_course_homework");
    ASSERT_TRUE(m_window.page->OnLessonButton("btn_course_homework", homework->GetTag()));
    ASSERT_EQ(m_poster.posted.back().name, kResultHomeworkCourseInfo);
    auto courses = ResultOf(m_poster.posted.back(),
                            R"({"code":200,"result":{"token":"H","chapters":[{"chapterId":7,)"
                            R"("courseList":[{"courseId":345,"courseStatus":2}]}]}})");
    EXPECT_TRUE(m_window.page->HandleResult(*courses));
    ASSERT_EQ(m_poster.posted.back().name, kResultHomeworkInfo);
    auto states = ResultOf(m_poster.posted.back(),
                           R"({"code":200,"result":[{"chapterId":7,"homeWorkList":[)"
                           R"({"courseId":345,"playType":1}]}]})");
    EXPECT_TRUE(m_window.page->HandleResult(*states));
    EXPECT_EQ(m_window.homeworkWaits, std::vector<std::string>{kHomeworkWaitText});
}

}  // namespace
