// The day-lessons window's records and decisions (see day_course.h).
#include "day_course.h"

#include <algorithm>

#include "app/base_util.h"
#include "calendar_json.h"
#include "app/client_log.h"
#include "app/http_request.h"  // CompactJson
#include "jsonsafe/parse.h"
#include "app/string_cipher.h"

using calendar_json::Int;
using calendar_json::Int64;
using calendar_json::Text;

namespace {

constexpr int kItemHeight = 102;
constexpr int kWindowChrome = 45;
constexpr int kMaxWindowHeight = 285;

std::string Uid(int64_t courseId) { return "lve" + std::to_string(courseId); }

void SetTexts(CourseButtonView& button, const std::string& text, const std::string& tooltip) {
    button.text = text;
    button.tooltip = tooltip;
}

CourseButtonView PlayButton(const DayCourseInfo& info) {
    CourseButtonView play;
    if (info.videoId.empty() && info.state == 3) {
        play.enabled = false;
        SetTexts(play, "暂无回放", "暂无回放");
        return play;
    }
    switch (info.agreementCode) {
        case kAgreementOk:
            play.tag = DayCourseTag{info.state, Uid(info.courseId), info.classId, info.courseId, {}};
            if (info.state == 1) SetTexts(play, "即将开始", "即将开始");
            if (info.state == 2) SetTexts(play, "观看直播", "观看直播");
            if (info.state == 3) SetTexts(play, "观看回放", "观看回放");
            break;
        case kAgreementExamGuarantee:
            play.enabled = false;
            SetTexts(play, "即将开始", "请在班级服务中签署考试保障后，进行学习");
            break;
        case kAgreementCourseAgreement:
            play.enabled = false;
            SetTexts(play, "即将开始", "请在班级服务中签署课程协议后，进行学习");
            break;
        default:
            break;  // the skin's look, no tag: a click does nothing
    }
    return play;
}

DownParameter ReplayDownload(const DayCourseInfo& info) {
    DownParameter down;
    down.uid = Uid(info.courseId);
    down.courseId = std::to_string(info.courseId);
    down.classId = std::to_string(info.classId);
    down.type = info.type;
    down.courseVideoId = info.videoId;
    down.isAttend = false;
    std::string name = info.courseName;
    SanitizeFileName(name);
    std::wstring wide = UTF8ToUTF16(name);
    StringTrim(wide);
    down.fileName = UTF16ToUTF8(wide) + "--回放" + (info.type == 2 ? ".gr" : ".ccr");
    return down;
}

CourseButtonView DownButton(const DayCourseInfo& info, const DayDownloadLookup& lookup) {
    CourseButtonView button;
    if ((info.type != 1 && info.type != 2) || info.videoId.empty()) {
        button.enabled = false;
        SetTexts(button, "暂无下载", "暂无下载");
        return button;
    }
    const DayDownload stored = lookup ? lookup(Uid(info.courseId)) : DayDownload{};
    if (stored.fileExists && stored.status == 1) {
        button.openImages = true;
        SetTexts(button, "打开回放", "打开回放");
    } else {
        SetTexts(button, "下载回放", "下载回放");
    }
    button.tag = DayCourseTag{info.state, Uid(info.courseId), info.classId, info.courseId,
                              ReplayDownload(info)};
    return button;
}

// The text after the file name's last ".", or empty.
std::string Extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return path.substr(dot + 1);
}

}  // namespace

bool HiddenByExtra(const std::string& extra) {
    Json::Value parsed;
    if (extra.empty() || !jsonsafe::Parse(extra, &parsed)) {
        return false;
    }
    const Json::Value& note = calendar_json::Member(parsed, "note");
    return !note.isNull() && Int64(note, "id") != 0;
}

DayCourseInfo ParseDayCourse(const Json::Value& element) {
    DayCourseInfo info;
    info.agreementCode = Int(element, "agreementCode");
    info.classId = Int64(element, "classId");
    info.classTypeName = Text(element, "classTypeName");
    info.courseId = Int64(element, "courseId");
    info.courseName = Text(element, "courseName");
    info.startTime = Text(element, "startTime");
    info.endTime = Text(element, "endTime");
    info.state = Int(element, "state");
    info.type = Int(element, "type");
    info.videoId = Text(element, "videoId");
    info.extra = Text(element, "extra");
    info.shown = !HiddenByExtra(info.extra);
    return info;
}

DayReply ParseDayReply(const std::string& reply) {
    DayReply parsed;
    parsed.empty = reply.empty();
    Json::Value root;
    if (parsed.empty || !calendar_json::ParseObject(reply, &root)) {
        return parsed;
    }
    const Json::Value* result = calendar_json::AcceptedResultArray(root);
    if (result == nullptr) {
        return parsed;
    }
    parsed.accepted = true;
    parsed.count = static_cast<int>(result->size());
    for (Json::ArrayIndex i = 0; i < result->size(); ++i) {
        DayCourseInfo info = ParseDayCourse((*result)[i]);
        if (!info.shown) continue;
        parsed.lastIsShown = i + 1 == result->size();
        parsed.courses.push_back(std::move(info));
    }
    return parsed;
}

