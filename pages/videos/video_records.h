// The video-course page's records: the student's classes as the page reads them from the class
// list, one video course of a course list, and the addresses built from a course (its cover on
// the picture server, its play page). Plain values and functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "pages/common/class_records.h"  // ClassInfo

// One element of a course list's "result"; every tile owns its copy.
struct VideoCourseInfo {
    int64_t id = 0;
    std::string title;
    int type = 0;  // 1 VIP, 2 exclusive
    int parts = 0;
    int watchedParts = 0;
    int64_t firstLectureId = 0;
    std::string officialCover;  // a path on the picture server
    bool operator==(const VideoCourseInfo&) const = default;
};

// Every element of the class list's `result`, in order, as the my-classes page reads a class
// (shown or not: the sku menu filters), with the reply's time stamp. The opening-notice and
// red-packet members are not the page's and keep their defaults. No array: no records.
std::vector<ClassInfo> ParseClassStudentList(int64_t timeStamp, const Json::Value& result);

// The courses of a course list's `result`, in order; mistyped members read as 0 or empty,
// elements that are no objects are skipped.
std::vector<VideoCourseInfo> ParseVideoCourses(const Json::Value& result);

// The cover's path with every "///" and then every "//" made one "/".
std::string CoverPath(const std::string& officialCover);
// The picture server's address of the cover: `tupianDomain` (no trailing "/") + "/" + path.
std::string CoverAddress(const std::string& tupianDomain, const std::string& officialCover);
// liveDomain + "video/play/" + id + "/" + first lecture id + "?appType=997".
std::string VideoPlayAddress(const std::string& liveDomain, const VideoCourseInfo& course);
// "学习了" + watched + "/" + parts + "课程小节".
std::string VideoProgressText(const VideoCourseInfo& course);
// The badge picture of a course type; empty for a type without one.
std::string VideoBadgeImage(int type);

inline constexpr char kDefaultCoverImage[] = "Class_VideoUI_Default_img.png";
