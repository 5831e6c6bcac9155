// The video-course page's decisions (see video_logic.h).
#include "video_logic.h"

#include "app/base_util.h"
#include "jsonsafe/getters.h"
#include "jsonsafe/parse.h"

using Kind = ControlChange::Kind;

namespace {

const Json::Value& Member(const Json::Value& object, const char* key) {
    static const Json::Value kNull;
    if (!object.isObject()) {
        return kNull;
    }
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found == nullptr ? kNull : *found;
}

bool ParseReplyObject(const std::string& reply, Json::Value* root) {
    return !reply.empty() && jsonsafe::Parse(reply, root) && root->isObject();
}

ControlChange Show(const char* control, bool visible) {
    return {control, Kind::kShow, visible, 0, {}};
}
ControlChange Animate(const char* control, bool play) {
    return {control, Kind::kAnimate, play, 0, {}};
}

// The panel (inside "ver_video" or not) each state shows.
const char* PanelOf(unsigned state) {
    switch (state) {
        case kVideosShown:
            return "var_video_list";
        case kNoClass:
            return "ver_norclass_video";
        case kNoNetwork:
            return "ver_no_internet_video";
        case kLoadingVideos:
            return "ver_loading_gif_video";
        case kLoadFailed:
            return "ver_video_load_error";
        case kLoadingClassList:
            return "ver_loading_video_list";
        case kNoCourse:
            return "ver_no_video_course";
        default:
            return "ver_video_info";
    }
}

bool InsideVideoArea(unsigned state) {
    return state != kNoClass && state != kNoNetwork && state != kLoadingClassList;
}

}  // namespace

ControlChanges VideoStateChanges(unsigned state, const std::string& text,
                                 const std::string& signUrl) {
    if (state > kAgreementUnsigned) {
        return {};
    }
    ControlChanges changes;
    const char* panel = PanelOf(state);
    for (const char* p : kVideoPanels) {
        const bool visible =
            p == std::string(panel) || (p == std::string("ver_video") && InsideVideoArea(state));
        changes.push_back(Show(p, visible));
    }
    const bool loadingVideos = state == kLoadingVideos;
    changes.push_back(Animate("gif_url_loading_video", loadingVideos));
    changes.push_back(Animate("gif_ref_sku", loadingVideos));
    changes.push_back(Animate("gif_url_loading_video_list", state == kLoadingClassList));
    if (state != kLoadingClassList) {
        changes.push_back(Show("btn_ref_sku", !loadingVideos));
        changes.push_back(Show("nor_gif_refsku", loadingVideos));
    }
    if (state == kNoCourse) {
        changes.push_back({"lab_no_video_course", Kind::kText, false, 0, text});
    }
    if (state == kExamGuaranteeUnsigned || state == kAgreementUnsigned) {
        const char* info =
            state == kExamGuaranteeUnsigned ? "该课程的考试保障未签署" : "该课程的课程协议未签署";
        changes.push_back({"lab_video_info_content", Kind::kText, false, 0, info});
        changes.push_back({"lab_video_info_content", Kind::kPadding, false, 10, {}});
        changes.push_back(Show("lab_video_info_content_2", false));
        changes.push_back(Show("btn_video_info_action", true));
        changes.push_back({"btn_video_info_action", Kind::kEnable, true, 0, {}});
        changes.push_back({"btn_video_info_action", Kind::kText, false, 0, "签署协议"});
        changes.push_back({"btn_video_info_action", Kind::kUserData, false, 0, signUrl});
    }
    return changes;
}

std::optional<std::string> VideoListPath(int index, int64_t skuId) {
    const std::string sku = Int64ToString(skuId);
    switch (index) {
        case 0:
            return "user/course/list?skuId=" + sku + "&type=3";
        case 1:
            return "user/course/findCourseRecentlyWatched?skuId=" + sku;
        case 2:
            return "user/course/findCourse?skuId=" + sku + "&type=2";
        case 3:
            return "user/course/findCourse?skuId=" + sku + "&type=1";
        case 4:
            return "user/course/findCourse?skuId=" + sku + "&type=0";
        default:
            return std::nullopt;
    }
}

std::string EmptyVideoText(int index) {
    switch (index) {
        case 1:
            return "该班级暂无最近学习视频课程哦";
        case 2:
            return "该班级暂无专属视频课程哦";
        case 3:
            return "该班级暂无VIP视频课程哦";
        case 4:
            return "该班级暂无免费视频课程哦";
        default:
            return "该班级暂无视频课程哦";
    }
}

VideoClassListReply ReadVideoClassList(const std::string& reply) {
    VideoClassListReply out;
    Json::Value root;
    if (!ParseReplyObject(reply, &root)) {
        return out;
    }
    if (jsonsafe::GetInt(root, "code") != 200) {
        out.kind = VideoClassListReply::Kind::kOtherCode;
        return out;
    }
    const Json::Value& result = Member(root, "result");
    if (!result.isArray() || result.empty()) {
        out.kind = VideoClassListReply::Kind::kNoClass;
        return out;
    }
    out.kind = VideoClassListReply::Kind::kClasses;
    out.classes = ParseClassStudentList(jsonsafe::GetInt64(root, "timeStamp"), result);
    return out;
}

VideoListOutcome ReadVideoList(const std::string& reply, int index, const std::string& cs,
                               const std::string& mineDomain) {
    VideoListOutcome out;
    Json::Value root;
    if (!ParseReplyObject(reply, &root)) {
        return out;  // state 4
    }
    const std::string signUrl = mineDomain + "details?cs=" + cs + "#/serve";
    switch (jsonsafe::GetInt(root, "code")) {
        case 200: {
            const Json::Value& result = Member(root, "result");
            if (result.isArray() && !result.empty()) {
                out.state = kVideosShown;
                out.courses = ParseVideoCourses(result);
            } else {
                out.state = kNoCourse;
                out.text = EmptyVideoText(index);
            }
            return out;
        }
        case 1001507:
            out.state = kNoCourse;
            out.text = "亲爱的学员,您的课程已到期";
            return out;
        case 1001508:
            out.state = kNoCourse;
            out.text = "亲爱的学员，您已经休学";
            return out;
        case 1001511:
            out.state = kExamGuaranteeUnsigned;
            out.signUrl = signUrl;
            return out;
        case 1001512:
            out.state = kAgreementUnsigned;
            out.signUrl = signUrl;
            return out;
        default:
            return out;  // state 4
    }
}

bool ShowsInSkuMenu(const ClassInfo& c) {
    return c.type != 4 && !c.needPayNextTerms && c.isShow == 0 && c.courseType != 1 &&
           c.dropoutStatus != 1 && c.classCourseType != 11;
}
