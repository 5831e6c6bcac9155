// The messages page's plain decisions: replies of every shape read without throwing, the
// requests' addresses, the pager's plan, the badge after a read, the exact HTML wrapper and
// which navigations of the message view go where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_logic.h"
#include "webview/wke.h"

namespace {

TEST(NotesReplies, ListReplyOfEveryShapeIsReadWithoutThrowing) {
    struct Case {
        const char* reply;
        bool accepted;
        size_t notes;
        int pages;
    };
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::vector<Case> cases = {
        {"", false, 0, 0},
        {"not json", false, 0, 0},
        {"[1,2]", false, 0, 0},
        {"\"text\"", false, 0, 0},
        {"{\"code\":500,\"result\":{\"list\":[{}],\"pages\":3}}", false, 0, 0},
        {"{\"code\":\"200\",\"result\":{\"pages\":2}}", true, 0, 2},  // a text code is read
        {"{\"code\":200}", true, 0, 0},
        {"{\"code\":200,\"result\":[]}", true, 0, 0},
        {"{\"code\":200,\"result\":\"x\"}", true, 0, 0},
        {"{\"code\":200,\"result\":{\"list\":{\"a\":1},\"pages\":\"x\"}}", true, 0, 0},
        {"{\"code\":200,\"result\":{\"list\":[1,\"a\",null,[],{}],\"pages\":{}}}", true, 5, 0},
        {"{\"code\":200,\"result\":{\"list\":[{\"id\":{},\"content\":[1],\"notice\":5,"
         "\"date\":\"abc\",\"readSign\":\"1\"}],\"pages\":1e300,\"total\":-1}}",
         true, 1, 0},
        {"{\"code\":200,\"result\":{\"pageNum\":2,\"pages\":5,\"total\":47,\"list\":["
         "{\"id\":\"9007199254740993\",\"content\":\"<b>x</b>\",\"notice\":\"T\","
         "\"date\":1700000000000,\"readSign\":0}]}}",
         true, 1, 5},
        {deep.c_str(), false, 0, 0},
    };
    for (const Case& c : cases) {
        NoteListReply reply;
        ASSERT_NO_THROW(reply = ParseNoteListReply(c.reply)) << c.reply;
        EXPECT_EQ(reply.accepted, c.accepted) << c.reply;
        EXPECT_EQ(reply.notes.size(), c.notes) << c.reply;
        EXPECT_EQ(reply.pages, c.pages) << c.reply;
        NoteCounts counts;
        ASSERT_NO_THROW(counts = ParseNoteCounts(c.reply)) << c.reply;
        EXPECT_EQ(counts.accepted, c.accepted) << c.reply;
    }
    const NoteListReply mistyped = ParseNoteListReply(cases[11].reply);
    EXPECT_EQ(mistyped.notes[0].id, 0);
    EXPECT_EQ(mistyped.notes[0].content, "");
    EXPECT_EQ(mistyped.notes[0].title, "5");
    EXPECT_EQ(mistyped.notes[0].date, 0);
    EXPECT_EQ(mistyped.notes[0].readSign, 1);
    const NoteListReply good = ParseNoteListReply(cases[12].reply);
    EXPECT_EQ(good.notes[0].id, 9007199254740993);  // 64-bit ids survive, also as text
    EXPECT_EQ(good.notes[0].date, 1700000000000);
    EXPECT_EQ(good.pageNum, 2);
    EXPECT_EQ(good.total, 47);

    const NoteCounts counts = ParseNoteCounts(
        "{\"code\":200,\"result\":{\"sysMsgCount\":\"3\",\"classMsgCount\":[2]}}");
    EXPECT_EQ(counts.sysMsgCount, 3);
    EXPECT_EQ(counts.classMsgCount, 0);
}

TEST(NotesRequests, AddressesCarryTheirParameters) {
    EXPECT_EQ(BuildNoteListRequest("U/", kNoteKindClass, 3).url,
              "U/message/getClassMsg?page=3&size=10");
    EXPECT_EQ(BuildNoteListRequest("U/", kNoteKindClass, 3).name, "loadClassMsgList");
    EXPECT_EQ(BuildNoteListRequest("U/", kNoteKindSystem, 1).url,
              "U/message/getSysMsg?page=1&size=10");
    EXPECT_EQ(BuildNoteListRequest("U/", kNoteKindSystem, 1).name, "loadSystemMsgList");
    EXPECT_EQ(BuildNoteCountRequest("U/").url, "U/message/getMsgCount");
    EXPECT_EQ(BuildNoteCountRequest("U/").name, "loadNoReadNotesCount");
    EXPECT_EQ(BuildMarkReadRequest("U/", 9007199254740993, kNoteKindSystem).url,
              "U/message/read?id=9007199254740993&type=2");
    EXPECT_EQ(BuildMarkReadRequest("U/", 1, kNoteKindClass).name, "SetMsgReadSign");
}

TEST(NotesDecisions, PagerBadgeAndWrapper) {
    // (current count, pages, pageNum) -> visible, rebuild, count, select
    struct Case {
        int current, pages, pageNum;
        bool visible, rebuild;
        int count, select;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 1, false, false, 0, 0},
                                            {5, 1, 1, false, false, 1, 0},
                                            {0, 5, 1, true, true, 5, 1},
                                            {5, 5, 3, true, false, 5, 3},
                                            {5, 8, 8, true, true, 8, 8}}) {
        const PagerPlan plan = PlanPager(c.current, c.pages, c.pageNum);
        EXPECT_EQ(plan.visible, c.visible) << c.pages;
        EXPECT_EQ(plan.rebuild, c.rebuild) << c.pages;
        EXPECT_EQ(plan.pageCount, c.count) << c.pages;
        if (plan.visible) {
            EXPECT_EQ(plan.select, c.select) << c.pages;
        }
    }
    EXPECT_EQ(BadgeAfterRead(3).count, 2);
    EXPECT_TRUE(BadgeAfterRead(3).visible);
    EXPECT_FALSE(BadgeAfterRead(1).visible);
    // A badge that counted nothing stays at 0 instead of showing "-1".
    EXPECT_EQ(BadgeAfterRead(0).count, 0);
    EXPECT_FALSE(BadgeAfterRead(0).visible);
    EXPECT_FALSE(BadgeOfCount(-4).visible);
    EXPECT_EQ(BadgeOfCount(-4).count, 0);

    EXPECT_EQ(WrapNoteHtml(L"<p>\u4E2D</p>"),
              L"<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><div>"
              L"<p>\u4E2D</p></div></body></html>");
    EXPECT_EQ(EmptyListText(kNoteKindClass), "暂时没有班级消息");
    EXPECT_EQ(FailedListText(kNoteKindSystem), "获取系统消息失败,点击重试");
}

