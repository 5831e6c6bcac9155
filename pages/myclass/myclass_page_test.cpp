// The my-classes page's logic over a recording host and a poster answered by hand: the class
// list and its menu, the lesson load chain, the class-state panels each road ends in, stale
// replies, and hostile replies.
#include <gtest/gtest.h>

#include "myclass_page.h"
#include "pages/myclass/testing/myclass_page_test_support.h"
#include "app/string_cipher.h"

namespace {

using myclass_test::RecordingHost;
using myclass_test::RecordingPoster;
using myclass_test::ResultOf;

std::string ClassJson(int64_t classStudentId, int64_t classId, const std::string& extra = "") {
    return R"({"classStudentId":)" + std::to_string(classStudentId) + R"(,"classId":)" +
           std::to_string(classId) + R"(,"classNo":"N)" + std::to_string(classId) +
           R"(","classTypeTitle":"Title","classOpenNoticeStatus":1,"classTypeId":9)" + extra + "}";
}
std::string ListReply(const std::vector<std::string>& classes) {
    std::string joined;
    for (const std::string& c : classes) joined += (joined.empty() ? "" : ",") + c;
    return R"({"code":200,"timeStamp":1,"result":[)" + joined + "]}";
}
const char kShortInfo[] = R"({"code":200,"result":{"uuid":"u","userShare":1}})";
std::string Chapters(const std::string& token, const std::string& lessons) {
    return R"({"code":200,"result":{"token":")" + token +
           R"(","chapters":[{"chapterName":"C1","courseList":)" + lessons + "}]}}";
}
const char kLessons[] =
    R"([{"courseId":101,"courseName":"L1","courseIsBuy":true,"courseStatus":1,"aiStatus":1},
        {"courseId":102,"courseName":"L2","courseIsBuy":true,"courseStatus":3,"type":1,
         "courseVideoId":"v"}])";
const char kHomework[] =
    R"({"code":200,"result":[{"homeWorkList":[{"courseId":101,"testPaperId":"tp"}]}]})";

class MyClassPageTest : public ::testing::Test {
protected:
    // Answers posted request `index` with `reply`.
    void Answer(size_t index, const std::string& reply) {
        ASSERT_LT(index, poster.posted.size());
        auto message = ResultOf(poster.posted[index], reply);
        EXPECT_TRUE(page.HandleResult(*message));
    }
    // First load with one class, through its short information, up to the chapter request.
    void LoadToChapters(const std::string& classJson) {
        page.LoadClasses();
        Answer(poster.posted.size() - 1, ListReply({classJson}));
        ASSERT_EQ(poster.posted.back().name, kResultShortInfo);
        Answer(poster.posted.size() - 1, kShortInfo);
        ASSERT_EQ(poster.posted.back().name, kResultChapters);
    }

    RecordingHost host;
    RecordingPoster poster;
    MyClassPage page{host, poster, {"U/", "M/", "I", "P", "A/"}};
};

TEST_F(MyClassPageTest, FirstLoadMakesTheFirstOfTwoClassesCurrentWithItsLabelAndHint) {
    for (const bool showTip : {true, false}) {
        SCOPED_TRACE(showTip);
        RecordingHost tipHost;
        tipHost.showTip = showTip;
        RecordingPoster tipPoster;
        MyClassPage tipPage(tipHost, tipPoster, {"U/", "M/", "I", "P", "A/"});
        tipPage.LoadClasses();
        EXPECT_TRUE(tipHost["ver_loading_class_info"].visible);
        ASSERT_EQ(tipPoster.posted.size(), 1u);
        EXPECT_EQ(tipPoster.posted[0].request.url, "U/user/classStudent/list");
        EXPECT_EQ(tipPoster.posted[0].request.body, R"({"clientType":1,"courseType":null})");
        EXPECT_FALSE(tipPoster.posted[0].request.cs);
        auto message = ResultOf(tipPoster.posted[0], ListReply({ClassJson(11, 1), ClassJson(12, 2)}));
        tipPage.HandleResult(*message);
        EXPECT_EQ(tipPage.CurrentClass().classStudentId, 11);
        EXPECT_EQ(tipHost.label, "Title N1");
        EXPECT_EQ(tipHost.labelTooltip, "Title");
        EXPECT_TRUE(tipHost["hor_class_content"].visible);
        EXPECT_TRUE(tipHost["hor_class_list_area"].visible);
        EXPECT_FALSE(tipHost["ver_loading_class_info"].visible);
        EXPECT_EQ(tipHost["ver_tip"].visible, showTip);
        // A fresh record lacks its short information: that is asked first.
        EXPECT_EQ(tipPoster.posted.back().name, kResultShortInfo);
        EXPECT_EQ(tipPoster.posted.back().request.cs,
                  COxlaCryptDes::EncryptWithClientKey("11"));
    }
}

