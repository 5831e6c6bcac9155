// The class data list routes over real HTTP: the teacher parameters answer only a form signed
// with the salt and holding the user, class and sku; the teacher's picture is a PNG.
#include "standin_classdata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <json/json.h>

#include "jsonsafe/parse.h"
#include "standin_defaults.h"
#include "standin_test_util.h"
#include "standin_videos.h"

namespace oxla_standin::test {
namespace {

constexpr char kTeacher[] = "/ketang-api/privilege/getProUpParam";

// The client's signing: the pieces sorted, joined with "&", the salt appended, MD5 appended as
// the last piece "signature=".
std::string Signed(const std::vector<std::string>& pieces, const std::string& salt) {
    std::vector<std::string> sorted = pieces;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string& piece : sorted)
        joined += (joined.empty() ? "" : "&") + piece;
    return joined + "&signature=" + Md5LowerHex(joined + salt);
}

class ClassDataRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_server.Start(&error)) << error;
        InstallClassDataRoutes(m_server);
    }
    Json::Value Post(const std::string& body) {
        FetchOptions options;
        options.method = "POST";
        options.body = body;
        options.headers.push_back("Content-Type: application/x-www-form-urlencoded");
        const FetchResult result = Fetch(m_server.Url(kTeacher), options);
        EXPECT_EQ(result.status, 200);
        Json::Value root;
        EXPECT_TRUE(jsonsafe::Parse(result.body, &root)) << result.body;
        return root;
    }

    const std::vector<std::string> m_form = {"userId=10001", "platform=3", "appType=999",
                                             "classId=501", "skuId=77"};
    StandinServer m_server{StandinOptions{}};
};

TEST_F(ClassDataRoutesTest, SignedFormGetsTheTeachersPictureOnThisServer) {
    const Json::Value reply = Post(Signed(m_form, kDefaultRequestSigningSalt));
    EXPECT_EQ(reply["state"].asInt(), 0);
    EXPECT_EQ(reply["stateInfo"].asString(), "SUCCESS");
    const std::string picture = reply["resInfo"]["smallImg"].asString();
    EXPECT_EQ(picture, m_server.Url("/tupian/teacher/standin-teacher.png"));
    const FetchResult png = Fetch(picture, FetchOptions{});
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.body, StandinCoverPng());
}

TEST_F(ClassDataRoutesTest, UnsignedOrWronglySignedOrIncompleteFormsAreRefused) {
    std::string unsigned_form;
    for (const std::string& piece : m_form)
        unsigned_form += (unsigned_form.empty() ? "" : "&") + piece;
    EXPECT_EQ(Post(unsigned_form)["code"].asInt(), 401);
    EXPECT_EQ(Post(Signed(m_form, "another salt"))["code"].asInt(), 401);
    const auto recorded = m_server.RequestsTo(kTeacher);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(recorded[0].rejected);
    EXPECT_TRUE(recorded[1].rejected);

    std::vector<std::string> noClass = m_form;
    noClass.erase(noClass.begin() + 3);
    EXPECT_EQ(Post(Signed(noClass, kDefaultRequestSigningSalt))["state"].asInt(), 1);
    std::vector<std::string> otherApp = m_form;
    otherApp[2] = "appType=997";
    EXPECT_EQ(Post(Signed(otherApp, kDefaultRequestSigningSalt))["state"].asInt(), 1);
}

}  // namespace
}  // namespace oxla_standin::test
