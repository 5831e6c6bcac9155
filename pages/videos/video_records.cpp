// The video-course page's records (see video_records.h).
#include "video_records.h"

#include "app/base_util.h"
#include "jsonsafe/getters.h"

std::vector<ClassInfo> ParseClassStudentList(int64_t timeStamp, const Json::Value& result) {
    std::vector<ClassInfo> classes;
    if (!result.isArray()) {
        return classes;
    }
    for (Json::ArrayIndex i = 0; i < result.size(); ++i) {
        ClassInfo info = ReadClassInfo(timeStamp, result[i]);
        info.classOpenNoticeStatus = 0;
        info.classOpenNoticeTemplateId = 0;
        info.redpackNotice = 0;
        classes.push_back(std::move(info));
    }
    return classes;
}

std::vector<VideoCourseInfo> ParseVideoCourses(const Json::Value& result) {
    std::vector<VideoCourseInfo> courses;
    if (!result.isArray()) {
        return courses;
    }
    for (Json::ArrayIndex i = 0; i < result.size(); ++i) {
        const Json::Value& e = result[i];
        if (!e.isObject()) {
            continue;
        }
        VideoCourseInfo course;
        course.id = jsonsafe::GetInt64(e, "id");
        course.title = jsonsafe::GetText(e, "title");
        course.type = jsonsafe::GetInt(e, "type");
        course.parts = jsonsafe::GetInt(e, "partNum");
        course.watchedParts = jsonsafe::GetInt(e, "watchPartNum");
        course.firstLectureId = jsonsafe::GetInt64(e, "firstLectureId");
        course.officialCover = jsonsafe::GetText(e, "officialCoverUrl");
        courses.push_back(std::move(course));
    }
    return courses;
}

std::string CoverPath(const std::string& officialCover) {
    std::string path = officialCover;
    StringReplaceAll("///", "/", path);
    StringReplaceAll("//", "/", path);
    return path;
}

std::string CoverAddress(const std::string& tupianDomain, const std::string& officialCover) {
    const std::string path = CoverPath(officialCover);
    return tupianDomain + (path.rfind('/', 0) == 0 ? path : "/" + path);
}

std::string VideoPlayAddress(const std::string& liveDomain, const VideoCourseInfo& course) {
    return liveDomain + "video/play/" + Int64ToString(course.id) + "/" +
           Int64ToString(course.firstLectureId) + "?appType=997";
}

std::string VideoProgressText(const VideoCourseInfo& course) {
    return "学习了" + std::to_string(course.watchedParts) + "/" + std::to_string(course.parts) +
           "课程小节";
}

std::string VideoBadgeImage(int type) {
    switch (type) {
        case 1:
            return "Class_VideoUI_List_Item_vip.png";
        case 2:
            return "Class_VideoUI_List_Item_zs.png";
        default:
            return "";
    }
}
