// The my-classes page's notification table: every control the page acts on, with the tags,
// user data and page states that change what a click does.
#include "page_notify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = PageNotifyAction::Kind;

// One line per action, so that a table row reads as what the page does.
std::string Describe(const PageNotifyAction& a) {
    const auto at = [&] { return "@" + std::to_string(a.x) + "," + std::to_string(a.y); };
    switch (a.kind) {
        case Kind::kNone:
            return "none";
        case Kind::kShowClassList:
            return "ShowClassList(" + std::to_string(a.courseType) + ")";
        case Kind::kReFreshClassList:
            return "ReFreshClassList";
        case Kind::kReloadAuditCourse:
            return "ReloadAuditCourse";
        case Kind::kRefreshClasses:
            return "RefreshClasses";
        case Kind::kDismissTip:
            return "DismissTip(" + a.cs + "," + a.picture + ")";
        case Kind::kOpenUrl:
            return "Open(" + a.url + ")";
        case Kind::kConsult:
            return "Consult";
        case Kind::kRemind:
            return "Remind(" + std::to_string(a.stepMs) + "," + a.text + ")" + at();
        case Kind::kAuditClassWnd:
            return "AuditClassWnd(" + a.cs + ")";
        case Kind::kAuditClassExpiredWnd:
            return "AuditClassExpiredWnd(" + a.cs + "," + a.text + ")";
        case Kind::kLeaveAuditView:
            return "LeaveAuditView";
        case Kind::kLessonButton:
            return "Lesson(" + a.control + "," + std::to_string(a.tag) + ",pause " +
                   std::to_string(a.pauseMs) + (a.enableAfterAction ? ",enable after)" : ")");
        case Kind::kExpiredNotice:
            return "ExpiredNotice(" + a.text + ")" + at();
        case Kind::kCheckExpiredClassDelay:
            return "CheckDelay" + at();
        case Kind::kSharedQrCode:
            return "SharedQrCode(" + a.classId + "," + a.classStudentId + ")";
        case Kind::kRedPackage:
            return "RedPackage";
        case Kind::kSpecialTopicReminder:
            return "Reminder(" + std::to_string(a.count) + "," + a.cs + "," + a.picture + ")";
        case Kind::kRecolourOptions: {
            // "opn_class_" left out of each option's name.
            std::string out = "Recolour(";
            for (const auto& [option, colour] : a.colours) {
                out += option.substr(option.find("class_") + 6) + "=" + colour + " ";
            }
            return out + ")";
        }
    }
    return "?";
}

PageNotifyState Base() {
    PageNotifyState s;
    s.cs = "CS1";
    s.skuId = 5;
    s.classId = 501;
    s.classStudentId = 3001;
    s.mineDomain = "M/";
    s.hasCourseOptions = true;
    return s;
}

using Tweak = void (*)(PageNotifyState&);
void AsIs(PageNotifyState&) {}
void Audit(PageNotifyState& s) {
    s.auditViewOpen = true;
}
void NoCs(PageNotifyState& s) {
    s.cs.clear();
}
void NoSku(PageNotifyState& s) {
    s.skuId = 0;
}
void SkuHighOnly(PageNotifyState& s) {
    s.skuId = int64_t{1} << 32;
}
void SkuHighAnd7(PageNotifyState& s) {
    s.skuId = (int64_t{1} << 32) + 7;
}
void SkuLowNegative(PageNotifyState& s) {
    s.skuId = 0x80000000;
}
void TipPicture(PageNotifyState& s) {
    s.tipUserData = "r.png";
}
void OddCs(PageNotifyState& s) {
    s.cs = "a&b#c";
}
void NoOptions(PageNotifyState& s) {
    s.hasCourseOptions = false;
}

struct Case {
    const char* type;
    const char* sender;
    uintptr_t tag;
    const char* userData;
    bool expired;
    Tweak tweak;
    const char* expected;
};