int DayWindowHeight(int count) {
    return std::min(count * kItemHeight + kWindowChrome, kMaxWindowHeight);
}

CourseItemView BuildCourseItem(const DayCourseInfo& info, bool last,
                               const DayDownloadLookup& lookup) {
    CourseItemView item;
    item.courseName = info.courseName;
    item.classTypeName = info.classTypeName;
    item.time = info.startTime + "-" + info.endTime;
    item.play = PlayButton(info);
    item.down = DownButton(info, lookup);
    item.last = last;
    return item;
}

ClassRequest BuildDayRequest(const std::string& ucApi, int64_t dayMs) {
    Json::Value body(Json::objectValue);
    body["clientType"] = 1;
    body["todayTime"] = Json::Int64(dayMs);
    ClassRequest request;
    request.url = ucApi + "user/date/queryDay";
    request.body = CompactJson(body);
    return request;
}

ClassRequest BuildClassCheckRequest(const std::string& ucApi, int64_t classId) {
    Json::Value body(Json::objectValue);
    body["classId"] = Json::Int64(classId);
    body["clientType"] = 1;
    body["courseType"] = Json::Value();
    ClassRequest request;
    request.url = ucApi + "user/classStudent/list";
    request.body = CompactJson(body);
    return request;
}

ClassCheckOutcome JudgeClassCheck(int responseCode, const std::string& reply) {
    if (responseCode != 200 || reply.empty()) {
        return {ClassCheckVerdict::kTimedOut, {}};
    }
    Json::Value root;
    if (!calendar_json::ParseObject(reply, &root)) {
        return {ClassCheckVerdict::kNotJson, {}};
    }
    if (Int(root, "code") != 200) {
        return {ClassCheckVerdict::kRefused, Text(root, "msg")};
    }
    const Json::Value& result = calendar_json::Member(root, "result");
    if (result.isArray()) {
        for (const Json::Value& element : result) {
            if (Int(element, "courseType") == 0 && Int(element, "classOpenNoticeStatus") == 0) {
                return {ClassCheckVerdict::kNotActivated, {}};
            }
        }
    }
    return {ClassCheckVerdict::kProceed, {}};
}

std::string GenerateDailyLiveUrl(const std::string& liveDomain, const DayCourseTag& tag) {
    Json::Value entry(Json::objectValue);
    entry["appType"] = 997;
    entry["attendClassId"] = Json::Value();
    entry["classStudentId"] = Json::Value();
    entry["isAttend"] = 0;
    entry["lectureId"] = Json::Int64(tag.courseId);
    entry["type"] = 0;
    const std::string p = COxlaCryptDes::EncryptWithClientKey(CompactJson(entry));
    return liveDomain + "live/fee/" + std::to_string(tag.classId) + "/" +
           std::to_string(tag.courseId) + "?p=" + p;
}

CourseAction DecidePlay(const DayCourseTag& tag, const std::string& liveDomain,
                        const DayDownloadLookup& lookup) {
    using Kind = CourseAction::Kind;
    if (tag.state == 3) {
        const DayDownload stored = lookup ? lookup(tag.uid) : DayDownload{};
        if (stored.fileExists && stored.status == 1) {
            const std::string ext = Extension(stored.filePath);
            const Kind kind = ext == "gr" ? Kind::kPlayGr : ext == "ccr" ? Kind::kPlayCcr
                                                                         : Kind::kOpenFile;
            return {kind, stored.filePath, {}};
        }
    } else if (tag.state != 2) {
        return {};
    }
    // A live lesson, or a replay that is not on disk: the service shows it on the web.
    return {Kind::kOpenWeb, GenerateDailyLiveUrl(liveDomain, tag), {}};
}

CourseAction DecideDown(const DayCourseTag& tag, const DayDownloadLookup& lookup) {
    using Kind = CourseAction::Kind;
    if (!tag.down) {
        return {};
    }
    const DayDownload stored = lookup ? lookup(tag.down->uid) : DayDownload{};
    if (!stored.fileExists) {
        return {Kind::kRequestDown, {}, tag.down};
    }
    if (stored.status != 1) {
        return {};  // still downloading or paused
    }
    // As its 回放 opens it (DecidePlay): a recording in its player, any other file (the video
    // cloud's "--回放.ccr.zip" package) with the desktop's opener, which tells its failure.
    const std::string ext = Extension(stored.filePath);
    const Kind kind = ext == "gr" ? Kind::kPlayGr : ext == "ccr" ? Kind::kPlayCcr : Kind::kOpenFile;
    return {kind, stored.filePath, {}};
}
