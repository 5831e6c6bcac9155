// The lesson rows' actions over a recording host and a poster answered by hand: the staging
// check and what follows it, the video cloud's reply, a download's end, the play button, the
// waiting live rows and the homework refresh with its stale replies.
#include "lesson_actions.h"

#include <gtest/gtest.h>

#include "lesson_entry.h"
#include "lesson_homework.h"
#include "app/string_cipher.h"
#include "pages/myclass/testing/lesson_actions_test_support.h"
#include "pages/myclass/testing/myclass_page_test_support.h"

namespace {

using myclass_test::RecordingPoster;
using myclass_test::ResultOf;
using myclass_test::RecordingActionHost;
using myclass_test::Finished;

const char kStagingOk[] = R"({"code":200,"result":{"staging":true}})";

class LessonActionsTest : public ::testing::Test {
protected:
    LessonActionsTest()
        : actions(host, poster,
                  {"https://uc/", "https://item/", "https://tj", "https://ai", "https://cloud/",
                   "https://live/", "https://tk/"},
                  {"ACC0", "KEY0"}, [this] { return current; }) {
        current.hasClass = true;
        current.cs = "current-cs";
        current.classId = 12;
    }
    // Answers posted request `index` with `reply`, as the class window would dispatch it.
    bool Answer(size_t index, const std::string& reply) {
        std::unique_ptr<HttpResultMsg> result = ResultOf(poster.posted.at(index), reply);
        return actions.HandleResult(*result);
    }
    static DownParameter Courseware() {
        DownParameter p;
        p.uid = "ppt345";
        p.classId = "12";
        p.courseId = "345";
        p.hasPdf = true;
        p.fileUrl = "https://tupian/x.pdf";
        p.fileName = "L1--课件.pdf";
        p.scheduleSerialNum = "S";
        p.lectureSerialNum = "LS";
        p.currentScheduleId = 5;
        p.isStandardClass = 1;
        return p;
    }
    static DownParameter Replay(int type) {
        DownParameter p;
        p.uid = "lve345";
        p.classId = "12";
        p.courseId = "345";
        p.type = type;
        p.courseVideoId = "rec9";
        p.fileName = "L1--回放.ccr";
        return p;
    }

    RecordingActionHost host;
    RecordingPoster poster;
    LessonClassState current;
    LessonActions actions;
};

TEST_F(LessonActionsTest, CoursewareAfterStagingIsReportedAndQueuedWithItsFields) {
    DownParameter p = Courseware();
    p.cs = "lesson-cs";
    actions.CheckStaging(p, kStagingCourseware);
    ASSERT_EQ(poster.Names(), std::vector<std::string>{"checkStaging"});
    EXPECT_EQ(poster.posted[0].request.cs, "lesson-cs");
    EXPECT_FALSE(poster.posted[0].request.post);
    ASSERT_TRUE(Answer(0, kStagingOk));
    const std::string body =
        "userId=77&studentId=77&classId=12&courseId=345&source=PC&appType=0&platform=3";
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "stats:https://tj/trackClassCoursePptDownload/add|" + body,
                              "trackppt:12|L1--课件.pdf|345", "queue:ppt345"}));
    const LessonDownloadTask& t = host.tasks.at(0);
    EXPECT_EQ(t.fileName, "L1--课件.pdf");
    EXPECT_EQ(t.fileUrl, "https://tupian/x.pdf");
    EXPECT_EQ(t.scheduleSerialNum, "S");
    EXPECT_EQ(t.lectureSerialNum, "LS");
    EXPECT_EQ(t.currentScheduleId, 5);
    EXPECT_EQ(t.isStandardClass, 1);
    EXPECT_EQ(t.videoProvider, kProviderHttp);
    EXPECT_EQ(t.liveDownId, "");
}

TEST_F(LessonActionsTest, StagingWithoutOwnCsAsksAboutTheCurrentClass) {
    actions.CheckStaging(Courseware(), kStagingCourseware);
    EXPECT_EQ(poster.posted.at(0).request.cs, "current-cs");
}

TEST_F(LessonActionsTest, UnpaidInstalmentShowsTheNoticeForBothKinds) {
    actions.CheckStaging(Courseware(), kStagingCourseware);
    actions.CheckStaging(Replay(2), kStagingReplay);
    const char reply[] = R"({"code":200,"result":{"staging":false,"payNumber":"N7"}})";
    Answer(0, reply);
    Answer(1, reply);
    const std::string notice = std::string("notice:") + kInstalmentNotice +
                               "|https://item/order/payment?num=N7-02&appType=997&os=0|去补款";
    EXPECT_EQ(host.calls, (std::vector<std::string>{notice, notice}));
}

