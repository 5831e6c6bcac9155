// The download requests of a lesson row's courseware and replay buttons as plain functions: the
// staging check and its reply, what a click does given the download record, the video cloud's
// search and its reply, the file names built from service text, the statistics bodies and the
// courseware report. No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/db_manager.h"  // DownloadRecord
#include "pages/common/lesson_file_names.h"  // the file name helpers the lesson actions use with these
#include "pages/common/lesson_rows.h"
#include "pages/common/class_requests.h"

// Result names of the download requests.
inline constexpr char kResultCheckStaging[] = "checkStaging";
inline constexpr char kResultCloudDownUrl[] = "GetCCDownUrl";

// Staging check kinds (the result's int value).
inline constexpr int kStagingCourseware = 1;
inline constexpr int kStagingReplay = 2;

// Download providers of the queue: a plain HTTP file, a recording of the recording kit.
inline constexpr int kProviderHttp = 1;
inline constexpr int kProviderKit = 2;

// GET ucApi + "user/classChapter/checkStaging", empty body, "cs" = `cs`, ticket cookie, 30 s.
ClassRequest BuildStagingRequest(const std::string& ucApi, const std::string& cs);

// The class whose instalment state is asked: the lesson's own, else the current class's.
std::string StagingCs(const DownParameter& param, const std::string& currentCs);

struct StagingReply {
    bool valid = false;    // code 200 with an object "result"
    bool staging = false;  // true: paid, the download may go on
    std::string payNumber;
    std::string orderId;
};
StagingReply ParseStagingReply(const std::string& reply);

inline constexpr char kInstalmentNotice[] = "您的课程为分期付款\n补齐全款才可以享受全部特权";
inline constexpr char kInstalmentButton[] = "去补款";
inline constexpr char kAlreadyQueuedNotice[] = "已添加到下载计划,请到下载中查看!";
// itemDomain + "order/payment?num=" + payNumber + "-02&appType=997&os=0"; the pay number is
// form-encoded, so a reply cannot add parameters of its own.
std::string InstalmentPayUrl(const std::string& itemDomain, const std::string& payNumber);

// A download record as a click reads it: its file is there (checked by the caller).
struct LessonRecord {
    bool exists = false;  // uid non-empty and a file at filePath
    int fileStatus = -1;
    std::string filePath;
};

enum class DownloadAction {
    kNothing,
    kClassDataList,   // the class data list window
    kAlreadyQueued,   // the "already in the plan" message box
    kOpenFile,        // the finished courseware with the shell
    kPlayGr,
    kPlayCcr,
    kQueueFile,       // report and queue fileUrl (provider 1)
    kQueueKit,        // report and queue courseVideoId (provider 2)
    kCloudSearch,     // ask the video cloud for the offline package
};
DownloadAction DecideCoursewareDownload(const DownParameter& param, const LessonRecord& record);
DownloadAction DecideReplayDownload(const DownParameter& param, const LessonRecord& record);

// The video cloud's search address and its signature; the key never travels.
struct CloudAccount {
    std::string accountId;
    std::string apiKey;
};
// GET cloud + "api/v2/record/search?recordid=..&userid=..&time=..&hash=..", form content
// type, no "cs", no cookie, 20 s. `unixSeconds` is the current time. Its logUrl shows the
// account as "***".
ClassRequest BuildCloudSearchRequest(const std::string& cloudDomain, const std::string& recordId,
                                     const CloudAccount& account, int64_t unixSeconds);

struct CloudReply {
    enum class Kind { kDrop, kFailed, kNotGenerated, kUrl };
    Kind kind = Kind::kDrop;
    std::string url;
};
CloudReply ParseCloudReply(const std::string& reply);
inline constexpr char kCloudFailedToast[] = "获取视频下载地址失败,请联系技术人员";
inline constexpr char kCloudNotGeneratedToast[] = "回放未生成";

// The replay's name for the offline package at `url`: the package's extension is appended
// when it differs (case-sensitively) from the name's own.
std::string CloudFileName(const std::string& fileName, const std::string& url);

// "userId=" + user + "&studentId=" + user + "&classId=..&courseId=..&source=PC&appType=0&platform=3"
std::string DownloadStatsBody(const std::string& userId, const DownParameter& param);
std::string CoursewareStatsUrl(const std::string& tongji);
std::string ReplayStatsUrl(const std::string& tongji);

// The routing service's courseware report of a finished (or removed) courseware download.
struct CoursewareReport {
    std::string url;
    std::string body;
};
CoursewareReport BuildCoursewareReport(const std::string& aiRouting, const DownloadRecord& record,
                                       const std::string& userId);

// What a download end does to its lesson row.
struct RowDownloadEnd {
    std::string busyControl;    // "gif_course_ppt" or "gif_course_course"
    std::string buttonControl;  // "btn_course_ppt" or "btn_course_down"
    bool finished = false;      // code 101: the "open" images and tool tip
    std::string normalImage, hotImage, pushedImage, tooltip;
    bool report = false;        // courseware: the routing report follows
};
// nullopt for a uid of 3 characters or fewer or of another prefix.
std::optional<RowDownloadEnd> DecideDownloadEnd(int endCode, const std::string& uid);

// What a download's progress shows on its lesson row: the animation while it runs, the button
// back when it stops (-1: paused or failed). nullopt for a uid of another prefix.
struct RowProgressView {
    std::string busyControl;
    std::string buttonControl;
    bool animating = false;
};
std::optional<RowProgressView> DecideRowProgress(const std::string& uid, int percent);
