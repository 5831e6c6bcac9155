// CMyClassUI: the my-classes tab page of the class window. A container built from
// "Class_ClassUI.xml" that hosts the page logic (MyClassPage) and maps its records onto the
// skin's controls: it decides nothing itself. UI thread of the class window only. Owned by the
// skin's control tree; borrows the paint manager and the class window, which outlive it. Owns
// the lesson lists (LessonRowList, with the rows' records that the rows' button tags index) and
// the special-topic reminder (SpecialTopicReminder). It is a notifier of the class window's paint manager from
// construction to destruction and acts on its own controls' notifications only
// (myclass_window_notify.cpp).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "pages/myclass/audit/audit_class_wnd.h"
#include "pages/myclass/audit/audit_expired_wnd.h"
#include "pages/myclass/panels/class_notices.h"
#include "pages/myclass/lessons/lesson_actions.h"
#include "lesson_row_list.h"
#include "myclass_page.h"
#include "myclass_page_host.h"
#include "myclass_reminder.h"
#include "pages/myclass/panels/page_notify.h"
#include "threadcheck/owner_thread.h"
#include "uikit/builder.h"
#include "uikit/containers.h"
#include "uikit/list.h"
#include "uikit/paint_manager.h"

class CSessionManager;

class CMyClassUI : public uikit::CContainerUI,
                   public uikit::INotifyUI,
                   public MyClassPageHost,
                   public LessonActionHost,
                   public PageNotifyActions,
                   public AuditCourseOwner {
public:
    // What the page reads from the rest of the client; each may be left empty (no hint, no
    // download records, day texts empty, the session's ticket source not consulted).
    struct Deps {
        std::function<bool()> isShowTip;
        std::function<RowDownload(const std::string&)> lookupDownload;
        std::function<std::string(int64_t)> formatDay;
        std::function<std::string()> ticket;
        ClassRequestPoster* poster = nullptr;  // null: requests go to `classWnd` over HTTP
        MyClassAddresses addresses = CurrentMyClassAddresses();
        LessonAddresses lessonAddresses = CurrentLessonAddresses();
        // The video cloud's account; empty: the client's settings (GetClientSecret).
        std::optional<CloudAccount> cloud;
        // The windows of other pages: the homework wait notice and the class data list. Left
        // empty, the request is logged and nothing is shown.
        std::function<void(HWND parent, const std::string& text)> showHomeworkWait;
        std::function<void(HWND parent, const DownParameter& param)> showClassDataList;
        // The lesson buttons' pause; empty: the UI thread sleeps.
        std::function<void(int ms)> pause;
        // The device and user fields of a consultation; empty: the client's (adapter
        // address, a fresh UUID, the signed-in user).
        std::function<ConsultInput()> consultUser;

        // The class notices and the special-topic reminder (SpecialTopicReminder). The
        // defaults are the real modal windows; tests put recorders in their place.
        std::function<UINT(const std::wstring& text, HWND owner)> showDelaySucceed =
            &::ShowClassDelaySucceed;
        std::function<UINT(const std::wstring& text, int x, int y)> showDelayInfo =
            &::ShowClassDelayInfo;
        std::function<UINT(const std::wstring& text, int x, int y)> showExpiredInfo =
            &::ShowClassExpiredInfo;
        std::function<UINT(const std::wstring& path, HWND owner)> showSpecialTopic =
            &::ShowSpecialTopicCourseReminder;
        std::function<void()> closeSpecialTopic = &::CloseSpecialTopicCourseReminder;
        std::function<UINT(HWND owner)> showRedPackage = &::ShowRedPackageInfo;
        // The two audit windows (modal over the class window), given the page as their owner.
        std::function<int(HWND, AuditCourseOwner*, const std::string& cs)> showAuditClass =
            static_cast<int (*)(HWND, AuditCourseOwner*, const std::string&)>(&::ShowAuditClassWnd);
        std::function<int(HWND, AuditCourseOwner*, const std::string& cs,
                          const std::wstring& title)>
            showAuditExpired =
                static_cast<int (*)(HWND, AuditCourseOwner*, const std::string&,
                                    const std::wstring&)>(&::ShowAuditClassExpiredWnd);
        // The settings file's keeper (reminder counters, the one-time hint's "ShowTip");
        // null: the process's session manager.
        CSessionManager* session = nullptr;
        // The user's resource folder with its trailing separator; empty: "res/" in the IM
        // data folder of the signed-in account.
        std::wstring resourceFolder;
        // The download folder (UTF-8, ending in "/"; "" when none can be written); empty: the
        // installed source's (download_folder.h).
        std::function<std::string()> downloadFolder;
        // Starts a picture download (completion on another thread with the result code and
        // the written file); empty: the IM SDK's resource download.
        std::function<bool(const std::string& url,
                           std::function<void(int code, const std::string& path)> done)>
            download;
    };

    CMyClassUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps);
    ~CMyClassUI() override;

    MyClassPage& Page() { return *m_page; }
    LessonActions& Lessons() { return *m_lessons; }
    SpecialTopicReminder& Reminder() { return *m_reminder; }
    // A result of the page or of the lesson actions; false for a name neither handles.
    bool HandleResult(HttpResultMsg& result);
    // A click on a lesson row's button (`name`, its tag): play, courseware, replay download or
    // homework. False for another button or a tag without a row.
    bool OnLessonButton(const std::string& name, UINT_PTR tag) override;
    // The record of a lesson row (of either list) whose button carries `tag`; null for any
    // other tag, and for the rows of a list cleared since.
    const LessonRowView* RowOfTag(UINT_PTR tag) const;

    // INotifyUI: every notification of the class window; the page acts on its own controls'
    // "click" and "selectchanged" (myclass_window_notify.cpp).
    void Notify(uikit::TNotifyUI& msg) override;
    // AuditCourseOwner: the audit windows' pick, forwarded to the page.
    void LoadAuditCourse(const AuditRecord& record) override;
    void SaveAuditRecord(const AuditRecord& record) override;

    // MyClassPageHost
    bool HasControl(const std::string& name) const override;
    void Apply(const ControlChange& change) override;
    void SetClassLabel(const std::string& text, const std::string& tooltip) override;
    void ClearLessonRows(LessonList list) override;
    void AddChapterRow(LessonList list, const ChapterInfo& chapter) override;
    void AddLessonRow(LessonList list, const LessonRowView& row) override;
    void SelectLessonRow(LessonList list, int index) override;
    int LessonRowCount(LessonList list) const override;
    void ShowRowProgress(const std::string& uid, int percent) override;
    MenuAnchor GetMenuAnchor(int courseType) const override;
    void OpenClassMenu(const ClassMenuLayout& menu) override;
    void ShowClassDelaySucceed(int64_t endTimeMs) override;
    void ShowClassDelayInfo(const std::string& text, int x, int y) override;
    void ShowClassExpiredInfo(const std::string& text, int x, int y) override;
    void StartSpecialTopicReminder(const std::string& cs, const std::string& address) override;
    void CloseSpecialTopicReminder() override;
    void ShowConsultSent(const std::string& text) override;
    bool IsShowTip() const override;
    RowDownload LookupDownload(const std::string& uid) const override;
    std::string FormatDay(int64_t ms) const override;

    // LessonActionHost (myclass_window_lessons.cpp)
    std::string UserId() const override;
    DownloadRecord GetDownloadRecord(const std::string& uid) const override;
    bool FileExists(const std::string& path) const override;
    std::string DownloadFolder() const override;
    int64_t NowSeconds() const override;
    void ShowInstalmentNotice(const std::string& content, const std::string& payUrl,
                              const std::string& button) override;
    void ShowClassDataList(const DownParameter& param) override;
    void ShowMessage(const std::string& text, const std::string& button) override;
    void ShowToast(const std::string& text) override;
    void OpenFile(const std::string& path) override;
    void PlayGr(const std::string& path) override;
    void PlayCcr(const std::string& path) override;
    void OpenWithTicket(const std::string& url) override;
    void PostSignedStatistics(const std::string& body, const std::string& url) override;
    void TrackDownload(bool courseware, const std::string& classId, const std::string& name,
                       const std::string& courseId) override;
    void AddDownTask(const LessonDownloadTask& task) override;
    void PostCoursewareReport(const CoursewareReport& report) override;
    bool FinishRowDownload(const std::string& uid, const RowDownloadEnd& end) override;
    void ShowHomeworkWait(const std::string& text) override;

    // PageNotifyActions (myclass_window_notify.cpp); ShowClassExpiredInfo, OnLessonButton and
    // OpenWithTicket serve as above.
    void ShowClassList(int courseType) override;
    void ReFreshClassList() override;
    void RefreshClasses() override;
    void ReloadAuditCourse() override;
    void LeaveAuditView() override;
    void CheckExpiredClassDelay(int x, int y) override;
    void RequestConsultation() override;
    void WriteShowTipOff() override;
    void ShowControl(const std::string& name, bool visible) override;
    void SetDisabledTextColor(const std::string& name, const std::string& colour) override;
    void EnableSender(bool enabled) override;
    void Pause(int ms) override;
    std::pair<int, int> ToScreen(int x, int y) const override;
    void ShowRemind(unsigned stepMs, const std::string& text, int x, int y) override;
    void ShowAuditClassWnd(const std::string& cs) override;
    void ShowAuditClassExpiredWnd(const std::string& cs, const std::string& title) override;
    void ShowSharedQrCode(const std::string& classId, const std::string& classStudentId) override;
    void ShowRedPackageInfo() override;
    void ShowSpecialTopicReminder(bool count, const std::string& cs,
                                  const std::string& picture) override;

private:
    bool IsMine(const uikit::CControlUI* control) const;
    PageNotifyState NotifyState() const;

    CSessionManager* Session() const;
    uikit::CControlUI* Child(const std::string& name) const;
    // Lays the page out; the first-use hint (a float over the page) covers it at any size.
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;

    HWND m_hWnd;
    uikit::CPaintManagerUI* m_pManager;
    Deps m_deps;
    std::unique_ptr<ClassRequestPoster> m_ownPoster;
    uikit::CControlUI* m_notifySender = nullptr;  // the sender while its notification is handled
    std::unique_ptr<LessonRowList> m_rows;  // the two lesson lists
    std::unique_ptr<MyClassPage> m_page;       // borrows the members above
    std::unique_ptr<LessonActions> m_lessons;  // borrows the page and this
    std::unique_ptr<SpecialTopicReminder> m_reminder;  // borrows the page and this
};

// Performs the steps of one decided notification action on the page, in order (its logs are
// the notifier's). UI thread of the class window.
void PerformPageNotifyAction(const PageNotifyAction& action, PageNotifyActions& page);