TEST_F(MyClassPageTest, ListRepliesWithoutAClassOrWithoutData) {
    page.LoadClasses();
    Answer(0, ListReply({R"({"classStudentId":5,"classNo":""})"}));
    EXPECT_TRUE(host["ver_norclass"].visible);
    EXPECT_FALSE(host["hor_class_content"].visible);
    EXPECT_EQ(poster.posted.size(), 1u);  // no lessons asked for

    page.LoadClasses();
    Answer(1, R"({"code":204})");
    EXPECT_FALSE(host["ver_norclass"].visible);
    EXPECT_TRUE(host["ver_no_internet"].visible);
}

TEST_F(MyClassPageTest, MistypedAndHostileListRepliesShowTheFailedPanelAndItsRetryLoadsAgain) {
    const std::string hostile[] = {
        "", "<html>", "[]", "null", R"({"code":200,"result":[)", std::string(5000, '{'),
        R"({"code":200,"timeStamp":"x","result":"not an array"})",
    };
    for (const std::string& reply : hostile) {
        SCOPED_TRACE(reply.substr(0, 40));
        host["ver_load_class_info_failed"].visible = false;
        page.LoadClasses();
        Answer(poster.posted.size() - 1, reply);
        const bool failedPanel = host["ver_load_class_info_failed"].visible;
        const bool noClass = host["ver_norclass"].visible;
        EXPECT_TRUE(failedPanel || noClass);
        EXPECT_TRUE(host["btn_ref_class"].enabled);
    }
    page.LoadClasses();
    Answer(poster.posted.size() - 1, "{oops");
    EXPECT_TRUE(host["ver_load_class_info_failed"].visible);
    const size_t before = poster.posted.size();
    page.RefreshClasses();  // the retry button
    ASSERT_EQ(poster.posted.size(), before + 1);
    EXPECT_EQ(poster.posted.back().name, kResultLoadClasses);
}

TEST_F(MyClassPageTest, MainRoadChainFillsRowsThenChecksDelayThenServer) {
    LoadToChapters(ClassJson(4294967297, 7));  // a classStudentId above 32 bits
    const auto& chapters = poster.posted.back();
    EXPECT_EQ(chapters.request.url, "U/user/classChapter/getNewChapterList");
    const std::string cs = COxlaCryptDes::EncryptWithClientKey("4294967297");
    EXPECT_EQ(chapters.request.body, R"({"clientType":1,"cs":")" + cs + R"("})");
    EXPECT_TRUE(host["ver_class_true"].visible);
    EXPECT_EQ(host["tab_class_course"].page, 2);  // loading

    Answer(poster.posted.size() - 1, Chapters("t&1=2", kLessons));
    EXPECT_EQ(poster.posted.back().name, kResultHomework);
    EXPECT_EQ(poster.posted.back().request.url, "U/user/class/hw?token=t%261%3D2");
    EXPECT_EQ(poster.posted.back().request.body, "");
    EXPECT_TRUE(host.rows.empty());

    const size_t hw = poster.posted.size() - 1;
    Answer(hw, kHomework);
    EXPECT_EQ(host.rows, (std::vector<std::string>{"chapter:C1", "lesson:L1", "lesson:L2"}));
    EXPECT_EQ(host.selected, 0);
    ASSERT_TRUE(host.lessons[0].homeworkTag);
    EXPECT_EQ(host.lessons[0].homeworkTag->testPaperId, "tp");
    EXPECT_EQ(host["tab_class_course"].page, 0);
    ASSERT_EQ(poster.posted.size(), hw + 3);
    EXPECT_EQ(poster.posted[hw + 1].name, kResultClassDelay);
    EXPECT_EQ(poster.posted[hw + 1].request.url, "U//api/user/class/delay/entrance");
    EXPECT_EQ(poster.posted[hw + 1].request.body,
              R"({"classStudentId":4294967297,"classTypeId":9,"clientType":1})");
    EXPECT_EQ(poster.posted[hw + 2].name, kResultServerCheck);

    Answer(hw + 2, R"({"code":200,"result":{"auditStatus":1}})");
    EXPECT_TRUE(host["btn_audit_class"].visible);
    Answer(hw + 2, R"({"code":200,"result":{"auditStatus":0}})");
    EXPECT_FALSE(host["btn_audit_class"].visible);
    Answer(hw + 2, R"({"code":500})");
    EXPECT_FALSE(host["btn_audit_class"].visible);  // a failed check changes nothing

    // The delay result of this class carries its whole 64-bit id and is applied.
    Answer(hw + 1, R"({"code":200,"result":{"noticeStatus":true,"delayEndTime":5}})");
    EXPECT_EQ(host.notices, (std::vector<std::string>{"succeed:5"}));

    page.OnClassProgressControl(40, "lve101");  // L1 has no replay to download
    page.OnClassProgressControl(40, "lve102");
    EXPECT_EQ(host.progress, (std::vector<std::pair<std::string, int>>{{"lve102", 40}}));
}

