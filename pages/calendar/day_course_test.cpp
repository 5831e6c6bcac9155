// The day-lessons window's decisions: lessons hidden by "extra", the window's height, each
// item's buttons by state, agreement code, player kind and stored download, the request
// bodies, the class check's verdict and what play and download lead to.
#include "day_course.h"

#include <gtest/gtest.h>

#include <map>

#include "app/string_cipher.h"

namespace {

DayCourseInfo Lesson(int state, int agreement, const std::string& videoId = "v-1", int type = 1) {
    DayCourseInfo info;
    info.agreementCode = agreement;
    info.classId = 501;
    info.classTypeName = "Math";
    info.courseId = 101;
    info.courseName = "Lesson 1";
    info.startTime = "19:00";
    info.endTime = "20:30";
    info.state = state;
    info.type = type;
    info.videoId = videoId;
    return info;
}

TEST(DayCourseTest, ExtraHidesOnlyALessonWithANoteId) {
    const struct {
        const char* extra;
        bool hidden;
    } cases[] = {
        {R"({"note":{"id":12}})", true},
        {R"({"note":{"id":"12"}})", true},
        {R"({"note":{"id":0}})", false},
        {R"({"note":{}})", false},
        {R"({"note":5})", false},
        {R"({"other":1})", false},
        {"", false},
        {"not json", false},
        {"[1,2]", false},
        {R"({"note":{"id":[1]}})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HiddenByExtra(c.extra), c.hidden) << c.extra;
    }
}

TEST(DayCourseTest, ReplyCountsEveryLessonForTheHeightAndListsTheShownOnes) {
    EXPECT_EQ(DayWindowHeight(1), 147);
    EXPECT_EQ(DayWindowHeight(2), 249);
    EXPECT_EQ(DayWindowHeight(3), 285);
    EXPECT_EQ(DayWindowHeight(5), 285);

    const DayReply reply = ParseDayReply(R"({"code":200,"result":[
        {"courseId":1,"courseName":"A","classId":"9007199254740993","extra":""},
        {"courseId":2,"courseName":"B","extra":"{\"note\":{\"id\":0}}"},
        {"courseId":3,"courseName":"C","extra":"{\"note\":{\"id\":7}}"}]})");
    EXPECT_TRUE(reply.accepted);
    EXPECT_EQ(reply.count, 3);
    ASSERT_EQ(reply.courses.size(), 2u);
    EXPECT_EQ(reply.courses[0].classId, 9007199254740993);
    EXPECT_EQ(reply.courses[1].courseName, "B");
    EXPECT_FALSE(reply.lastIsShown);  // the last element is the hidden one

    EXPECT_TRUE(ParseDayReply("").empty);
    for (const char* bad : {"x", "[]", R"({"code":200,"result":[]})", R"({"code":300,"result":[{}]})",
                            R"({"code":200,"result":{"a":1}})"}) {
        const DayReply parsed = ParseDayReply(bad);
        EXPECT_FALSE(parsed.accepted) << bad;
        EXPECT_FALSE(parsed.empty) << bad;
    }
    // Members of the wrong type read as empty or 0.
    const DayReply odd = ParseDayReply(
        R"({"code":200,"result":[{"courseId":[1],"courseName":{"a":1},"state":"x","videoId":5}]})");
    ASSERT_EQ(odd.courses.size(), 1u);
    EXPECT_EQ(odd.courses[0].courseId, 0);
    EXPECT_EQ(odd.courses[0].courseName, "");
    EXPECT_EQ(odd.courses[0].state, 0);
    EXPECT_EQ(odd.courses[0].videoId, "5");
    EXPECT_TRUE(odd.lastIsShown);
}