TEST_F(LessonActionsTest, FailedStagingRepliesShowNothing) {
    for (const char* reply : {"", "oops", R"({"code":401})", R"({"code":200,"result":[]})"}) {
        actions.CheckStaging(Courseware(), kStagingCourseware);
        EXPECT_TRUE(Answer(poster.posted.size() - 1, reply));
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(LessonActionsTest, RecordingKitReplayIsQueuedByItsId) {
    actions.CheckStaging(Replay(2), kStagingReplay);
    Answer(0, kStagingOk);
    ASSERT_EQ(host.tasks.size(), 1u);
    EXPECT_EQ(host.tasks[0].videoProvider, kProviderKit);
    EXPECT_EQ(host.tasks[0].liveDownId, "rec9");
    EXPECT_EQ(host.calls.at(0).rfind("stats:https://tj/trackClassCourseVideoDownload/add|", 0), 0u);
}

TEST_F(LessonActionsTest, CloudReplayQueuesTheOfflinePackage) {
    host.now = 1700000000;
    actions.CheckStaging(Replay(1), kStagingReplay);
    Answer(0, kStagingOk);
    ASSERT_EQ(poster.Names(), (std::vector<std::string>{"checkStaging", "GetCCDownUrl"}));
    const ClassRequest& search = poster.posted[1].request;
    EXPECT_EQ(search.url, BuildCloudSearchRequest("https://cloud/", "rec9", {"ACC0", "KEY0"},
                                                  1700000000)
                              .url);
    EXPECT_EQ(search.url.find("KEY0"), std::string::npos);
    Answer(1, R"({"result":"OK","record":{"recordStatus":1,)"
              R"("offlinePackageUrl":"https://c/p/pkg.zip?t=1.2"}})");
    ASSERT_EQ(host.tasks.size(), 1u);
    EXPECT_EQ(host.tasks[0].fileName, "L1--回放.ccr.zip");
    EXPECT_EQ(host.tasks[0].fileUrl, "https://c/p/pkg.zip?t=1.2");
    EXPECT_EQ(host.tasks[0].videoProvider, kProviderHttp);
}

TEST_F(LessonActionsTest, CloudRepliesThatGiveNoPackage) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {R"({"result":"FAIL"})", {std::string("toast:") + kCloudFailedToast}},
        {R"({"result":"OK","record":{"recordStatus":2}})",
         {std::string("toast:") + kCloudNotGeneratedToast}},
    };
    for (const auto& [reply, calls] : cases) {
        host.calls.clear();
        poster.posted.clear();
        actions.CheckStaging(Replay(1), kStagingReplay);
        Answer(0, kStagingOk);
        EXPECT_TRUE(Answer(1, reply));
        EXPECT_EQ(host.calls, calls) << reply;
    }
}

TEST_F(LessonActionsTest, UnsafeFileNameFromTheServiceIsNotQueued) {
    DownParameter p = Replay(0);
    p.fileUrl = "https://f/x";
    for (const char* name : {"..", "", " . "}) {
        host.tasks.clear();
        p.fileName = name;
        actions.CheckStaging(p, kStagingReplay);
        Answer(poster.posted.size() - 1, kStagingOk);
        EXPECT_TRUE(host.tasks.empty()) << name;
    }
    p.fileName = "../../x.ccr";
    actions.CheckStaging(p, kStagingReplay);
    Answer(poster.posted.size() - 1, kStagingOk);
    ASSERT_EQ(host.tasks.size(), 1u);
    EXPECT_EQ(host.tasks[0].fileName, ".._.._x.ccr");
}

TEST_F(LessonActionsTest, FinishedDownloadsOpenOrPlay) {
    host.records["ppt345"] = Finished("ppt345", "/d/L1--课件.pdf");
    host.records["lve345"] = Finished("lve345", "/d/L1--回放.gr");
    host.files = {"/d/L1--课件.pdf", "/d/L1--回放.gr"};
    actions.CheckStaging(Courseware(), kStagingCourseware);
    actions.CheckStaging(Replay(2), kStagingReplay);
    Answer(0, kStagingOk);
    Answer(1, kStagingOk);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"open:/d/L1--课件.pdf", "gr:/d/L1--回放.gr"}));
}

