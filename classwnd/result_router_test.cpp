// The class window's result table: each name reaches its page's handler with the arguments the
// page takes; unknown names and missing pages are dropped; payloads stay typed and are freed
// with the message.
#include "result_router.h"

#include <gtest/gtest.h>

#include "classwnd/testing/class_wnd_test_fakes.h"

namespace {

using classwnd_test::Journal;

DownParameter Param(const char* uid) {
    DownParameter param;
    param.uid = uid;
    return param;
}

class ResultRouterTest : public ::testing::Test {
protected:
    ResultRouterTest() {
        pages.date = &date;
        pages.classes = &classes;
        pages.video = &video;
        pages.downs = &downs;
        pages.notes = &notes;
    }
    // Dispatches a result and returns the calls it made.
    Journal Dispatch(HttpResultMsg& result, WPARAM wParam = 0) {
        journal.clear();
        dispatched = DispatchHttpResult(pages, result, wParam);
        return journal;
    }

    Journal journal;
    classwnd_test::FakeDatePage date{journal};
    classwnd_test::FakeClassPage classes{journal};
    classwnd_test::FakeVideoPage video{journal};
    classwnd_test::FakeDownPage downs{journal};
    classwnd_test::FakeNotesPage notes{journal};
    ClassWndPages pages;
    bool dispatched = false;
};

TEST_F(ResultRouterTest, EveryNameReachesItsHandlerWithItsArguments) {
    struct Case {
        const char* name;
        std::string call;  // with data "D", int value 7, wParam 1
    };
    const auto page = [](const char* name) {
        return "HandleResult(" + std::string(name) + ",D,7,1)";
    };
    const Case cases[] = {
        {"loadCourse", page("loadCourse")},
        {"loadAuditCourse", page("loadAuditCourse")},
        {"SaveAuditRecord", page("SaveAuditRecord")},
        {"DownloadSpecialTopicCourseReminderImage",
         page("DownloadSpecialTopicCourseReminderImage")},
        {"DoShowSpecialTopicCourseReminder", page("DoShowSpecialTopicCourseReminder")},
        {"loadClassesFromUc", page("loadClassesFromUc")},
        {"ReFreshClassList", page("ReFreshClassList")},
        {"ShowClassListUI", page("ShowClassListUI")},
        {"checkSaleFissionDelay", page("checkSaleFissionDelay")},
        {"CheckServer", page("CheckServer")},
        {"GetAllInterviewLists", page("GetAllInterviewLists")},
        {"getClassShortInfo", page("getClassShortInfo")},
        {"classProgressControl", "OnClassProgressControl(7,D)"},
        {"GetCCDownUrl", page("GetCCDownUrl")},
        {"LoadClassCourseHomeWorkInfo", page("LoadClassCourseHomeWorkInfo")},
        {"LoadAuditClassCourseHomeWorkInfo", page("LoadAuditClassCourseHomeWorkInfo")},
        {"LoadMoreVideoClass", "OnPostLoadMoreVideoClassHandle(D)"},
        {"InitVideoUI", "OnPostInitVideoUIHandle(D)"},
        {"loadVideos", "OnPostLoadVideosHandle(D,7,)"},
        {"loadNoReadNotesCount", "OnLoadNoReadNotesCountHandle(D)"},
        {"loadClassMsgList", "OnLoadClassMsgListHandle(D)"},
        {"loadSystemMsgList", "OnLoadSystemMsgListHandle(D)"},
        {"SetMsgReadSign", "OnSetMsgReadSignHandle(D)"},
        {"downProgressControl", "OnDownProgressHandle(7,D)"},
        {"InitCurrDate", "OnPostInitCurrDateHandle(D)"},
        {"DoHomeWorkRefreshCourseInfo", page("DoHomeWorkRefreshCourseInfo")},
        {"DoHomeWorkRefreshHomeWorkInfo", page("DoHomeWorkRefreshHomeWorkInfo")},
        {"CheckExpiredClassDelay", page("CheckExpiredClassDelay")},
    };
    for (const Case& c : cases) {
        HttpResultMsg result(c.name, "D");
        result.intValue = 7;
        EXPECT_EQ(Dispatch(result, 1), Journal{c.call}) << c.name;
        EXPECT_TRUE(dispatched) << c.name;
    }
}

TEST_F(ResultRouterTest, UnknownEmptyAndMisspelledNamesAreDropped) {
    for (const char* name : {"", "LoadCourse", "loadCourse ", "checkstaging", "nothing"}) {
        HttpResultMsg result(name, "D");
        result.SetPayload(Param("lve1"));
        EXPECT_TRUE(Dispatch(result).empty()) << name;
        EXPECT_FALSE(dispatched) << name;
    }
    EXPECT_EQ(FindResultRoute("checkStaging")->page, ResultPage::kClasses);
    EXPECT_EQ(FindResultRoute(""), nullptr);
}

TEST_F(ResultRouterTest, ResultOfAMissingPageCallsNothing) {
    pages.classes = nullptr;
    pages.notes = nullptr;
    for (const char* name : {"loadCourse", "classProgressControl", "SetMsgReadSign"}) {
        HttpResultMsg result(name, "D");
        EXPECT_TRUE(Dispatch(result).empty()) << name;
        EXPECT_FALSE(dispatched) << name;
    }
    HttpResultMsg date("InitCurrDate", "D");
    EXPECT_EQ(Dispatch(date), Journal{"OnPostInitCurrDateHandle(D)"});
}

TEST_F(ResultRouterTest, CheckStagingHandsItsParameterOnOnlyForKnownKinds) {
    for (int kind : {1, 2}) {
        HttpResultMsg result("checkStaging", "D");
        result.intValue = kind;
        result.SetPayload(Param("ppt9"));
        EXPECT_EQ(Dispatch(result),
                  Journal{"HandleResult(checkStaging,D," + std::to_string(kind) + ",0,param ppt9)"});
    }
    // Kind 3 has no handler: its DownParameter is freed all the same.
    HttpResultMsg result("checkStaging", "D");
    result.intValue = 3;
    result.SetPayload(Param("ppt9"));
    EXPECT_TRUE(Dispatch(result).empty());
    EXPECT_FALSE(result.HasPayload());
}

TEST_F(ResultRouterTest, LoadVideosPassesACopyOfTheAttachedText) {
    HttpResultMsg result("loadVideos", "D");
    result.intValue = 2;
    result.SetPayload(std::string("sku-44"));
    EXPECT_EQ(Dispatch(result), Journal{"OnPostLoadVideosHandle(D,2,sku-44)"});
    ASSERT_NE(result.GetPayload<std::string>(), nullptr);  // still the message's, freed with it
}

TEST_F(ResultRouterTest, PageWithoutAHandlerYetLeavesThePayloadToTheMessage) {
    classes.handles = false;
    HttpResultMsg result("GetCCDownUrl", "D");
    result.SetPayload(Param("lve3"));
    EXPECT_EQ(Dispatch(result), Journal{"HandleResult(GetCCDownUrl,D,0,0,param lve3)"});
    EXPECT_TRUE(dispatched);
    EXPECT_TRUE(result.HasPayload());
}

TEST(PendingRequestsTest, FinishedIdsLeaveAndDropAllEmptiesTheSet) {
    PendingRequests pending;
    pending.Add(11);
    pending.Add(12);
    pending.Finished(11);
    pending.Finished(99);  // unknown: ignored
    EXPECT_EQ(pending.CountForTesting(), 1u);
    pending.DropAll();
    pending.DropAll();
    EXPECT_EQ(pending.CountForTesting(), 0u);
}

}  // namespace
