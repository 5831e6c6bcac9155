// The download requests of a lesson (see lesson_download.h).
#include "lesson_download.h"

#include "app/base_util.h"
#include "pages/common/json_fields.h"
#include "app/request_signing.h"

namespace mj = myclass_json;

namespace {

constexpr int kCloudTimeoutMs = 20000;
constexpr int kReportTimeoutMs = 20000;

bool Exists(const LessonRecord& record, int status) {
    return record.exists && record.fileStatus == status;
}

}  // namespace

ClassRequest BuildStagingRequest(const std::string& ucApi, const std::string& cs) {
    ClassRequest request;
    request.url = ucApi + "user/classChapter/checkStaging";
    request.cs = cs;
    request.post = false;
    return request;
}

std::string StagingCs(const DownParameter& param, const std::string& currentCs) {
    return param.cs.empty() ? currentCs : param.cs;
}

StagingReply ParseStagingReply(const std::string& reply) {
    StagingReply out;
    Json::Value root;
    if (!mj::ParseObject(reply, &root) || mj::Int(root, "code") != 200) return out;
    const Json::Value& result = mj::Member(root, "result");
    if (!result.isObject()) return out;
    out.valid = true;
    out.staging = mj::Bool(result, "staging");
    out.orderId = mj::Text(result, "orderId");
    out.payNumber = mj::Text(result, "payNumber");
    return out;
}

std::string InstalmentPayUrl(const std::string& itemDomain, const std::string& payNumber) {
    return itemDomain + "order/payment?num=" + UrlEncodeForm(payNumber) +
           "-02&appType=997&os=0";
}

DownloadAction DecideCoursewareDownload(const DownParameter& param, const LessonRecord& record) {
    if (param.hasBigClassData) return DownloadAction::kClassDataList;
    if (!param.hasPdf) return DownloadAction::kNothing;
    if (param.isAttend && Exists(record, 0)) return DownloadAction::kAlreadyQueued;
    if (Exists(record, 1)) return DownloadAction::kOpenFile;
    if (!param.fileUrl.empty()) return DownloadAction::kQueueFile;
    return DownloadAction::kNothing;
}

DownloadAction DecideReplayDownload(const DownParameter& param, const LessonRecord& record) {
    if (param.isAttend && Exists(record, 0)) return DownloadAction::kAlreadyQueued;
    if (Exists(record, 1)) {
        const std::string extension = PathExtension(record.filePath);
        if (extension == "gr") return DownloadAction::kPlayGr;
        if (extension == "ccr") return DownloadAction::kPlayCcr;
        // The video cloud's package ("--回放.ccr.zip") and any other file open as the downloads
        // tab opens them: a person who clicked learns what became of it.
        return DownloadAction::kOpenFile;
    }
    if (param.type == 2) {
        return param.courseVideoId.empty() ? DownloadAction::kNothing : DownloadAction::kQueueKit;
    }
    if (param.type == 1) return DownloadAction::kCloudSearch;
    return param.fileUrl.empty() ? DownloadAction::kNothing : DownloadAction::kQueueFile;
}

ClassRequest BuildCloudSearchRequest(const std::string& cloudDomain, const std::string& recordId,
                                     const CloudAccount& account, int64_t unixSeconds) {
    const std::string query = "recordid=" + UrlEncodeForm(recordId) +
                              "&userid=" + UrlEncodeForm(account.accountId) +
                              "&time=" + Int64ToString(unixSeconds);
    const std::string hash = GetStringMd5Copy(query + "&salt=" + account.apiKey);
    ClassRequest request;
    request.url = cloudDomain + "api/v2/record/search?" + query + "&hash=" + hash;
    // The account id is one of the client's settings and stays out of the log.
    request.logUrl = cloudDomain + "api/v2/record/search?recordid=" + UrlEncodeForm(recordId) +
                     "&userid=***&time=" + Int64ToString(unixSeconds) + "&hash=" + hash;
    request.post = false;
    request.cookie = false;
    request.contentType = "application/x-www-form-urlencoded";
    request.timeoutMs = kCloudTimeoutMs;
    return request;
}