TEST_F(MyClassPageTest, StaleRepliesAreDropped) {
    LoadToChapters(ClassJson(11, 1));
    const size_t firstChapters = poster.posted.size() - 1;
    // The same class loaded again: its new chapter list hands out a new token.
    page.LoadClassCourse(page.CurrentClass());
    Answer(poster.posted.size() - 1, kShortInfo);
    const size_t secondChapters = poster.posted.size() - 1;
    Answer(firstChapters, Chapters("old", kLessons));
    const size_t oldHomework = poster.posted.size() - 1;
    Answer(secondChapters, Chapters("new", kLessons));
    const size_t newHomework = poster.posted.size() - 1;
    Answer(oldHomework, kHomework);
    EXPECT_TRUE(host.rows.empty());
    Answer(newHomework, kHomework);
    EXPECT_EQ(host.rows.size(), 3u);

    // Another class becomes current: replies of the first are dropped.
    host.ClearLessonRows(LessonList::kOwn);
    const size_t oldServer = poster.posted.size() - 1;
    ClassInfo other = page.CurrentClass();
    other.classId = 2;
    other.classStudentId = 12;
    other.cs = "OTHER";
    other.shortInfoLoaded = false;
    page.LoadClassCourse(other);  // not current: only the record travels
    Answer(poster.posted.size() - 1, kShortInfo);  // cs differs from the current class
    EXPECT_NE(poster.posted.back().name, kResultChapters);
    Answer(oldServer, R"({"code":200,"result":{"auditStatus":1}})");
    EXPECT_TRUE(host["btn_audit_class"].visible);  // still the current class's
}

