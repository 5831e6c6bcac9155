// Test-only, internal to pages/myclass: a recording host of the lesson actions that keeps the
// download records and files a test gives it and records every call as a short text.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pages/myclass/lessons/lesson_action_host.h"

namespace myclass_test {

class RecordingActionHost : public LessonActionHost {
public:
    std::map<std::string, DownloadRecord> records;
    std::set<std::string> files;
    std::set<std::string> rows;  // uids with a lesson row
    std::vector<std::string> calls;
    std::vector<LessonDownloadTask> tasks;
    std::vector<std::pair<std::string, RowDownloadEnd>> ends;
    std::vector<CoursewareReport> reports;
    int64_t now = 1000;

    std::string UserId() const override { return "77"; }
    DownloadRecord GetDownloadRecord(const std::string& uid) const override {
        auto it = records.find(uid);
        return it == records.end() ? DownloadRecord{} : it->second;
    }
    bool FileExists(const std::string& path) const override { return files.count(path) > 0; }
    std::string DownloadFolder() const override { return "/home/u/download/"; }
    int64_t NowSeconds() const override { return now; }
    void ShowInstalmentNotice(const std::string& content, const std::string& url,
                              const std::string& button) override {
        calls.push_back("notice:" + content + "|" + url + "|" + button);
    }
    void ShowClassDataList(const DownParameter& p) override { calls.push_back("datalist:" + p.uid); }
    void ShowMessage(const std::string& text, const std::string&) override {
        calls.push_back("message:" + text);
    }
    void ShowToast(const std::string& text) override { calls.push_back("toast:" + text); }
    void OpenFile(const std::string& path) override { calls.push_back("open:" + path); }
    void PlayGr(const std::string& path) override { calls.push_back("gr:" + path); }
    void PlayCcr(const std::string& path) override { calls.push_back("ccr:" + path); }
    void OpenWithTicket(const std::string& url) override { calls.push_back("web:" + url); }
    void PostSignedStatistics(const std::string& body, const std::string& url) override {
        calls.push_back("stats:" + url + "|" + body);
    }
    void TrackDownload(bool courseware, const std::string& classId, const std::string& name,
                       const std::string& courseId) override {
        calls.push_back(std::string(courseware ? "trackppt:" : "trackvideo:") + classId + "|" +
                        name + "|" + courseId);
    }
    void AddDownTask(const LessonDownloadTask& task) override {
        calls.push_back("queue:" + task.uid);
        tasks.push_back(task);
    }
    void PostCoursewareReport(const CoursewareReport& report) override {
        calls.push_back("report");
        reports.push_back(report);
    }
    bool FinishRowDownload(const std::string& uid, const RowDownloadEnd& end) override {
        if (!rows.count(uid)) return false;
        ends.emplace_back(uid, end);
        return true;
    }
    void ShowHomeworkWait(const std::string& text) override { calls.push_back("wait:" + text); }
};

inline DownloadRecord Finished(const std::string& uid, const std::string& path) {
    DownloadRecord r;
    r.uid = uid;
    r.filePath = path;
    r.fileStatus = 1;
    return r;
}

}  // namespace myclass_test