TEST(DayCourseTest, PlayButtonByStateAndAgreementCode) {
    const struct {
        int state;
        int agreement;
        const char* videoId;
        bool enabled;
        std::optional<std::string> text, tooltip;
        bool tagged;
    } cases[] = {
        {1, 200, "v", true, "即将开始", "即将开始", true},
        {2, 200, "", true, "观看直播", "观看直播", true},
        {3, 200, "v", true, "观看回放", "观看回放", true},
        {4, 200, "v", true, std::nullopt, std::nullopt, true},
        {3, 200, "", false, "暂无回放", "暂无回放", false},
        {3, 1001512, "", false, "暂无回放", "暂无回放", false},
        {2, 1001511, "v", false, "即将开始", "请在班级服务中签署考试保障后，进行学习", false},
        {3, 1001512, "v", false, "即将开始", "请在班级服务中签署课程协议后，进行学习", false},
        {2, 0, "v", true, std::nullopt, std::nullopt, false},
        {2, 403, "v", true, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.agreement));
        const CourseItemView item = BuildCourseItem(Lesson(c.state, c.agreement, c.videoId), false, {});
        EXPECT_EQ(item.play.enabled, c.enabled);
        EXPECT_EQ(item.play.text, c.text);
        EXPECT_EQ(item.play.tooltip, c.tooltip);
        ASSERT_EQ(item.play.tag.has_value(), c.tagged);
        if (c.tagged) {
            EXPECT_EQ(item.play.tag->uid, "lve101");
            EXPECT_EQ(item.play.tag->state, c.state);
            EXPECT_FALSE(item.play.tag->down);
        }
    }
    const CourseItemView item = BuildCourseItem(Lesson(1, 200), true, {});
    EXPECT_EQ(item.time, "19:00-20:30");
    EXPECT_EQ(item.classTypeName, "Math");
    EXPECT_TRUE(item.last);
}

TEST(DayCourseTest, DownloadButtonPreparesTheReplayRequest) {
    DayCourseInfo info = Lesson(3, 200, "vid-9", 2);
    info.courseName = " a/b:c*?\"<>| ";
    CourseItemView item = BuildCourseItem(info, false, {});
    EXPECT_TRUE(item.down.enabled);
    EXPECT_EQ(item.down.text, "下载回放");
    EXPECT_FALSE(item.down.openImages);
    ASSERT_TRUE(item.down.tag && item.down.tag->down);
    const DownParameter& down = *item.down.tag->down;
    EXPECT_EQ(down.uid, "lve101");
    EXPECT_EQ(down.courseId, "101");
    EXPECT_EQ(down.classId, "501");
    EXPECT_EQ(down.type, 2);
    EXPECT_EQ(down.courseVideoId, "vid-9");
    EXPECT_FALSE(down.isAttend);
    EXPECT_EQ(down.fileName, "a-b-c--------回放.gr");

    info.type = 1;
    info.courseName = "Lesson";
    const DayDownloadLookup finished = [](const std::string& uid) {
        return uid == "lve101" ? DayDownload{true, 1, "/d/Lesson--回放.ccr"} : DayDownload{};
    };
    item = BuildCourseItem(info, false, finished);
    EXPECT_EQ(item.down.text, "打开回放");
    EXPECT_EQ(item.down.tooltip, "打开回放");
    EXPECT_TRUE(item.down.openImages);
    EXPECT_EQ(item.down.tag->down->fileName, "Lesson--回放.ccr");
    // A record whose file is gone, or not finished, offers the download again.
    for (const DayDownload& stored : {DayDownload{false, 1, "/gone.ccr"}, DayDownload{true, 0, "/d.ccr"}}) {
        item = BuildCourseItem(info, false, [&](const std::string&) { return stored; });
        EXPECT_EQ(item.down.text, "下载回放");
        EXPECT_FALSE(item.down.openImages);
    }
    for (const auto& [type, video] : {std::pair{3, "v"}, std::pair{0, "v"}, std::pair{1, ""}}) {
        item = BuildCourseItem(Lesson(3, 200, video, type), false, finished);
        EXPECT_FALSE(item.down.enabled);
        EXPECT_EQ(item.down.text, "暂无下载");
        EXPECT_FALSE(item.down.tag);
    }
}

TEST(DayCourseTest, RequestBodiesAreCompactWithKeysInOrder) {
    const ClassRequest day = BuildDayRequest("U/", 1553961600000);
    EXPECT_EQ(day.url, "U/user/date/queryDay");
    EXPECT_EQ(day.body, R"({"clientType":1,"todayTime":1553961600000})");
    const ClassRequest check = BuildClassCheckRequest("U/", 9007199254740993);
    EXPECT_EQ(check.url, "U/user/classStudent/list");
    EXPECT_EQ(check.body, R"({"classId":9007199254740993,"clientType":1,"courseType":null})");
    EXPECT_EQ(check.timeoutMs, 30000);
    EXPECT_TRUE(check.cookie);
}

