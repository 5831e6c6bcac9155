// The class list reply read into records (see class_records.h).
#include "class_records.h"

#include "app/base_util.h"
#include "json_fields.h"
#include "app/string_cipher.h"

using namespace myclass_json;

namespace {

SobotInfo ReadSobot(const Json::Value& sobot) {
    SobotInfo out;
    out.hasService = Int(sobot, "hasService");
    out.serviceType = Int(sobot, "serviceType");
    out.serviceKey = Text(sobot, "serviceKey");
    out.userStudentName = Text(sobot, "userStudentName");
    out.keyType = Int(sobot, "keyType");
    out.robotId = Text(sobot, "robotId");
    out.receptionMode = Int(sobot, "receptionMode");
    out.className = Text(sobot, "className");
    return out;
}

void ReadIdentity(const Json::Value& e, ClassInfo& c) {
    c.userId = Int64(e, "userId");
    c.classStudentId = Int64(e, "classStudentId");
    c.orderId = Int64(e, "orderId");
    c.payTime = Int64(e, "payTime");
    c.payNum = Text(e, "payNum");
    c.skuId = Int64(e, "skuId");
    c.classId = Int64(e, "classId");
    c.classNo = Text(e, "classNo");
    c.classStartTime = Int64(e, "classStartTime");
    c.classStopTime = Int64(e, "classStopTime");
    c.classStudentStartTime = Int64(e, "classStudentStartTime");
    c.classStudentStopTime = Int64(e, "classStudentStopTime");
    c.tempClass = Int(e, "tempClass");
    c.type = Int(e, "type");
    c.apCount = Int(e, "apCount");
    c.apStatus = Int(e, "apStatus");
    c.hasAllCourseStatus = Int(e, "hasAllCourseStatus");
    c.courseType = Int(e, "courseType");
    c.isShow = Int(e, "isShow");
    c.suspend = Int(e, "suspend");
    c.close = Int(e, "close");
    c.process = Int(e, "process");
    c.courseCount = Int(e, "courseCount");
    c.classCourseType = Int(e, "classCourseType");
    c.classTypeId = Int(e, "classTypeId");
    c.classTypeTitle = Text(e, "classTypeTitle");
    c.classTypeCoverAppUrl = Text(e, "classTypeCoverAppUrl");
    c.classTypeCoverWebUrl = Text(e, "classTypeCoverWebUrl");
    c.scheduleTime = Int(e, "scheduleTime");
    c.hasLiveInterview = Int(e, "hasLiveInterview");
    c.certExam = Int(e, "certExam");
    c.classForum = Int(e, "classForum");
    c.classScheduleId = Int(e, "classScheduleId");
    c.classesRoomType = Int(e, "classesRoomType");
    c.liveRoomType = Int(e, "liveRoomType");
    c.liveRoomId = Int64(e, "liveRoomId");
}

void ReadTerms(const Json::Value& e, ClassInfo& c) {
    c.dropoutStatus = Int(e, "dropoutStatus");
    c.dropOutEndDate = Int(e, "dropOutEndDate");
    c.approveDate = Int(e, "approveDate");
    c.payTermsStatus = Int(e, "payTermsStatus");
    c.needPayNextTerms = Bool(e, "needPayNextTerms");
    c.payTerms = Int(e, "payTerms");
    c.payTermsDate = Int64(e, "payTermsDate");
    c.needWaitFinanceAudit = Bool(e, "needWaitFinanceAudit");
    c.nextLiveType = Int(e, "nextLiveType");
    c.todayCourseStatus = Int(e, "todayCourseStatus");
    c.hasNextCourseStartTime = Int(e, "hasNextCourseStartTime");
    c.nextCourseStartTime = Int64(e, "nextCourseStartTime");
    c.nextCourseEndTime = Int64(e, "nextCourseEndTime");
    c.nextCourseId = Int64(e, "nextCourseId");
    c.nextCourseName = Text(e, "nextCourseName");
    c.hasTodayCourse = Bool(e, "hasTodayCourse") ? 1 : 0;
    c.todayCourseStartTime = Int64(e, "todayCourseStartTime");
    c.todayCourseEndTime = Int64(e, "todayCourseEndTime");
    c.todayCourseId = Int64(e, "todayCourseId");
    c.todayCourseName = Text(e, "todayCourseName");
    c.classroomIsBig = Bool(e, "classroomIsBig");
    c.classroomType = Text(e, "classroomType");
    c.handler = Bool(e, "handler");
    c.sobot = ReadSobot(Member(e, "sobot"));
    c.hasService = Int(e, "hasService");
    c.sobotConfig = Text(e, "sobotConfig");
    c.agreementStatus = Int(e, "agreementStatus");
    c.agreementType = Int(e, "agreementType");
    c.serviceStatus = Int(e, "serviceStatus");
    c.teachers = Text(e, "teachers");
    c.isStandardClass = Int(e, "isStandardClass");
    c.baseScheduleUuid = Text(e, "baseScheduleUuid");
    c.dataTransmissionDuration = Int64(e, "dataTransmissionDuration");
    c.redpackNotice = Int(e, "redpackNotice");
    c.classOpenNoticeStatus = Int(e, "classOpenNoticeStatus");
    c.classOpenNoticeTemplateId = Int(e, "classOpenNoticeTemplateId");
    c.classOpenNoticeTime = Text(e, "classOpenNoticeTime");
}

}  // namespace

ClassInfo ReadClassInfo(int64_t timeStamp, const Json::Value& element) {
    ClassInfo info;
    info.timeStamp = timeStamp;
    ReadIdentity(element, info);
    ReadTerms(element, info);
    info.cs = COxlaCryptDes::EncryptWithClientKey(Int64ToString(info.classStudentId));
    const Json::Value& teachers = Member(element, "teacherInfo");
    if (teachers.isArray()) {
        for (Json::ArrayIndex t = 0; t < teachers.size(); ++t) {
            info.teacherInfo.push_back(
                {Text(teachers[t], "teacherName"), Text(teachers[t], "teacherPicUrl")});
        }
    }
    return info;
}

std::vector<ClassInfo> ParseClassInfo(int64_t timeStamp, const Json::Value& result) {
    std::vector<ClassInfo> classes;
    if (!result.isArray()) {
        return classes;
    }
    for (Json::ArrayIndex i = 0; i < result.size(); ++i) {
        const Json::Value& element = result[i];
        if (!element.isObject() || Int(element, "isShow") != 0) {
            continue;
        }
        classes.push_back(ReadClassInfo(timeStamp, element));
    }
    return classes;
}

std::string ClassLabelText(const ClassInfo& info) {
    return info.classTypeTitle + " " + info.classNo;
}
