// Chapters and lessons: the chapter-list and homework replies, and what each lesson row shows.
#include <gtest/gtest.h>

#include "course_records.h"
#include "jsonsafe/parse.h"
#include "lesson_rows.h"

namespace {

ClassInfo OwnClass(int classCourseType = 0) {
    ClassInfo c;
    c.classId = 70;
    c.classStudentId = 4294967296 + 1;  // above 32 bits
    c.cs = "CSHEX";
    c.uuid = "class-uuid";
    c.classCourseType = classCourseType;
    return c;
}

std::string Reply(const std::string& chapters) {
    return R"({"code":200,"result":{"token":"tok-1","chapters":)" + chapters + "}}";
}

TEST(ChapterListTest, ChaptersKeepTheirLessonsAndTheLastNotStartedLessonIsSelected) {
    const std::string reply = Reply(R"([
      {"chapterName":"C1","courseList":[{"courseId":1,"courseStatus":1,"courseIsBuy":true},
                                        {"courseId":2,"courseStatus":3,"courseIsBuy":true}]},
      {"chapterName":"empty","courseList":"none"},
      {"chapterName":"C3","courseList":[{"courseId":3,"courseStatus":1,"courseIsBuy":true,
                                         "extra":"{\"note\":{\"status\":2,\"id\":9},\"video\":null}"}]}])");
    HomeWorkTable homework;
    homework[3] = CourseHomeWork{3, 0, "[4,5]", 2, 60, "tp", "dtp", 1, ""};
    const ChapterListOutcome out = ParseChapterList(reply, OwnClass(), homework, "CUR", "M/");
    EXPECT_EQ(out.state, 0);
    EXPECT_EQ(out.token, "tok-1");
    EXPECT_TRUE(out.followUpChecks);
    ASSERT_EQ(out.chapters.size(), 2u);
    EXPECT_EQ(out.chapters[1].chapter.chapterName, "C3");
    EXPECT_EQ(out.selectRow, 3);  // rows: C1, 1, 2, then C3's caption
    const CourseInfo& third = out.chapters[1].courses[0];
    EXPECT_EQ(third.chapter.classInfo.classStudentId, 4294967297);
    EXPECT_FALSE(third.extraAbsent);
    EXPECT_EQ(third.noteId, 9);
    EXPECT_EQ(third.testPaperId, "tp");
    EXPECT_EQ(third.homeworkStatus, 2);
    EXPECT_EQ(third.examPointIds, "[4,5]");
    EXPECT_TRUE(out.chapters[0].courses[0].extraAbsent);
}

TEST(ChapterListTest, HomeworkClassKeepsOnlyLessonsWithHomework) {
    const std::string reply = Reply(R"([{"courseList":[{"courseId":1,"aiStatus":0}]},
                                        {"courseList":[{"courseId":2,"aiStatus":1}]}])");
    ChapterListOutcome out = ParseChapterList(reply, OwnClass(10), {}, "", "");
    EXPECT_EQ(out.state, 0);
    EXPECT_FALSE(out.followUpChecks);
    ASSERT_EQ(out.chapters.size(), 1u);
    out = ParseChapterList(Reply(R"([{"courseList":[{"aiStatus":0}]}])"), OwnClass(10), {}, "", "");
    EXPECT_EQ(out.state, 17);
}

TEST(ChapterListTest, FailuresAndCodes) {
    struct Case {
        std::string reply;
        int state;
        const char* sign;
    } cases[] = {
        {"", 1, ""},
        {"{", 1, ""},
        {"[]", 1, ""},
        {R"({"code":1001507})", 4, ""},
        {R"({"code":1001508})", 6, ""},
        {R"({"code":1001511})", 15, "M/details?cs=C%2BD&expiredFromPC=1#/serve"},
        {R"({"code":1001512})", 16, "M/details?cs=C%2BD&expiredFromPC=1#/serve"},
        {R"({"code":42})", 1, ""},
        {R"({"code":200})", 0, ""},
        {R"({"code":200,"result":{"chapters":{"a":[]}}})", 0, ""},
        {R"({"code":200,"result":{"chapters":[1,"x",null,{"courseList":[7,{"courseId":{}}]}]}})", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const ChapterListOutcome out = ParseChapterList(c.reply, OwnClass(), {}, "C+D", "M/");
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.signUrl, c.sign);
    }
}

