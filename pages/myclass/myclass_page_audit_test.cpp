// The my-classes page's audit class over a recording host and a poster answered by hand: the
// audit list beside the own lessons, its refresh, its failures, the replies it drops, the
// recorded choice and the return to the own lessons.
#include <gtest/gtest.h>

#include "myclass_page.h"
#include "pages/myclass/testing/myclass_page_test_support.h"
#include "app/request_signing.h"

namespace {

using myclass_test::RecordingHost;
using myclass_test::RecordingPoster;
using myclass_test::ResultOf;

const char kOwnClass[] =
    R"({"code":200,"timeStamp":1,"result":[{"classStudentId":11,"classId":1,"classNo":"N1",)"
    R"("classTypeTitle":"Title","classOpenNoticeStatus":1,"classTypeId":9}]})";
const char kOwnChapters[] =
    R"({"code":200,"result":{"token":"own","chapters":[{"chapterName":"Own","courseList":[
        {"courseId":1,"courseName":"Own 1","courseIsBuy":true,"courseStatus":3}]}]}})";
// Two chapters of the audit class, the second without lessons.
std::string AuditChapters(const std::string& token) {
    return R"({"code":200,"result":{"token":")" + token + R"(","chapters":[
        {"chapterName":"A1","courseList":[
            {"courseId":201,"classId":77,"courseName":"L1","courseIsBuy":true,"courseStatus":3,
             "playType":1,"hasReplayCourseVideo":true,"hasPdf":true,"pdfUrl":"/a.pdf"},
            {"courseId":202,"classId":77,"courseName":"L2","courseIsBuy":true,"courseStatus":1,
             "playType":1},
            {"courseId":203,"classId":77,"courseName":"L3","courseIsBuy":false}]},
        {"chapterName":"A2 empty","courseList":[]}]}})";
}
const char kAuditHomework[] =
    R"({"code":200,"result":[{"homeWorkList":[{"courseId":201,"testPaperId":"tp-201",
        "homeworkStatus":2,"examPointIds":[3]}]}]})";

AuditRecord Audit(int64_t classId) {
    AuditRecord audit;
    audit.classId = classId;
    audit.classTypeId = 4294967296 + 5;  // above 32 bits
    audit.uuid = "audit-uuid";
    audit.classNo = "A-" + std::to_string(classId);
    return audit;
}

class MyClassPageAuditTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.LoadClasses();
        Answer(Last(), kOwnClass);
        Answer(Last(), R"({"code":200,"result":{"uuid":"own-uuid"}})");  // short information
        Answer(Last(), kOwnChapters);
        Answer(Last(), R"({"code":200,"result":[]})");  // homework states
        ASSERT_EQ(host.rows, (std::vector<std::string>{"chapter:Own", "lesson:Own 1"}));
    }
    size_t Last() const { return poster.posted.size() - 1; }
    void Answer(size_t index, const std::string& reply) {
        ASSERT_LT(index, poster.posted.size());
        auto message = ResultOf(poster.posted[index], reply);
        EXPECT_TRUE(page.HandleResult(*message)) << poster.posted[index].name;
    }
    // An audit load answered with `reply`, then (code 200) its homework states.
    void LoadAudit(const AuditRecord& audit, const std::string& reply) {
        page.LoadAuditCourse(audit);
        ASSERT_EQ(poster.posted.back().name, kResultAuditChapters);
        Answer(Last(), reply);
        if (poster.posted.back().name == kResultAuditHomework) Answer(Last(), kAuditHomework);
    }
    void ExpectOwnView() {
        EXPECT_TRUE(host["list_course"].visible);
        EXPECT_FALSE(host["list_audit_course"].visible);
        EXPECT_FALSE(host["btn_back_class"].visible);
        EXPECT_FALSE(host["btn_audit_class_tip"].visible);
    }

    RecordingHost host;
    RecordingPoster poster;
    MyClassPage page{host, poster, {"U/", "M/", "I", "P", "A/"}};
};

