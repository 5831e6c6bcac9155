// The class-state panel and its decisions (see class_state.h).
#include "class_state.h"

#include "json_fields.h"
#include "app/request_signing.h"

using namespace myclass_json;
using Kind = ControlChange::Kind;

namespace {

ControlChange Show(const char* control, bool visible) {
    return {control, Kind::kShow, visible, 0, {}};
}
ControlChange Text(const char* control, std::string text) {
    return {control, Kind::kText, false, 0, std::move(text)};
}
ControlChange Number(const char* control, Kind kind, int64_t number) {
    return {control, kind, false, number, {}};
}
ControlChange Animate(const char* control, bool play) {
    return {control, Kind::kAnimate, play, 0, {}};
}

void Append(ControlChanges& to, std::initializer_list<ControlChange> changes) {
    to.insert(to.end(), changes.begin(), changes.end());
}

void LessonArea(ControlChanges& out, int page) {
    Append(out, {Show("ver_class_true", true), Show("ver_class_false", false),
                 Show("ver_class_fenqi", false), Show("ver_class_info", false),
                 Number("tab_class_course", Kind::kSelectPage, page)});
}

void Notice(ControlChanges& out, const char* text) {
    Append(out, {Show("ver_class_true", false), Show("ver_class_fenqi", false),
                 Show("ver_class_info", false), Show("ver_class_false", true),
                 Text("lab_class_false", text)});
}

void ActionNotice(ControlChanges& out, const char* text) {
    Append(out, {Show("ver_class_true", false), Show("ver_class_false", false),
                 Show("ver_class_fenqi", false), Show("ver_class_info", true),
                 Text("lab_info_content", text), Number("lab_info_content", Kind::kPadding, 10)});
}

void ActionButton(ControlChanges& out, int tag, const char* text) {
    Append(out, {Show("btn_info_action", true), Number("btn_info_action", Kind::kTag, tag),
                 Text("btn_info_action", text),
                 {"btn_info_action", Kind::kEnable, true, 0, {}}});
}

void UserData(ControlChanges& out, const ClassStateParam* param, std::string ClassStateParam::*url) {
    if (param != nullptr) {
        out.push_back({"btn_info_action", Kind::kUserData, false, 0, param->*url});
    }
}

void ClassGroup(ControlChanges& out, unsigned state, const ClassStateParam* param) {
    switch (state) {
        case 0:
        case 17:
            LessonArea(out, state == 0 ? 0 : 3);
            Append(out, {Show("btn_back_class", false), Show("btn_audit_class_tip", false),
                         Animate("gif_url_loading_class", false)});
            return;
        case 1:
        case 11:
            LessonArea(out, 1);
            Append(out, {Number("btn_info_retry", Kind::kTag, state == 1 ? 0 : 1),
                         Animate("gif_url_loading_class", false)});
            return;
        case 2:
            LessonArea(out, 2);
            out.push_back(Animate("gif_url_loading_class", true));
            return;
        case 3:
            ActionNotice(out, "亲爱的学员,您的课程已到期");
            Append(out, {Text("lab_info_content_2", "联系学习规划师,可以延长课程服务期"),
                         Show("lab_info_content_2", true)});
            ActionButton(out, 1, "联系规划师");
            return;
        case 4:
            Notice(out, "亲爱的学员，您的VIP服务已到期");
            return;
        case 6:
            Notice(out, "亲爱的学员，您已经休学");
            return;
        case 7:
            ActionNotice(out, "本班级分期已过期,请补款后继续学习");
            out.push_back(Show("lab_info_content_2", false));
            ActionButton(out, 0, "去补款");
            UserData(out, param, &ClassStateParam::payUrl);
            return;
        case 10:
            LessonArea(out, 0);
            Append(out, {Show("btn_audit_class", false), Show("btn_back_class", true),
                         Show("btn_audit_class_tip", true),
                         Animate("gif_url_loading_class", false)});
            return;
        case 15:
        case 16:
            ActionNotice(out, state == 15 ? "该课程的考试保障未签署" : "该课程的课程协议未签署");
            out.push_back(Show("lab_info_content_2", false));
            ActionButton(out, 0, "签署协议");
            UserData(out, param, &ClassStateParam::signUrl);
            return;
        case 18:
            ActionNotice(out, "本班级需要老师开启预约分班");
            Append(out, {Show("lab_info_content_2", false), Show("btn_info_action", false)});
            return;
        case 19:
            ActionNotice(out, "课程已开启预约，请选择适合自己的课程");
            out.push_back(Show("lab_info_content_2", false));
            ActionButton(out, 0, "前往官网");
            UserData(out, param, &ClassStateParam::reserveUrl);
            return;
        case 20:
            ActionNotice(out, "课程未激活");
            Append(out, {Text("lab_info_content_2", "请阅读《课程开课协议》同意后课程将被激活"),
                         Show("lab_info_content_2", true)});
            ActionButton(out, 2, "前往官网");
            return;
        default:
            return;
    }
}

}  // namespace

