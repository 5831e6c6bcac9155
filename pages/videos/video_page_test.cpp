// The video-course page's logic over a recording host and a poster answered by hand: the first
// tab selection up to the course tiles, each reply's state, stale course lists, cover cache
// and fetches (results applied only on the owner thread), the sku menu and the clicks.
#include <gtest/gtest.h>

#include <thread>

#include "oxla_testing/temp_dir.h"
#include "app/request_signing.h"
#include "app/string_cipher.h"
#include "video_page.h"
#include "pages/videos/testing/video_page_test_support.h"

namespace {

using myclass_test::RecordingPoster;
using myclass_test::ResultOf;
using videos_test::ManualCoverFetcher;
using videos_test::RecordingHost;

std::string ClassJson(int64_t classStudentId, int64_t skuId, const std::string& extra = "") {
    return R"({"classStudentId":)" + std::to_string(classStudentId) + R"(,"skuId":)" +
           std::to_string(skuId) + R"(,"classNo":"N)" + std::to_string(classStudentId) +
           R"(","classTypeTitle":"Title")" + extra + "}";
}
std::string ListReply(const std::vector<std::string>& classes) {
    std::string joined;
    for (const std::string& c : classes)
        joined += (joined.empty() ? "" : ",") + c;
    return R"({"code":200,"timeStamp":1,"result":[)" + joined + "]}";
}
std::string Courses(const std::string& elements) {
    return R"({"code":200,"timeStamp":2,"result":[)" + elements + "]}";
}
std::string Course(int64_t id, const std::string& cover, int type = 0) {
    return R"({"id":)" + std::to_string(id) + R"(,"title":"Course )" + std::to_string(id) +
           R"(","type":)" + std::to_string(type) +
           R"(,"partNum":12,"watchPartNum":3,"firstLectureId":)" + std::to_string(id * 10) +
           R"(,"officialCoverUrl":")" + cover + R"("})";
}

class VideoPageTest : public ::testing::Test {
protected:
    void Answer(size_t index, const std::string& reply) {
        ASSERT_LT(index, poster.posted.size());
        auto message = ResultOf(poster.posted[index], reply);
        EXPECT_TRUE(page->HandleResult(*message));
    }
    void AnswerLast(const std::string& reply) { Answer(poster.posted.size() - 1, reply); }
    // The first selection with two classes, up to the course request of the first.
    void LoadFirstClass() {
        page->InitVideoUI();
        AnswerLast(ListReply({ClassJson(11, 77), ClassJson(12, 78)}));
        ASSERT_EQ(poster.posted.back().name, kResultLoadVideos);
    }

    oxla_testing::TempDir covers{"oxla_video_covers"};
    RecordingHost host;
    RecordingPoster poster;
    ManualCoverFetcher fetcher;
    std::unique_ptr<VideoPage> page = std::make_unique<VideoPage>(
        host, poster, fetcher, VideoAddresses{"U/", "M/", "L/", "http://pic"},
        [this] { return covers.Path() + "/res/"; });
};

TEST_F(VideoPageTest, FirstSelectionLoadsTheClassListThenTheFirstClassesCourses) {
    page->InitVideoUI();
    EXPECT_EQ(host.VisiblePanels(), std::set<std::string>{"ver_loading_video_list"});
    ASSERT_EQ(poster.posted.size(), 1u);
    EXPECT_EQ(poster.posted[0].name, kResultInitVideoUI);
    EXPECT_EQ(poster.posted[0].request.url, "U/user/classStudent/list");
    EXPECT_EQ(poster.posted[0].request.body, R"({"clientType":1,"courseType":null})");

    Answer(0, ListReply({ClassJson(11, 77), ClassJson(12, 78)}));
    ASSERT_NE(page->CurrentClass(), nullptr);
    EXPECT_EQ(page->CurrentClass()->classStudentId, 11);
    EXPECT_EQ(host.label, "Title N11");
    EXPECT_EQ(host.labelTag, 11);
    ASSERT_EQ(poster.posted.size(), 2u);
    const myclass_test::PostedRequest& videos = poster.posted[1];
    EXPECT_EQ(videos.request.url, "U/user/course/list?skuId=77&type=3");
    EXPECT_EQ(videos.request.cs, COxlaCryptDes::EncryptWithClientKey("11"));
    // The class list's own reply ends in state 0, before the courses arrive.
    EXPECT_EQ(host.VisiblePanels(), (std::set<std::string>{"ver_video", "var_video_list"}));

    Answer(1, Courses(Course(7, "g//7.png", 1) + "," + Course(8, "g/8.png")));
    ASSERT_EQ(host.tiles.size(), 2u);
    EXPECT_EQ(host.tiles[0].view.coverImage, kDefaultCoverImage);
    EXPECT_EQ(host.tiles[0].view.badgeImage, "Class_VideoUI_List_Item_vip.png");
    EXPECT_EQ(host.tiles[0].view.progressText, "学习了3/12课程小节");
    EXPECT_EQ(host.tiles[0].view.tooltip, "Course 7");
    ASSERT_EQ(fetcher.fetches.size(), 2u);
    EXPECT_EQ(fetcher.fetches[0].url, "http://pic/g/7.png");
    EXPECT_EQ(host.VisiblePanels(), (std::set<std::string>{"ver_video", "var_video_list"}));

    // Later selections reload the current class only.
    page->InitVideoUI();
    EXPECT_EQ(poster.posted.back().name, kResultLoadVideos);
    EXPECT_TRUE(host.tiles.empty());
    EXPECT_EQ(host.VisiblePanels(), (std::set<std::string>{"ver_video", "ver_loading_gif_video"}));
    EXPECT_TRUE(host["gif_ref_sku"].animating);
    EXPECT_FALSE(host["btn_ref_sku"].visible);
}

