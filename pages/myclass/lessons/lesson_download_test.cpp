// The lesson download requests' plain functions: the staging and cloud replies, the click
// decisions over a download record, the file names built from service text, the cloud's
// signed search address, the courseware report and the row change of a download end.
#include "lesson_download.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "app/base_util.h"
#include "lesson_entry.h"
#include "app/request_signing.h"
#include "app/string_cipher.h"

namespace {

TEST(LessonDownloadTest, StagingReplyIsReadOnlyFromAWellFormedObject) {
    struct Case {
        const char* reply;
        bool valid;
        bool staging;
    };
    const Case cases[] = {
        {"", false, false},
        {"not json", false, false},
        {"[1]", false, false},
        {R"({"code":500,"result":{"staging":true}})", false, false},
        {R"({"code":200,"result":"x"})", false, false},
        {R"({"code":200,"result":{"staging":true}})", true, true},
        {R"({"code":200,"result":{"staging":false,"payNumber":"P1"}})", true, false},
    };
    for (const Case& c : cases) {
        const StagingReply r = ParseStagingReply(c.reply);
        EXPECT_EQ(r.valid, c.valid) << c.reply;
        EXPECT_EQ(r.staging, c.staging) << c.reply;
    }
    EXPECT_EQ(InstalmentPayUrl("https://item/", "P1"),
              "https://item/order/payment?num=P1-02&appType=997&os=0");
    // A pay number cannot add parameters of its own to the pay page.
    EXPECT_EQ(InstalmentPayUrl("https://item/", "1&os=9"),
              "https://item/order/payment?num=1%26os%3D9-02&appType=997&os=0");
}

TEST(LessonDownloadTest, StagingAsksAboutTheLessonsOwnClass) {
    DownParameter p;
    EXPECT_EQ(StagingCs(p, "current"), "current");
    p.cs = "own";
    EXPECT_EQ(StagingCs(p, "current"), "own");
    const ClassRequest r = BuildStagingRequest("https://uc/", "own");
    EXPECT_EQ(r.url, "https://uc/user/classChapter/checkStaging");
    EXPECT_FALSE(r.post);
    EXPECT_TRUE(r.cookie);
    EXPECT_EQ(r.cs, "own");
    EXPECT_EQ(r.timeoutMs, 30000);
}

TEST(LessonDownloadTest, CoursewareClickDecisions) {
    using A = DownloadAction;
    DownParameter base;
    base.hasPdf = true;
    base.fileUrl = "https://t/x.pdf";
    const LessonRecord none;
    const LessonRecord unfinished{true, 0, "/d/x.pdf"};
    const LessonRecord finished{true, 1, "/d/x.pdf"};
    const LessonRecord gone{false, 1, "/d/x.pdf"};  // a record whose file was deleted

    DownParameter both = base;
    both.hasBigClassData = true;
    EXPECT_EQ(DecideCoursewareDownload(both, finished), A::kClassDataList);
    DownParameter noPdf = base;
    noPdf.hasPdf = false;
    EXPECT_EQ(DecideCoursewareDownload(noPdf, none), A::kNothing);
    DownParameter audit = base;
    audit.isAttend = true;
    EXPECT_EQ(DecideCoursewareDownload(audit, unfinished), A::kAlreadyQueued);
    EXPECT_EQ(DecideCoursewareDownload(base, unfinished), A::kQueueFile);  // own class: the queue
    EXPECT_EQ(DecideCoursewareDownload(base, finished), A::kOpenFile);
    EXPECT_EQ(DecideCoursewareDownload(base, gone), A::kQueueFile);
    DownParameter noUrl = base;
    noUrl.fileUrl.clear();
    EXPECT_EQ(DecideCoursewareDownload(noUrl, none), A::kNothing);
}

TEST(LessonDownloadTest, ReplayClickDecisions) {
    using A = DownloadAction;
    DownParameter p;
    const LessonRecord none;
    EXPECT_EQ(DecideReplayDownload(p, {true, 1, "/d/a--回放.gr"}), A::kPlayGr);
    EXPECT_EQ(DecideReplayDownload(p, {true, 1, "/d/a--回放.ccr"}), A::kPlayCcr);
    EXPECT_EQ(DecideReplayDownload(p, {true, 1, "/d/a.mp4"}), A::kOpenFile);
    EXPECT_EQ(DecideReplayDownload(p, {true, 1, "/d/第1课平方根--回放.ccr.zip"}), A::kOpenFile);
    p.type = 2;
    EXPECT_EQ(DecideReplayDownload(p, none), A::kNothing);  // no recording id
    p.courseVideoId = "kit-1";
    EXPECT_EQ(DecideReplayDownload(p, none), A::kQueueKit);
    p.type = 1;
    EXPECT_EQ(DecideReplayDownload(p, none), A::kCloudSearch);
    p.type = 0;
    EXPECT_EQ(DecideReplayDownload(p, none), A::kNothing);
    p.fileUrl = "https://f/x.mp4";
    EXPECT_EQ(DecideReplayDownload(p, none), A::kQueueFile);
    p.isAttend = true;
    EXPECT_EQ(DecideReplayDownload(p, {true, 0, "/d/x"}), A::kAlreadyQueued);
}

TEST(LessonDownloadTest, ExtensionComesFromTheAddressesLastSegmentWithoutQuery) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://t/a/b.pdf", ".pdf"},
        {"https://t/a/b.pdf?v=1.2", ".pdf"},
        {"https://t/a.dir/b?name=x.exe", ""},
        {"https://t/a/b.zip#frag.x", ".zip"},
        {"https://t/a/b.", ""},
        {"https://t/a/b.p/../x", ""},
        {"https://t/a/b.p%2F..%2Fx", ""},
        {"x//y///z.pdf", ".pdf"},
        {"", ""},
    };
    for (const auto& [url, extension] : cases) EXPECT_EQ(UrlFileExtension(url), extension) << url;
}

