// The lesson rows' actions on the my-classes page: the courseware and replay downloads (staging
// check, video cloud search, queueing and reporting, the row's state when a download ends), the
// live and replay entry of the play button with the waiting live rows, and the homework
// refresh. It builds requests, sends them through the poster and acts on the replies the class
// window dispatches back by name. Owner thread: the class window's UI thread (checked).
// Borrows the host and the poster, which outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lesson_action_host.h"
#include "lesson_download.h"
#include "pages/common/lesson_rows.h"
#include "pages/common/class_requests.h"
#include "threadcheck/owner_thread.h"

// The base addresses the actions build their addresses from.
struct LessonAddresses {
    std::string ucApi;
    std::string item;
    std::string tongji;
    std::string aiRouting;
    std::string cloud;
    std::string live;
    std::string tk;
};
// The service domain table's addresses in force.
LessonAddresses CurrentLessonAddresses();

// The class the page shows now, as the actions read it.
struct LessonClassState {
    bool hasClass = false;
    std::string cs;
    int64_t classId = 0;
    bool hasAttendClass = false;  // an audit class is current
    int64_t attendClassId = 0;
};

class LessonActions {
public:
    LessonActions(LessonActionHost& host, ClassRequestPoster& poster, LessonAddresses addresses,
                  CloudAccount cloud, std::function<LessonClassState()> currentClass);
    LessonActions(const LessonActions&) = delete;
    LessonActions& operator=(const LessonActions&) = delete;

    // A courseware (kind 1) or replay (kind 2) download asked for: the staging check first.
    void CheckStaging(const DownParameter& param, int kind);
    // WM_DOWN_END of a download: 101 finished, 102 removed.
    void OnDownComplateHnadle(int endCode, const std::string& uid);

    // The play button's click: the live page, or the finished replay with its player.
    void OnPlayClick(const std::optional<LiveInfo>& info);

    // The homework button's click.
    void DoHomeWorkRefreshCourseInfo(const std::optional<HomeWorkParam>& param);
    const std::string& HomeworkToken() const { return m_homeworkToken; }

    // Hands a result to its handler by name; false for a name that is not the actions'.
    bool HandleResult(HttpResultMsg& result);

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;
    LessonRecord ReadRecord(const std::string& uid) const;
    void OnCheckStagingReply(const std::string& reply, const DownParameter& param, int kind);
    void OnCoursewareStaging(const DownParameter& param);
    // A finished download opened from its row, through the downloads page's allow-list:
    // recordings go to their players, documents and media to the desktop's opener, anything
    // else (a program, a script) only shows its folder.
    void OpenDownloaded(const std::string& path);
    void OnReplayStaging(const DownParameter& param);
    void Queue(const DownParameter& param, int provider, const std::string& downloadId);
    void ReportAndQueue(const DownParameter& param, bool courseware, int provider,
                        const std::string& downloadId);
    void SearchCloud(const DownParameter& param);
    void OnCloudReply(const std::string& reply, DownParameter param);
    void OpenLive(const LiveInfo& info);
    bool HandleHomeworkResult(HttpResultMsg& result);
    void DoHomeWorkRefreshHomeWorkInfo(const HomeWorkParam& param, const std::string& token,
                                       const std::string& courseReply);
    void OnHomeworkCourseInfo(const std::string& reply, HomeWorkParam param);
    void OnHomeworkInfo(const std::string& reply, const HomeWorkParam& param,
                        const std::string& token, const std::string& courseReply);

    LessonActionHost& m_host;
    ClassRequestPoster& m_poster;
    const LessonAddresses m_addresses;
    const CloudAccount m_cloud;  // never logged
    std::function<LessonClassState()> m_currentClass;
    std::string m_homeworkToken;
    threadcheck::OwnerThread m_owner;
};