// A courseware download or a finished replay's play button opens the file only when it is a
// document or media; a downloaded program or script is never run: its folder is shown.
TEST_F(LessonActionsTest, FilesFromLessonRowsOpenThroughTheAllowList) {
    const struct {
        const char* path;
        const char* call;
    } cases[] = {
        {"/d/L1--课件.PDF", "open:/d/L1--课件.PDF"}, {"/d/L1--课件.sh", "open:/d/"},
        {"/d/L1--课件.desktop", "open:/d/"},         {"/d/L1--课件", "open:/d/"},
        {"/d/L1--回放.ccr", "ccr:/d/L1--回放.ccr"},
    };
    size_t posted = 0;
    for (const auto& c : cases) {
        host.calls.clear();
        host.records["ppt345"] = Finished("ppt345", c.path);
        host.files = {c.path};
        actions.CheckStaging(Courseware(), kStagingCourseware);
        ASSERT_TRUE(Answer(posted++, kStagingOk));
        EXPECT_EQ(host.calls, std::vector<std::string>{c.call}) << c.path;
    }
}

// Scenario: 打开 on a lesson whose cloud replay was downloaded ("--回放.ccr.zip") asked the
// service and then did nothing, while the downloads tab handed the same file to the desktop's
// opener and told its failure. The replay button opens every finished file as the downloads tab
// does: players for their recordings, the opener for the package, the folder for the rest.
TEST_F(LessonActionsTest, AFinishedReplayOpensAsTheDownloadsTabOpensIt) {
    const struct {
        const char* path;
        const char* call;
    } cases[] = {
        {"/d/第1课平方根--回放.ccr.zip", "open:/d/第1课平方根--回放.ccr.zip"},
        {"/d/L1--回放.mp4", "open:/d/L1--回放.mp4"},
        {"/d/L1--回放.gr", "gr:/d/L1--回放.gr"},
        {"/d/L1--回放.sh", "open:/d/"},
    };
    size_t posted = 0;
    for (const auto& c : cases) {
        host.calls.clear();
        host.records["lve345"] = Finished("lve345", c.path);
        host.files = {c.path};
        actions.CheckStaging(Replay(1), kStagingReplay);
        ASSERT_TRUE(Answer(posted++, kStagingOk));
        EXPECT_EQ(host.calls, std::vector<std::string>{c.call}) << c.path;
    }
}

TEST_F(LessonActionsTest, DownloadEndRestoresTheRowAndReportsCourseware) {
    host.rows = {"ppt345", "lve345"};
    host.records["ppt345"] = DownloadRecord{};
    host.records["ppt345"].uid = "ppt345";
    host.records["ppt345"].scheduleSerialNum = "S";
    actions.OnDownComplateHnadle(102, "ppt345");  // removed: button back, report still sent
    actions.OnDownComplateHnadle(101, "lve345");
    actions.OnDownComplateHnadle(101, "ppt999");  // no row
    actions.OnDownComplateHnadle(101, "ppt");
    ASSERT_EQ(host.ends.size(), 2u);
    EXPECT_FALSE(host.ends[0].second.finished);
    EXPECT_TRUE(host.ends[1].second.finished);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].url, "https://ai/rule/api/downloadCourseware/000000001");
}

TEST_F(LessonActionsTest, ResultsWithoutTheirParameterAreDroppedSafely) {
    for (const char* name : {kResultCheckStaging, kResultCloudDownUrl, kResultHomeworkCourseInfo,
                             kResultHomeworkInfo}) {
        HttpResultMsg bare(name, kStagingOk);
        bare.intValue = 1;
        EXPECT_TRUE(actions.HandleResult(bare)) << name;
    }
    HttpResultMsg other("loadCourse", "");
    EXPECT_FALSE(actions.HandleResult(other));
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(LessonActionsTest, PlayOpensTheLivePageOrTheFinishedReplay) {
    LiveInfo info;
    info.playType = 1;
    info.courseStatus = 2;
    info.classId = 12;
    info.courseId = 345;
    info.classStudentId = 678;
    info.uid = "lve345";
    actions.OnPlayClick(info);
    ASSERT_EQ(host.calls.size(), 1u);
    const std::string prefix = "web:https://live/live/fee/12/345?p=";
    ASSERT_EQ(host.calls[0].rfind(prefix, 0), 0u);
    // The parameter deciphers to the lesson's JSON (the cipher's own tests cover the round
    // trip; here the enciphered text must be the one of this lesson).
    EXPECT_EQ(host.calls[0].substr(prefix.size()),
              COxlaCryptDes::EncryptText(LiveParameterJson(info), StringCipherKey(), "", ""));

    host.calls.clear();
    info.courseStatus = 3;
    host.records["lve345"] = Finished("lve345", "/d/L1--回放.gr");
    actions.OnPlayClick(info);  // record there, file gone: the web page
    host.files.insert("/d/L1--回放.gr");
    actions.OnPlayClick(info);
    info.courseStatus = 1;
    actions.OnPlayClick(info);  // not started: nothing
    actions.OnPlayClick(std::nullopt);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].rfind(prefix, 0), 0u);
    EXPECT_EQ(host.calls[1], "gr:/d/L1--回放.gr");
}

