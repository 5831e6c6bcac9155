// The video-course page's decisions: the display states as control changes, the course-list
// address of each course-type entry, replies (good, coded and hostile) to states, the cover
// address, and which classes the sku menu offers.
#include <gtest/gtest.h>

#include <set>

#include "app/string_cipher.h"
#include "video_logic.h"
#include "video_requests.h"

namespace {

// The last change of each kind per control, as a host would leave them.
struct Shown {
    std::set<std::string> visible;
    std::set<std::string> hidden;
    std::set<std::string> playing;
    std::set<std::string> stopped;
    std::map<std::string, std::string> texts;
};
Shown Replay(const ControlChanges& changes) {
    Shown out;
    for (const ControlChange& c : changes) {
        if (c.kind == ControlChange::Kind::kShow) {
            (c.flag ? out.visible : out.hidden).insert(c.control);
            (c.flag ? out.hidden : out.visible).erase(c.control);
        } else if (c.kind == ControlChange::Kind::kAnimate) {
            (c.flag ? out.playing : out.stopped).insert(c.control);
        } else if (c.kind == ControlChange::Kind::kText) {
            out.texts[c.control] = c.text;
        }
    }
    return out;
}

TEST(VideoStateTest, EachStateShowsItsPanelsAndAnimations) {
    const struct {
        unsigned state;
        std::set<std::string> panels;  // the visible ones of the nine
        std::set<std::string> playing;
        bool refreshButton;  // "btn_ref_sku" shown (else its animation)
    } cases[] = {
        {0, {"ver_video", "var_video_list"}, {}, true},
        {1, {"ver_norclass_video"}, {}, true},
        {2, {"ver_no_internet_video"}, {}, true},
        {3,
         {"ver_video", "ver_loading_gif_video"},
         {"gif_url_loading_video", "gif_ref_sku"},
         false},
        {4, {"ver_video", "ver_video_load_error"}, {}, true},
        {5, {"ver_loading_video_list"}, {"gif_url_loading_video_list"}, true},
        {6, {"ver_video", "ver_no_video_course"}, {}, true},
        {7, {"ver_video", "ver_video_info"}, {}, true},
        {8, {"ver_video", "ver_video_info"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const Shown shown = Replay(VideoStateChanges(c.state, "T", "S"));
        std::set<std::string> panels;
        for (const char* panel : kVideoPanels) {
            if (shown.visible.count(panel))
                panels.insert(panel);
            else
                EXPECT_TRUE(shown.hidden.count(panel)) << panel;
        }
        EXPECT_EQ(panels, c.panels);
        EXPECT_EQ(shown.playing, c.playing);
        if (c.state != 5) {
            EXPECT_EQ(shown.visible.count("btn_ref_sku") == 1, c.refreshButton);
            EXPECT_EQ(shown.visible.count("nor_gif_refsku") == 1, !c.refreshButton);
        }
    }
    EXPECT_TRUE(VideoStateChanges(9).empty());
}

TEST(VideoStateTest, NoticeStatesCarryTheirTextAndSigningAddress) {
    const ControlChanges seven = VideoStateChanges(7, "", "M/details?cs=C#/serve");
    Shown shown = Replay(seven);
    EXPECT_EQ(shown.texts["lab_video_info_content"], "该课程的考试保障未签署");
    EXPECT_EQ(shown.texts["btn_video_info_action"], "签署协议");
    EXPECT_TRUE(shown.hidden.count("lab_video_info_content_2"));
    EXPECT_TRUE(shown.visible.count("btn_video_info_action"));
    const ControlChange userData{"btn_video_info_action", ControlChange::Kind::kUserData, false, 0,
                                 "M/details?cs=C#/serve"};
    const ControlChange padding{
        "lab_video_info_content", ControlChange::Kind::kPadding, false, 10, {}};
    EXPECT_NE(std::find(seven.begin(), seven.end(), userData), seven.end());
    EXPECT_NE(std::find(seven.begin(), seven.end(), padding), seven.end());
    EXPECT_EQ(Replay(VideoStateChanges(8)).texts["lab_video_info_content"],
              "该课程的课程协议未签署");
    EXPECT_EQ(Replay(VideoStateChanges(6, "该班级暂无视频课程哦")).texts["lab_no_video_course"],
              "该班级暂无视频课程哦");
}

TEST(VideoListRequestTest, EachCourseTypeEntryHasItsAddressAndTheClassCsHeader) {
    ClassInfo info;
    info.skuId = 9007199254740993;  // beyond a double's exact range
    info.cs = "CS1";
    const struct {
        int index;
        const char* url;
    } cases[] = {
        {0, "U/user/course/list?skuId=9007199254740993&type=3"},
        {1, "U/user/course/findCourseRecentlyWatched?skuId=9007199254740993"},
        {2, "U/user/course/findCourse?skuId=9007199254740993&type=2"},
        {3, "U/user/course/findCourse?skuId=9007199254740993&type=1"},
        {4, "U/user/course/findCourse?skuId=9007199254740993&type=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const std::optional<ClassRequest> request = BuildVideoListRequest("U/", c.index, info);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->url, c.url);
        EXPECT_EQ(request->body, "");
        EXPECT_EQ(request->cs, "CS1");
        EXPECT_EQ(request->timeoutMs, 30000);
    }
    EXPECT_FALSE(BuildVideoListRequest("U/", -1, info));
    EXPECT_FALSE(BuildVideoListRequest("U/", 5, info));
    const ClassRequest list = BuildVideoClassListRequest("U/");
    EXPECT_EQ(list.url, "U/user/classStudent/list");
    EXPECT_EQ(list.body, R"({"clientType":1,"courseType":null})");
    EXPECT_FALSE(list.cs);
}

// Every reply the service might send, and some it should not: none throws, each has a state.
TEST(VideoListReplyTest, RepliesGiveTheirStates) {
    const std::string courses =
        R"([{"id":7,"title":"T","type":1,"partNum":12,"watchPartNum":3,"firstLectureId":70,)"
        R"("officialCoverUrl":"a.png"},{"id":8}])";
    const struct {
        std::string reply;
        int index;
        unsigned state;
        std::string text;
        size_t courses;
    } cases[] = {
        {R"({"code":200,"timeStamp":1,"result":)" + courses + "}", 0, 0, "", 2},
        {R"({"code":"200","result":)" + courses + "}", 0, 0, "", 2},
        {R"({"code":200,"result":[]})", 0, 6, "该班级暂无视频课程哦", 0},
        {R"({"code":200,"result":[]})", 1, 6, "该班级暂无最近学习视频课程哦", 0},
        {R"({"code":200})", 2, 6, "该班级暂无专属视频课程哦", 0},
        {R"({"code":200,"result":{}})", 3, 6, "该班级暂无VIP视频课程哦", 0},
        {R"({"code":200,"result":"x"})", 4, 6, "该班级暂无免费视频课程哦", 0},
        {R"({"code":200,"result":null})", 9, 6, "该班级暂无视频课程哦", 0},
        {R"({"code":1001507})", 0, 6, "亲爱的学员,您的课程已到期", 0},
        {R"({"code":1001508})", 0, 6, "亲爱的学员，您已经休学", 0},
        {R"({"code":1001511})", 0, 7, "", 0},
        {R"({"code":1001512})", 0, 8, "", 0},
        {R"({"code":500})", 0, 4, "", 0},
        // Hostile or broken replies: each a load failure with its retry button.
        {"", 0, 4, "", 0},
        {"<html>502</html>", 0, 4, "", 0},
        {"null", 0, 4, "", 0},
        {"[200]", 0, 4, "", 0},
        {R"({"code":200,"result":[)", 0, 4, "", 0},
        {std::string(100000, '['), 0, 4, "", 0},
        {R"({"code":[200]})", 0, 4, "", 0},
        {R"({"code":{"a":1},"result":[1]})", 0, 4, "", 0},
        {R"({"code":2e400})", 0, 4, "", 0},
        // Mistyped members of a course read as 0 or empty; elements that are no objects are
        // skipped.
        {R"({"code":200,"result":[{"id":"x","partNum":[1],"title":{"a":1}},3,"s",null]})", 0, 0, "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 60));
        const VideoListOutcome out = ReadVideoList(c.reply, c.index, "CS", "M/");
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.courses.size(), c.courses);
        EXPECT_EQ(out.signUrl, c.state == 7 || c.state == 8 ? "M/details?cs=CS#/serve" : "");
    }
    const VideoListOutcome good = ReadVideoList(cases[0].reply, 0, "CS", "M/");
    ASSERT_EQ(good.courses.size(), 2u);
    EXPECT_EQ(good.courses[0], (VideoCourseInfo{7, "T", 1, 12, 3, 70, "a.png"}));
    EXPECT_EQ(good.courses[1], (VideoCourseInfo{8, "", 0, 0, 0, 0, ""}));
}

TEST(VideoClassListReplyTest, RepliesGiveTheirKindsAndEveryClassIsKept) {
    using Kind = VideoClassListReply::Kind;
    const struct {
        std::string reply;
        Kind kind;
        size_t classes;
    } cases[] = {
        {R"({"code":200,"timeStamp":5,"result":[{"classStudentId":1,"isShow":1},{}]})",
         Kind::kClasses, 2},
        {R"({"code":200,"result":[]})", Kind::kNoClass, 0},
        {R"({"code":200,"result":{"a":1}})", Kind::kNoClass, 0},
        {R"({"code":200})", Kind::kNoClass, 0},
        {R"({"code":401,"result":[{}]})", Kind::kOtherCode, 0},
        {R"({"result":[{}]})", Kind::kOtherCode, 0},
        {"", Kind::kUnreadable, 0},
        {"oops", Kind::kUnreadable, 0},
        {"[]", Kind::kUnreadable, 0},
        {std::string(100000, '{'), Kind::kUnreadable, 0},
        // Elements that are no objects still count as classes; their members are defaults.
        {R"({"code":200,"result":[1,"x",null,[2]]})", Kind::kClasses, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 60));
        const VideoClassListReply read = ReadVideoClassList(c.reply);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.classes.size(), c.classes);
    }
    const VideoClassListReply read = ReadVideoClassList(
        R"({"code":200,"timeStamp":1700000000000,"result":[{"classStudentId":42,"isShow":1,)"
        R"("skuId":"77","classOpenNoticeStatus":1,"classOpenNoticeTemplateId":3,)"
        R"("redpackNotice":1,"classTypeTitle":"Math","classNo":"A1"}]})");
    ASSERT_EQ(read.classes.size(), 1u);
    const ClassInfo& c = read.classes[0];
    EXPECT_EQ(c.timeStamp, 1700000000000);
    EXPECT_EQ(c.isShow, 1);
    EXPECT_EQ(c.skuId, 77);
    EXPECT_EQ(c.cs, COxlaCryptDes::EncryptWithClientKey("42"));
    EXPECT_EQ(c.classOpenNoticeStatus, 0);
    EXPECT_EQ(c.classOpenNoticeTemplateId, 0);
    EXPECT_EQ(c.redpackNotice, 0);
    EXPECT_EQ(ClassLabelText(c), "Math A1");
}

TEST(VideoCoverTest, PathsLoseDoubledSlashesAndHangUnderThePictureServer) {
    const struct {
        const char* cover;
        const char* address;
    } cases[] = {
        {"group1//a///b.png", "P/group1/a/b.png"},
        {"/group1/a.png", "P/group1/a.png"},
        {"//group1/a.png", "P/group1/a.png"},
        {"////x.png", "P/x.png"},
        {"", "P/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cover);
        EXPECT_EQ(CoverAddress("P", c.cover), c.address);
    }
    EXPECT_EQ(CoverPath("group1//a///b.png"), "group1/a/b.png");
    VideoCourseInfo course;
    course.id = 12;
    course.firstLectureId = 34;
    course.parts = 12;
    course.watchedParts = 3;
    EXPECT_EQ(VideoPlayAddress("L/", course), "L/video/play/12/34?appType=997");
    EXPECT_EQ(VideoProgressText(course), "学习了3/12课程小节");
    EXPECT_EQ(VideoBadgeImage(1), "Class_VideoUI_List_Item_vip.png");
    EXPECT_EQ(VideoBadgeImage(2), "Class_VideoUI_List_Item_zs.png");
    EXPECT_EQ(VideoBadgeImage(3), "");
}

TEST(SkuMenuTest, OnlyClassesThatHaveVideosAreOffered) {
    const struct {
        const char* what;
        void (*change)(ClassInfo&);
        bool offered;
    } cases[] = {
        {"plain", [](ClassInfo&) {}, true},
        {"type 4", [](ClassInfo& c) { c.type = 4; }, false},
        {"type 6", [](ClassInfo& c) { c.type = 6; }, true},
        {"next term to pay", [](ClassInfo& c) { c.needPayNextTerms = true; }, false},
        {"hidden", [](ClassInfo& c) { c.isShow = 1; }, false},
        {"special topic", [](ClassInfo& c) { c.courseType = 1; }, false},
        {"additional course", [](ClassInfo& c) { c.courseType = 3; }, true},
        {"dropped out", [](ClassInfo& c) { c.dropoutStatus = 1; }, false},
        {"dropout 2", [](ClassInfo& c) { c.dropoutStatus = 2; }, true},
        {"classCourseType 11", [](ClassInfo& c) { c.classCourseType = 11; }, false},
        {"classCourseType 10", [](ClassInfo& c) { c.classCourseType = 10; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClassInfo info;
        c.change(info);
        EXPECT_EQ(ShowsInSkuMenu(info), c.offered);
    }
    EXPECT_FALSE(SkuMenuNeedsCut(400));
    EXPECT_FALSE(SkuMenuNeedsCut(402));
    EXPECT_TRUE(SkuMenuNeedsCut(403));
}

}  // namespace