TEST(HomeWorkReplyTest, LaterEntryWinsAndFailuresGiveAnEmptyTable) {
    const HomeWorkTable table = ParseHomeWorkReply(R"({"code":200,"result":[
        {"homeWorkList":[{"courseId":1,"testPaperId":"a","examPointIds":[]}]},
        {"homeWorkList":[{"courseId":1,"testPaperId":123,"examPointIds":["x",7]}]},
        {"homeWorkList":"no"}, 5]})");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at(1).testPaperId, "123");
    EXPECT_EQ(table.at(1).examPointIds, "[x,7]");
    EXPECT_TRUE(ParseHomeWorkReply(R"({"code":500,"result":[{"homeWorkList":[{"courseId":1}]}]})").empty());
    EXPECT_TRUE(ParseHomeWorkReply("").empty());
    EXPECT_TRUE(ParseHomeWorkReply(R"({"code":200,"result":{}})").empty());
}

CourseInfo Lesson(const std::string& json, const ClassInfo& cls = OwnClass()) {
    Json::Value value;
    EXPECT_TRUE(jsonsafe::Parse(json, &value));
    ChapterInfo chapter;
    chapter.classInfo = cls;
    return ParseCourse(value, chapter, {});
}

TEST(LessonRowTest, ButtonsTable) {
    ClassInfo shareClass = OwnClass(8);
    ClassInfo homeworkClass = OwnClass(10);
    ClassInfo noDownloads = OwnClass();
    noDownloads.downloadInterval = 99999;
    struct Case {
        const char* name;
        CourseInfo lesson;
        bool playVisible, playEnabled;
        const char* playTip;
        bool pptEnabled;
        const char* pptTip;
        bool hwEnabled;
        const char* hwTip;
        bool downVisible, downEnabled;
        const char* downTip;
    } cases[] = {
        {"live now", Lesson(R"({"courseIsBuy":true,"playType":1,"courseStatus":2,"hasPdf":true,"aiStatus":1,"type":1,"courseVideoId":"v"})"),
         true, true, "进入教室", true, "下载课件", true, "家庭作业", true, true, "下载回放"},
        {"not started", Lesson(R"({"courseIsBuy":true,"playType":1,"courseStatus":1})"),
         true, false, "还没到上课时间呢", false, "暂无课件下载", false, "暂无家庭作业", true, false, "暂无回放下载"},
        {"ended without replay", Lesson(R"({"courseIsBuy":true,"playType":1,"courseStatus":3})"),
         true, false, "暂无回放", false, "暂无课件下载", false, "暂无家庭作业", true, false, "暂无回放下载"},
        {"video lesson", Lesson(R"({"courseIsBuy":true,"playType":2,"type":96,"courseVideoId":"v"})"),
         true, true, "观看视频", false, "暂无课件下载", false, "暂无家庭作业", true, false, "暂无回放下载"},
        {"share locked", Lesson(R"({"courseIsBuy":true,"shareUnlockStatus":1,"courseUnlock":1,"hasPdf":true,"aiStatus":1,"type":2,"courseVideoId":"v"})", shareClass),
         true, false, "分享解锁课程后可查看", false, "分享解锁课程后下载课件", false, "分享解锁课程后查看家庭作业", true, false, "暂不支持下载"},
        {"share unlocked", Lesson(R"({"courseIsBuy":true,"shareUnlockStatus":1,"courseUnlock":0,"aiStatus":1})", shareClass),
         true, true, "观看视频", false, "暂无课件下载", true, "家庭作业", true, false, "暂无回放下载"},
        {"homework class", Lesson(R"({"courseIsBuy":true,"aiStatus":1,"type":1,"courseVideoId":"v"})", homeworkClass),
         false, true, "观看回放", true, "下载课件", true, "家庭作业", false, true, "下载回放"},
        {"video switched off", Lesson(R"({"courseIsBuy":true,"type":1,"courseVideoId":"v","extra":"{\"video\":{\"status\":0}}"})"),
         true, true, "观看视频", false, "暂无课件下载", false, "暂无家庭作业", false, true, "下载回放"},
        {"downloads refused by interval", Lesson(R"({"courseIsBuy":true,"type":1,"courseVideoId":"v"})", noDownloads),
         true, true, "观看视频", false, "暂无课件下载", false, "暂无家庭作业", true, false, "暂不支持下载"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LessonRowView row = BuildLessonRow(c.lesson, {});
        EXPECT_TRUE(row.buttonsVisible);
        EXPECT_EQ(row.play.visible, c.playVisible);
        EXPECT_EQ(row.play.enabled, c.playEnabled);
        EXPECT_EQ(row.play.tooltip, c.playTip);
        // The button's face says what its tip says: 进入 for a live classroom (also before it
        // opens), 视频 for a video, the skin's 回放 otherwise.
        const std::string tip = c.playTip;
        const std::string face = tip == "观看视频" ? kPlayFaceVideo
                                 : tip == "进入教室" || tip == "还没到上课时间呢" ? kPlayFaceEnter
                                                                                   : "";
        EXPECT_EQ(row.play.face, face);
        if (c.lesson.chapter.classInfo.classCourseType != 10) {
            EXPECT_EQ(row.ppt.enabled, c.pptEnabled);
            EXPECT_EQ(row.ppt.tooltip, c.pptTip);
        }
        EXPECT_EQ(row.homework.enabled, c.hwEnabled);
        EXPECT_EQ(row.homework.tooltip, c.hwTip);
        EXPECT_EQ(row.down.visible, c.downVisible);
        EXPECT_EQ(row.down.enabled, c.downEnabled);
        EXPECT_EQ(row.down.tooltip, c.downTip);
        EXPECT_EQ(row.homeworkTag.has_value(), c.hwEnabled);
    }
}

TEST(LessonRowTest, TagsCarryWholeIdsAndTheRowsOwnRecords) {
    CourseInfo lesson = Lesson(R"({"courseIsBuy":true,"courseId":8589934593,"classId":5,
        "courseName":" a/b ","pdfClassDataFilename":"","pdfUrl":"x//y///z.pdf","hasPdf":true,
        "type":2,"courseVideoId":"v","playType":1,"courseStatus":3,"hasReplayCourseVideo":true,
        "aiStatus":1,"skuId":4294967300})");
    LessonRowContext context;
    context.tupianDomain = "https://pic.example";
    context.downloads = [](const std::string& uid) {
        return uid.rfind("ppt", 0) == 0 ? RowDownload{true, true, -1} : RowDownload{true, false, 2};
    };
    const LessonRowView row = BuildLessonRow(lesson, context);
    ASSERT_TRUE(row.liveTag && row.pptTag && row.downTag && row.homeworkTag);
    EXPECT_EQ(row.liveTag->uid, "lve8589934593");
    EXPECT_EQ(row.liveTag->classStudentId, 4294967297);
    EXPECT_EQ(row.pptTag->uid, "ppt8589934593");
    EXPECT_EQ(row.pptTag->courseId, "8589934593");
    EXPECT_EQ(row.pptTag->fileUrl, "https://pic.example/x/y/z.pdf");
    EXPECT_EQ(row.pptTag->fileName, " a-b --课件.pdf");
    EXPECT_EQ(row.pptTag->scheduleSerialNum, "class-uuid");
    EXPECT_TRUE(row.ppt.completed);
    EXPECT_EQ(row.ppt.tooltip, "打开课件");
    EXPECT_EQ(row.downTag->fileName, "a-b--回放.gr");
    EXPECT_FALSE(row.down.visible);
    EXPECT_TRUE(row.down.animating);
    EXPECT_EQ(row.homeworkTag->skuId, 4294967300);
    EXPECT_EQ(row.downloadUids, (std::vector<std::string>{"ppt8589934593", "lve8589934593"}));
    EXPECT_EQ(CoursewareUrl("B", "/x//y"), "B/x/y");
    EXPECT_EQ(CoursewareUrl("B", "x//y"), "B/x/y");
}

