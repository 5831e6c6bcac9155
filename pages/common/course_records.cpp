// The chapter-list and homework replies read into records (see course_records.h).
#include "course_records.h"

#include "json_fields.h"
#include "jsonsafe/parse.h"
#include "app/request_signing.h"

using namespace myclass_json;

namespace {

CourseHomeWork ReadHomeWork(const Json::Value& e) {
    CourseHomeWork out;
    out.courseId = Int64(e, "courseId");
    out.playType = Int(e, "playType");
    const Json::Value& ids = Member(e, "examPointIds");
    if (ids.isArray() && ids.size() > 0) {
        // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
        // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        out.examPointIds = "[";
        for (Json::ArrayIndex i = 0; i < ids.size(); ++i) {
            Json::Value holder(Json::objectValue);
            holder["v"] = ids[i];
            out.examPointIds += (i == 0 ? "" : ",") + Text(holder, "v");
        }
        out.examPointIds += "]";
#pragma GCC diagnostic pop
    }
    out.homeworkStatus = Int(e, "homeworkStatus");
    out.homeworkTime = Int(e, "homeworkTime");
    out.testPaperId = Text(e, "testPaperId");
    out.doTestPaperId = Text(e, "doTestPaperId");
    out.doTestPaperStatus = Int(e, "doTestPaperStatus");
    out.courseDate = Text(e, "courseDate");
    return out;
}

void ReadLessonTexts(const Json::Value& e, CourseInfo& c) {
    c.accuracy = Text(e, "accuracy");
    c.auxMaterialDownloadUrl = Text(e, "auxMaterialDownloadUrl");
    c.ccRoomId = Text(e, "ccRoomId");
    c.chapterName = Text(e, "chapterName");
    c.classNo = Text(e, "classNo");
    c.classroomType = Text(e, "classroomType");
    c.courseDate = Text(e, "courseDate");
    c.courseEndTime = Text(e, "courseEndTime");
    c.courseName = Text(e, "courseName");
    c.courseStartTime = Text(e, "courseStartTime");
    c.courseUUID = Text(e, "courseUUID");
    c.courseVideoId = Text(e, "courseVideoId");
    c.docClassDataFilename = Text(e, "docClassDataFilename");
    c.docFileUrl = Text(e, "docFileUrl");
    c.examPoints = Text(e, "examPoints");
    c.liveRoomId = Text(e, "liveRoomId");
    c.pdfClassDataFilename = Text(e, "pdfClassDataFilename");
    c.pdfDownloadUrl = Text(e, "pdfDownloadUrl");
    c.pdfUrl = Text(e, "pdfUrl");
    c.playPass = Text(e, "playPass");
    c.schduleUUID = Text(e, "schduleUUID");
    c.videoLength = Text(e, "videoLength");
    c.watchProgress = Text(e, "watchProgress");
    c.extra = Text(e, "extra");
}

void ReadLessonNumbers(const Json::Value& e, CourseInfo& c) {
    c.aiStatus = Int(e, "aiStatus");
    c.baseClassScheduleCourseId = Int(e, "baseClassScheduleCourseId");
    c.chapterId = Int64(e, "chapterId");
    c.chapterOrder = Int(e, "chapterOrder");
    c.classId = Int64(e, "classId");
    c.classOrder = Int(e, "classOrder");
    c.classroomIsBig = Bool(e, "classroomIsBig");
    c.courseId = Int64(e, "courseId");
    c.courseIsBuy = Bool(e, "courseIsBuy");
    c.courseStatus = Int(e, "courseStatus");
    c.courseTodayStatus = Int(e, "courseTodayStatus");
    c.courseUnlock = Int(e, "courseUnlock");
    c.currentScheduleId = Int64(e, "currentScheduleId");
    c.docClassDataId = Int64(e, "docClassDataId");
    c.downloadDataStatus = Int(e, "downloadDataStatus");
    c.downloadPptStatus = Int(e, "downloadPptStatus");
    c.examPointsNum = Int(e, "examPointsNum");
    c.exampointStatus = Int(e, "exampointStatus");
    c.hasAuxMaterial = Bool(e, "hasAuxMaterial");
    c.hasPdf = Bool(e, "hasPdf");
    c.hasReplayCourseVideo = Bool(e, "hasReplayCourseVideo");
    c.homeworkStatus = Int(e, "homeworkStatus");
    c.lectureId = Int64(e, "lectureId");
    c.pdfClassDataId = Int(e, "pdfClassDataId");
    c.playType = Int(e, "playType");
    c.playerType = Int(e, "playerType");
    c.primaryClassId = Int(e, "primaryClassId");
    c.recite = Int(e, "recite");
    c.saveWork = Int(e, "saveWork");
    c.shareUnlockStatus = Int(e, "shareUnlockStatus");
    c.skuId = Int64(e, "skuId");
    c.type = Int(e, "type");
    c.upgradeClassId = Int64(e, "upgradeClassId");
    c.useWork = Int(e, "useWork");
    c.workNumber = Int(e, "workNumber");
    c.hasBigClassData = Bool(e, "hasBigClassData");
}

void ReadExtra(CourseInfo& c) {
    Json::Value extra;
    if (c.extra.empty() || !jsonsafe::Parse(c.extra, &extra)) {
        return;
    }
    c.extraAbsent = false;
    const Json::Value& note = Member(extra, "note");
    if (!note.isNull()) {
        c.noteStatus = Int(note, "status");
        c.noteId = Int64(note, "id");
    }
    const Json::Value& video = Member(extra, "video");
    if (!video.isNull()) {
        c.videoStatus = Int(video, "status");
    }
}

ChapterInfo ReadChapter(const Json::Value& e, const ClassInfo& k) {
    ChapterInfo chapter;
    chapter.classInfo = k;
    chapter.chapterId = Int64(e, "chapterId");
    chapter.chapterIsBuy = Bool(e, "chapterIsBuy");
    chapter.chapterLiveStatus = Int(e, "chapterLiveStatus");
    chapter.chapterName = Text(e, "chapterName");
    chapter.courseCount = Int(e, "courseCount");
    chapter.flag = Bool(e, "flag");
    chapter.workNumber = Int(e, "workNumber");
    return chapter;
}

int StateForCode(int code) {
    switch (code) {
        case 1001508: return 6;
        case 1001507: return 4;
        case 1001511: return 15;
        case 1001512: return 16;
        default: return 1;
    }
}

}  // namespace

