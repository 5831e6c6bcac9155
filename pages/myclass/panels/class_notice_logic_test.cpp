// The class notices' decisions: where the two notices go next to a control, the red-package
// request and the text its reply shows, and the special-topic picture's address and file.
#include "class_notice_logic.h"

#include <gtest/gtest.h>

namespace {

TEST(NoticePositionTest, TheTipPointsAtThePointAndNoPointKeepsTheWindowCentred) {
    EXPECT_EQ(NoticePosition(NoticeKind::kExpiredInfo, 0, 0, 199, 110), std::nullopt);
    EXPECT_EQ(NoticePosition(NoticeKind::kDelayInfo, 0, 0, 387, 102), std::nullopt);
    // Expired: the left edge 35 px left of the point, the bottom 20 px below it.
    EXPECT_EQ(NoticePosition(NoticeKind::kExpiredInfo, 500, 300, 199, 110),
              (NoticeOrigin{465, 300 - 110 + 20}));
    // Delay: centred on the point (integer halves) shifted 13 px right, bottom 12 px below.
    EXPECT_EQ(NoticePosition(NoticeKind::kDelayInfo, 500, 300, 387, 102),
              (NoticeOrigin{500 - 193 + 13, 300 - 102 + 12}));
    // Only (0, 0) means "no point": a point on an axis is still a point.
    EXPECT_EQ(NoticePosition(NoticeKind::kExpiredInfo, 0, 50, 199, 110),
              (NoticeOrigin{-35, -40}));
}

TEST(RedPackageTest, RequestNamesTheTemplateOfTheConfiguration) {
    const RedPackageRequest request = BuildRedPackageRequest("https://res.example/", 7);
    EXPECT_EQ(request.url, "https://res.example/examQuery/query");
    EXPECT_EQ(request.body, "templateId=7");
}

TEST(RedPackageTest, KeyTextsAreJoinedByLineBreaksOnlyAfterSomeText) {
    const auto list = [](const std::string& items) {
        return R"({"code":200,"data":{"list":[)" + items + "]}}";
    };
    const struct {
        std::string reply;
        std::optional<std::string> text;
    } cases[] = {
        {list(R"({"key1":"a"},{"key1":""},{"key1":"c"})"), "a\n\nc"},
        {list(R"({"key1":""},{"key1":"b"})"), "b"},
        {list(R"({"key1":""},{"key1":""},{"key1":"c"})"), "c"},
        {list(R"({"key1":"a"},{"other":1},{"key1":"c"})"), "a\n\nc"},
        {list(R"({"key1":"只有一行"})"), "只有一行"},
        // The content stays as it is for each of these.
        {list(""), std::nullopt},
        {R"({"code":500,"data":{"list":[{"key1":"a"}]}})", std::nullopt},
        {R"({"code":200,"data":[{"key1":"a"}]})", std::nullopt},
        {R"({"code":200,"data":{"list":{"key1":"a"}}})", std::nullopt},
        {R"({"code":200})", std::nullopt},
        {"", std::nullopt},
        {"<html>busy</html>", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadRedPackageContent(c.reply), c.text) << c.reply;
    }
}

TEST(SpecialTopicPictureTest, SlashRunsCollapseAndTheAddressStaysOnThePictureHost) {
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"img/qr.png", "https://tupian.example/img/qr.png"},
        {"/img/qr.png", "https://tupian.example/img/qr.png"},
        {"///img//qr.png", "https://tupian.example/img/qr.png"},
        {"img////qr.png", "https://tupian.example/img/qr.png"},
        // A full address of another host becomes a path on the picture host.
        {"https://other.example/x.png", "https://tupian.example/https:/other.example/x.png"},
        {"@other.example/x.png", "https://tupian.example/@other.example/x.png"},
        {"", "https://tupian.example/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpecialTopicPictureUrl("https://tupian.example", c.path), c.url) << c.path;
    }
}

TEST(SpecialTopicPictureTest, LocalFileIsTheMd5OfTheFullAddress) {
    // md5("abc"), as md5sum prints it.
    EXPECT_EQ(SpecialTopicPicturePath(L"/data/res/", "abc"),
              L"/data/res/900150983cd24fb0d6963f7d28e17f72");
    const std::wstring path =
        SpecialTopicPicturePath(L"/data/res/", "https://tupian.example/../../etc/passwd");
    EXPECT_EQ(path.rfind(L"/data/res/", 0), 0u);
    EXPECT_EQ(path.size(), std::wstring(L"/data/res/").size() + 32);
}

}  // namespace
