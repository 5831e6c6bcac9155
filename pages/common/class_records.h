// The student's classes as plain value records: one ClassInfo per shown element of the class
// list reply, completed later by the class's short information. Every holder owns its own
// copy; no record borrows anything. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

struct TeacherInfo {
    std::string teacherName;
    std::string teacherPicUrl;
    bool operator==(const TeacherInfo&) const = default;
};

// The class's customer-service settings (the object "sobot" of a class).
struct SobotInfo {
    int hasService = 0;
    int serviceType = 0;
    std::string serviceKey;
    std::string userStudentName;
    int keyType = 0;
    std::string robotId;
    int receptionMode = 0;
    std::string className;
    bool operator==(const SobotInfo&) const = default;
};

struct ClassInfo {
    int64_t timeStamp = 0;  // the reply's "timeStamp", the same in every record of one reply
    int64_t userId = 0;
    int64_t classStudentId = 0;  // 0 or less: no class
    std::string cs;              // classStudentId's decimal text through the string cipher
    int64_t orderId = 0;
    int64_t payTime = 0;
    std::string payNum;
    int64_t skuId = 0;
    int64_t classId = 0;
    std::string classNo;
    int64_t classStartTime = 0;  // milliseconds
    int64_t classStopTime = 0;
    int64_t classStudentStartTime = 0;
    int64_t classStudentStopTime = 0;
    int tempClass = 0;
    int type = 0;
    int apCount = 0;
    int apStatus = 0;
    int hasAllCourseStatus = 0;
    int courseType = 0;  // 0 system class, 1 special-topic course, 3 additional course
    int isShow = 0;
    int suspend = 0;
    int close = 0;
    int process = 0;
    int courseCount = 0;
    int classCourseType = 0;
    int classTypeId = 0;
    std::string classTypeTitle;
    std::string classTypeCoverAppUrl;
    std::string classTypeCoverWebUrl;
    int scheduleTime = 0;
    int hasLiveInterview = 0;
    int certExam = 0;
    int classForum = 0;
    int classScheduleId = 0;  // above 0: a loaded class, refreshed rather than loaded again
    int classesRoomType = 0;
    int liveRoomType = 0;
    int64_t liveRoomId = 0;
    int dropoutStatus = 0;
    int64_t dropOutEndDate = 0;  // read as 32 bits, widened with its sign
    int64_t approveDate = 0;     // read as 32 bits, widened with its sign
    int payTermsStatus = 0;
    bool needPayNextTerms = false;
    int payTerms = 0;
    int64_t payTermsDate = 0;
    bool needWaitFinanceAudit = false;
    int nextLiveType = 0;
    int todayCourseStatus = 0;
    int hasNextCourseStartTime = 0;
    int64_t nextCourseStartTime = 0;
    int64_t nextCourseEndTime = 0;
    int64_t nextCourseId = 0;
    std::string nextCourseName;
    int hasTodayCourse = 0;  // read as a boolean
    int64_t todayCourseStartTime = 0;
    int64_t todayCourseEndTime = 0;
    int64_t todayCourseId = 0;
    std::string todayCourseName;
    bool classroomIsBig = false;
    std::string classroomType;
    bool handler = false;
    SobotInfo sobot;
    int hasService = 0;
    std::string sobotConfig;
    int agreementStatus = 0;
    int agreementType = 0;
    int serviceStatus = 0;
    std::vector<TeacherInfo> teacherInfo;
    std::string teachers;
    int isStandardClass = 0;
    std::string baseScheduleUuid;
    int64_t dataTransmissionDuration = 0;
    // The class's short information; shortInfoLoaded says it was stored.
    int userShare = 0;
    std::string uuid;
    std::string webStudyQrImgs;
    bool shortInfoLoaded = false;
    int redpackNotice = 0;
    int classOpenNoticeStatus = 0;
    int classOpenNoticeTemplateId = 0;
    std::string classOpenNoticeTime;
    int downloadInterval = 0;

    bool operator==(const ClassInfo&) const = default;
};

// The records of the shown elements of `result` (elements whose "isShow" is not 0 are left
// out), in array order; `timeStamp` goes into every record. A `result` that is no array, or
// elements that are no objects, give no records; mistyped members read as 0/false/empty.
std::vector<ClassInfo> ParseClassInfo(int64_t timeStamp, const Json::Value& result);
// One element of `result` read the same way, whatever its "isShow" (a non-object element gives
// a record of defaults with only the time stamp and the cs of id 0).
ClassInfo ReadClassInfo(int64_t timeStamp, const Json::Value& element);

// The class's label text: classTypeTitle, a blank, classNo (UTF-8).
std::string ClassLabelText(const ClassInfo& info);