std::string HomeworkCourses(const std::string& token, int courseStatus) {
    return R"({"code":200,"result":{"token":")" + token +
           R"(","chapters":[{"chapterId":7,"courseList":[{"courseId":345,"skuId":5,)"
           R"("courseStatus":)" + std::to_string(courseStatus) + "}]}]}}";
}
const char kHomeworkEntry[] =
    R"({"code":200,"result":[{"chapterId":7,"homeWorkList":[{"courseId":345,"playType":1}]}]})";

HomeWorkParam HomeworkLesson() {
    HomeWorkParam p;
    p.classId = 12;
    p.chapterId = 7;
    p.courseId = 345;
    return p;
}

TEST_F(LessonActionsTest, HomeworkRefreshOpensThePageOrShowsTheWait) {
    actions.DoHomeWorkRefreshCourseInfo(HomeworkLesson());
    ASSERT_EQ(poster.Names(), std::vector<std::string>{"DoHomeWorkRefreshCourseInfo"});
    EXPECT_EQ(poster.posted[0].request.cs, "current-cs");
    Answer(0, HomeworkCourses("T1", 2));
    EXPECT_EQ(actions.HomeworkToken(), "T1");
    ASSERT_EQ(poster.posted.size(), 2u);
    EXPECT_EQ(poster.posted[1].request.url, "https://uc/user/class/hw?token=T1");
    Answer(1, kHomeworkEntry);
    EXPECT_EQ(host.calls, std::vector<std::string>{std::string("wait:") + kHomeworkWaitText});

    host.calls.clear();
    actions.DoHomeWorkRefreshCourseInfo(HomeworkLesson());
    Answer(2, HomeworkCourses("T2", 3));
    Answer(3, kHomeworkEntry);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].rfind("web:https://tk/practice/5?", 0), 0u) << host.calls[0];
}

TEST_F(LessonActionsTest, OfTwoQuickHomeworkClicksOnlyTheLaterCourseListOpens) {
    HomeWorkParam other = HomeworkLesson();
    actions.DoHomeWorkRefreshCourseInfo(HomeworkLesson());
    actions.DoHomeWorkRefreshCourseInfo(other);
    Answer(0, HomeworkCourses("A", 3));
    Answer(1, HomeworkCourses("B", 3));
    ASSERT_EQ(poster.posted.size(), 4u);
    Answer(3, kHomeworkEntry);  // B's homework list first
    Answer(2, kHomeworkEntry);  // A's is stale: its token is no longer the latest
    EXPECT_EQ(host.calls.size(), 1u);
}

// A lesson the fresh course list does not hold (its row named another chapter, say) opens
// nothing, and the click is answered as a failed list is, never with silence.
TEST_F(LessonActionsTest, HomeworkOfALessonMissingFromTheCourseListIsToldAsAFailedRequest) {
    HomeWorkParam elsewhere = HomeworkLesson();
    elsewhere.chapterId = 0;
    actions.DoHomeWorkRefreshCourseInfo(elsewhere);
    Answer(0, HomeworkCourses("T", 3));
    Answer(1, kHomeworkEntry);
    EXPECT_EQ(host.calls, std::vector<std::string>{std::string("message:") +
                                                    kHomeworkRequestFailed});
}

TEST_F(LessonActionsTest, HomeworkRepliesForALeftClassOrAFailedListShowNothingToOpen) {
    actions.DoHomeWorkRefreshCourseInfo(HomeworkLesson());
    Answer(0, HomeworkCourses("T", 3));
    current.classId = 13;  // the student switched classes meanwhile
    Answer(1, kHomeworkEntry);
    EXPECT_TRUE(host.calls.empty());

    actions.DoHomeWorkRefreshCourseInfo(HomeworkLesson());
    Answer(2, R"({"code":500})");
    EXPECT_EQ(host.calls, std::vector<std::string>{std::string("message:") +
                                                    kHomeworkRequestFailed});
    EXPECT_EQ(poster.posted.size(), 3u);

    current.hasClass = false;
    actions.DoHomeWorkRefreshCourseInfo(HomeworkLesson());
    actions.DoHomeWorkRefreshCourseInfo(std::nullopt);
    EXPECT_EQ(poster.posted.size(), 3u);
}

}  // namespace
