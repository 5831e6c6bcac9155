#include "audit_record.h"

#include "json_fields.h"

AuditRecord ReadAuditRecord(const Json::Value& element) {
    using myclass_json::Int;
    using myclass_json::Int64;
    using myclass_json::Text;
    AuditRecord r;
    if (!element.isObject()) return r;
    r.classNo = Text(element, "classNo");
    r.startDate = Text(element, "startDate");
    r.endDate = Text(element, "endDate");
    r.classTypeId = Int64(element, "classTypeId");
    r.status = Int(element, "status");
    r.sku = Int(element, "sku");
    r.uuid = Text(element, "uuid");
    r.classScheduleId = Int64(element, "classScheduleId");
    r.baseClassScheduleId = Int64(element, "baseClassScheduleId");
    r.authorityUserId = Int64(element, "authorityUserId");
    r.validity = Int(element, "validity");
    r.classId = Int64(element, "classId");
    r.chapterId = Int64(element, "chapterId");
    r.chapterName = Text(element, "chapterName");
    r.chapterOrder = Int(element, "chapterOrder");
    r.classDate = Int64(element, "classDate");
    r.startTime = Text(element, "startTime");
    r.endTime = Text(element, "endTime");
    r.completeStartTime = Int64(element, "completeStartTime");
    r.completeEndTime = Int64(element, "completeEndTime");
    r.teachName = Text(element, "teachName");
    r.teacherSmallImg = Text(element, "teacherSmallImg");
    r.classOrder = Int(element, "classOrder");
    return r;
}