TEST_F(MyClassPageAuditTest, ChosenAuditClassShowsLoadingThenItsListBesideTheOwnLessons) {
    const std::string cs = page.CurrentClass().cs;
    page.LoadAuditCourse(Audit(77));
    ASSERT_NE(page.CurrentAuditClass(), nullptr);
    EXPECT_EQ(*page.CurrentAuditClass(), Audit(77));
    EXPECT_EQ(host["tab_class_course"].page, 2);
    EXPECT_TRUE(host["gif_url_loading_class"].animating);
    const ClassRequest chapters = poster.posted.back().request;
    EXPECT_EQ(chapters.url, "U/user/classChapter/getNewChapterList");
    EXPECT_EQ(chapters.body, R"({"auditClassId":77,"clientType":1,"cs":")" + cs + R"("})");
    EXPECT_EQ(chapters.cs, cs);
    EXPECT_TRUE(chapters.cookie);

    Answer(Last(), AuditChapters("a&1"));
    ASSERT_EQ(poster.posted.back().name, kResultAuditHomework);
    EXPECT_EQ(poster.posted.back().request.url, "U/user/class/hw?token=a%261");
    EXPECT_EQ(poster.posted.back().request.cs, cs);
    EXPECT_TRUE(host.auditRows.empty());  // rows wait for the homework states
    Answer(Last(), kAuditHomework);

    // Every chapter gets its caption row, the one without lessons too; no lesson is dropped.
    EXPECT_EQ(host.auditRows, (std::vector<std::string>{"chapter:A1", "lesson:L1", "lesson:L2",
                                                        "lesson:L3", "chapter:A2 empty"}));
    EXPECT_EQ(host.rows, (std::vector<std::string>{"chapter:Own", "lesson:Own 1"}));
    EXPECT_EQ(host.auditSelected, 2);  // L2: bought and not started yet
    const LessonRowView& l1 = host.auditLessons[0];
    ASSERT_TRUE(l1.homeworkTag && l1.pptTag && l1.liveTag);
    EXPECT_EQ(l1.homeworkTag->testPaperId, "tp-201");
    EXPECT_EQ(l1.homeworkTag->homeworkStatus, 2);
    EXPECT_EQ(l1.homeworkTag->attendType, 2);
    EXPECT_EQ(l1.homeworkTag->attendClassId, 77);
    EXPECT_EQ(l1.homeworkTag->cs, cs);  // the chapters' class record is the own class
    EXPECT_EQ(l1.pptTag->scheduleSerialNum, "audit-uuid");
    EXPECT_TRUE(l1.pptTag->isAttend);
    EXPECT_TRUE(l1.liveTag->isAttend);
    EXPECT_FALSE(l1.upgradeEnabled);

    EXPECT_EQ(host["tab_class_course"].page, 0);
    EXPECT_FALSE(host["gif_url_loading_class"].animating);
    EXPECT_FALSE(host["list_course"].visible);
    EXPECT_TRUE(host["list_audit_course"].visible);
    EXPECT_TRUE(host["btn_back_class"].visible);
    EXPECT_TRUE(host["btn_audit_class_tip"].visible);
    EXPECT_FALSE(host["btn_audit_class"].visible);
    EXPECT_EQ(host["btn_ref_class"].tag, 1);
    EXPECT_TRUE(host["btn_ref_class"].visible);  // the header's loading look ended

    // The refresh button (tag 1) reloads the audit list, not the class list.
    const size_t before = poster.posted.size();
    page.LoadAuditCourse(*page.CurrentAuditClass());
    ASSERT_EQ(poster.posted.size(), before + 1);
    EXPECT_EQ(poster.posted.back().name, kResultAuditChapters);
    EXPECT_EQ(poster.posted.back().request.body, chapters.body);
    EXPECT_TRUE(host.auditRows.empty());
    EXPECT_EQ(host["tab_class_course"].page, 2);
    Answer(Last(), AuditChapters("b"));
    Answer(Last(), R"({"code":500})");  // homework states failed: rows without them
    EXPECT_EQ(host.auditRows.size(), 5u);
    EXPECT_FALSE(host.auditLessons[0].homeworkTag);  // its homework came from the states
    EXPECT_EQ(host.rows.size(), 2u);
}

