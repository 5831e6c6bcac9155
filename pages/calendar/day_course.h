// The day-lessons window's records and decisions: a lesson of the day reply, what its item
// shows, the day request and the class check, the verdict on the check's reply, the live
// address and what play and download do with a lesson. Plain functions over plain records;
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pages/common/lesson_rows.h"        // DownParameter
#include "pages/common/class_requests.h"   // ClassRequest

// Result names of the window's own requests.
inline constexpr char kResultLoadDataCourse[] = "loadDataCourse";
inline constexpr char kResultClassCheckPlay[] = "getClassInfoByClassIdPlay";
inline constexpr char kResultClassCheckDown[] = "getClassInfoByClassIdDown";

// Agreement codes of a lesson: 200 lets the student learn; the others ask for a signature.
inline constexpr int kAgreementOk = 200;
inline constexpr int kAgreementExamGuarantee = 1001511;
inline constexpr int kAgreementCourseAgreement = 1001512;

// One element of the day reply, as far as the window uses it.
struct DayCourseInfo {
    int agreementCode = 0;
    int64_t classId = 0;
    std::string classTypeName;
    int64_t courseId = 0;
    std::string courseName;
    std::string startTime;
    std::string endTime;
    int state = 0;  // 1 starting soon, 2 live, 3 replay
    int type = 0;   // replay player kind: 1 or 2 can be downloaded, 2 gives a ".gr" file
    std::string videoId;
    std::string extra;  // a JSON text
    bool shown = true;  // false when "extra" holds a note with an id other than 0
};

// What a play or download button carries: the lesson it acts on and, on the download button,
// the download request prepared for it.
struct DayCourseTag {
    int state = 0;
    std::string uid;  // "lve" + course id
    int64_t classId = 0;
    int64_t courseId = 0;
    std::optional<DownParameter> down;
};

// A button of an item: unset texts keep the skin's.
struct CourseButtonView {
    bool enabled = true;
    std::optional<std::string> text;
    std::optional<std::string> tooltip;
    bool openImages = false;  // the "open the replay" images of a finished download
    std::optional<DayCourseTag> tag;
};

struct CourseItemView {
    std::string courseName;     // lab_course_name text and tool tip
    std::string classTypeName;  // lab_class_name
    std::string time;           // lab_class_time: start "-" end
    CourseButtonView play, down;
    bool last = false;  // hides ctl_lastline
};

// The stored download of a uid as the window reads it.
struct DayDownload {
    bool fileExists = false;  // a record exists and its file is on disk
    int status = -1;          // the record's fileStatus: 1 finished
    std::string filePath;     // UTF-8
};
using DayDownloadLookup = std::function<DayDownload(const std::string& uid)>;

// "extra" hides the lesson when it parses as JSON holding "note" whose "id" is not 0.
bool HiddenByExtra(const std::string& extra);
DayCourseInfo ParseDayCourse(const Json::Value& element);

// The day reply: `empty` for an empty reply (the no-network panel); `accepted` when it parses
// as an object with "code" 200 and a non-empty "result" array, with `count` its elements and
// `courses` the shown ones.
struct DayReply {
    bool empty = false;
    bool accepted = false;
    int count = 0;
    std::vector<DayCourseInfo> courses;  // shown lessons, in reply order
    bool lastIsShown = false;            // the reply's last element is among them
};
DayReply ParseDayReply(const std::string& reply);

// The window's client height for `count` lessons: 102 each plus 45, at most 285.
int DayWindowHeight(int count);

// The item of a lesson; `lookup` may be empty (no stored download).
CourseItemView BuildCourseItem(const DayCourseInfo& info, bool last, const DayDownloadLookup& lookup);

// POST ucApi + "user/date/queryDay", body {"clientType":1,"todayTime":<ms>}.
ClassRequest BuildDayRequest(const std::string& ucApi, int64_t dayMs);
// POST ucApi + "user/classStudent/list", body {"classId":..,"clientType":1,"courseType":null}.
ClassRequest BuildClassCheckRequest(const std::string& ucApi, int64_t classId);

// The class check's reply and what the window does with it.
enum class ClassCheckVerdict {
    kTimedOut,      // response code not 200 or empty reply: the time-out box
    kNotJson,       // the time-out box
    kRefused,       // "code" not 200: a box with the reply's "msg"
    kNotActivated,  // a class with courseType 0 and classOpenNoticeStatus 0: the notice
    kProceed,       // play or download
};
struct ClassCheckOutcome {
    ClassCheckVerdict verdict = ClassCheckVerdict::kTimedOut;
    std::string message;  // kRefused: the reply's "msg"
};
ClassCheckOutcome JudgeClassCheck(int responseCode, const std::string& reply);

// liveDomain + "live/fee/" + class id + "/" + course id + "?p=" + the enciphered entry record
// {"appType":997,"attendClassId":null,"classStudentId":null,"isAttend":0,"lectureId":..,"type":0}.
std::string GenerateDailyLiveUrl(const std::string& liveDomain, const DayCourseTag& tag);

// What a click on play or download leads to once the class is known to be activated.
struct CourseAction {
    enum class Kind {
        kNothing,
        kOpenWeb,      // `target` through the sign-on page
        kPlayGr,       // the replay player with the file `target`
        kPlayCcr,      // the other vendor's player with the file `target`
        kOpenFile,     // the shell with the file `target`
        kRequestDown,  // WM_DOWN_REQUEST with `down`
    };
    Kind kind = Kind::kNothing;
    std::string target;
    std::optional<DownParameter> down;
};
CourseAction DecidePlay(const DayCourseTag& tag, const std::string& liveDomain,
                        const DayDownloadLookup& lookup);
CourseAction DecideDown(const DayCourseTag& tag, const DayDownloadLookup& lookup);
