// A class's chapters and lessons as plain value records, the lessons' homework entries, and
// the readers of the chapter-list and homework replies. Records own all they hold. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audit_record.h"  // AuditRecord: the audited class of a sit-in lesson list
#include "class_records.h"

struct ChapterInfo {
    AuditRecord attendClass;  // empty for the student's own classes
    ClassInfo classInfo;      // the class whose chapter list this is
    int64_t chapterId = 0;
    bool chapterIsBuy = false;
    int chapterLiveStatus = 0;
    std::string chapterName;
    int courseCount = 0;
    bool flag = false;
    int workNumber = 0;
};

struct BigClassDataItem {
    std::string filename;
    int dataType = 0;
    int64_t id = 0;
    int filetype = 0;
    std::string filesize;
    std::string url;
    bool operator==(const BigClassDataItem&) const = default;
};

struct CourseInfo {
    ChapterInfo chapter;
    std::string accuracy;
    int aiStatus = 0;  // 1: the lesson has homework
    std::string auxMaterialDownloadUrl;
    int baseClassScheduleCourseId = 0;
    std::string ccRoomId;
    int64_t chapterId = 0;
    std::string chapterName;
    int chapterOrder = 0;
    int64_t classId = 0;
    std::string classNo;
    int classOrder = 0;
    bool classroomIsBig = false;
    std::string classroomType;
    std::string courseDate;
    std::string courseEndTime;
    int64_t courseId = 0;
    bool courseIsBuy = false;
    std::string courseName;
    std::string courseStartTime;
    int courseStatus = 0;  // 1 not started, 2 live now, 3 ended
    int courseTodayStatus = 0;
    std::string courseUUID;
    int courseUnlock = 0;
    std::string courseVideoId;
    int64_t currentScheduleId = 0;
    std::string doTestPaperId;
    int doTestPaperStatus = 0;
    std::string docClassDataFilename;
    int64_t docClassDataId = 0;
    std::string docFileUrl;
    int downloadDataStatus = 0;
    int downloadPptStatus = 0;
    std::string examPoints;
    std::string examPointIds;
    int examPointsNum = 0;
    int exampointStatus = 0;
    bool hasAuxMaterial = false;
    bool hasPdf = false;
    bool hasReplayCourseVideo = false;
    int homeworkStatus = 0;
    int homeworkTime = 0;
    int64_t lectureId = 0;
    std::string liveRoomId;
    std::string pdfClassDataFilename;
    int64_t pdfClassDataId = 0;  // read as 32 bits, widened with its sign
    std::string pdfDownloadUrl;
    std::string pdfUrl;
    std::string playPass;
    int playType = 0;  // 1: a live lesson (live, then replay)
    int playerType = 0;
    int64_t primaryClassId = 0;  // read as 32 bits, widened with its sign
    int recite = 0;
    int saveWork = 0;
    std::string schduleUUID;
    int shareUnlockStatus = 0;
    int64_t skuId = 0;
    std::string testPaperId;
    int type = 0;  // 95 audio; 1, 2 replay kinds; 96, 97 replays that cannot be downloaded
    int64_t upgradeClassId = 0;
    int useWork = 0;
    std::string videoLength;
    std::string watchProgress;
    int workNumber = 0;
    std::string extra;         // a JSON text of its own
    bool extraAbsent = true;   // until "extra" parses as JSON
    int noteStatus = 0;
    int64_t noteId = 0;        // the audio id of an audio lesson
    int videoStatus = 0;
    bool hasBigClassData = false;
    std::vector<BigClassDataItem> bigClassDataList;
};

// One lesson's homework entry of the homework reply.
struct CourseHomeWork {
    int64_t courseId = 0;
    int playType = 0;
    std::string examPointIds;  // "[a,b]" of the array's texts; empty unless a non-empty array
    int homeworkStatus = 0;
    int homeworkTime = 0;
    std::string testPaperId;
    std::string doTestPaperId;
    int doTestPaperStatus = 0;
    std::string courseDate;
};
using HomeWorkTable = std::map<int64_t, CourseHomeWork>;

// The homework table of a homework reply; what was read before a failure (empty for a failed
// reply). A later entry of the same courseId replaces an earlier one.
HomeWorkTable ParseHomeWorkReply(const std::string& reply);

// One lesson object of a chapter's "courseList", with its homework entry merged in.
CourseInfo ParseCourse(const Json::Value& lesson, const ChapterInfo& chapter,
                       const HomeWorkTable& homework);

// A chapter with the lessons it keeps (the own class's list keeps only chapters that keep a
// lesson; the audit list keeps every chapter).
struct ChapterRows {
    ChapterInfo chapter;
    std::vector<CourseInfo> courses;
};

// What a chapter-list reply turns into.
struct ChapterListOutcome {
    // The class-state panel to show: 0 lessons, 17 no lesson of a homework class, 1 failure,
    // 4, 6, 15, 16 by the service's codes.
    int state = 1;
    std::string signUrl;  // for 15 and 16
    std::string token;    // "token" of "result" (code 200)
    std::vector<ChapterRows> chapters;
    // The row (counting caption and lesson rows) to select after filling; -1 none.
    int selectRow = -1;
    // Code 200 for a class that is not a homework class: the delay check and server check
    // follow.
    bool followUpChecks = false;
};

// Reads the chapter-list reply of class `k` with `homework` merged in. `currentCs` and
// `mineDomain` build the agreement page's address of codes 1001511 and 1001512.
ChapterListOutcome ParseChapterList(const std::string& reply, const ClassInfo& k,
                                    const HomeWorkTable& homework, const std::string& currentCs,
                                    const std::string& mineDomain);

// "token" of "result" when the reply is a code-200 object, else nullopt.
std::optional<std::string> ChapterListToken(const std::string& reply);

// What an audit class's chapter-list reply turns into: every chapter, with or without lessons,
// and every lesson, none filtered. The chapters name `audit` as their audited class and
// `current` (the student's own current class) as their class record.
struct AuditChapterListOutcome {
    // 11: the reply is empty, no JSON object, has another code than 200 or no chapter (the
    // failure page, whose retry reloads the audit list); 10: the audit list with its rows.
    int state = 11;
    std::vector<ChapterRows> chapters;
};
AuditChapterListOutcome ParseAuditChapterList(const std::string& reply, const AuditRecord& audit,
                                              const ClassInfo& current,
                                              const HomeWorkTable& homework);
