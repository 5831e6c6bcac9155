// The day-lessons window's logic over a recording host: the day request and its list, the
// class check of play and download with every outcome, and what a closed window still does.
#include "day_course_flow.h"

#include <gtest/gtest.h>

#include "pages/calendar/testing/calendar_test_support.h"

namespace {

using namespace calendar_test;
using K = CourseAction::Kind;

constexpr char kDay[] = R"({"code":200,"result":[
    {"agreementCode":200,"classId":501,"classTypeName":"Math","courseId":101,"courseName":"Live",
     "startTime":"19:00","endTime":"20:30","state":2,"type":1,"videoId":"v-101","extra":""},
    {"agreementCode":200,"classId":501,"courseId":102,"courseName":"Note","state":3,
     "extra":"{\"note\":{\"id\":4}}"},
    {"agreementCode":200,"classId":502,"courseId":103,"courseName":"Replay","state":3,"type":2,
     "videoId":"v-103","extra":"{\"note\":{\"id\":0}}"}]})";

class DayCourseFlowTest : public ::testing::Test {
protected:
    DayCourseFlowTest() : m_flow(m_host, m_poster, {"U/", "L/", "M/"}) {}

    void Answer(const std::string& reply, int code = 200) {
        auto message = ResultOf(m_poster.posted.back(), reply, code);
        EXPECT_TRUE(m_flow.HandleResult(*message));
    }
    // Loads the day and clicks a button of item `index`.
    void Click(const char* button, size_t index) {
        m_flow.LoadDayCourse(1553961600000);
        Answer(kDay);
        const CourseItemView& item = m_host.items.at(index);
        const auto& tag = std::string(button) == "btn_course_play" ? item.play.tag : item.down.tag;
        m_flow.OnCourseButton(button, tag ? &*tag : nullptr);
    }

    RecordingDayHost m_host;
    RecordingPoster m_poster;
    DayCourseFlow m_flow;
};

TEST_F(DayCourseFlowTest, DayReplyFillsTheListAndSizesTheWindow) {
    m_flow.LoadDayCourse(1553961600000);
    ASSERT_EQ(m_poster.posted.size(), 1u);
    EXPECT_EQ(m_poster.posted[0].name, "loadDataCourse");
    EXPECT_EQ(m_poster.posted[0].request.body, R"({"clientType":1,"todayTime":1553961600000})");
    EXPECT_EQ(m_host.dayButton, std::vector<bool>{false});
    EXPECT_TRUE(m_flow.Loading());

    Answer(kDay);
    EXPECT_FALSE(m_flow.Loading());
    EXPECT_FALSE(m_host.noData);
    EXPECT_EQ(m_host.height, 285);  // three lessons in the reply, one of them hidden
    ASSERT_EQ(m_host.items.size(), 2u);
    EXPECT_EQ(m_host.items[0].courseName, "Live");
    EXPECT_FALSE(m_host.items[0].last);
    EXPECT_EQ(m_host.items[1].courseName, "Replay");
    EXPECT_TRUE(m_host.items[1].last);

    // A second reply finds no request waiting and is dropped.
    Answer(R"({"code":200,"result":[{"courseId":9}]})");
    EXPECT_EQ(m_host.items.size(), 2u);
}

TEST_F(DayCourseFlowTest, EmptyOrRefusedDayReply) {
    m_flow.LoadDayCourse(1);
    Answer("", 0);
    EXPECT_TRUE(m_host.noData);
    EXPECT_FALSE(m_flow.Loading());
    EXPECT_EQ(m_host.height, 0);

    m_flow.LoadDayCourse(1);
    Answer(R"({"code":500,"result":[{"courseId":9}]})");
    EXPECT_FALSE(m_host.noData);
    EXPECT_TRUE(m_host.items.empty());
    EXPECT_EQ(m_host.height, 0);

    m_flow.LoadDayCourse(1);
    Answer(R"({"code":200,"result":[{"courseId":9}]})");
    EXPECT_EQ(m_host.height, 147);
    m_flow.LoadDayCourse(1);
    Answer(R"({"code":200,"result":[{"courseId":9},{"courseId":10}]})");
    EXPECT_EQ(m_host.height, 249);
}