const Case kCases[] = {
    {"click", "opn_class_all_course", 0, "", false, AsIs, "ShowClassList(-1)"},
    {"click", "opn_class_system_class", 0, "", false, AsIs, "ShowClassList(0)"},
    {"click", "opn_class_special_course", 0, "", false, AsIs, "ShowClassList(1)"},
    {"click", "opn_class_additional_course", 0, "", false, AsIs, "ShowClassList(3)"},
    // Tag 0: the student's own class, refreshed only when one is loaded.
    {"click", "btn_ref_class", 0, "", false, AsIs, "ReFreshClassList"},
    {"click", "btn_ref_class", 0, "", false, NoCs, "none"},
    {"click", "btn_ref_class", 1, "", false, Audit, "ReloadAuditCourse"},
    {"click", "btn_ref_class", 1, "", false, AsIs, "none"},
    // The retry reads the low 32 bits of the sku id as a signed number.
    {"click", "btn_info_retry", 0, "", false, AsIs, "ReFreshClassList"},
    {"click", "btn_info_retry", 0, "", false, SkuHighOnly, "none"},
    {"click", "btn_info_retry", 0, "", false, SkuHighAnd7, "ReFreshClassList"},
    {"click", "btn_info_retry", 0, "", false, SkuLowNegative, "none"},
    {"click", "btn_info_retry", 2, "", false, Audit, "ReloadAuditCourse"},
    {"click", "btn_load_class_retry", 0, "", false, AsIs, "RefreshClasses"},
    {"click", "btn_iknow", 0, "", false, AsIs, "DismissTip(CS1,)"},
    {"click", "btn_iknow", 0, "", false, TipPicture, "DismissTip(CS1,r.png)"},
    // Study material: its notice sits 15 pixels above the button when the class is over.
    {"click", "opn_class_learn", 1, "", false, AsIs,
     "Open(M/details?cs=CS1&classStudentId=3001#/book)"},
    {"click", "opn_class_learn", 1, "", false, OddCs,
     "Open(M/details?cs=a%26b%23c&classStudentId=3001#/book)"},
    {"click", "opn_class_learn", 1, "", false, NoCs, "none"},
    {"click", "opn_class_learn", 1, "", false, NoSku, "none"},
    {"click", "opn_class_learn", 2, "", false, AsIs, "CheckDelay@10,5"},
    {"click", "opn_class_learn", 2, "", false, Audit,
     "ExpiredNotice(当前班级服务期已过期，请离线缓存课程)@10,5"},
    {"click", "btn_info_action", 0, "https://x.test/sign", false, AsIs,
     "Open(https://x.test/sign)"},
    {"click", "btn_info_action", 0, "", false, AsIs, "none"},
    {"click", "btn_info_action", 1, "", false, AsIs, "Consult"},
    {"click", "btn_info_action", 2, "", false, AsIs, "Open(M/class/allCourse)"},
    {"click", "btn_info_action", 3, "https://x.test/sign", false, AsIs, "none"},
    {"click", "btn_course_update", 0, "", false, AsIs, "Remind(40,请联系班主任进行升级)@90,35"},
    {"click", "btn_audit_class", 1, "", false, AsIs, "AuditClassWnd(CS1)"},
    {"click", "btn_audit_class", 2, "服务期开课班级 (26.01.01-26.06.30)", false, AsIs,
     "AuditClassExpiredWnd(CS1,服务期开课班级 (26.01.01-26.06.30))"},
    {"click", "btn_back_class", 0, "", false, AsIs, "LeaveAuditView"},
    {"click", "btn_course_play_live", 0, "https://x.test/live", false, AsIs,
     "Open(https://x.test/live)"},
    {"click", "btn_course_play_audio", 0, "M/details?audioId=1", false, AsIs,
     "Open(M/details?audioId=1)"},
    {"click", "btn_course_play_audio", 0, "", false, AsIs, "none"},
    // Lesson buttons: an expired row takes the expired road (the download button excepted);
    // a button without a tag has no row.
    {"click", "btn_course_play", 3, "", false, AsIs, "Lesson(btn_course_play,3,pause 0)"},
    {"click", "btn_course_play", 3, "", true, AsIs, "CheckDelay@10,20"},
    {"click", "btn_course_play", 0, "", false, AsIs, "none"},
    {"click", "btn_course_ppt", 3, "", false, AsIs, "Lesson(btn_course_ppt,3,pause 100)"},
    {"click", "btn_course_ppt", 3, "", true, Audit,
     "ExpiredNotice(当前班级服务期已过期，请离线缓存课程)@10,20"},
    {"click", "btn_course_ppt", 0, "", false, AsIs, "none"},
    {"click", "btn_course_homework", 3, "", false, AsIs, "Lesson(btn_course_homework,3,pause 0)"},
    {"click", "btn_course_homework", 3, "", true, Audit,
     "ExpiredNotice(当前班级服务期已过期，请离线缓存课程)@10,20"},
    {"click", "btn_course_homework", 0, "", false, AsIs, "none"},
    {"click", "btn_course_down", 4, "", true, AsIs,
     "Lesson(btn_course_down,4,pause 100,enable after)"},
    {"click", "btn_course_down", 0, "", false, AsIs, "none"},
    {"click", "con_shared", 0, "", false, AsIs, "SharedQrCode(501,3001)"},
    {"click", "btn_red_packet", 0, "", false, AsIs, "RedPackage"},
    {"click", "btn_special_topic_course_reminder", 0, "s.png", false, AsIs,
     "Reminder(0,CS1,s.png)"},
    {"click", "btn_special_topic_course_reminder", 0, "", false, AsIs, "none"},
    {"click", "btn_something_else", 1, "x", false, AsIs, "none"},
    {"itemclick", "btn_ref_class", 0, "", false, AsIs, "none"},
    // The course-type options: the selected one is highlighted, the two others plain.
    {"selectchanged", "opn_class_system_class", 0, "", false, AsIs,
     "Recolour(system_class=#0047c88a special_course=#00000000 additional_course=#00000000 )"},
    {"selectchanged", "opn_class_special_course", 0, "", false, AsIs,
     "Recolour(system_class=#00000000 special_course=#0047c88a additional_course=#00000000 )"},
    {"selectchanged", "opn_class_additional_course", 0, "", false, AsIs,
     "Recolour(system_class=#00000000 special_course=#00000000 additional_course=#0047c88a )"},
    {"selectchanged", "opn_class_all_course", 0, "", false, AsIs, "none"},
    {"selectchanged", "opn_class_special_course", 0, "", false, NoOptions, "none"},
    {"selectchanged", "btn_ref_class", 0, "", false, AsIs, "none"},
};

