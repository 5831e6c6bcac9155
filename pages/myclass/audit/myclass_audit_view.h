// The my-classes page's audit (sit-in) view: the audit class's chapter list, homework states
// and rows in list_audit_course, the choice recorded at the service, and the return to the own
// lessons. Owned by the page (MyClassPage), which hands it the results of its requests and
// which it asks for the own class and the class-state panel through MyClassAuditOwner.
// Owner thread: the page's (checked). Borrows the owner, the host and the poster, which outlive
// it.
#pragma once

#include <optional>
#include <string>

#include "pages/common/audit_record.h"
#include "pages/common/class_records.h"
#include "pages/myclass/myclass_page_host.h"
#include "pages/common/class_requests.h"
#include "threadcheck/owner_thread.h"

// What the audit view asks of the page that owns it. Owner thread; outlives the view.
class MyClassAuditOwner {
public:
    virtual ~MyClassAuditOwner() = default;
    // The own class in force: the audit requests carry its "cs" and fields.
    virtual const ClassInfo& OwnClass() const = 0;
    // The class-state panel shows `state` (ShowClassStatePanel).
    virtual void ShowStatePanel(unsigned state) = 0;
    // The class list's loading indicator stops, for the course type in force.
    virtual void EndClassListLoading() = 0;
    // Lesson row `row` shows the progress of download `uid`.
    virtual void TrackDownloadRow(const std::string& uid, int row) = 0;
};

class MyClassAuditView {
public:
    MyClassAuditView(MyClassAuditOwner& owner, MyClassPageHost& host, ClassRequestPoster& poster,
                     const MyClassAddresses& addresses);
    MyClassAuditView(const MyClassAuditView&) = delete;
    MyClassAuditView& operator=(const MyClassAuditView&) = delete;

    // The audit class's lessons into list_audit_course (chapter list, homework states, rows);
    // `record` becomes the current audit class.
    void Load(const AuditRecord& record);
    // Records the audit choice at the service; the reply is only logged.
    void Save(const AuditRecord& record);
    // The current audit class; null when none.
    const AuditRecord* Current() const;
    // The return button: forgets the audit class and shows the own lessons again.
    void Leave();
    // An own load began: the audit class is forgotten and its pending replies dropped.
    void Forget();
    // The page showed a panel of its own in the class area.
    void PanelReplaced() { m_panelShown = false; }

    // Handles an audit result; false for a name that is not one.
    bool HandleResult(HttpResultMsg& result);

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;
    bool IsCurrent(const AuditRecord& k) const;
    void OnChapterListReply(const std::string& reply, const AuditRecord& k);
    void OnHomeworkReply(const std::string& reply, const AuditHomeworkContext& context);
    void FillRows(const std::string& reply, const AuditRecord& k, const HomeWorkTable& homework);
    void ShowView();
    void ShowStatePanel(unsigned state);
    void ApplyAll(const ControlChanges& changes);

    MyClassAuditOwner& m_owner;
    MyClassPageHost& m_host;
    ClassRequestPoster& m_poster;
    const MyClassAddresses& m_addresses;
    std::optional<AuditRecord> m_current;  // the audit class; none at start
    std::string m_courseReply;  // the last accepted audit chapter list
    std::string m_courseToken;  // its "token"
    // The class area shows the audit chain's loading, list or failure panel (the return
    // button has to put the own lessons back in its place).
    bool m_panelShown = false;
    threadcheck::OwnerThread m_thread;
};