TEST_F(DayCourseFlowTest, PlayOfAnActivatedClassOpensTheLiveLessonAndCloses) {
    Click("btn_course_play", 0);
    ASSERT_EQ(m_poster.posted.size(), 2u);
    EXPECT_EQ(m_poster.posted[1].name, "getClassInfoByClassIdPlay");
    EXPECT_EQ(m_poster.posted[1].request.url, "U/user/classStudent/list");
    EXPECT_EQ(m_poster.posted[1].request.body, R"({"classId":501,"clientType":1,"courseType":null})");
    EXPECT_TRUE(m_host.hidden);
    EXPECT_EQ(m_host.closes, 0);

    Answer(R"({"code":200,"result":[{"courseType":0,"classOpenNoticeStatus":1}]})");
    ASSERT_EQ(m_host.actions.size(), 1u);
    EXPECT_EQ(m_host.actions[0].kind, K::kOpenWeb);
    EXPECT_EQ(m_host.actions[0].target.rfind("L/live/fee/501/101?p=", 0), 0u);
    EXPECT_EQ(m_host.closes, 1);
}

TEST_F(DayCourseFlowTest, DownloadOfAnActivatedClassRequestsTheReplay) {
    Click("btn_course_down", 1);
    EXPECT_EQ(m_poster.posted.back().name, "getClassInfoByClassIdDown");
    EXPECT_EQ(m_poster.posted.back().request.body,
              R"({"classId":502,"clientType":1,"courseType":null})");
    Answer(R"({"code":200,"result":[]})");
    ASSERT_EQ(m_host.actions.size(), 1u);
    EXPECT_EQ(m_host.actions[0].kind, K::kRequestDown);
    ASSERT_TRUE(m_host.actions[0].down);
    EXPECT_EQ(m_host.actions[0].down->uid, "lve103");
    EXPECT_EQ(m_host.actions[0].down->fileName, "Replay--回放.gr");
    EXPECT_EQ(m_host.actions[0].down->courseVideoId, "v-103");
    EXPECT_EQ(m_host.closes, 1);
}

TEST_F(DayCourseFlowTest, EveryFailedCheckTellsTheUserAndClosesTheWindow) {
    const struct {
        int code;
        const char* reply;
        const char* box;
        const char* notice;
    } cases[] = {
        {0, "", "访问服务器超时，请稍后再试", nullptr},
        {500, R"({"code":200})", "访问服务器超时，请稍后再试", nullptr},
        {200, "{oops", "访问服务器超时，请稍后再试", nullptr},
        {200, R"({"code":403,"msg":"班级已过期"})", "班级已过期", nullptr},
        {200, R"({"code":200,"result":[{"courseType":0,"classOpenNoticeStatus":0}]})", nullptr,
         "课程未激活\n请阅读《课程开通须知》同意后课程将被激活|M/class/allCourse|前往官网"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        m_host = RecordingDayHost{};
        Click("btn_course_play", 0);
        Answer(c.reply, c.code);
        EXPECT_EQ(m_host.boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        EXPECT_EQ(m_host.notices,
                  c.notice ? std::vector<std::string>{c.notice} : std::vector<std::string>{});
        EXPECT_TRUE(m_host.actions.empty());
        // Closing (not only hiding) gives the calendar its day button back.
        EXPECT_EQ(m_host.closes, 1);
    }
}

TEST_F(DayCourseFlowTest, ButtonWithoutARecordDoesNothing) {
    m_flow.LoadDayCourse(1);
    Answer(R"({"code":200,"result":[{"agreementCode":1001512,"state":2,"type":3}]})");
    ASSERT_EQ(m_host.items.size(), 1u);
    EXPECT_FALSE(m_host.items[0].play.tag);
    m_flow.OnCourseButton("btn_course_play", nullptr);
    m_flow.OnCourseButton("btn_course_down", nullptr);
    EXPECT_EQ(m_poster.posted.size(), 1u);
    EXPECT_FALSE(m_host.hidden);
}

TEST_F(DayCourseFlowTest, ClosedWindowIgnoresLateRepliesAndClicks) {
    m_flow.LoadDayCourse(1);
    m_flow.OnClose();
    m_flow.OnClose();
    EXPECT_EQ(m_host.dayButton, (std::vector<bool>{false, true}));
    Answer(kDay);
    EXPECT_TRUE(m_host.items.empty());
    EXPECT_EQ(m_host.height, 0);
    DayCourseTag tag{2, "lve1", 1, 1, {}};
    m_flow.OnCourseButton("btn_course_play", &tag);
    m_flow.LoadDayCourse(1);
    EXPECT_EQ(m_poster.posted.size(), 1u);

    // A class-check reply after the close neither plays nor opens anything.
    auto check = std::make_unique<HttpResultMsg>("getClassInfoByClassIdPlay",
                                                 R"({"code":200,"result":[]})");
    check->intValue = 200;
    check->SetPayload(tag);
    EXPECT_TRUE(m_flow.HandleResult(*check));
    EXPECT_TRUE(m_host.actions.empty());
    auto other = std::make_unique<HttpResultMsg>("InitCurrDate", "{}");
    EXPECT_FALSE(m_flow.HandleResult(*other));
}

}  // namespace