TEST(NotesDecisions, OnlyTheMessagesOwnLoadNavigatesTheView) {
    bool pending = true;
    using N = NoteNavigation;
    // A page's own navigation (a script's or a refresh's, of the same kind as the load) does
    // not take the allowance of the load that is to come.
    EXPECT_EQ(DecideNoteNavigation(&pending, WKE_NAVIGATION_TYPE_OTHER, L"http://e.test/next"),
              N::kRefuse);
    EXPECT_EQ(DecideNoteNavigation(&pending, WKE_NAVIGATION_TYPE_OTHER, L"data:text/html,x"),
              N::kRefuse);
    EXPECT_TRUE(pending);
    // The HTML load itself goes on once.
    EXPECT_EQ(DecideNoteNavigation(&pending, WKE_NAVIGATION_TYPE_OTHER, L"about:blank"),
              N::kAllow);
    EXPECT_FALSE(pending);
    EXPECT_EQ(DecideNoteNavigation(&pending, WKE_NAVIGATION_TYPE_OTHER, L"about:blank"),
              N::kRefuse);
    const std::vector<std::pair<std::wstring, N>> links = {
        {L"https://example.test/a", N::kOpenOutside}, {L"HTTP://example.test", N::kOpenOutside},
        {L"file:///etc/passwd", N::kRefuse},           {L"javascript:alert(1)", N::kRefuse},
        {L"about:blank", N::kRefuse},                  {L"ftp://example.test/", N::kRefuse},
    };
    for (const auto& [url, expected] : links)
        EXPECT_EQ(DecideNoteNavigation(&pending, WKE_NAVIGATION_TYPE_LINKCLICK, url), expected);
    // A form or a reload never leaves the message, even to a web address.
    EXPECT_EQ(DecideNoteNavigation(&pending, WKE_NAVIGATION_TYPE_FORMSUBMIT, L"https://e.test"),
              N::kRefuse);
    EXPECT_EQ(DecideNoteNavigation(&pending, WKE_NAVIGATION_TYPE_RELOAD, L"https://e.test"),
              N::kRefuse);
}

}  // namespace