PageNotifyInput Input(const Case& c) {
    PageNotifyInput in;
    in.type = c.type;
    in.sender = c.sender;
    in.tag = c.tag;
    in.userData = c.userData;
    in.left = 10;
    in.top = 20;
    in.expiredRow = c.expired;
    return in;
}

TEST(PageNotifyTest, EveryControlOfTheTableDoesItsAction) {
    for (const Case& c : kCases) {
        PageNotifyState state = Base();
        c.tweak(state);
        EXPECT_EQ(Describe(DecidePageNotify(Input(c), state)), c.expected)
            << c.type << " " << c.sender << " tag " << c.tag << " expired " << c.expired;
    }
}

TEST(PageNotifyTest, ExpiredRoadLogsTheButtonThenTheWayTaken) {
    PageNotifyInput in = Input({"click", "btn_course_homework", 3, "", true, AsIs, ""});
    PageNotifyState state = Base();
    EXPECT_EQ(DecidePageNotify(in, state).logs,
              (std::vector<std::string>{"btn_course_homework 班级服务期已过期",
                                        "检查过期班级是否已延期"}));
    state.auditViewOpen = true;
    in.sender = "opn_class_learn";
    in.tag = 2;
    in.expiredRow = false;
    EXPECT_EQ(DecidePageNotify(in, state).logs,
              (std::vector<std::string>{"opn_class_learn 班级服务期已过期",
                                        "当前旁听班级服务期已过期，请离线缓存课程"}));
}

TEST(PageNotifyTest, WebPagesOfThePageAreLoggedWithTheirAddress) {
    PageNotifyInput in = Input({"click", "opn_class_learn", 1, "", false, AsIs, ""});
    EXPECT_EQ(
        DecidePageNotify(in, Base()).logs,
        std::vector<std::string>{"在线教材 URL:[M/details?cs=CS1&classStudentId=3001#/book]"});
    in.sender = "btn_info_action";
    in.tag = 2;
    EXPECT_EQ(DecidePageNotify(in, Base()).logs,
              std::vector<std::string>{"需要激活课程时 进入web课程列表 URL:[M/class/allCourse]"});
}

}  // namespace
