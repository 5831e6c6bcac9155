// Live and replay entry (see lesson_entry.h).
#include "lesson_entry.h"

#include <json/json.h>

#include "app/base_util.h"
#include "app/client_log.h"
#include "app/string_cipher.h"

std::string LiveParameterJson(const LiveInfo& info) {
    Json::Value p(Json::objectValue);
    p["appType"] = 997;
    p["attendClassId"] = info.isAttend ? Json::Value(Json::Int64(info.classId)) : Json::Value();
    p["classStudentId"] = Json::Int64(info.classStudentId);
    p["isAttend"] = info.isAttend ? 1 : 0;
    p["lectureId"] = Json::Int64(info.courseId);
    p["type"] = 0;
    // Every value is a number or null, so dropping the styled writer's blanks and line breaks
    // leaves the compact text.
    std::string text = Json::StyledWriter().write(p);
    std::string compact;
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != ' ') compact.push_back(c);
    }
    return compact;
}

std::string generateLiveUrl(const std::string& live, const std::optional<LiveInfo>& info,
                            const std::string& cipherKey) {
    if (!info) {
        LOG_WARNING << "CMyClassUI::generateLiveUrl liveInfo is NULL";
        return {};
    }
    std::string url =
        live + "live/fee/" + Int64ToString(info->classId) + "/" + Int64ToString(info->courseId);
    if (info->playType == 1) {
        url += "?p=" + COxlaCryptDes::EncryptText(LiveParameterJson(*info), cipherKey, "", "");
    }
    LOG_INFO << "szLiveUrl:[" << url << "]";
    return url;
}

PlayAction DecidePlay(const LiveInfo& info, const LessonRecord& record) {
    if (info.playType != 1 || info.courseStatus == 2) return PlayAction::kOpenLive;
    if (info.courseStatus != 3) return PlayAction::kNothing;
    if (!record.exists || record.fileStatus != 1) return PlayAction::kOpenLive;
    const std::string extension = PathExtension(record.filePath);
    if (extension == "gr") return PlayAction::kPlayGr;
    if (extension == "ccr") return PlayAction::kPlayCcr;
    return PlayAction::kOpenFile;
}