HomeWorkTable ParseHomeWorkReply(const std::string& reply) {
    HomeWorkTable table;
    Json::Value root;
    if (!ParseObject(reply, &root) || Int(root, "code") != 200) {
        return table;
    }
    const Json::Value& result = Member(root, "result");
    if (!result.isArray()) {
        return table;
    }
    for (Json::ArrayIndex i = 0; i < result.size(); ++i) {
        const Json::Value& list = Member(result[i], "homeWorkList");
        if (!list.isArray()) {
            continue;
        }
        for (Json::ArrayIndex j = 0; j < list.size(); ++j) {
            if (!list[j].isObject()) {
                continue;
            }
            CourseHomeWork entry = ReadHomeWork(list[j]);
            table[entry.courseId] = std::move(entry);
        }
    }
    return table;
}

CourseInfo ParseCourse(const Json::Value& lesson, const ChapterInfo& chapter,
                       const HomeWorkTable& homework) {
    CourseInfo c;
    c.chapter = chapter;
    ReadLessonTexts(lesson, c);
    ReadLessonNumbers(lesson, c);
    if (c.hasBigClassData) {
        const Json::Value& list = Member(lesson, "bigClassDataList");
        if (list.isArray()) {
            for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
                const Json::Value& e = list[i];
                c.bigClassDataList.push_back({Text(e, "filename"), Int(e, "dataType"),
                                              Int64(e, "id"), Int(e, "filetype"),
                                              Text(e, "filesize"), Text(e, "url")});
            }
        }
    }
    ReadExtra(c);
    const auto entry = homework.find(c.courseId);
    if (entry != homework.end()) {
        c.homeworkStatus = entry->second.homeworkStatus;
        c.homeworkTime = entry->second.homeworkTime;
        c.testPaperId = entry->second.testPaperId;
        c.doTestPaperId = entry->second.doTestPaperId;
        c.doTestPaperStatus = entry->second.doTestPaperStatus;
        c.examPointIds = entry->second.examPointIds;
    }
    return c;
}

