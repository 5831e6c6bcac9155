// The day-lessons window's logic: the day request and its list, a click on a lesson's play or
// download button, the class check and its outcome. It sends through a poster whose results
// come back to this window only, with the HTTP response code as their int value and the button's
// tag record as their payload. Owner thread: the window's UI thread (checked). Borrows the host
// and the poster, which outlive it.
#pragma once

#include <cstdint>
#include <string>

#include "day_course.h"
#include "threadcheck/owner_thread.h"

// The window as the logic sees it. Implemented by CDataCourseWnd (and by a recording fake in
// tests); every call comes on the UI thread.
class DayCourseHost {
public:
    virtual ~DayCourseHost() = default;
    // ver_no_data.
    virtual void ShowNoData(bool visible) = 0;
    // The window's client height, keeping its width.
    virtual void SetClientHeight(int height) = 0;
    // Appends an item to list_course; the host keeps the buttons' tag records.
    virtual void AddCourseItem(const CourseItemView& item) = 0;
    // The calendar's day button that opened the window.
    virtual void EnableDayButton(bool enabled) = 0;
    // Hides the window while a class check runs; closes it (WM_CLOSE, posted).
    virtual void HideWindow() = 0;
    virtual void CloseWindow() = 0;
    // The modal information box over the class window, with the button "确定".
    virtual void ShowMessageBox(const std::string& text) = 0;
    // The activation notice over the class window.
    virtual void ShowActivationNotice(const std::string& text, const std::string& url,
                                      const std::string& caption) = 0;
    // Plays, opens or asks the class window to download, as the action says.
    virtual void Perform(const CourseAction& action) = 0;
    virtual DayDownload LookupDownload(const std::string& uid) const = 0;
};

struct DayCourseAddresses {
    std::string ucApi;
    std::string live;
    std::string mine;
};

class DayCourseFlow {
public:
    DayCourseFlow(DayCourseHost& host, ClassRequestPoster& poster, DayCourseAddresses addresses);
    DayCourseFlow(const DayCourseFlow&) = delete;
    DayCourseFlow& operator=(const DayCourseFlow&) = delete;

    // Asks for the lessons of the day (local midnight in milliseconds since 1970) and disables
    // the day button while the request runs.
    void LoadDayCourse(int64_t dayMs);
    // A click on "btn_course_play" or "btn_course_down" with the button's record (null for a
    // button without one). With a record the class check is sent and the window hides until
    // its outcome; without one nothing happens.
    void OnCourseButton(const std::string& button, const DayCourseTag* tag);
    // Hands a result to its handler by name; false for a name that is not the window's.
    bool HandleResult(HttpResultMsg& result);
    // The window closes: the day button is enabled again and later replies are dropped.
    void OnClose();

    bool Loading() const { return m_loading; }

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;
    void OnLoadDataCourse(const std::string& reply);
    void OnClassCheck(HttpResultMsg& result, bool play);

    DayCourseHost& m_host;
    ClassRequestPoster& m_poster;
    const DayCourseAddresses m_addresses;
    bool m_loading = false;  // the day request is under way
    bool m_closed = false;
    threadcheck::OwnerThread m_owner;
};
