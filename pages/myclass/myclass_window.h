// CMyClassUI: the my-classes tab page of the class window. A container built from
// "Class_ClassUI.xml" that hosts the page logic (MyClassPage) and maps its records onto the
// skin's controls: it decides nothing itself. UI thread of the class window only. Owned by the
// skin's control tree; borrows the paint manager and the class window, which outlive it. Owns
// the lesson rows' records, which the rows' button tags index.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "lesson_actions.h"
#include "myclass_page.h"
#include "myclass_page_host.h"
#include "uikit/builder.h"
#include "uikit/containers.h"
#include "uikit/list.h"
#include "uikit/paint_manager.h"

class CMyClassUI : public uikit::CContainerUI,
                   public MyClassPageHost,
                   public LessonActionHost,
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
    };

    // The timer of the class window that tests waiting live lessons.
    static constexpr UINT_PTR kLiveWaitTimer = 2044;

    CMyClassUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps);
    ~CMyClassUI() override;

    MyClassPage& Page() { return *m_page; }
    LessonActions& Lessons() { return *m_lessons; }
    // A result of the page or of the lesson actions; false for a name neither handles.
    bool HandleResult(HttpResultMsg& result);
    // A click on a lesson row's button (`name`, its tag): play, courseware, replay download or
    // homework. False for another button or a tag without a row.
    bool OnLessonButton(const std::string& name, UINT_PTR tag);
    // Timer 2044 of the class window: waiting live rows; the timer stops when none is left.
    void OnLiveEnterTimer();
    // The record of a lesson row (of either list) whose button carries `tag`; null for any
    // other tag, and for the rows of a list cleared since.
    const LessonRowView* RowOfTag(UINT_PTR tag) const;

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
    void KillLiveTimer() override;
    void ShowClassDelaySucceed(int64_t endTimeMs) override;
    void ShowClassDelayInfo(const std::string& text, int x, int y) override;
    void ShowClassExpiredInfo(const std::string& text, int x, int y) override;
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
    void EnableLiveRow(const std::string& uid) override;
    void ShowHomeworkWait(const std::string& text) override;

private:
    uikit::CControlUI* Child(const std::string& name) const;
    uikit::CListUI* ListOf(LessonList list) const;
    // The rows of either list that show `uid`.
    std::vector<uikit::CControlUI*> RowsOfUid(const std::string& uid) const;

    HWND m_hWnd;
    uikit::CPaintManagerUI* m_pManager;
    Deps m_deps;
    std::unique_ptr<ClassRequestPoster> m_ownPoster;
    uikit::CDialogBuilder m_chapterItemBuilder;  // keeps the chapter row's markup
    bool m_builtChapterRow = false;
    // A lesson row's record under the tag its buttons carry. Tags are never reused, so a
    // button of a removed row finds nothing.
    struct RowRecord {
        LessonList list;
        std::unique_ptr<LessonRowView> view;
    };
    std::map<UINT_PTR, RowRecord> m_rowViews;
    UINT_PTR m_lastRowTag = 0;
    // uid -> the lesson rows that show it, in either list (a course may sit in both).
    struct UidRow {
        LessonList list;
        uikit::CControlUI* row;
    };
    std::multimap<std::string, UidRow> m_downRowMap;
    std::unique_ptr<MyClassPage> m_page;       // borrows the members above
    std::unique_ptr<LessonActions> m_lessons;  // declared last: borrows the page and this
};