TEST_F(VideoPageTest, ClassListRepliesGiveTheirStates) {
    const struct {
        std::string reply;
        std::set<std::string> panels;
        size_t requests;  // after the class list's own
    } cases[] = {
        {R"({"code":200,"result":[]})", {"ver_norclass_video"}, 0},
        {R"({"code":200,"result":{}})", {"ver_norclass_video"}, 0},
        {"", {"ver_no_internet_video"}, 0},
        {"<html>", {"ver_no_internet_video"}, 0},
        {"[1]", {"ver_no_internet_video"}, 0},
        {R"({"code":500,"result":[{}]})", {"ver_loading_video_list"}, 0},  // keeps loading
        {R"({"code":200,"result":[{"skuId":[1]}]})", {"ver_video", "var_video_list"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        RecordingHost caseHost;
        RecordingPoster casePoster;
        VideoPage casePage(caseHost, casePoster, fetcher, {"U/", "M/", "L/", "P"}, {});
        casePage.InitVideoUI();
        auto message = ResultOf(casePoster.posted[0], c.reply);
        casePage.HandleResult(*message);
        EXPECT_EQ(caseHost.VisiblePanels(), c.panels);
        EXPECT_EQ(casePoster.posted.size(), 1 + c.requests);
    }
}

TEST_F(VideoPageTest, CourseListRepliesGiveTheirStatesAndTheSigningAddress) {
    LoadFirstClass();
    const std::string cs = page->CurrentClass()->cs;
    const struct {
        std::string reply;
        int courseType;
        std::set<std::string> panels;
        std::string text;  // of lab_no_video_course or lab_video_info_content
    } cases[] = {
        {Courses(Course(1, "a")), 0, {"ver_video", "var_video_list"}, ""},
        {R"({"code":200,"result":[]})",
         3,
         {"ver_video", "ver_no_video_course"},
         "该班级暂无VIP视频课程哦"},
        {R"({"code":1001507})",
         0,
         {"ver_video", "ver_no_video_course"},
         "亲爱的学员,您的课程已到期"},
        {R"({"code":1001508})", 0, {"ver_video", "ver_no_video_course"}, "亲爱的学员，您已经休学"},
        {R"({"code":1001511})", 0, {"ver_video", "ver_video_info"}, "该课程的考试保障未签署"},
        {R"({"code":1001512})", 0, {"ver_video", "ver_video_info"}, "该课程的课程协议未签署"},
        {R"({"code":404})", 0, {"ver_video", "ver_video_load_error"}, ""},
        {"", 0, {"ver_video", "ver_video_load_error"}, ""},
        {"{\"code\":", 0, {"ver_video", "ver_video_load_error"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        host.courseType = c.courseType;
        page->OnRefreshClicked();
        AnswerLast(c.reply);
        EXPECT_EQ(host.VisiblePanels(), c.panels);
        if (c.panels.count("ver_no_video_course")) {
            EXPECT_EQ(host["lab_no_video_course"].text, c.text);
        }
        if (c.panels.count("ver_video_info")) {
            EXPECT_EQ(host["lab_video_info_content"].text, c.text);
            EXPECT_EQ(host["btn_video_info_action"].userData, "M/details?cs=" + cs + "#/serve");
            EXPECT_TRUE(host["btn_video_info_action"].visible);
        }
    }
    // The signing button opens its address; an empty one opens nothing.
    page->OnInfoActionClicked(host["btn_video_info_action"].userData);
    page->OnInfoActionClicked("");
    EXPECT_EQ(host.opened, std::vector<std::string>{"M/details?cs=" + cs + "#/serve"});
}

// Regression: a reply for a list that is no longer the one asked for (the student picked
// another course type or class, or asked twice) filled the grid with the wrong or doubled
// tiles. Only the reply of the latest request is shown, once.
TEST_F(VideoPageTest, StaleCourseListRepliesAreDropped) {
    LoadFirstClass();
    const size_t firstClass = poster.posted.size() - 1;  // type 0, class 11
    host.courseType = 3;
    page->OnCourseTypeSelected();
    const size_t vip = poster.posted.size() - 1;
    EXPECT_EQ(poster.posted[vip].request.url, "U/user/course/findCourse?skuId=77&type=1");

    Answer(firstClass, Courses(Course(1, "a")));  // type 0 is no longer selected
    EXPECT_TRUE(host.tiles.empty());
    EXPECT_TRUE(host["ver_loading_gif_video"].visible);

    // Another class from the menu: the VIP reply of class 11 is stale too.
    ClassInfo other;
    other.classStudentId = 12;
    other.skuId = 78;
    other.cs = COxlaCryptDes::EncryptWithClientKey("12");
    page->LoadVideosBySku(other);
    const size_t otherList = poster.posted.size() - 1;
    Answer(vip, Courses(Course(2, "b")));
    EXPECT_TRUE(host.tiles.empty());

    Answer(otherList, Courses(Course(3, "c")));
    ASSERT_EQ(host.tiles.size(), 1u);
    EXPECT_EQ(host.tiles[0].course.id, 3);
    Answer(otherList, Courses(Course(3, "c")));  // the same reply again
    EXPECT_EQ(host.tiles.size(), 1u);
    // A result without its cs (a dispatcher that lost it) cannot be matched either.
    page->OnRefreshClicked();
    HttpResultMsg bare(kResultLoadVideos, Courses(Course(4, "d")));
    bare.intValue = 3;
    page->HandleResult(bare);
    EXPECT_TRUE(host.tiles.empty());
}

TEST_F(VideoPageTest, AnUnknownCourseTypeSendsNothingAndStaysLoading) {
    LoadFirstClass();
    const size_t before = poster.posted.size();
    host.courseType = -1;
    page->OnCourseTypeSelected();
    EXPECT_EQ(poster.posted.size(), before);
    EXPECT_EQ(host.VisiblePanels(), (std::set<std::string>{"ver_video", "ver_loading_gif_video"}));
}

TEST_F(VideoPageTest, ACachedCoverIsShownAtOnceAndAFetchedOneOnlyOnTheOwnerThread) {
    LoadFirstClass();
    const std::string cachedAddress = "http://pic/g/1.png";
    std::filesystem::create_directories(covers.Path() + "/res");
    ASSERT_TRUE(
        oxla_testing::WriteFile(covers.Path() + "/res/" + GetStringMd5(cachedAddress), "png"));
    AnswerLast(Courses(Course(1, "g//1.png") + "," + Course(2, "/g///2.png") + "," +
                       Course(2, "g/2.png")));
    ASSERT_EQ(host.tiles.size(), 3u);
    EXPECT_EQ(host.tiles[0].view.coverImage, covers.Path() + "/res/" + GetStringMd5(cachedAddress));
    ASSERT_EQ(fetcher.fetches.size(), 2u);  // course 1 came from the cache
    EXPECT_EQ(fetcher.fetches[0].url, "http://pic/g/2.png");

    // The SDK reports on a thread of its own: nothing reaches the tiles from there.
    const std::string fetched = covers.Path() + "/res/fetched.png";
    ASSERT_TRUE(oxla_testing::WriteFile(fetched, "png"));
    std::thread sdk([&] { fetcher.fetches[0].done(200, fetched); });
    sdk.join();
    EXPECT_TRUE(host.covers.empty());
    EXPECT_EQ(host.RunOwnerTasks(), 1u);
    ASSERT_EQ(host.covers.size(), 1u);
    EXPECT_EQ(std::get<0>(host.covers[0]), 2);
    EXPECT_EQ(std::get<2>(host.covers[0]), std::this_thread::get_id());
    EXPECT_EQ(host.tiles[1].view.coverImage, fetched);
    EXPECT_EQ(host.tiles[2].view.coverImage, fetched);  // every tile of that course

    // A failed fetch removes what it left; nothing changes on the tiles.
    const std::string partial = covers.Path() + "/res/partial";
    ASSERT_TRUE(oxla_testing::WriteFile(partial, "x"));
    fetcher.fetches[1].done(404, partial);
    host.RunOwnerTasks();
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_EQ(host.covers.size(), 1u);
    // A 200 whose file is missing changes nothing either.
    page->OnDownloadCoverCallback(2, 200, covers.Path() + "/res/none");
    EXPECT_EQ(host.covers.size(), 1u);
}

TEST_F(VideoPageTest, ACoverThatArrivesAfterThePageIsGoneIsDropped) {
    LoadFirstClass();
    AnswerLast(Courses(Course(5, "x.png")));
    ASSERT_EQ(fetcher.fetches.size(), 1u);
    CoverFetcher::Done done = fetcher.fetches[0].done;
    page.reset();
    done(200, "/nonexistent");
    EXPECT_EQ(host.RunOwnerTasks(), 1u);  // ran, found no page
    EXPECT_TRUE(host.covers.empty());
}

TEST_F(VideoPageTest, SkuMenuOffersTheFilteredClassesUnderItsButton) {
    page->OnMoreSkuClicked();  // no class list yet: asked for
    ASSERT_EQ(poster.posted.size(), 1u);
    EXPECT_EQ(poster.posted[0].name, kResultLoadMoreVideoClass);
    AnswerLast(ListReply({ClassJson(1, 10), ClassJson(2, 20, R"(,"courseType":1)"),
                          ClassJson(3, 30, R"(,"isShow":1)"), ClassJson(4, 40)}));
    ASSERT_EQ(host.menus.size(), 1u);
    const SkuMenuLayout menu = host.menus[0];
    EXPECT_EQ(menu.x, 900 - 380);
    EXPECT_EQ(menu.y, 96);
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].text, "Title N1");
    EXPECT_EQ(menu.items[0].userData, "1");
    EXPECT_EQ(menu.items[1].userData, "4");
    const ClassInfo* picked = page->ClassOfSkuMenuTag(menu.items[1].tag);
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->skuId, 40);
    EXPECT_EQ(page->ClassOfSkuMenuTag(0), nullptr);

    // With the list known the button opens the menu again; the older tags resolve no more.
    page->OnMoreSkuClicked();
    ASSERT_EQ(host.menus.size(), 2u);
    EXPECT_EQ(page->ClassOfSkuMenuTag(menu.items[1].tag), nullptr);
    EXPECT_NE(page->ClassOfSkuMenuTag(host.menus[1].items[1].tag), nullptr);

    // A list of special-topic courses only opens an empty menu.
    page->LoadMoreVideoClass();
    AnswerLast(ListReply({ClassJson(5, 50, R"(,"courseType":1)")}));
    ASSERT_EQ(host.menus.size(), 3u);
    EXPECT_TRUE(host.menus[2].items.empty());
}

TEST_F(VideoPageTest, UnreadableClassMenuRepliesShowTheNoticeOthersDoNothing) {
    const struct {
        std::string reply;
        size_t notices;
    } cases[] = {{"", 1},
                 {"<html>", 1},
                 {"null", 1},
                 {R"({"code":401})", 0},
                 {R"({"code":200,"result":[]})", 0},
                 {R"({"code":200,"result":"x"})", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        host.notices.clear();
        page->LoadMoreVideoClass();
        AnswerLast(c.reply);
        EXPECT_EQ(host.notices.size(), c.notices);
        if (c.notices) {
            EXPECT_EQ(host.notices[0], "请联系班主任进行升级");
        }
        EXPECT_TRUE(host.menus.empty());
    }
}

TEST_F(VideoPageTest, ClicksOpenTheCourseAndRetryReloads) {
    page->OnRefreshClicked();  // no class yet: the class list
    EXPECT_EQ(poster.posted.back().name, kResultInitVideoUI);
    LoadFirstClass();
    AnswerLast(R"({"code":500})");
    EXPECT_TRUE(host["ver_video_load_error"].visible);
    const size_t before = poster.posted.size();
    page->OnRefreshClicked();
    ASSERT_EQ(poster.posted.size(), before + 1);
    EXPECT_EQ(poster.posted.back().request.url, "U/user/course/list?skuId=77&type=3");
    VideoCourseInfo course;
    course.id = 9007199254740993;
    course.firstLectureId = 5;
    page->OnVideoItemClicked(course);
    EXPECT_EQ(host.opened, std::vector<std::string>{"L/video/play/9007199254740993/5?appType=997"});
}

TEST_F(VideoPageTest, WithoutAllNinePanelsNoStateChangesAnything) {
    host.missing.insert("ver_video_info");
    page->ShowVideoState(3);
    EXPECT_TRUE(host.controls.empty());
}

TEST(VideoPageThreadDeathTest, CallsFromAnotherThreadAreRefused) {
    RecordingHost host;
    RecordingPoster poster;
    ManualCoverFetcher fetcher;
    VideoPage page(host, poster, fetcher, {"U/", "M/", "L/", "P"}, {});
    EXPECT_DEATH(std::thread([&] { page.OnDownloadCoverCallback(1, 200, "/x"); }).join(),
                 "VideoPage");
}

}  // namespace