TEST_F(MyClassPageAuditTest, FailedAuditListsShowTheirPanelsWithoutRows) {
    struct Case {
        std::string reply;
        int tabPage;
        int64_t retryTag;
        bool homework;  // the homework states are asked for
    } cases[] = {
        {"", 1, 1, false},        // empty: the failure page, whose retry reloads the audit list
        {"<html>", 1, 1, false},  // no JSON
        {"[200]", 1, 1, false},   // JSON, but no object
        // Another code is a failure too: an empty list would tell the student nothing.
        {R"({"code":500})", 1, 1, false},
        {R"({"code":1001508})", 1, 1, false},  // the own suspension code has no panel of its own
        {R"({"code":200,"result":{"token":"t","chapters":"x"}})", 1, 1, true},
        {R"({"code":200,"result":{"token":"t","chapters":[]}})", 1, 1, true},
        // Without a token no homework reply could ever be accepted: the outcome comes at once.
        {R"({"code":200,"result":{"chapters":"x"}})", 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        host["btn_info_retry"].tag = 0;
        const size_t before = poster.posted.size();
        LoadAudit(Audit(77), c.reply);
        EXPECT_TRUE(host.auditRows.empty());
        EXPECT_EQ(host["tab_class_course"].page, c.tabPage);
        EXPECT_EQ(host["btn_info_retry"].tag, c.retryTag);
        EXPECT_TRUE(host["ver_class_true"].visible);
        EXPECT_FALSE(host["ver_class_false"].visible);
        EXPECT_TRUE(host["list_audit_course"].visible);
        EXPECT_EQ(host["btn_ref_class"].tag, 1);
        EXPECT_EQ(poster.posted.size(), before + (c.homework ? 2 : 1));
    }
    // The same code for the own class shows the failure page with an own retry.
    page.LoadClassCourse(page.CurrentClass());
    Answer(Last(), R"({"code":200,"result":{"uuid":"own-uuid"}})");
    ASSERT_EQ(poster.posted.back().name, kResultChapters);
    Answer(Last(), R"({"code":500})");
    EXPECT_EQ(host["tab_class_course"].page, 1);
    EXPECT_EQ(host["btn_info_retry"].tag, 0);
}

TEST_F(MyClassPageAuditTest, StaleAuditRepliesAreDropped) {
    // (1) The own class loads while the audit chapter list is on its way.
    page.LoadAuditCourse(Audit(77));
    const size_t auditChapters = Last();
    page.LoadClassCourse(page.CurrentClass());
    EXPECT_EQ(page.CurrentAuditClass(), nullptr);
    const size_t before = poster.posted.size();
    Answer(auditChapters, AuditChapters("t"));
    EXPECT_EQ(poster.posted.size(), before);  // no homework request
    EXPECT_TRUE(host.auditRows.empty());
    EXPECT_FALSE(host["list_audit_course"].visible);

    // (2) The same, with the audit homework states on their way.
    page.LoadAuditCourse(Audit(77));
    Answer(Last(), AuditChapters("t"));
    const size_t auditHomework = Last();
    page.ReFreshClassList();
    Answer(auditHomework, kAuditHomework);
    EXPECT_TRUE(host.auditRows.empty());

    // (3) An older load of the same class: its homework reply carries a replaced token.
    page.LoadAuditCourse(Audit(77));
    const size_t first = Last();
    page.LoadAuditCourse(Audit(77));
    const size_t second = Last();
    Answer(first, AuditChapters("old"));
    const size_t oldHomework = Last();
    Answer(second, AuditChapters("new"));
    const size_t newHomework = Last();
    Answer(oldHomework, kAuditHomework);
    EXPECT_TRUE(host.auditRows.empty());
    Answer(newHomework, kAuditHomework);
    EXPECT_EQ(host.auditRows.size(), 5u);

    // (4) Another audit class was chosen before the first one's reply came.
    page.LoadAuditCourse(Audit(77));
    const size_t of77 = Last();
    page.LoadAuditCourse(Audit(78));
    const size_t count = poster.posted.size();
    Answer(of77, AuditChapters("t77"));
    EXPECT_EQ(poster.posted.size(), count);
    EXPECT_EQ(page.CurrentAuditClass()->classId, 78);
}

TEST_F(MyClassPageAuditTest, ChoiceIsSavedAsASignedFormAfterTheLoad) {
    // The audit windows' order: the load, then the save.
    page.LoadAuditCourse(Audit(77));
    page.SaveAuditRecord(Audit(77));
    ASSERT_GE(poster.posted.size(), 2u);
    EXPECT_EQ(poster.posted[Last() - 1].name, kResultAuditChapters);
    const myclass_test::PostedRequest& save = poster.posted.back();
    EXPECT_EQ(save.name, kResultSaveAudit);
    EXPECT_EQ(save.request.url, "U/user/classChapter/saveAuditRecord");
    EXPECT_EQ(save.request.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(save.request.body, SignRequestParams("classId=77&classTypeId=4294967301"));
    EXPECT_NE(save.request.body.find("&signature="), std::string::npos);
    EXPECT_EQ(save.request.cs, page.CurrentClass().cs);
    EXPECT_TRUE(save.request.cookie);
    EXPECT_TRUE(save.request.post);
    // Its reply is only logged, whatever it says.
    const size_t before = poster.posted.size();
    Answer(Last(), R"({"code":500})");
    EXPECT_EQ(poster.posted.size(), before);
    EXPECT_EQ(host["tab_class_course"].page, 2);  // still loading the audit list
}

TEST_F(MyClassPageAuditTest, BackRestoresTheOwnLessonsAndTheOwnRefresh) {
    LoadAudit(Audit(77), AuditChapters("t"));
    ASSERT_EQ(host.auditRows.size(), 5u);
    page.LeaveAuditView();
    EXPECT_EQ(page.CurrentAuditClass(), nullptr);
    ExpectOwnView();
    EXPECT_TRUE(host["btn_audit_class"].visible);
    EXPECT_TRUE(host.auditRows.empty());
    EXPECT_EQ(host.rows, (std::vector<std::string>{"chapter:Own", "lesson:Own 1"}));
    EXPECT_EQ(host["tab_class_course"].page, 0);
    EXPECT_EQ(host["btn_ref_class"].tag, 0);

    // Back from the failure page, or while the audit list loads: the own lessons come back in
    // its place, and the late reply changes nothing.
    for (const char* reply : {"", "pending"}) {
        SCOPED_TRACE(reply);
        page.LoadAuditCourse(Audit(77));
        const size_t chapters = Last();
        if (std::string(reply).empty()) Answer(chapters, reply);
        EXPECT_NE(host["tab_class_course"].page, 0);
        page.LeaveAuditView();
        EXPECT_EQ(host["tab_class_course"].page, 0);
        ExpectOwnView();
        const size_t before = poster.posted.size();
        Answer(chapters, AuditChapters("late"));
        EXPECT_EQ(poster.posted.size(), before);
        ExpectOwnView();
    }
}

TEST_F(MyClassPageAuditTest, AuditResultsWithoutTheirPayloadAreRefused) {
    page.LoadAuditCourse(Audit(77));
    const size_t before = poster.posted.size();
    for (const char* name : {kResultAuditChapters, kResultAuditHomework}) {
        HttpResultMsg message(name, AuditChapters("t"));
        message.SetPayload(page.CurrentClass());
        EXPECT_TRUE(page.HandleResult(message)) << name;
    }
    EXPECT_EQ(poster.posted.size(), before);
    EXPECT_TRUE(host.auditRows.empty());
}

}  // namespace