TEST(LessonRowTest, AudioAddressAndNotBoughtAndExpiredClass) {
    LessonRowContext context;
    context.mineDomain = "M/";
    context.currentCs = "CS";
    CourseInfo audio = Lesson(R"({"courseIsBuy":true,"type":95,"courseId":3,"chapterId":4,
                                  "extra":"{\"note\":{\"id\":12}}"})");
    LessonRowView row = BuildLessonRow(audio, context);
    EXPECT_FALSE(row.play.visible);
    EXPECT_TRUE(row.playAudio.visible);
    EXPECT_EQ(row.playAudio.userData,
              "M/details?cs=CS&audioId=12&courseId=3&chapterId=4&classStudentId=4294967297"
              "&appType=997&isAttend=0#/course");
    EXPECT_FALSE(row.down.visible);

    ClassInfo expired = OwnClass();
    expired.close = 1;
    context.formatDay = [](int64_t ms) { return std::to_string(ms); };
    expired.classStartTime = 1;
    expired.classStopTime = 2;
    row = BuildLessonRow(Lesson(R"({"courseIsBuy":false,"courseName":"N","courseDate":"D",
                                    "courseStartTime":"S","courseEndTime":"E"})", expired), context);
    EXPECT_FALSE(row.buttonsVisible);
    EXPECT_TRUE(row.upgradeVisible);
    EXPECT_EQ(row.serviceTag, 2);
    EXPECT_EQ(row.auditUserData, "服务期开课班级 (1-2)");
    EXPECT_EQ(row.time, "D S-E");
    EXPECT_FALSE(row.liveTag || row.pptTag || row.downTag || row.homeworkTag);
}

}  // namespace