CloudReply ParseCloudReply(const std::string& reply) {
    CloudReply out;
    Json::Value root;
    if (!mj::ParseObject(reply, &root)) return out;
    if (mj::Text(root, "result") != "OK") {
        out.kind = CloudReply::Kind::kFailed;
        return out;
    }
    const Json::Value& record = mj::Member(root, "record");
    if (mj::Int(record, "recordStatus") != 1) {
        out.kind = CloudReply::Kind::kNotGenerated;
        return out;
    }
    out.url = mj::Text(record, "offlinePackageUrl");
    out.kind = out.url.empty() ? CloudReply::Kind::kFailed : CloudReply::Kind::kUrl;
    return out;
}

std::string CloudFileName(const std::string& fileName, const std::string& url) {
    const std::string extension = UrlFileExtension(url);
    const std::string own = PathExtension(fileName);
    if (extension.empty() || extension.substr(1) == own) return fileName;
    return fileName + extension;
}

std::string DownloadStatsBody(const std::string& userId, const DownParameter& param) {
    return "userId=" + userId + "&studentId=" + userId + "&classId=" + param.classId +
           "&courseId=" + param.courseId + "&source=PC&appType=0&platform=3";
}

std::string CoursewareStatsUrl(const std::string& tongji) {
    return tongji + "/trackClassCoursePptDownload/add";
}

std::string ReplayStatsUrl(const std::string& tongji) {
    return tongji + "/trackClassCourseVideoDownload/add";
}

CoursewareReport BuildCoursewareReport(const std::string& aiRouting, const DownloadRecord& record,
                                       const std::string& userId) {
    const std::string signature = ComputeRequestSignature(
        "appType=999&platform=997&scheduleSerialNum=" + record.scheduleSerialNum +
        "&lectureSerialNum=" + record.lectureSerialNum +
        "&currentScheduleId=" + Int64ToString(record.currentScheduleId) +
        "&isStandardClass=" + IntToString(record.isStandardClass) + "&userId=" + userId);
    Json::Value inner(Json::objectValue);
    inner["scheduleSerialNum"] = record.scheduleSerialNum;
    inner["lectureSerialNum"] = record.lectureSerialNum;
    inner["currentScheduleId"] = Json::Int64(record.currentScheduleId);
    inner["isStandardClass"] = record.isStandardClass;
    inner["userId"] = userId;
    inner["appType"] = 999;
    inner["platform"] = 997;
    inner["signature"] = signature;
    std::string track;
    Base64Encode(Json::StyledWriter().write(inner), &track);
    Json::Value outer(Json::objectValue);
    outer["track"] = track;
    return {aiRouting + "/rule/api/downloadCourseware/000000001",
            Json::StyledWriter().write(outer)};
}

std::optional<RowDownloadEnd> DecideDownloadEnd(int endCode, const std::string& uid) {
    if (uid.size() <= 3) return std::nullopt;
    const std::string prefix = uid.substr(0, 3);
    RowDownloadEnd end;
    std::string images;
    if (prefix == "ppt") {
        end = {"gif_course_ppt", "btn_course_ppt", false, {}, {}, {}, "打开课件", true};
        images = "Class_Course_PPT_Complate_";
    } else if (prefix == "lve") {
        end = {"gif_course_course", "btn_course_down", false, {}, {}, {}, "打开回放", false};
        images = "Class_Course_Down_Complate_";
    } else {
        return std::nullopt;
    }
    end.finished = endCode == 101;
    auto image = [&](const char* state) {
        return "file='" + images + state + ".png' dest='2,11,60,39'";
    };
    end.normalImage = image("nor");
    end.hotImage = image("hot");
    end.pushedImage = image("puh");
    return end;
}

std::optional<RowProgressView> DecideRowProgress(const std::string& uid, int percent) {
    RowProgressView view;
    if (uid.rfind("ppt", 0) == 0) {
        view = {"gif_course_ppt", "btn_course_ppt", false};
    } else if (uid.rfind("lve", 0) == 0) {
        view = {"gif_course_course", "btn_course_down", false};
    } else {
        return std::nullopt;
    }
    // -1 ends the transfer for courseware as for replays: the row gets its button back.
    view.animating = percent != -1;
    return view;
}
