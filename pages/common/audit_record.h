// An audit class as the audit lists name it: one record per row of the audit windows, copied
// whole by the page when the student picks it. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

struct AuditRecord {
    int64_t authorityUserId = 0;
    int64_t baseClassScheduleId = 0;
    int64_t chapterId = 0;
    std::string chapterName;
    int chapterOrder = 0;
    int64_t classDate = 0;
    int64_t classId = 0;
    std::string classNo;
    int classOrder = 0;
    int64_t classScheduleId = 0;
    int64_t classTypeId = 0;
    int64_t completeEndTime = 0;    // milliseconds since 1970
    int64_t completeStartTime = 0;  // milliseconds since 1970; 0: not given
    std::string endDate;
    std::string endTime;
    int sku = 0;
    std::string startDate;
    std::string startTime;
    int status = 0;
    std::string teachName;
    std::string teacherSmallImg;
    std::string uuid;
    int validity = 0;
    bool operator==(const AuditRecord&) const = default;
};

// One element of an audit list; a missing or mistyped key gives 0 or an empty text, a
// non-object element an empty record. Never throws.
AuditRecord ReadAuditRecord(const Json::Value& element);

// What the audit windows ask of the page that opened them when the student picks a class:
// show that class's chapters, then record the choice at the service. UI thread.
class AuditCourseOwner {
public:
    virtual ~AuditCourseOwner() = default;
    virtual void LoadAuditCourse(const AuditRecord& record) = 0;
    virtual void SaveAuditRecord(const AuditRecord& record) = 0;
};
