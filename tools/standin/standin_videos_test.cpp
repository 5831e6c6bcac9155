// The video-course routes over real HTTP: a course list needs the ticket cookie and the "cs"
// header, each sku code and course type has its reply, and the covers are PNG pictures.
#include "standin_videos.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include "jsonsafe/parse.h"
#include "standin_test_util.h"

namespace oxla_standin::test {
namespace {

class VideoRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_server.Start(&error)) << error;
        InstallVideoCourseRoutes(m_server);
    }
    // "code" and the number of "result" elements (-1: no array).
    std::pair<int, int> List(const std::string& target, bool cookie = true, bool cs = true) {
        FetchOptions options;
        options.method = "POST";
        if (cookie)
            options.cookie = "d_t=T";
        if (cs)
            options.headers.push_back("cs: C1");
        const FetchResult result = Fetch(m_server.Url(target), options);
        EXPECT_EQ(result.status, 200) << target;
        Json::Value root;
        EXPECT_TRUE(jsonsafe::Parse(result.body, &root)) << result.body;
        const int code = root["code"].isInt() ? root["code"].asInt() : 0;
        return {code, root["result"].isArray() ? static_cast<int>(root["result"].size()) : -1};
    }

    StandinServer m_server{StandinOptions{}};
};

TEST_F(VideoRoutesTest, ListsNeedTheCookieAndTheCsHeader) {
    EXPECT_EQ(List("/uc-api/user/course/list?skuId=77&type=3", false, true).first, 401);
    EXPECT_EQ(List("/uc-api/user/course/list?skuId=77&type=3", true, false).first, 401);
    EXPECT_EQ(List("/uc-api/user/course/list?skuId=77&type=3"), std::make_pair(200, 3));
}

TEST_F(VideoRoutesTest, EachCourseTypeAndSkuCodeHasItsReply) {
    const struct {
        const char* target;
        int code;
        int results;
    } cases[] = {
        {"/uc-api/user/course/findCourseRecentlyWatched?skuId=77", 200, 1},
        {"/uc-api/user/course/findCourse?skuId=77&type=2", 200, 0},
        {"/uc-api/user/course/findCourse?skuId=77&type=1", 200, 1},
        {"/uc-api/user/course/findCourse?skuId=77&type=0", 200, 1},
        {"/uc-api/user/course/findCourse?skuId=77&type=3", 400, -1},
        {"/uc-api/user/course/list?skuId=77&type=1", 400, -1},
        {"/uc-api/user/course/list?type=3", 400, -1},
        {"/uc-api/user/course/list?skuId=1507&type=3", 1001507, -1},
        {"/uc-api/user/course/findCourse?skuId=1508&type=1", 1001508, -1},
        {"/uc-api/user/course/findCourseRecentlyWatched?skuId=1511", 1001511, -1},
        {"/uc-api/user/course/list?skuId=1512&type=3", 1001512, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(List(c.target), std::make_pair(c.code, c.results));
    }
}

TEST_F(VideoRoutesTest, CoversArePngPicturesAndOthersAreMissing) {
    const FetchResult cover = Fetch(m_server.Url("/tupian/group1//cover/701.png"));
    EXPECT_EQ(cover.status, 200);
    EXPECT_EQ(cover.Header("Content-Type"), "image/png");
    EXPECT_EQ(cover.body, StandinCoverPng());
    EXPECT_EQ(cover.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(Fetch(m_server.Url("/tupian/group1/cover/missing.png")).status, 404);
}

}  // namespace
}  // namespace oxla_standin::test
