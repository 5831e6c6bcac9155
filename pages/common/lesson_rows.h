// What one lesson row shows: the visibility, state and tool tip of each control, the texts,
// and the typed requests its buttons carry as tags (owned by the row). A plain function of
// the lesson, its class and the download records; the page's window maps it onto the row
// skin. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "course_records.h"

// A live or replay entry of the play button.
struct LiveInfo {
    int playType = 0;
    int courseStatus = 0;
    std::string uid;  // "lve" + courseId
    int type = 0;
    int64_t classStudentId = 0;
    int64_t courseId = 0;
    bool isAttend = false;
    int64_t classId = 0;
    bool operator==(const LiveInfo&) const = default;
};

// A courseware or replay download of a lesson.
struct DownParameter {
    std::string uid;  // "ppt" or "lve" + courseId (decimal, 64-bit)
    bool isAttend = false;
    std::string courseId;
    std::string classId;
    std::string scheduleSerialNum;
    std::string lectureSerialNum;
    int64_t currentScheduleId = 0;
    int isStandardClass = 0;
    bool hasPdf = false;
    std::string pdfClassDataFilename;
    std::string pdfUrl;
    bool hasBigClassData = false;
    std::vector<BigClassDataItem> bigClassDataList;
    int64_t skuId = 0;
    std::string fileUrl;
    std::string fileName;  // UTF-8
    int type = 0;
    std::string courseVideoId;
    std::string ccRoomId;
    std::string cs;  // the lesson's class; empty: the page's current class is asked about
};

// The homework window's request of a lesson.
struct HomeWorkParam {
    int64_t skuId = 0;
    int64_t classStudentId = 0;
    std::string cs;
    int homeworkTime = 0;
    int playType = 0;
    int courseStatus = 0;
    int courseType = 0;
    bool courseIsBuy = false;
    int aiStatus = 0;
    int homeworkStatus = 0;
    std::string testPaperId;
    std::string doTestPaperId;
    int doTestPaperStatus = 0;
    int64_t classId = 0;
    int64_t chapterId = 0;
    std::string chapterName;
    int64_t courseId = 0;
    std::string courseName;
    std::string examPoints;
    int isStandardClass = 0;
    int attendType = 1;
    int64_t attendClassId = 0;
    int attendIsStandardClass = 0;
};

// The play button's faces beside the skin's own (回放).
inline constexpr char kPlayFaceEnter[] = "Class_Course_Btn_enter";  // 进入: a live classroom
inline constexpr char kPlayFaceVideo[] = "Class_Course_Btn_video";  // 视频: a video lesson

struct ButtonView {
    bool visible = true;
    bool enabled = true;
    std::string tooltip;
    std::string userData;
    bool completed = false;  // the downloaded file is on disk: the "open" images
    bool animating = false;  // a download under way: the animation instead of the button
    // The pictures' prefix ("<face>_nor.png", ...) when the button's face is not the skin's
    // own: the play button's face says what its tip says.
    std::string face;
    bool operator==(const ButtonView&) const = default;
};

struct LessonRowView {
    std::string name;  // lab_course_name text and tool tip
    std::string time;  // lab_course_time
    bool live = false;          // con_live
    bool shareLocked = false;   // con_shared and con_shared_lock_icon
    bool upgradeVisible = false;
    bool upgradeEnabled = true;
    bool buttonsVisible = false;  // hor_class_buttons
    int serviceTag = 1;           // hor_class_buttons' tag: 2 past the service period
    std::string auditUserData;    // btn_audit_class's user data of an expired class
    ButtonView play, playAudio, ppt, homework, down;
    std::optional<LiveInfo> liveTag;
    std::optional<DownParameter> pptTag, downTag;
    std::optional<HomeWorkParam> homeworkTag;
    std::vector<std::string> downloadUids;  // entered into the uid -> row map
};

// The download record of a uid as the row reads it.
struct RowDownload {
    bool known = false;        // a record with that uid exists
    bool fileComplete = false; // its file exists and its status is finished
    int taskState = -1;        // the queue's state: 0 downloading, 2 waiting
};
using RowDownloadLookup = std::function<RowDownload(const std::string& uid)>;

struct LessonRowContext {
    std::string currentCs;  // cs of the page's current class
    std::string mineDomain;
    std::string tupianDomain;
    bool attend = false;
    std::optional<AuditRecord> audit;
    RowDownloadLookup downloads;  // may be empty: no record of any uid
    // Formats a milliseconds time as "yy.mm.dd" for the expired-class caption.
    std::function<std::string(int64_t)> formatDay;
};

LessonRowView BuildLessonRow(const CourseInfo& lesson, const LessonRowContext& context);

// "ppt" or "lve" followed by the lesson id in decimal.
std::string DownloadUid(const char* prefix, int64_t courseId);
// The picture service's address of a courseware path: single slashes, one slash after base.
std::string CoursewareUrl(const std::string& tupianDomain, std::string path);
