// The homework decision over the two replies: the wait notice and the four address forms, the
// work part, the AI parameters of own and audit lessons, and the fallbacks of a missing entry.
#include "lesson_homework.h"

#include <gtest/gtest.h>

namespace {

HomeWorkParam Lesson() {
    HomeWorkParam p;
    p.classStudentId = 678;
    p.cs = "CS";
    p.courseType = 0;
    p.classId = 12;
    p.chapterId = 7;
    p.courseId = 345;
    p.isStandardClass = 1;
    p.attendType = 1;
    return p;
}

// The course list with one lesson; `course` holds the course's extra members.
std::string CourseList(const std::string& course) {
    return R"({"code":200,"result":{"token":"T","chapters":[{"chapterId":7,"courseList":[)"
           R"({"courseId":345,"skuId":5,"chapterId":7,"chapterName":"Ch 1","courseName":"L&1")" +
           course + "}]}]}}";
}
std::string HomeworkList(const std::string& entry) {
    return R"({"code":200,"result":[{"chapterId":7,"homeWorkList":[{"courseId":345)" + entry +
           "}]}]}";
}

TEST(LessonHomeworkTest, AddressForms) {
    struct Case {
        const char* name;
        std::string course;
        std::string homework;
        int attendType;
        std::string url;
    };
    const std::string plainTail = "&foreignId=12&cs=CS&foreignName=L%261";
    const Case cases[] = {
        {"live lesson in state 3 opens its practice page with the work part",
         R"(,"courseStatus":3,"courseIsBuy":true)", R"(,"playType":1,"testPaperId":"TP")", 1,
         "https://tk/practice/5?subId=7&subName=Ch+1&examId=TP&type=1" + plainTail +
             "&workClass=0&workLive=1"},
        {"a report never carries the work part",
         R"(,"courseStatus":3,"courseIsBuy":true)",
         R"(,"playType":1,"homeworkStatus":3,"testPaperId":"TP","doTestPaperId":"DP")", 1,
         "https://tk/report/5?userPaperId=DP&examid=TP&subId=7&subName=Ch+1&type=1" + plainTail},
        {"AI practice of an own-class lesson with empty exam points",
         R"(,"courseStatus":3,"aiStatus":1,"examPoints":"[]")", R"(,"playType":2)", 1,
         "https://tk/practice/5?subId=7&subName=Ch+1&examId=&type=18&foreignId=12&cs=CS"
         "&isAttend=1&isTimetable=1&classStudentId=678&aiStatus=1&attendClassId=12"
         "&pointOfAl=null&courseId=345&appType=997&foreignName=L%261&workClass=0"},
        {"AI report of an audit lesson",
         R"(,"courseStatus":3,"aiStatus":2,"examPoints":"[{\"epId\":\"a\"},{\"epId\":\"b\"}]")",
         R"(,"playType":2,"homeworkStatus":3,"doTestPaperId":"DP")", 2,
         "https://tk/report/5?userPaperId=DP&examid=a%2Cb&subId=7&subName=Ch+1&type=18"
         "&foreignId=12&cs=CS&appType=997&isAttend=2&aiStatus=1&pointOfAl=a%2Cb"
         "&classStudentId=678&foreignName=L%261&attendClassId=99&as=a%2Cb&isTimetable=0"
         "&courseId=345&allTime=0"},
    };
    for (const Case& c : cases) {
        HomeWorkParam p = Lesson();
        p.attendType = c.attendType;
        if (c.attendType == 2) p.attendClassId = 99;
        const HomeworkDecision d =
            DecideHomework(p, HomeworkList(c.homework), CourseList(c.course), "https://tk/");
        EXPECT_EQ(d.kind, HomeworkDecision::Kind::kOpen) << c.name;
        EXPECT_EQ(d.url, c.url) << c.name;
    }
}

TEST(LessonHomeworkTest, LiveLessonBeforeItsEndWaits) {
    const HomeworkDecision d =
        DecideHomework(Lesson(), HomeworkList(R"(,"playType":1,"homeworkTime":0)"),
                       CourseList(R"(,"courseStatus":2)"), "https://tk/");
    EXPECT_EQ(d.kind, HomeworkDecision::Kind::kWait);
    EXPECT_TRUE(d.url.empty());
}

TEST(LessonHomeworkTest, MissingEntriesFallBackOrStop) {
    HomeWorkParam p = Lesson();
    p.homeworkTime = 0;
    p.playType = 0;
    // No homework entry: the row's homework time, the course's play type.
    EXPECT_EQ(DecideHomework(p, "", CourseList(R"(,"courseStatus":2,"playType":1)"), "t/").kind,
              HomeworkDecision::Kind::kWait);
    p.homeworkTime = 30;
    EXPECT_EQ(DecideHomework(p, "", CourseList(R"(,"courseStatus":2,"playType":1)"), "t/").kind,
              HomeworkDecision::Kind::kOpen);
    for (const std::string& courses :
         {std::string(""), std::string(R"({"code":500})"),
          std::string(R"({"code":200,"result":{"chapters":[{"chapterId":8}]}})")}) {
        EXPECT_EQ(DecideHomework(p, "", courses, "t/").kind, HomeworkDecision::Kind::kNoCourse)
            << courses;
    }
}

TEST(LessonHomeworkTest, Requests) {
    HomeWorkParam p = Lesson();
    p.attendType = 2;
    p.attendClassId = 99;
    const ClassRequest first = BuildHomeworkCourseInfoRequest("https://uc/", p, "CS");
    EXPECT_EQ(first.url, "https://uc/user/classChapter/getNewChapterList");
    EXPECT_EQ(first.body, R"({"auditClassId":99,"chapterId":7,"clientType":1,"cs":"CS"})");
    EXPECT_TRUE(first.post);
    EXPECT_EQ(first.cs, "CS");
    EXPECT_EQ(ParseHomeworkToken(CourseList("")), "T");
    EXPECT_EQ(ParseHomeworkToken(R"({"code":401})"), std::nullopt);
    const ClassRequest second = BuildHomeworkInfoRequest("https://uc/", "a&b", "CS");
    EXPECT_EQ(second.url, "https://uc/user/class/hw?token=a%26b");
    EXPECT_TRUE(second.body.empty());
}

}  // namespace