ControlChanges ClassStatePanelChanges(unsigned state, const ClassStateParam* param) {
    ControlChanges out;
    switch (state) {
        case 12:
            Append(out, {Show("ver_norclass", false), Show("hor_class_content", false),
                         Show("ver_load_class_info_failed", true),
                         Show("ver_loading_class_info", false),
                         Animate("gif_url_loading_class_list", false)});
            break;
        case 13:
            Append(out, {Show("ver_norclass", false), Show("hor_class_content", false),
                         Show("ver_load_class_info_failed", false),
                         Show("ver_loading_class_info", true),
                         Animate("gif_url_loading_class_list", true)});
            break;
        case 14:
            Append(out, {Show("ver_norclass", false), Show("hor_class_content", true),
                         Show("ver_load_class_info_failed", false),
                         Show("ver_loading_class_info", false),
                         Animate("gif_url_loading_class_list", false)});
            break;
        default:
            ClassGroup(out, state, param);
    }
    return out;
}

ClassRoute DecideClassRoute(const ClassInfo& c) {
    if (c.type == 6 && c.classCourseType == 8) return ClassRoute::kSaleFissionCheck;
    if (c.type == 6 && c.courseType == 1) return ClassRoute::kVipExpired;
    if (c.dropoutStatus == 1) return ClassRoute::kSuspended;
    if (c.type == 4 || c.needPayNextTerms) return ClassRoute::kInstalmentOverdue;
    if (c.tempClass == 1 && c.classCourseType != 10) return ClassRoute::kInterviews;
    if (!c.shortInfoLoaded) return ClassRoute::kShortInfo;
    if (c.courseType == 0 && c.classOpenNoticeStatus == 0) return ClassRoute::kNotActivated;
    return ClassRoute::kChapters;
}

std::string InstalmentPayUrl(const std::string& itemDomain, const ClassInfo& info) {
    return itemDomain + "/order/payment?num=" + UrlEncodeForm(info.payNum) +
           "&appType=997&os=0";
}

int SaleFissionState(const std::string& reply) {
    Json::Value root;
    if (!ParseObject(reply, &root) || Int(root, "code") != 200) {
        return 1;
    }
    return Member(root, "result").isObject() ? 3 : 4;
}

ShortInfoOutcome ApplyShortInfo(const std::string& reply, const ClassInfo& k) {
    ShortInfoOutcome out;
    Json::Value root;
    if (!ParseObject(reply, &root)) {
        out.failedState = 1;
        return out;
    }
    if (Int(root, "code") != 200) {
        out.failedState = 4;
        return out;
    }
    const Json::Value& result = Member(root, "result");
    out.completed = k;
    out.completed.userShare = Int(result, "userShare");
    out.completed.shortInfoLoaded = true;
    out.completed.uuid = myclass_json::Text(result, "uuid");
    out.completed.webStudyQrImgs = myclass_json::Text(result, "webStudyQrImgs");
    out.completed.downloadInterval = Int(result, "downloadInterval");
    return out;
}

InterviewOutcome InterviewState(const std::string& reply, const std::string& requestCs,
                                const std::string& currentCs, const std::string& mineDomain) {
    InterviewOutcome out;
    Json::Value root;
    if (!ParseObject(reply, &root)) {
        return out;
    }
    switch (Int(root, "code")) {
        case 200: {
            const Json::Value& result = Member(root, "result");
            const Json::Value& appoint = Member(result, "classInterviewAppointVo");
            const Json::Value& student = Member(result, "classInterviewAppointStudentVo");
            if ((appoint.isArray() && appoint.size() > 0) || !student.isNull()) {
                out.state = 19;
                out.param.reserveUrl =
                    mineDomain + "details?cs=" + UrlEncodeForm(requestCs) + "#/course";
            } else {
                out.state = 18;
            }
            break;
        }
        case 1001508:
            out.state = 6;
            break;
        case 1001511:
        case 1001512:
            out.state = Int(root, "code") == 1001511 ? 15 : 16;
            out.param.signUrl = mineDomain + "details?cs=" + UrlEncodeForm(currentCs) + "#/serve";
            break;
        default:
            out.state = 1;
    }
    return out;
}

std::optional<bool> AuditButtonVisible(const std::string& reply) {
    Json::Value root;
    if (!ParseObject(reply, &root) || Int(root, "code") != 200) {
        return std::nullopt;
    }
    return Int(Member(root, "result"), "auditStatus") != 0;
}

DelayOutcome ReadClassDelay(const std::string& reply, bool showPopups) {
    DelayOutcome out;
    Json::Value root;
    if (!ParseObject(reply, &root) || Int(root, "code") != 200) {
        return out;
    }
    const Json::Value& result = Member(root, "result");
    if (result.isNull()) {
        return out;
    }
    if (Bool(result, "noticeStatus")) {
        out.kind = DelayOutcome::Kind::kExtended;
        out.endTimeMs = Int64(result, "delayEndTime");
    } else if (!showPopups) {
        out.kind = DelayOutcome::Kind::kNothing;
    } else {
        out.kind = Bool(result, "showEntrance") ? DelayOutcome::Kind::kOfferDelay
                                                : DelayOutcome::Kind::kExpired;
    }
    return out;
}
