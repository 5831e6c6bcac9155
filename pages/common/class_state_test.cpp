// The class-state panel and the decisions that lead to it: routes of a picked class, and the
// replies of the sale-fission, short-information, interview, server and delay requests.
#include <gtest/gtest.h>

#include <algorithm>

#include "class_state.h"

namespace {

using Kind = ControlChange::Kind;

bool Has(const ControlChanges& changes, const ControlChange& wanted) {
    return std::find(changes.begin(), changes.end(), wanted) != changes.end();
}
ControlChange Show(const char* c, bool v) { return {c, Kind::kShow, v, 0, {}}; }
ControlChange Text(const char* c, const char* t) { return {c, Kind::kText, false, 0, t}; }
ControlChange Num(const char* c, Kind k, int64_t n) { return {c, k, false, n, {}}; }

TEST(ClassStatePanelTest, StatesTable) {
    struct Case {
        unsigned state;
        std::vector<ControlChange> expected;
    } cases[] = {
        {0, {Show("ver_class_true", true), Num("tab_class_course", Kind::kSelectPage, 0),
             Show("btn_back_class", false)}},
        {1, {Num("tab_class_course", Kind::kSelectPage, 1), Num("btn_info_retry", Kind::kTag, 0)}},
        {11, {Num("tab_class_course", Kind::kSelectPage, 1), Num("btn_info_retry", Kind::kTag, 1)}},
        {2, {Num("tab_class_course", Kind::kSelectPage, 2),
             {"gif_url_loading_class", Kind::kAnimate, true, 0, {}}}},
        {3, {Show("ver_class_info", true), Text("lab_info_content", "亲爱的学员,您的课程已到期"),
             Show("lab_info_content_2", true), Num("btn_info_action", Kind::kTag, 1),
             Text("btn_info_action", "联系规划师")}},
        {4, {Show("ver_class_false", true), Text("lab_class_false", "亲爱的学员，您的VIP服务已到期")}},
        {6, {Text("lab_class_false", "亲爱的学员，您已经休学")}},
        {7, {Text("btn_info_action", "去补款"), {"btn_info_action", Kind::kUserData, false, 0, "P"}}},
        {10, {Show("btn_audit_class", false), Show("btn_back_class", true)}},
        {12, {Show("ver_load_class_info_failed", true), Show("hor_class_content", false)}},
        {13, {Show("ver_loading_class_info", true),
              {"gif_url_loading_class_list", Kind::kAnimate, true, 0, {}}}},
        {14, {Show("hor_class_content", true), Show("ver_loading_class_info", false)}},
        {15, {Text("lab_info_content", "该课程的考试保障未签署"),
              {"btn_info_action", Kind::kUserData, false, 0, "S"}}},
        {16, {Text("lab_info_content", "该课程的课程协议未签署")}},
        {17, {Num("tab_class_course", Kind::kSelectPage, 3)}},
        {18, {Text("lab_info_content", "本班级需要老师开启预约分班"), Show("btn_info_action", false)}},
        {19, {Text("btn_info_action", "前往官网"),
              {"btn_info_action", Kind::kUserData, false, 0, "R"}}},
        {20, {Text("lab_info_content", "课程未激活"), Num("btn_info_action", Kind::kTag, 2)}},
    };
    const ClassStateParam param{"P", "S", "R"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const ControlChanges changes = ClassStatePanelChanges(c.state, &param);
        for (const ControlChange& wanted : c.expected) {
            EXPECT_TRUE(Has(changes, wanted)) << wanted.control;
        }
    }
    for (unsigned none : {5u, 8u, 9u, 21u, 4000000000u}) {
        EXPECT_TRUE(ClassStatePanelChanges(none, &param).empty()) << none;
    }
}

TEST(ClassStatePanelTest, PageLevelStatesLeaveClassPanelsAndActionsWithoutParamKeepUserData) {
    for (unsigned state : {12u, 13u, 14u}) {
        for (const ControlChange& change : ClassStatePanelChanges(state, nullptr)) {
            EXPECT_NE(change.control.rfind("ver_class_", 0), 0u) << state << change.control;
        }
    }
    for (unsigned state : {7u, 15u, 16u, 19u}) {
        for (const ControlChange& change : ClassStatePanelChanges(state, nullptr)) {
            EXPECT_NE(change.kind, Kind::kUserData) << state;
        }
    }
}

TEST(ClassRouteTest, FirstMatchWins) {
    struct Case {
        const char* name;
        ClassInfo info;
        ClassRoute route;
    };
    auto make = [](auto edit) {
        ClassInfo c;
        c.shortInfoLoaded = true;
        c.classOpenNoticeStatus = 1;
        edit(c);
        return c;
    };
    const Case cases[] = {
        {"sale fission", make([](ClassInfo& c) { c.type = 6; c.classCourseType = 8; c.dropoutStatus = 1; }),
         ClassRoute::kSaleFissionCheck},
        {"vip expired", make([](ClassInfo& c) { c.type = 6; c.courseType = 1; }), ClassRoute::kVipExpired},
        {"suspended", make([](ClassInfo& c) { c.dropoutStatus = 1; c.type = 4; }), ClassRoute::kSuspended},
        {"type 4", make([](ClassInfo& c) { c.type = 4; }), ClassRoute::kInstalmentOverdue},
        {"next terms", make([](ClassInfo& c) { c.needPayNextTerms = true; }), ClassRoute::kInstalmentOverdue},
        {"temp class", make([](ClassInfo& c) { c.tempClass = 1; c.shortInfoLoaded = false; }),
         ClassRoute::kInterviews},
        {"temp homework class", make([](ClassInfo& c) { c.tempClass = 1; c.classCourseType = 10; }),
         ClassRoute::kChapters},
        {"fresh record", make([](ClassInfo& c) { c.shortInfoLoaded = false; }), ClassRoute::kShortInfo},
        {"not activated", make([](ClassInfo& c) { c.classOpenNoticeStatus = 0; }), ClassRoute::kNotActivated},
        {"chapters", make([](ClassInfo&) {}), ClassRoute::kChapters},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideClassRoute(c.info), c.route) << c.name;
    }
    ClassInfo info;
    info.payNum = "12&os=1";
    EXPECT_EQ(InstalmentPayUrl("https://item.example", info),
              "https://item.example/order/payment?num=12%26os%3D1&appType=997&os=0");
}

