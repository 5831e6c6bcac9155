// The my-classes page's logic: the current class, the class list and its menu, the lesson load
// chain (short information, chapter list, homework states) and the checks after it, the
// class-state panel. It builds requests, sends them through a poster, and applies the replies
// the class window dispatches back by name. Owner thread: the window's UI thread (checked).
// Borrows the host and the poster, which outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/common/audit_record.h"
#include "pages/myclass/audit/myclass_audit_view.h"
#include "pages/common/class_records.h"
#include "pages/myclass/requests/consult_request.h"
#include "myclass_page_host.h"
#include "pages/common/class_requests.h"
#include "threadcheck/owner_thread.h"

// The service domain table's addresses in force.
MyClassAddresses CurrentMyClassAddresses();

class MyClassPage : private MyClassAuditOwner {
public:
    MyClassPage(MyClassPageHost& host, ClassRequestPoster& poster, MyClassAddresses addresses);
    MyClassPage(const MyClassPage&) = delete;
    MyClassPage& operator=(const MyClassPage&) = delete;

    // The tab was shown or a retry clicked: a refresh when a class was loaded, else the first
    // load.
    void RefreshClasses();
    void LoadClasses();
    void ReFreshClassList();
    // The menu of one course type (-1 all).
    void ShowClassList(int courseType);
    // A pick from the menu: the filter and the cache follow the menu, then the class with
    // that id (decimal, 64-bit) becomes current.
    void SyncClassListCache();
    // Selects the course-type option of the current filter (0, 1 or 3; any other value leaves
    // the options as they are).
    void SyncCourseTypeOptions();
    void SetCurrentClassFromUc(const std::string& classStudentId);

    void LoadClassCourse(const ClassInfo& info);
    void ReloadClassCourse(const ClassInfo& info);
    // The class delay check of the current class; pop-ups at (x, y) when `show`.
    void CheckExpiredClassDelay(bool show, int x, int y);

    void ShowClassStatePanel(unsigned state, const ClassStateParam* param = nullptr);
    void SetClassListLoading(bool loading, int courseType);
    // The consultation of the current class: `user` holds the device and user fields; the
    // toast is shown at once, the reply is only logged.
    void RequestConsultation(ConsultInput user);
    // A download's progress: only for a uid that has a lesson row.
    void OnClassProgressControl(int percent, const std::string& uid);

    // The audit class's lessons into list_audit_course (chapter list, homework states, rows);
    // `record` becomes the current audit class. The own class's loads forget it again. The
    // audit calls go to the page's audit view.
    void LoadAuditCourse(const AuditRecord& record);
    // Records the audit choice at the service; the reply is only logged.
    void SaveAuditRecord(const AuditRecord& record);
    // The current audit class; null when none.
    const AuditRecord* CurrentAuditClass() const;
    // The return button: forgets the audit class and shows the own lessons again.
    void LeaveAuditView();

    // Hands a result to its handler by name; false for a name that is not the page's.
    bool HandleResult(HttpResultMsg& result);

    const ClassInfo& CurrentClass() const { return m_currClass; }
    int CourseType() const { return m_courseType; }
    const std::string& CourseToken() const { return m_courseToken; }

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;
    void RequestClassList(int courseType, const char* name);
    void OnClassListReply(const std::string& reply, bool firstLoad);
    void OnClassMenuReply(const std::string& reply, int courseType);
    void ResetForLoad();
    void DecideAndLoad(const ClassInfo& info, bool reload);
    void MakeCurrent(const ClassInfo& info);
    void OnChapterListReply(const std::string& reply, ClassInfo k);
    void OnHomeworkReply(const std::string& reply, HomeworkRequestContext context);
    void FillLessons(const std::string& reply, const ClassInfo& k, const HomeWorkTable& homework);
    void OnSaleFissionReply(const std::string& reply);
    void OnShortInfoReply(const std::string& reply, const ClassInfo& k);
    void OnInterviewsReply(const std::string& reply, const ClassInfo& k);
    void OnServerCheckReply(const std::string& reply, const ClassInfo& k);
    void OnClassDelayReply(const std::string& reply, const DelayRequestContext& context);
    void ShowOwnList();
    // MyClassAuditOwner: what the audit view asks of the page.
    const ClassInfo& OwnClass() const override { return m_currClass; }
    void ShowStatePanel(unsigned state) override { ShowClassStatePanel(state); }
    void EndClassListLoading() override { SetClassListLoading(false, m_courseType); }
    void TrackDownloadRow(const std::string& uid, int row) override { m_downRows[uid] = row; }
    void ApplyAll(const ControlChanges& changes);
    void Show(const char* control, bool visible);

    MyClassPageHost& m_host;
    ClassRequestPoster& m_poster;
    const MyClassAddresses m_addresses;
    ClassInfo m_currClass;
    std::string m_courseToken;
    std::string m_courseReply;
    int m_courseType = -1;
    int m_listCourseType = -1;
    std::vector<ClassInfo> m_popupClassList;
    std::vector<ClassInfo> m_classListCache;
    std::map<std::string, int> m_downRows;  // download uid -> lesson row
    MyClassAuditView m_audit{*this, m_host, m_poster, m_addresses};  // after what it borrows
    threadcheck::OwnerThread m_owner;
};