TEST_F(MyClassPageTest, ChapterCodesShowTheirPanels) {
    struct Case {
        std::string reply;
        int page;            // lesson-area page, or -1 for a notice
        const char* text;    // notice text
        bool agreementUrl;
    } cases[] = {
        {"", 1, "", false},
        {"[1]", 1, "", false},
        {R"({"code":"x"})", 1, "", false},
        {R"({"code":1001507})", -1, "亲爱的学员，您的VIP服务已到期", false},
        {R"({"code":1001508})", -1, "亲爱的学员，您已经休学", false},
        {R"({"code":1001511})", -1, "该课程的考试保障未签署", true},
        {R"({"code":1001512})", -1, "该课程的课程协议未签署", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        host.controls.clear();
        LoadToChapters(ClassJson(11, 1));
        const size_t before = poster.posted.size();
        Answer(before - 1, c.reply);
        EXPECT_EQ(poster.posted.size(), before);  // no homework, no checks
        if (c.page >= 0) {
            EXPECT_EQ(host["tab_class_course"].page, c.page);
            EXPECT_EQ(host["btn_info_retry"].tag, 0);
        } else {
            const std::string text = host["ver_class_false"].visible
                                         ? host["lab_class_false"].text
                                         : host["lab_info_content"].text;
            EXPECT_EQ(text, c.text);
        }
        if (c.agreementUrl) {
            EXPECT_EQ(host["btn_info_action"].userData,
                      "M/details?cs=" + page.CurrentClass().cs + "&expiredFromPC=1#/serve");
        }
    }
}

TEST_F(MyClassPageTest, HomeworkClassWithoutHomeworkShowsItsEmptyPage) {
    LoadToChapters(ClassJson(11, 1, R"(,"classCourseType":10)"));
    Answer(poster.posted.size() - 1, Chapters("t", R"([{"courseId":1,"aiStatus":0}])"));
    const size_t before = poster.posted.size();
    Answer(before - 1, R"({"code":500})");  // the homework reply failed: rows rebuilt anyway
    EXPECT_EQ(host["tab_class_course"].page, 3);
    EXPECT_EQ(poster.posted.size(), before);  // no delay or server check
}

TEST_F(MyClassPageTest, InterviewsAndSaleFission) {
    struct Case {
        const char* classExtra;
        const char* route;
        std::string reply;
        const char* content;
        std::string userData;
    } cases[] = {
        {R"(,"tempClass":1)", kResultInterviews, R"({"code":200,"result":{"classInterviewAppointVo":[]}})",
         "本班级需要老师开启预约分班", ""},
        {R"(,"tempClass":1)", kResultInterviews,
         R"({"code":200,"result":{"classInterviewAppointStudentVo":{}}})",
         "课程已开启预约，请选择适合自己的课程",
         "M/details?cs=" + COxlaCryptDes::EncryptWithClientKey("11") + "#/course"},
        {R"(,"type":6,"classCourseType":8)", kResultSaleFission, R"({"code":200,"result":{}})",
         "亲爱的学员,您的课程已到期", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        host.controls.clear();
        page.LoadClasses();
        Answer(poster.posted.size() - 1, ListReply({ClassJson(11, 1, c.classExtra)}));
        ASSERT_EQ(poster.posted.back().name, c.route);
        Answer(poster.posted.size() - 1, c.reply);
        EXPECT_TRUE(host["ver_class_info"].visible);
        EXPECT_EQ(host["lab_info_content"].text, c.content);
        EXPECT_EQ(host["btn_info_action"].userData, c.userData);
    }
    page.LoadClasses();
    Answer(poster.posted.size() - 1, ListReply({ClassJson(11, 1, R"(,"type":6,"classCourseType":8)")}));
    Answer(poster.posted.size() - 1, R"({"code":200,"result":null})");
    EXPECT_EQ(host["lab_class_false"].text, "亲爱的学员，您的VIP服务已到期");
}

TEST_F(MyClassPageTest, MenuOfAnEarlierCourseTypeIsDroppedAndEmptyMenuIs260Wide) {
    page.ShowClassList(1);  // 专题课
    page.ShowClassList(3);  // 加课, before the first reply
    Answer(0, ListReply({ClassJson(11, 1)}));
    EXPECT_TRUE(host.menus.empty());
    Answer(1, R"({"code":200,"result":[]})");
    ASSERT_EQ(host.menus.size(), 1u);
    EXPECT_EQ(host.menus[0].width, 260);
    EXPECT_EQ(host.menus[0].items[0].text, "暂无赠送课程");
    EXPECT_EQ(poster.posted[1].request.body, R"({"clientType":1,"courseType":3})");

    // A pick from a menu makes that class current and keeps the menu's filter.
    page.ShowClassList(0);
    Answer(2, ListReply({ClassJson(4294967296 + 7, 1), ClassJson(12, 2)}));
    ASSERT_EQ(host.menus.size(), 2u);
    page.SyncClassListCache();
    page.SetCurrentClassFromUc(host.menus[1].items[0].userData);
    EXPECT_EQ(page.CurrentClass().classStudentId, 4294967303);
    EXPECT_EQ(page.CourseType(), 0);
    EXPECT_EQ(poster.posted.back().name, kResultShortInfo);

    // The next refresh selects the filter's option again, after clearing the others.
    host["opn_class_special_course"].selected = true;
    page.ReFreshClassList();
    EXPECT_TRUE(host["opn_class_system_class"].selected);
    EXPECT_FALSE(host["opn_class_special_course"].selected);
    EXPECT_EQ(poster.posted.back().request.body, R"({"clientType":1,"courseType":0})");
}

TEST_F(MyClassPageTest, DelayPopupsAtTheClickedPointAndStaleDelayReplies) {
    LoadToChapters(ClassJson(11, 1));
    page.CheckExpiredClassDelay(true, 30, 40);
    const size_t delay = poster.posted.size() - 1;
    Answer(delay, R"({"code":200,"result":{"noticeStatus":false,"showEntrance":true}})");
    ASSERT_EQ(host.notices.size(), 1u);
    EXPECT_EQ(host.notices[0], std::string("offer:") + kDelayOfferText + "@30,40");
    Answer(delay, R"({"code":200,"result":{"noticeStatus":true,"delayEndTime":9}})");
    EXPECT_EQ(host.notices.back(), "succeed:9");
    EXPECT_EQ(poster.posted.back().name, kResultRefreshClasses);  // shown: refresh the rows

    // Another class is picked from the menu: the old reply is dropped.
    page.ShowClassList(-1);
    Answer(poster.posted.size() - 1, ListReply({ClassJson(11, 1), ClassJson(12, 2)}));
    page.SyncClassListCache();
    page.SetCurrentClassFromUc("12");
    ASSERT_EQ(page.CurrentClass().classStudentId, 12);
    const size_t notices = host.notices.size();
    Answer(delay, R"({"code":200,"result":{"noticeStatus":false}})");
    EXPECT_EQ(host.notices.size(), notices);
}

TEST_F(MyClassPageTest, ConsultationCarriesTheCurrentClassAndShowsItsToastAtOnce) {
    page.LoadClasses();
    Answer(0, ListReply({ClassJson(11, 1, R"(,"skuId":4294967296)")}));
    ConsultInput user;
    user.userId = "5";
    page.RequestConsultation(user);
    EXPECT_EQ(poster.posted.back().name, kResultConsult);
    EXPECT_EQ(poster.posted.back().request.url, "A/track/v1/consultation");
    EXPECT_EQ(host.notices.back(), std::string("toast:") + kConsultSentText);
    EXPECT_EQ(poster.posted.back().request.body, BuildConsultBody([&] {
                  ConsultInput expected = user;
                  expected.skuId = 4294967296;
                  expected.classId = 1;
                  expected.classTypeTitle = "Title";
                  expected.classNo = "N1";
                  return expected;
              }()));
    Answer(poster.posted.size() - 1, "");  // only logged
}

TEST_F(MyClassPageTest, ResultsWithoutTheirPayloadAreRefused) {
    for (const char* name : {kResultChapters, kResultHomework, kResultShortInfo, kResultClassDelay,
                             kResultServerCheck, kResultInterviews, kResultSaleFission}) {
        HttpResultMsg message(name, R"({"code":200})");
        message.SetPayload(std::string("wrong type"));
        EXPECT_TRUE(page.HandleResult(message)) << name;
    }
    EXPECT_TRUE(poster.posted.empty());
    HttpResultMsg other("someoneElse", "");
    EXPECT_FALSE(page.HandleResult(other));
}

TEST_F(MyClassPageTest, StatePanelSkipsWhenTheSkinLacksAPanelOrTheActionButton) {
    host.missing = {"ver_class_fenqi"};
    page.ShowClassStatePanel(4);
    EXPECT_FALSE(host["ver_class_false"].visible);
    page.ShowClassStatePanel(13);
    EXPECT_FALSE(host["ver_loading_class_info"].visible);
    host.missing = {"btn_info_action"};
    page.ShowClassStatePanel(20);
    EXPECT_TRUE(host["ver_class_info"].visible);
    EXPECT_TRUE(host["lab_info_content"].text == "课程未激活");
    EXPECT_TRUE(host["lab_info_content_2"].visible);  // set before the button
    EXPECT_FALSE(host["btn_info_action"].visible);
}

}  // namespace

namespace {

TEST_F(MyClassPageTest, SpecialTopicClassStartsItsReminderEvenWhenTheChapterListFails) {
    const char kQrShortInfo[] =
        R"({"code":200,"result":{"uuid":"u","webStudyQrImgs":"//qr//a.png"}})";
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed);
        host.reminders.clear();
        page.LoadClasses();
        Answer(poster.posted.size() - 1, ListReply({ClassJson(11, 1, R"(,"courseType":1)")}));
        Answer(poster.posted.size() - 1, kQrShortInfo);
        ASSERT_EQ(poster.posted.back().name, kResultChapters);
        // Each load of the class's lessons (before and after its short information).
        EXPECT_EQ(host.reminders, (std::vector<std::string>{"close", "close"}));
        if (failed) {
            Answer(poster.posted.size() - 1, R"({"code":500})");
        } else {
            Answer(poster.posted.size() - 1, Chapters("t", kLessons));
            Answer(poster.posted.size() - 1, kHomework);
        }
        const std::string cs = page.CurrentClass().cs;
        EXPECT_EQ(host.reminders, (std::vector<std::string>{"close", "close", "start:" + cs + ",//qr//a.png"}));
    }
}

TEST_F(MyClassPageTest, OtherCourseTypesNeverStartTheReminder) {
    for (const int courseType : {0, 3}) {
        host.reminders.clear();
        page.LoadClasses();
        Answer(poster.posted.size() - 1,
               ListReply({ClassJson(11, 1, R"(,"courseType":)" + std::to_string(courseType))}));
        Answer(poster.posted.size() - 1, R"({"code":200,"result":{"webStudyQrImgs":"q.png"}})");
        ASSERT_EQ(poster.posted.back().name, kResultChapters) << courseType;
        Answer(poster.posted.size() - 1, R"({"code":500})");
        EXPECT_EQ(host.reminders, (std::vector<std::string>{"close", "close"})) << courseType;
    }
}

}  // namespace