TEST(DayCourseTest, ClassCheckVerdicts) {
    using V = ClassCheckVerdict;
    const struct {
        int code;
        const char* reply;
        V verdict;
        const char* message;
    } cases[] = {
        {0, "", V::kTimedOut, ""},
        {502, R"({"code":200,"result":[]})", V::kTimedOut, ""},
        {200, "", V::kTimedOut, ""},
        {200, "<html>", V::kNotJson, ""},
        {200, "[1]", V::kNotJson, ""},
        {200, R"({"code":401,"msg":"请重新登录"})", V::kRefused, "请重新登录"},
        {200, R"({"code":[200],"msg":["x"]})", V::kRefused, ""},
        {200, R"({"code":200,"result":[{"courseType":1,"classOpenNoticeStatus":0},
                 {"courseType":0,"classOpenNoticeStatus":0}]})", V::kNotActivated, ""},
        {200, R"({"code":200,"result":[{"courseType":0,"classOpenNoticeStatus":1}]})", V::kProceed, ""},
        {200, R"({"code":200,"result":[]})", V::kProceed, ""},
        {200, R"({"code":200,"result":"none"})", V::kProceed, ""},
        {200, R"({"code":200,"result":[7,null]})", V::kNotActivated, ""},
    };
    for (const auto& c : cases) {
        const ClassCheckOutcome outcome = JudgeClassCheck(c.code, c.reply);
        EXPECT_EQ(outcome.verdict, c.verdict) << c.code << " " << c.reply;
        EXPECT_EQ(outcome.message, c.message) << c.reply;
    }
}

TEST(DayCourseTest, PlayAndDownloadActions) {
    using K = CourseAction::Kind;
    const DayCourseTag live{2, "lve101", 501, 101, {}};
    const std::string entry =
        R"({"appType":997,"attendClassId":null,"classStudentId":null,"isAttend":0,"lectureId":101,"type":0})";
    const std::string url = "L/live/fee/501/101?p=" + COxlaCryptDes::EncryptWithClientKey(entry);
    EXPECT_EQ(GenerateDailyLiveUrl("L/", live), url);

    std::map<std::string, DayDownload> stored;
    const DayDownloadLookup lookup = [&](const std::string& uid) { return stored[uid]; };
    CourseAction action = DecidePlay(live, "L/", lookup);
    EXPECT_EQ(action.kind, K::kOpenWeb);
    EXPECT_EQ(action.target, url);
    EXPECT_EQ(DecidePlay({1, "lve101", 501, 101, {}}, "L/", lookup).kind, K::kNothing);

    const DayCourseTag replay{3, "lve101", 501, 101, {}};
    EXPECT_EQ(DecidePlay(replay, "L/", lookup).kind, K::kOpenWeb);  // not downloaded
    const struct {
        DayDownload stored;
        K play;
    } files[] = {{{true, 1, "/d/a.gr"}, K::kPlayGr},   {{true, 1, "/d/a.ccr"}, K::kPlayCcr},
                 {{true, 1, "/d/a.mp4"}, K::kOpenFile}, {{true, 0, "/d/a.gr"}, K::kOpenWeb},
                 {{false, 1, "/d/a.gr"}, K::kOpenWeb}};
    for (const auto& f : files) {
        stored["lve101"] = f.stored;
        EXPECT_EQ(DecidePlay(replay, "L/", lookup).kind, f.play) << f.stored.filePath;
    }

    DownParameter down;
    down.uid = "lve101";
    down.fileName = "A--回放.ccr";
    const DayCourseTag withDown{3, "lve101", 501, 101, down};
    EXPECT_EQ(DecideDown(live, lookup).kind, K::kNothing);  // no parameter
    const struct {
        DayDownload stored;
        K down;
    } downs[] = {{{false, -1, ""}, K::kRequestDown}, {{false, 1, "/gone.gr"}, K::kRequestDown},
                 {{true, 0, "/d/a.ccr"}, K::kNothing},  {{true, 1, "/d/a.ccr"}, K::kPlayCcr},
                 {{true, 1, "/d/a.gr"}, K::kPlayGr},    {{true, 1, "/d/a--回放.ccr.zip"}, K::kOpenFile}};
    for (const auto& d : downs) {
        stored["lve101"] = d.stored;
        action = DecideDown(withDown, lookup);
        EXPECT_EQ(action.kind, d.down) << d.stored.filePath;
        if (action.kind == K::kRequestDown) {
            ASSERT_TRUE(action.down);
            EXPECT_EQ(action.down->fileName, "A--回放.ccr");
        }
    }
}

}  // namespace