TEST(ReplyDecisionsTest, SaleFissionAndShortInformation) {
    EXPECT_EQ(SaleFissionState(R"({"code":200,"result":{}})"), 3);
    EXPECT_EQ(SaleFissionState(R"({"code":200,"result":null})"), 4);
    EXPECT_EQ(SaleFissionState(R"({"code":200,"result":[1]})"), 4);
    EXPECT_EQ(SaleFissionState(R"({"code":500})"), 1);
    EXPECT_EQ(SaleFissionState(""), 1);

    ClassInfo k;
    k.classId = 7;
    EXPECT_EQ(ApplyShortInfo("", k).failedState, 1);
    EXPECT_EQ(ApplyShortInfo("[]", k).failedState, 1);
    EXPECT_EQ(ApplyShortInfo(R"({"code":401})", k).failedState, 4);
    const ShortInfoOutcome ok =
        ApplyShortInfo(R"({"code":200,"result":{"userShare":1,"uuid":"u-1","webStudyQrImgs":"q"}})", k);
    EXPECT_EQ(ok.failedState, 0);
    EXPECT_TRUE(ok.completed.shortInfoLoaded);
    EXPECT_EQ(ok.completed.uuid, "u-1");
    EXPECT_EQ(ok.completed.downloadInterval, 0);
    EXPECT_EQ(ok.completed.classId, 7);
    // A result of the wrong type still completes the record (with defaults), so the load goes on.
    EXPECT_TRUE(ApplyShortInfo(R"({"code":200,"result":"x"})", k).completed.shortInfoLoaded);
}

TEST(ReplyDecisionsTest, InterviewsTable) {
    struct Case {
        const char* reply;
        int state;
        const char* reserve;
        const char* sign;
    } cases[] = {
        {R"({"code":200,"result":{"classInterviewAppointVo":[]}})", 18, "", ""},
        {R"({"code":200,"result":{"classInterviewAppointVo":[],"classInterviewAppointStudentVo":null}})", 18, "", ""},
        {R"({"code":200,"result":{"classInterviewAppointStudentVo":{}}})", 19, "M/details?cs=REQ#/course", ""},
        {R"({"code":200,"result":{"classInterviewAppointVo":[{}]}})", 19, "M/details?cs=REQ#/course", ""},
        {R"({"code":200,"result":{"classInterviewAppointVo":{"a":1}}})", 18, "", ""},
        {R"({"code":200,"result":7})", 18, "", ""},
        {R"({"code":1001508})", 6, "", ""},
        {R"({"code":1001511})", 15, "", "M/details?cs=CUR#/serve"},
        {R"({"code":1001512})", 16, "", "M/details?cs=CUR#/serve"},
        {R"({"code":3})", 1, "", ""},
        {"", 1, "", ""},
        {"nonsense", 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const InterviewOutcome out = InterviewState(c.reply, "REQ", "CUR", "M/");
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.param.reserveUrl, c.reserve);
        EXPECT_EQ(out.param.signUrl, c.sign);
    }
}

TEST(ReplyDecisionsTest, ServerCheckAndClassDelay) {
    EXPECT_EQ(AuditButtonVisible(R"({"code":200,"result":{"auditStatus":1}})"), true);
    EXPECT_EQ(AuditButtonVisible(R"({"code":200,"result":{"auditStatus":0}})"), false);
    EXPECT_EQ(AuditButtonVisible(R"({"code":200,"result":{}})"), false);
    EXPECT_EQ(AuditButtonVisible(R"({"code":200,"result":{"auditStatus":"x"}})"), false);
    EXPECT_EQ(AuditButtonVisible(R"({"code":500})"), std::nullopt);
    EXPECT_EQ(AuditButtonVisible("]"), std::nullopt);

    using D = DelayOutcome::Kind;
    struct Case {
        const char* reply;
        bool show;
        D kind;
        int64_t end;
    } cases[] = {
        {R"({"code":200,"result":{"noticeStatus":true,"delayEndTime":1700000000000}})", false, D::kExtended, 1700000000000},
        {R"({"code":200,"result":{"noticeStatus":true}})", true, D::kExtended, 0},
        {R"({"code":200,"result":{"noticeStatus":false,"showEntrance":true}})", false, D::kNothing, 0},
        {R"({"code":200,"result":{"noticeStatus":false,"showEntrance":true}})", true, D::kOfferDelay, 0},
        {R"({"code":200,"result":{"noticeStatus":false}})", true, D::kExpired, 0},
        {R"({"code":200,"result":null})", true, D::kFailed, 0},
        {R"({"code":200})", true, D::kFailed, 0},
        {R"({"code":404,"result":{"noticeStatus":true}})", true, D::kFailed, 0},
        {R"({"code":200,"result":{"noticeStatus":true,"delayEndTime":1e300}})", true, D::kExtended, 0},
        {"", true, D::kFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const DelayOutcome out = ReadClassDelay(c.reply, c.show);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.endTimeMs, c.end);
    }
}

}  // namespace
