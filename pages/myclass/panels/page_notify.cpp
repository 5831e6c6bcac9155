// The my-classes page's notification table (see page_notify.h).
#include "page_notify.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/base_util.h"
#include "app/request_signing.h"  // UrlEncodeForm

namespace {

using Kind = PageNotifyAction::Kind;
using In = PageNotifyInput;
using State = PageNotifyState;
using Handler = PageNotifyAction (*)(const In&, const State&);

constexpr uintptr_t kExpiredTag = 2;  // a service-period tag: the class is past its period
constexpr unsigned kUpgradeRemindStepMs = 40;
constexpr int kUpgradeRemindX = 90;
constexpr int kUpgradeRemindY = 35;
constexpr int kLearnPointRaise = 15;  // the study-material notice sits above its button

PageNotifyAction Act(Kind kind) {
    PageNotifyAction action;
    action.kind = kind;
    return action;
}

PageNotifyAction ShowList(int courseType) {
    PageNotifyAction action = Act(Kind::kShowClassList);
    action.courseType = courseType;
    return action;
}

PageNotifyAction Open(std::string url, std::string log = {}) {
    if (url.empty()) return {};
    PageNotifyAction action = Act(Kind::kOpenUrl);
    if (!log.empty()) action.logs.push_back(std::move(log));
    action.url = std::move(url);
    return action;
}

// The notice of an expired class at the point (x, y): with the audit view open the notice
// itself, else the class delay check, which shows what the service answers.
PageNotifyAction ExpiredRoad(int x, int y, std::string firstLog, const State& state) {
    PageNotifyAction action;
    action.logs.push_back(std::move(firstLog));
    if (state.auditViewOpen) {
        action.kind = Kind::kExpiredNotice;
        action.logs.push_back("当前旁听班级服务期已过期，请离线缓存课程");
        action.text = kNotifyExpiredText;
    } else {
        action.kind = Kind::kCheckExpiredClassDelay;
        action.logs.push_back("检查过期班级是否已延期");
    }
    action.x = x;
    action.y = y;
    return action;
}

// A lesson row's button. A button without a tag has no row: nothing.
PageNotifyAction Lesson(const In& in, int pauseMs = 0, bool enableAfterAction = false) {
    if (in.tag == 0) return {};
    PageNotifyAction action = Act(Kind::kLessonButton);
    action.control = in.sender;
    action.tag = in.tag;
    action.pauseMs = pauseMs;
    action.enableAfterAction = enableAfterAction;
    return action;
}

PageNotifyAction ExpiredOrLesson(const In& in, const State& state, int pauseMs = 0) {
    if (in.expiredRow) {
        return ExpiredRoad(in.left, in.top, in.sender + " 班级服务期已过期", state);
    }
    return Lesson(in, pauseMs);
}

// Tag 0: the student's own class; any other: the audit class view.
PageNotifyAction Reload(const In& in, const State& state, bool ownClassLoaded) {
    if (in.tag != 0) {
        return state.auditViewOpen ? Act(Kind::kReloadAuditCourse) : PageNotifyAction{};
    }
    return ownClassLoaded ? Act(Kind::kReFreshClassList) : PageNotifyAction{};
}

PageNotifyAction RefClass(const In& in, const State& state) {
    return Reload(in, state, !state.cs.empty());
}

PageNotifyAction InfoRetry(const In& in, const State& state) {
    // The low 32 bits of the sku id, read as a signed number.
    const auto sku = static_cast<int32_t>(static_cast<uint32_t>(state.skuId));
    return Reload(in, state, sku > 0);
}

PageNotifyAction Iknow(const In&, const State& state) {
    PageNotifyAction action = Act(Kind::kDismissTip);
    action.cs = state.cs;
    action.picture = state.tipUserData;
    return action;
}

PageNotifyAction Learn(const In& in, const State& state) {
    if (in.tag == kExpiredTag) {
        return ExpiredRoad(in.left, in.top - kLearnPointRaise, "opn_class_learn 班级服务期已过期",
                           state);
    }
    if (state.cs.empty() || state.skuId <= 0) return {};
    const std::string url = state.mineDomain + "details?cs=" + UrlEncodeForm(state.cs) +
                            "&classStudentId=" + Int64ToString(state.classStudentId) + "#/book";
    return Open(url, "在线教材 URL:[" + url + "]");
}

PageNotifyAction InfoAction(const In& in, const State& state) {
    switch (in.tag) {
        case 0: return Open(in.userData);
        case 1: return Act(Kind::kConsult);
        case 2: {
            const std::string url = state.mineDomain + "class/allCourse";
            return Open(url, "需要激活课程时 进入web课程列表 URL:[" + url + "]");
        }
        default: return {};
    }
}

PageNotifyAction Upgrade(const In&, const State&) {
    PageNotifyAction action = Act(Kind::kRemind);
    action.stepMs = kUpgradeRemindStepMs;
    action.text = kNotifyUpgradeText;
    action.x = kUpgradeRemindX;
    action.y = kUpgradeRemindY;
    return action;
}

PageNotifyAction AuditClass(const In& in, const State& state) {
    PageNotifyAction action;
    action.cs = state.cs;
    if (in.tag == kExpiredTag) {
        action.kind = Kind::kAuditClassExpiredWnd;
        action.text = in.userData;  // "服务期开课班级 (...)"
    } else {
        action.kind = Kind::kAuditClassWnd;
    }
    return action;
}

PageNotifyAction Shared(const In&, const State& state) {
    PageNotifyAction action = Act(Kind::kSharedQrCode);
    action.classId = Int64ToString(state.classId);
    action.classStudentId = Int64ToString(state.classStudentId);
    return action;
}

PageNotifyAction Reminder(const In& in, const State& state) {
    if (in.userData.empty()) return {};
    PageNotifyAction action = Act(Kind::kSpecialTopicReminder);
    action.count = false;
    action.cs = state.cs;
    action.picture = in.userData;
    return action;
}

struct Row {
    std::string_view control;
    Handler handler;
};

// The clicks, by the sender's name.
const Row kClickTable[] = {
    {"opn_class_all_course", [](const In&, const State&) { return ShowList(-1); }},
    {"opn_class_system_class", [](const In&, const State&) { return ShowList(0); }},
    {"opn_class_special_course", [](const In&, const State&) { return ShowList(1); }},
    {"opn_class_additional_course", [](const In&, const State&) { return ShowList(3); }},
    {"btn_ref_class", RefClass},
    {"btn_info_retry", InfoRetry},
    {"btn_load_class_retry", [](const In&, const State&) { return Act(Kind::kRefreshClasses); }},
    {"btn_iknow", Iknow},
    {"opn_class_learn", Learn},
    {"btn_info_action", InfoAction},
    {"btn_course_update", Upgrade},
    {"btn_audit_class", AuditClass},
    {"btn_back_class", [](const In&, const State&) { return Act(Kind::kLeaveAuditView); }},
    {"btn_course_play_live", [](const In& in, const State&) { return Open(in.userData); }},
    {"btn_course_play_audio", [](const In& in, const State&) { return Open(in.userData); }},
    {"btn_course_play", [](const In& in, const State& s) { return ExpiredOrLesson(in, s); }},
    {"btn_course_ppt",
     [](const In& in, const State& s) { return ExpiredOrLesson(in, s, kLessonButtonPauseMs); }},
    {"btn_course_homework", [](const In& in, const State& s) { return ExpiredOrLesson(in, s); }},
    {"btn_course_down", [](const In& in, const State&) {
         return Lesson(in, kLessonButtonPauseMs, /*enableAfterAction=*/true);
     }},
    {"con_shared", Shared},
    {"btn_red_packet", [](const In&, const State&) { return Act(Kind::kRedPackage); }},
    {"btn_special_topic_course_reminder", Reminder},
};

// The course-type options; the selected one gets the highlight.
constexpr std::array<const char*, 3> kCourseOptions{
    "opn_class_system_class", "opn_class_special_course", "opn_class_additional_course"};
constexpr char kSelectedColour[] = "#0047c88a";
constexpr char kPlainColour[] = "#00000000";

PageNotifyAction Recolour(const In& in, const State& state) {
    if (!state.hasCourseOptions) return {};
    if (std::find(kCourseOptions.begin(), kCourseOptions.end(), in.sender) ==
        kCourseOptions.end()) {
        return {};
    }
    PageNotifyAction action = Act(Kind::kRecolourOptions);
    for (const char* option : kCourseOptions) {
        action.colours.emplace_back(option, in.sender == option ? kSelectedColour : kPlainColour);
    }
    return action;
}

}  // namespace

PageNotifyAction DecidePageNotify(const PageNotifyInput& in, const PageNotifyState& state) {
    if (in.type == "selectchanged") return Recolour(in, state);
    if (in.type != "click") return {};
    const auto row = std::find_if(std::begin(kClickTable), std::end(kClickTable),
                                  [&](const Row& r) { return r.control == in.sender; });
    return row != std::end(kClickTable) ? row->handler(in, state) : PageNotifyAction{};
}
