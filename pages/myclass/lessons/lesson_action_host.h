// What the lesson rows' actions (downloads, live and replay entry, homework) reach outside the
// page: the download records and queue, the statistics posts, the players and the browser, the
// page's windows and toasts. Implemented by the my-classes page control over the client's
// services (and by a recording fake in tests). Every call comes on the class window's UI thread;
// the host outlives the actions.
#pragma once

#include <cstdint>
#include <string>

#include "app/db_manager.h"  // DownloadRecord
#include "lesson_download.h"

// One task for the download queue, with the fields the queue keeps.
struct LessonDownloadTask {
    std::string fileName;  // UTF-8, safe for the disk
    std::string uid;
    std::string fileUrl;
    std::string scheduleSerialNum;
    std::string lectureSerialNum;
    int64_t currentScheduleId = 0;
    int isStandardClass = 0;
    int videoProvider = kProviderHttp;
    std::string liveDownId;
};

class LessonActionHost {
public:
    virtual ~LessonActionHost() = default;

    // The signed-in user's id (decimal).
    virtual std::string UserId() const = 0;
    // The record of a uid (uid empty when there is none) and whether a file is at a path.
    virtual DownloadRecord GetDownloadRecord(const std::string& uid) const = 0;
    virtual bool FileExists(const std::string& path) const = 0;
    // The folder downloads are written to.
    virtual std::string DownloadFolder() const = 0;
    // Current Unix time, whole seconds.
    virtual int64_t NowSeconds() const = 0;

    // The instalment notice (modal) with its pay address and button text.
    virtual void ShowInstalmentNotice(const std::string& content, const std::string& payUrl,
                                      const std::string& button) = 0;
    // The class data list window of a courseware (modal).
    virtual void ShowClassDataList(const DownParameter& param) = 0;
    // A message box of kind 4 with one button.
    virtual void ShowMessage(const std::string& text, const std::string& button) = 0;
    // A short toast over the window.
    virtual void ShowToast(const std::string& text) = 0;

    // The finished file with the shell; the players of the two recording formats.
    virtual void OpenFile(const std::string& path) = 0;
    virtual void PlayGr(const std::string& path) = 0;
    virtual void PlayCcr(const std::string& path) = 0;
    // A web page through the sign-on service, with the ticket.
    virtual void OpenWithTicket(const std::string& url) = 0;

    // The signed statistics post and the user manager's download tracks.
    virtual void PostSignedStatistics(const std::string& body, const std::string& url) = 0;
    virtual void TrackDownload(bool courseware, const std::string& classId,
                               const std::string& name, const std::string& courseId) = 0;
    virtual void AddDownTask(const LessonDownloadTask& task) = 0;
    // The routing report; its reply is only logged.
    virtual void PostCoursewareReport(const CoursewareReport& report) = 0;

    // The lesson row of a finished or removed download: its button back, maybe finished.
    // False when the page has no row for the uid (a row without the controls is left as it
    // is, but counts).
    virtual bool FinishRowDownload(const std::string& uid, const RowDownloadEnd& end) = 0;

    // The homework window's wait notice (no analysis buttons, parameter 0).
    virtual void ShowHomeworkWait(const std::string& text) = 0;
};