TEST(LessonDownloadTest, FileNamesFromServiceTextAreMadeSafeOrRefused) {
    EXPECT_EQ(SafeLessonFileName("课 1--回放.ccr"), "课 1--回放.ccr");
    EXPECT_EQ(SafeLessonFileName("../../etc/passwd"), ".._.._etc_passwd");
    EXPECT_EQ(SafeLessonFileName("a\\b:c*?\"<>|\n.pdf"), "a_b_c_______.pdf");
    for (const char* refused : {"", ".", "..", "  ", " .. "}) {
        EXPECT_EQ(SafeLessonFileName(refused), std::nullopt) << "[" << refused << "]";
    }
    EXPECT_TRUE(LiesInFolder("/home/u/download/", "a.pdf"));
    EXPECT_TRUE(LiesInFolder("/home/u/download", "a.pdf"));
    EXPECT_FALSE(LiesInFolder("/home/u/download/", "../a.pdf"));
    EXPECT_FALSE(LiesInFolder("/home/u/download/", "sub/a.pdf"));
    EXPECT_FALSE(LiesInFolder("/home/u/download/", ".."));
}

TEST(LessonDownloadTest, CloudFileNameAppendsThePackagesExtensionWhenItDiffers) {
    EXPECT_EQ(CloudFileName("L--回放.ccr", "https://c/p/pkg.zip?sig=a.b"), "L--回放.ccr.zip");
    EXPECT_EQ(CloudFileName("L--回放.ccr", "https://c/p/pkg.ccr"), "L--回放.ccr");
    EXPECT_EQ(CloudFileName("L--回放.ccr", "https://c/p/pkg.CCR"), "L--回放.ccr.CCR");
    // A query or a dotted folder never becomes the extension.
    EXPECT_EQ(CloudFileName("L--回放.ccr", "https://c/v1.2/pkg?f=x.exe"), "L--回放.ccr");
}

TEST(LessonDownloadTest, CloudSearchIsSignedAndNeverCarriesTheKey) {
    const CloudAccount account{"5B71D03AE9C84F26", "k3yK3yk3yK3yk3yK3yk3yK3yk3yK3y12"};
    const ClassRequest r = BuildCloudSearchRequest("https://cloud/", "rec 1&x", account, 1700000000);
    const std::string query = "recordid=rec+1%26x&userid=5B71D03AE9C84F26&time=1700000000";
    EXPECT_EQ(r.url, "https://cloud/api/v2/record/search?" + query + "&hash=" +
                         GetStringMd5Copy(query + "&salt=" + account.apiKey));
    EXPECT_EQ(r.url.find(account.apiKey), std::string::npos);
    EXPECT_FALSE(r.post);
    EXPECT_FALSE(r.cookie);
    EXPECT_FALSE(r.cs.has_value());
    EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.timeoutMs, 20000);
}

TEST(LessonDownloadTest, CloudReplyKinds) {
    using K = CloudReply::Kind;
    const std::pair<const char*, K> cases[] = {
        {"", K::kDrop},
        {"{", K::kDrop},
        {R"({"result":"FAIL"})", K::kFailed},
        {R"({"result":"OK","record":{"recordStatus":0}})", K::kNotGenerated},
        {R"({"result":"OK","record":{"recordStatus":1}})", K::kFailed},
        {R"({"result":"OK","record":{"recordStatus":1,"offlinePackageUrl":"https://c/a.zip"}})",
         K::kUrl},
    };
    for (const auto& [reply, kind] : cases) EXPECT_EQ(ParseCloudReply(reply).kind, kind) << reply;
}