std::optional<std::string> ChapterListToken(const std::string& reply) {
    Json::Value root;
    if (!ParseObject(reply, &root) || Int(root, "code") != 200) {
        return std::nullopt;
    }
    return Text(Member(root, "result"), "token");
}

ChapterListOutcome ParseChapterList(const std::string& reply, const ClassInfo& k,
                                    const HomeWorkTable& homework, const std::string& currentCs,
                                    const std::string& mineDomain) {
    ChapterListOutcome out;
    Json::Value root;
    if (!ParseObject(reply, &root)) {
        return out;
    }
    const int code = Int(root, "code");
    if (code != 200) {
        out.state = StateForCode(code);
        if (out.state == 15 || out.state == 16) {
            out.signUrl = mineDomain + "details?cs=" + UrlEncodeForm(currentCs) +
                          "&expiredFromPC=1#/serve";
        }
        return out;
    }
    const Json::Value& result = Member(root, "result");
    out.token = Text(result, "token");
    const Json::Value& chapters = Member(result, "chapters");
    int rows = 0;
    for (Json::ArrayIndex i = 0; chapters.isArray() && i < chapters.size(); ++i) {
        ChapterRows kept{ReadChapter(chapters[i], k), {}};
        const Json::Value& lessons = Member(chapters[i], "courseList");
        for (Json::ArrayIndex j = 0; lessons.isArray() && j < lessons.size(); ++j) {
            CourseInfo course = ParseCourse(lessons[j], kept.chapter, homework);
            if (k.classCourseType == 10) {
                if (course.aiStatus != 1 && course.testPaperId.empty()) {
                    continue;
                }
            } else if (course.courseStatus == 1 && course.courseIsBuy) {
                out.selectRow = rows;  // the caption row this chapter will take
            }
            kept.courses.push_back(std::move(course));
        }
        if (!kept.courses.empty()) {
            rows += 1 + static_cast<int>(kept.courses.size());
            out.chapters.push_back(std::move(kept));
        }
    }
    if (k.classCourseType == 10) {
        out.state = out.chapters.empty() ? 17 : 0;
    } else {
        out.state = 0;
        out.followUpChecks = true;
    }
    return out;
}

AuditChapterListOutcome ParseAuditChapterList(const std::string& reply, const AuditRecord& audit,
                                              const ClassInfo& current,
                                              const HomeWorkTable& homework) {
    AuditChapterListOutcome out;
    Json::Value root;
    if (!ParseObject(reply, &root)) {
        return out;
    }
    // Another code, or a list without chapters, leaves nothing to show: the failure page with
    // its retry tells the student so, where an empty list would say nothing at all.
    const Json::Value& chapters = Member(Member(root, "result"), "chapters");
    if (Int(root, "code") != 200 || !chapters.isArray() || chapters.empty()) {
        return out;
    }
    out.state = 10;
    for (Json::ArrayIndex i = 0; chapters.isArray() && i < chapters.size(); ++i) {
        ChapterRows rows{ReadChapter(chapters[i], current), {}};
        rows.chapter.attendClass = audit;
        const Json::Value& lessons = Member(chapters[i], "courseList");
        if (lessons.isArray()) rows.courses.reserve(lessons.size());
        for (Json::ArrayIndex j = 0; lessons.isArray() && j < lessons.size(); ++j) {
            rows.courses.push_back(ParseCourse(lessons[j], rows.chapter, homework));
        }
        out.chapters.push_back(std::move(rows));
    }
    return out;
}
