// The my-classes page's audit view (see myclass_audit_view.h).
//
// One audit load is a chain: chapter list -> homework states under the list's token -> rows.
// The audit record travels with each request. A reply is dropped when the audit class is no
// longer the one it was asked for (another audit class, or an own load forgot it), and a
// homework reply when a newer chapter list replaced its token.
#include "myclass_audit_view.h"

#include "app/client_log.h"
#include "app/log_redaction.h"

using Kind = ControlChange::Kind;

MyClassAuditView::MyClassAuditView(MyClassAuditOwner& owner, MyClassPageHost& host,
                                   ClassRequestPoster& poster, const MyClassAddresses& addresses)
    : m_owner(owner), m_host(host), m_poster(poster), m_addresses(addresses) {}

bool MyClassAuditView::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_thread.Check(where);
}

void MyClassAuditView::ApplyAll(const ControlChanges& changes) {
    for (const ControlChange& change : changes) {
        m_host.Apply(change);
    }
}

void MyClassAuditView::Load(const AuditRecord& record) {
    if (!OnOwnerThread()) return;
    // The refresh button passes the current audit class itself: copy before overwriting it.
    const AuditRecord copy = record;
    m_current = copy;
    m_host.ClearLessonRows(LessonList::kAudit);
    ShowStatePanel(2);
    m_poster.Post(BuildAuditChapterListRequest(m_addresses.ucApi, copy, m_owner.OwnClass().cs),
                  kResultAuditChapters,
                  [copy](HttpResultMsg& message) { message.SetPayload(copy); });
}

void MyClassAuditView::Save(const AuditRecord& record) {
    if (!OnOwnerThread()) return;
    m_poster.Post(BuildSaveAuditRecordRequest(m_addresses.ucApi, record, m_owner.OwnClass().cs),
                  kResultSaveAudit, {});
}

const AuditRecord* MyClassAuditView::Current() const {
    if (!OnOwnerThread()) return nullptr;
    return m_current ? &*m_current : nullptr;
}

void MyClassAuditView::Forget() {
    if (!OnOwnerThread()) return;
    m_current.reset();
}

void MyClassAuditView::Leave() {
    if (!OnOwnerThread()) return;
    m_current.reset();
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
    if (m_panelShown) m_owner.ShowStatePanel(0);
}

void MyClassAuditView::ShowStatePanel(unsigned state) {
    m_owner.ShowStatePanel(state);
    m_panelShown = true;
}

bool MyClassAuditView::IsCurrent(const AuditRecord& k) const {
    if (m_current && k.classId == m_current->classId) return true;
    LOG_WARNING << "classId != m_curr_attend_class->classId   classId:[" << k.classId
                << "] m_curr_attend_class->classId:["
                << (m_current ? m_current->classId : 0) << "]";
    return false;
}

bool MyClassAuditView::HandleResult(HttpResultMsg& result) {
    if (!OnOwnerThread()) return false;
    const std::string& name = result.name;
    if (name == kResultSaveAudit) {
        LOG_INFO << "reply:[" << RedactForLog(result.data) << "]";
    } else if (name == kResultAuditChapters) {
        if (std::optional<AuditRecord> k = result.TakePayload<AuditRecord>()) {
            OnChapterListReply(result.data, *k);
        } else {
            LOG_ERROR << "result " << name << " without its audit record";
        }
    } else if (name == kResultAuditHomework) {
        if (auto context = result.TakePayload<AuditHomeworkContext>()) {
            OnHomeworkReply(result.data, *context);
        } else {
            LOG_ERROR << "result " << name << " without its audit record";
        }
    } else {
        return false;
    }
    return true;
}

void MyClassAuditView::OnChapterListReply(const std::string& reply, const AuditRecord& k) {
    if (!IsCurrent(k)) return;
    m_courseReply = reply;
    const std::optional<std::string> token = ChapterListToken(reply);
    // A list without a token is shown without homework states: the token test would drop
    // whatever homework reply came back, and the loading page would stay.
    if (token && !token->empty()) {
        m_courseToken = *token;
        const AuditHomeworkContext context{k, *token};
        m_poster.Post(BuildHomeworkRequest(m_addresses.ucApi, *token, m_owner.OwnClass()),
                      kResultAuditHomework,
                      [context](HttpResultMsg& message) { message.SetPayload(context); });
        return;
    }
    FillRows(m_courseReply, k, {});
}

void MyClassAuditView::OnHomeworkReply(const std::string& reply,
                                       const AuditHomeworkContext& context) {
    if (!IsCurrent(context.audit)) return;
    if (m_courseToken.empty() || context.token != m_courseToken) {
        LOG_WARNING << "an audit homework reply of an older chapter list was dropped";
        return;
    }
    FillRows(m_courseReply, context.audit, ParseHomeWorkReply(reply));
}

void MyClassAuditView::ShowView() {
    m_owner.EndClassListLoading();
    ApplyAll({{"btn_audit_class", Kind::kShow, false, 0, {}},
              {"btn_back_class", Kind::kShow, true, 0, {}},
              {"btn_audit_class_tip", Kind::kShow, true, 0, {}},
              {"list_course", Kind::kShow, false, 0, {}},
              {"list_audit_course", Kind::kShow, true, 0, {}},
              {"btn_ref_class", Kind::kTag, false, 1, {}}});
}

void MyClassAuditView::FillRows(const std::string& reply, const AuditRecord& k,
                                const HomeWorkTable& homework) {
    ShowView();
    LOG_DEBUG << "szClassCourseInfo:[" << RedactForLog(reply) << "]";
    const ClassInfo& own = m_owner.OwnClass();
    const AuditChapterListOutcome out = ParseAuditChapterList(reply, k, own, homework);
    if (out.state != 10) {
        ShowStatePanel(out.state);
        return;
    }
    LessonRowContext context;
    context.currentCs = own.cs;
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
            for (const std::string& uid : row.downloadUids) m_owner.TrackDownloadRow(uid, at);
            m_host.AddLessonRow(LessonList::kAudit, row);
        }
    }
    if (selected >= 0) m_host.SelectLessonRow(LessonList::kAudit, selected);
    ShowStatePanel(10);
}