TEST(LessonDownloadTest, CoursewareReportIsTheBase64OfTheSignedStyledObject) {
    DownloadRecord record;
    record.scheduleSerialNum = "S1";
    record.lectureSerialNum = "L1";
    record.currentScheduleId = 9000000000;
    record.isStandardClass = 1;
    const CoursewareReport report = BuildCoursewareReport("https://ai", record, "77");
    EXPECT_EQ(report.url, "https://ai/rule/api/downloadCourseware/000000001");
    Json::Value outer;
    ASSERT_TRUE(Json::Reader().parse(report.body, outer));
    EXPECT_NE(report.body.find('\n'), std::string::npos);  // styled, not compacted
    Json::Value inner(Json::objectValue);
    inner["scheduleSerialNum"] = "S1";
    inner["lectureSerialNum"] = "L1";
    inner["currentScheduleId"] = Json::Int64(9000000000);
    inner["isStandardClass"] = 1;
    inner["userId"] = "77";
    inner["appType"] = 999;
    inner["platform"] = 997;
    inner["signature"] = ComputeRequestSignature(
        "appType=999&platform=997&scheduleSerialNum=S1&lectureSerialNum=L1"
        "&currentScheduleId=9000000000&isStandardClass=1&userId=77");
    std::string track;
    ASSERT_TRUE(Base64Encode(Json::StyledWriter().write(inner), &track));
    EXPECT_EQ(outer["track"].asString(), track);
}

TEST(LessonDownloadTest, DownloadEndChangesByPrefix) {
    EXPECT_EQ(DecideDownloadEnd(101, "ppt"), std::nullopt);
    EXPECT_EQ(DecideDownloadEnd(101, "abc12"), std::nullopt);
    const auto ppt = DecideDownloadEnd(101, "ppt12");
    ASSERT_TRUE(ppt);
    EXPECT_TRUE(ppt->finished);
    EXPECT_TRUE(ppt->report);
    EXPECT_EQ(ppt->buttonControl, "btn_course_ppt");
    EXPECT_EQ(ppt->normalImage, "file='Class_Course_PPT_Complate_nor.png' dest='2,11,60,39'");
    EXPECT_EQ(ppt->tooltip, "打开课件");
    const auto removed = DecideDownloadEnd(102, "lve12");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->finished);
    EXPECT_FALSE(removed->report);
    EXPECT_EQ(removed->busyControl, "gif_course_course");
    EXPECT_EQ(removed->pushedImage, "file='Class_Course_Down_Complate_puh.png' dest='2,11,60,39'");
}

TEST(LessonEntryTest, LiveAddressOfOwnAndAuditLessons) {
    LiveInfo own;
    own.playType = 1;
    own.classId = 12;
    own.courseId = 345;
    own.classStudentId = 678;
    const std::string json =
        R"({"appType":997,"attendClassId":null,"classStudentId":678,"isAttend":0,)"
        R"("lectureId":345,"type":0})";
    EXPECT_EQ(LiveParameterJson(own), json);
    const std::string key = kDefaultStringCipherKey;
    EXPECT_EQ(generateLiveUrl("https://live/", own, key),
              "https://live/live/fee/12/345?p=" + COxlaCryptDes::EncryptText(json, key, "", ""));
    LiveInfo audit = own;
    audit.isAttend = true;
    EXPECT_EQ(LiveParameterJson(audit),
              R"({"appType":997,"attendClassId":12,"classStudentId":678,"isAttend":1,)"
              R"("lectureId":345,"type":0})");
    LiveInfo web = own;
    web.playType = 2;
    web.courseStatus = 1;
    EXPECT_EQ(generateLiveUrl("https://live/", web, key), "https://live/live/fee/12/345");
    EXPECT_EQ(generateLiveUrl("https://live/", std::nullopt, key), "");
}

TEST(LessonEntryTest, PlayDecisions) {
    using A = PlayAction;
    LiveInfo info;
    info.playType = 1;
    const LessonRecord none;
    info.courseStatus = 1;
    EXPECT_EQ(DecidePlay(info, none), A::kNothing);
    info.courseStatus = 2;
    EXPECT_EQ(DecidePlay(info, {true, 1, "/d/a.gr"}), A::kOpenLive);
    info.courseStatus = 3;
    EXPECT_EQ(DecidePlay(info, none), A::kOpenLive);
    EXPECT_EQ(DecidePlay(info, {true, 0, "/d/a.gr"}), A::kOpenLive);
    EXPECT_EQ(DecidePlay(info, {false, 1, "/d/a.gr"}), A::kOpenLive);  // file gone
    EXPECT_EQ(DecidePlay(info, {true, 1, "/d/a.gr"}), A::kPlayGr);
    EXPECT_EQ(DecidePlay(info, {true, 1, "/d/a.ccr"}), A::kPlayCcr);
    EXPECT_EQ(DecidePlay(info, {true, 1, "/d/a.mp4"}), A::kOpenFile);
    info.playType = 2;
    info.courseStatus = 1;
    EXPECT_EQ(DecidePlay(info, none), A::kOpenLive);
}

}  // namespace

namespace {

TEST(LessonDownloadTest, StoppedCoursewareProgressGivesTheButtonBackLikeReplays) {
    for (const char* uid : {"ppt12", "lve12"}) {
        const auto running = DecideRowProgress(uid, 40);
        const auto stopped = DecideRowProgress(uid, -1);
        ASSERT_TRUE(running && stopped) << uid;
        EXPECT_TRUE(running->animating) << uid;
        EXPECT_FALSE(stopped->animating) << uid;
    }
    EXPECT_EQ(DecideRowProgress("ppt12", -1)->buttonControl, "btn_course_ppt");
    EXPECT_EQ(DecideRowProgress("xyz12", 5), std::nullopt);
}

}  // namespace
