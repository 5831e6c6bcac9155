// The audit windows' decisions: the list reply read into three lists (and the replies that end
// in "no data"), the chapter and time texts of a row, the avatar's address, cache file and source.
#include <gtest/gtest.h>

#include "audit_logic.h"

namespace {

TEST(AuditListReplyTest, ReadsTheThreeListsWithTheServiceTime) {
    const AuditListReply reply = ReadAuditListReply(R"({"code":200,"timeStamp":1552104000000,
        "result":{"auditRecord":[{"classNo":"H1","chapterOrder":3,"classOrder":12,"classId":7}],
                  "classesStart":[{"classNo":"S1"},{"classNo":"S2","teachName":"王老师"}],
                  "classesOver":[]}})");
    EXPECT_TRUE(reply.ok);
    EXPECT_FALSE(reply.hideTabOptions);
    EXPECT_EQ(reply.timeStamp, 1552104000000);
    ASSERT_EQ(reply.List(AuditListType::kHistory).size(), 1u);
    EXPECT_EQ(reply.history[0].classNo, "H1");
    EXPECT_EQ(reply.history[0].chapterOrder, 3);
    EXPECT_EQ(reply.history[0].classId, 7);
    ASSERT_EQ(reply.List(AuditListType::kRunning).size(), 2u);
    EXPECT_EQ(reply.running[1].teachName, "王老师");
    EXPECT_TRUE(reply.List(AuditListType::kEnded).empty());
}

TEST(AuditListReplyTest, BadRepliesEndInNoDataAndOnlyAnotherCodeHidesTheTabs) {
    const struct {
        const char* reply;
        bool ok;
        bool hideTabs;
        size_t history;
    } cases[] = {
        {"", false, false, 0},
        {"<html>busy</html>", false, false, 0},
        {"[200]", false, false, 0},
        {R"({"code":500,"result":{"auditRecord":[{"classNo":"H1"}]}})", false, true, 0},
        {R"({"result":{"auditRecord":[{"classNo":"H1"}]}})", false, true, 0},
        // A list of another type, or no result at all, is an empty list of a good reply.
        {R"({"code":200,"result":{"auditRecord":{"classNo":"H1"}}})", true, false, 0},
        {R"({"code":200,"result":"none"})", true, false, 0},
        {R"({"code":200,"result":{"auditRecord":[7,{"classNo":"H1"}]}})", true, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const AuditListReply reply = ReadAuditListReply(c.reply);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.hideTabOptions, c.hideTabs);
        EXPECT_EQ(reply.history.size(), c.history);
        EXPECT_TRUE(reply.running.empty());
        EXPECT_TRUE(reply.ended.empty());
    }
}

TEST(AuditRowTextTest, ChapterNumbersTakeTwoDigits) {
    EXPECT_EQ(AuditChapterText(3, 12), "第03章第12节");
    EXPECT_EQ(AuditChapterText(10, 1), "第10章第01节");
    EXPECT_EQ(AuditChapterText(0, 9), "第00章第09节");
    EXPECT_EQ(AuditChapterText(123, 10), "第123章第10节");
}

TEST(AuditRowTextTest, TimeTextDependsOnTheListAndTheServiceTime) {
    const auto format = [](int64_t ms) { return "at " + std::to_string(ms); };
    const int64_t now = 5000;
    const struct {
        AuditListType type;
        int64_t start;
        int64_t end;
        const char* text;
    } cases[] = {
        {AuditListType::kHistory, 1000, 4999, "已结课"},  // ended before the service's time
        {AuditListType::kHistory, 1000, 5000, "at 1000"},
        {AuditListType::kHistory, 0, 9000, ""},            // not ended, no start given
        {AuditListType::kRunning, 1000, 2000, "at 1000"},  // running lessons never say ended
        {AuditListType::kRunning, 0, 9000, ""},
        {AuditListType::kEnded, 7000, 9000, "已结课"},  // ended: whatever the times
        {AuditListType::kEnded, 0, 0, "已结课"},
    };
    for (const auto& c : cases) {
        AuditRecord record;
        record.completeStartTime = c.start;
        record.completeEndTime = c.end;
        EXPECT_EQ(AuditTimeText(c.type, record, now, format), c.text)
            << static_cast<int>(c.type) << " " << c.start << "-" << c.end;
    }
    EXPECT_EQ(AuditEmptyListText(AuditListType::kHistory), "暂无旁听历史");
    EXPECT_EQ(AuditEmptyListText(AuditListType::kRunning), "暂无可旁听班级");
    EXPECT_EQ(AuditEmptyListText(AuditListType::kEnded), "暂无可旁听班级");
}

TEST(AuditAvatarTest, PathIsFoldedAndJoinedToThePictureHostWithOneSlash) {
    const std::string base = "https://pic.example";
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"//img//a.png", "https://pic.example/img/a.png"},
        {"img/a.png", "https://pic.example/img/a.png"},
        {"/img/a.png", "https://pic.example/img/a.png"},
        {"///img////a.png", "https://pic.example/img/a.png"},
        {"img/a.png?w=22", "https://pic.example/img/a.png?w=22"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AuditAvatarUrl(base, c.path), c.url) << c.path;
    }
    EXPECT_EQ(CleanAvatarPath("//img//a.png"), "/img/a.png");
    // The MD5 text as md5sum gives it for the address.
    EXPECT_EQ(AuditAvatarCacheFile("/data/u1/res/", "https://pic.example/img/a.png"),
              "/data/u1/res/e62ec07a0dc7b42648376e890ec848fe");
}

TEST(AuditAvatarTest, SourceIsTheDefaultTheCacheOrADownload) {
    std::vector<std::string> checked;
    bool loadable = false;
    const auto isImage = [&](const std::string& path) {
        checked.push_back(path);
        return loadable;
    };
    AuditAvatarPlan plan = PlanAuditAvatar("", "https://pic.example", "/res/", isImage);
    EXPECT_EQ(plan.kind, AuditAvatarPlan::Kind::kDefaultTeacher);
    EXPECT_TRUE(checked.empty());

    plan = PlanAuditAvatar("//img//a.png", "https://pic.example", "/res/", isImage);
    EXPECT_EQ(plan.kind, AuditAvatarPlan::Kind::kDownload);
    EXPECT_EQ(plan.url, "https://pic.example/img/a.png");
    EXPECT_EQ(plan.file, "/res/e62ec07a0dc7b42648376e890ec848fe");
    EXPECT_EQ(checked, std::vector<std::string>{plan.file});

    loadable = true;
    plan = PlanAuditAvatar("img/a.png", "https://pic.example", "/res/", isImage);
    EXPECT_EQ(plan.kind, AuditAvatarPlan::Kind::kCached);
    EXPECT_EQ(plan.file, "/res/e62ec07a0dc7b42648376e890ec848fe");
}

TEST(AuditListRequestTest, PostsAnEmptyBodyWithTheClassAndNoTimeOutOfItsOwn) {
    const ClassRequest list = BuildAuditListRequest("https://uc.example/", "CS-1", false);
    EXPECT_EQ(list.url, "https://uc.example/user/classChapter/auditList");
    EXPECT_EQ(list.body, "");
    EXPECT_EQ(list.cs, "CS-1");
    EXPECT_TRUE(list.post);
    EXPECT_TRUE(list.cookie);
    EXPECT_EQ(list.timeoutMs, 60000);  // the HTTP tools library's default
    EXPECT_EQ(BuildAuditListRequest("https://uc.example/", "CS-1", true).url,
              "https://uc.example/user/classChapter/auditListEnd");
}

}  // namespace
