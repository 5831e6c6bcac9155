// The my-classes page's audit (sit-in) class: its chapter list, homework states and rows in
// list_audit_course, the choice recorded at the service, and the return to the own lessons
// (see myclass_page.h).
//
// One audit load is a chain: chapter list -> homework states under the list's token -> rows.
// The audit record travels with each request. A reply is dropped when the audit class is no
// longer the one it was asked for (another audit class, or an own load forgot it), and a
// homework reply when a newer chapter list replaced its token.
#include "myclass_page.h"

#include "client_log.h"
#include "log_redaction.h"

using Kind = ControlChange::Kind;

void MyClassPage::LoadAuditCourse(const AuditRecord& record) {
    if (!OnThread("LoadAuditCourse")) return;
    // The refresh button passes the current audit class itself: copy before overwriting it.
    const AuditRecord copy = record;
    m_curr_attend_class = copy;
    m_host.ClearLessonRows(LessonList::kAudit);
    ShowAuditStatePanel(2);
    m_poster.Post(BuildAuditChapterListRequest(m_addresses.ucApi, copy, m_currClass.cs),
                  kResultAuditChapters,
                  [copy](HttpResultMsg& message) { message.SetPayload(copy); });
}

void MyClassPage::SaveAuditRecord(const AuditRecord& record) {
    if (!OnThread("SaveAuditRecord")) return;
    m_poster.Post(BuildSaveAuditRecordRequest(m_addresses.ucApi, record, m_currClass.cs),
                  kResultSaveAudit, {});
}

const AuditRecord* MyClassPage::CurrentAuditClass() const {
    if (!OnThread("CurrentAuditClass")) return nullptr;
    return m_curr_attend_class ? &*m_curr_attend_class : nullptr;
}

void MyClassPage::LeaveAuditView() {
    if (!OnThread("LeaveAuditView")) return;
    m_curr_attend_class.reset();
    ApplyAll({{"list_course", Kind::kShow, true, 0, {}},
              {"list_audit_course", Kind::kShow, false, 0, {}},
              {"btn_audit_class", Kind::kShow, true, 0, {}},
              {"btn_back_class", Kind::kShow, false, 0, {}},
              {"btn_audit_class_tip", Kind::kShow, false, 0, {}},
              // The refresh button reloads the own class again; left at 1 it would look for
              // the audit class just forgotten and do nothing.
              {"btn_ref_class", Kind::kTag, false, 0, {}}});
    m_host.ClearLessonRows(LessonList::kAudit);
    // The audit chain's loading or failure page would stay over the own lessons.
    if (m_auditPanelShown) ShowClassStatePanel(0);
}

void MyClassPage::ShowAuditStatePanel(unsigned state) {
    ShowClassStatePanel(state);
    m_auditPanelShown = true;
}

bool MyClassPage::IsCurrentAudit(const AuditRecord& k) const {
    if (m_curr_attend_class && k.classId == m_curr_attend_class->classId) return true;
    LOG_WARNING << "classId != m_curr_attend_class->classId   classId:[" << k.classId
                << "] m_curr_attend_class->classId:["
                << (m_curr_attend_class ? m_curr_attend_class->classId : 0) << "]";
    return false;
}

bool MyClassPage::HandleAuditResult(HttpResultMsg& result) {
    const std::string& name = result.name;
    if (name == kResultSaveAudit) {
        LOG_INFO << "reply:[" << RedactForLog(result.data) << "]";
    } else if (name == kResultAuditChapters) {
        if (std::optional<AuditRecord> k = result.TakePayload<AuditRecord>()) {
            OnAuditChapterListReply(result.data, *k);
        } else {
            LOG_ERROR << "result " << name << " without its audit record";
        }
    } else if (name == kResultAuditHomework) {
        if (auto context = result.TakePayload<AuditHomeworkContext>()) {
            OnAuditHomeworkReply(result.data, *context);
        } else {
            LOG_ERROR << "result " << name << " without its audit record";
        }
    } else {
        return false;
    }
    return true;
}

void MyClassPage::OnAuditChapterListReply(const std::string& reply, const AuditRecord& k) {
    if (!IsCurrentAudit(k)) return;
    m_auditCourseReply = reply;
    const std::optional<std::string> token = ChapterListToken(reply);
    // A list without a token is shown without homework states: the token test would drop
    // whatever homework reply came back, and the loading page would stay.
    if (token && !token->empty()) {
        m_auditCourseToken = *token;
        const AuditHomeworkContext context{k, *token};
        m_poster.Post(BuildHomeworkRequest(m_addresses.ucApi, *token, m_currClass),
                      kResultAuditHomework,
                      [context](HttpResultMsg& message) { message.SetPayload(context); });
        return;
    }
    AddAuditClassCourseInfoToList(m_auditCourseReply, k, {});
}

void MyClassPage::OnAuditHomeworkReply(const std::string& reply,
                                       const AuditHomeworkContext& context) {
    if (!IsCurrentAudit(context.audit)) return;
    if (m_auditCourseToken.empty() || context.token != m_auditCourseToken) {
        LOG_WARNING << "an audit homework reply of an older chapter list was dropped";
        return;
    }
    AddAuditClassCourseInfoToList(m_auditCourseReply, context.audit, ParseHomeWorkReply(reply));
}

void MyClassPage::ShowAuditView() {
    SetClassListLoading(false, m_courseType);
    ApplyAll({{"btn_audit_class", Kind::kShow, false, 0, {}},
              {"btn_back_class", Kind::kShow, true, 0, {}},
              {"btn_audit_class_tip", Kind::kShow, true, 0, {}},
              {"list_course", Kind::kShow, false, 0, {}},
              {"list_audit_course", Kind::kShow, true, 0, {}},
              {"btn_ref_class", Kind::kTag, false, 1, {}}});
}

void MyClassPage::AddAuditClassCourseInfoToList(const std::string& reply, const AuditRecord& k,
                                                const HomeWorkTable& homework) {
    ShowAuditView();
    LOG_DEBUG << "szClassCourseInfo:[" << RedactForLog(reply) << "]";
    const AuditChapterListOutcome out = ParseAuditChapterList(reply, k, m_currClass, homework);
    if (out.state != 10) {
        ShowAuditStatePanel(out.state);
        return;
    }
    LessonRowContext context;
    context.currentCs = m_currClass.cs;
    context.mineDomain = m_addresses.mine;
    context.tupianDomain = m_addresses.tupian;
    context.attend = true;
    context.audit = k;
    context.downloads = [this](const std::string& uid) { return m_host.LookupDownload(uid); };
    context.formatDay = [this](int64_t ms) { return m_host.FormatDay(ms); };
    int selected = -1;
    for (const ChapterRows& chapter : out.chapters) {
        m_host.AddChapterRow(LessonList::kAudit, chapter.chapter);
        for (const CourseInfo& course : chapter.courses) {
            const int at = m_host.LessonRowCount(LessonList::kAudit);
            if (course.courseStatus == 1 && course.courseIsBuy) selected = at;
            LessonRowView row = BuildLessonRow(course, context);
            for (const std::string& uid : row.downloadUids) m_downRows[uid] = at;
            m_host.AddLessonRow(LessonList::kAudit, row);
        }
    }
    if (selected >= 0) m_host.SelectLessonRow(LessonList::kAudit, selected);
    ShowAuditStatePanel(10);
}
