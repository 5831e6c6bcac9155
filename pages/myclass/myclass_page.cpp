// The my-classes page's logic (see myclass_page.h).
#include "myclass_page.h"

#include "app/client_log.h"
#include "pages/common/json_fields.h"
#include "app/service_domains.h"

using Kind = ControlChange::Kind;

namespace {

// The course-type options and the type each stands for.
constexpr struct {
    const char* option;
    int courseType;
} kCourseOptions[] = {{"opn_class_all_course", -1},
                      {"opn_class_system_class", 0},
                      {"opn_class_special_course", 1},
                      {"opn_class_additional_course", 3}};

constexpr int64_t kSelectedTextColor = 0x0047c88a;

}  // namespace

MyClassAddresses CurrentMyClassAddresses() {
    return {ucApiDomain, mineDomain, itemDomain, tupianDomain, aiApiDomain};
}

MyClassPage::MyClassPage(MyClassPageHost& host, ClassRequestPoster& poster,
                         MyClassAddresses addresses)
    : m_host(host), m_poster(poster), m_addresses(std::move(addresses)) {}

bool MyClassPage::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_owner.Check(where);
}

void MyClassPage::ApplyAll(const ControlChanges& changes) {
    for (const ControlChange& change : changes) {
        m_host.Apply(change);
    }
}

void MyClassPage::Show(const char* control, bool visible) {
    m_host.Apply({control, Kind::kShow, visible, 0, {}});
}

void MyClassPage::ShowClassStatePanel(unsigned state, const ClassStateParam* param) {
    if (!OnOwnerThread()) return;
    if (state <= 20 && (state < 12 || state > 14)) m_audit.PanelReplaced();
    for (const char* panel : kClassPanels) {
        if (!m_host.HasControl(panel)) {
            return;
        }
    }
    const bool hasAction = m_host.HasControl("btn_info_action");
    for (const ControlChange& change : ClassStatePanelChanges(state, param)) {
        if (change.control == "btn_info_action" && !hasAction) {
            return;  // the state's work ends at its missing button
        }
        m_host.Apply(change);
    }
}

void MyClassPage::SetClassListLoading(bool loading, int courseType) {
    if (!OnOwnerThread()) return;
    bool allOptions = true;
    for (const auto& option : kCourseOptions) {
        allOptions = allOptions && m_host.HasControl(option.option);
    }
    if (allOptions) {
        for (const auto& option : kCourseOptions) {
            m_host.Apply({option.option, Kind::kDisabledTextColor, false,
                          option.courseType == courseType ? kSelectedTextColor : 0, {}});
            m_host.Apply({option.option, Kind::kEnable, !loading, 0, {}});
        }
    }
    Show("btn_ref_class", !loading);
    Show("nor_gif_ref", loading);
    m_host.Apply({"gif_ref_class", Kind::kAnimate, loading, 0, {}});
}

// ---------------------------------------------------------------------------------------
// The class list.

void MyClassPage::RefreshClasses() {
    if (!OnOwnerThread()) return;
    if (m_currClass.classScheduleId > 0) {
        ReFreshClassList();
    } else {
        LoadClasses();
    }
}

void MyClassPage::RequestClassList(int courseType, const char* name) {
    m_poster.Post(BuildClassListRequest(m_addresses.ucApi, courseType), name,
                  [courseType](HttpResultMsg& message) { message.intValue = courseType; });
    m_host.Apply({"btn_ref_class", Kind::kEnable, false, 0, {}});
}

void MyClassPage::LoadClasses() {
    if (!OnOwnerThread()) return;
    ShowClassStatePanel(13);
    RequestClassList(-1, kResultLoadClasses);
}

void MyClassPage::ResetForLoad() {
    m_downRows.clear();
    m_audit.Forget();  // pending audit replies are dropped from here on
    m_host.ClearLessonRows(LessonList::kOwn);
    Show("btn_audit_class", false);
}

void MyClassPage::SyncCourseTypeOptions() {
    if (!OnOwnerThread()) return;
    if (m_courseType != 0 && m_courseType != 1 && m_courseType != 3) {
        return;
    }
    // The target is selected last, so the group never has two selected options.
    for (const auto& option : kCourseOptions) {
        if (option.courseType >= 0 && option.courseType != m_courseType) {
            m_host.Apply({option.option, Kind::kSelect, false, 0, {}});
        }
    }
    for (const auto& option : kCourseOptions) {
        if (option.courseType == m_courseType) {
            m_host.Apply({option.option, Kind::kSelect, true, 0, {}});
        }
    }
}

void MyClassPage::ReFreshClassList() {
    if (!OnOwnerThread()) return;
    SyncCourseTypeOptions();
    ResetForLoad();
    SetClassListLoading(true, m_courseType);
    ShowClassStatePanel(2);
    RequestClassList(m_courseType, kResultRefreshClasses);
}

void MyClassPage::MakeCurrent(const ClassInfo& info) {
    m_currClass = info;
    m_host.SetClassLabel(ClassLabelText(info), info.classTypeTitle);
}

void MyClassPage::OnClassListReply(const std::string& reply, bool firstLoad) {
    m_host.Apply({"btn_ref_class", Kind::kEnable, true, 0, {}});
    const ClassListOutcome out =
        ReadClassList(reply, firstLoad, firstLoad ? 0 : m_currClass.classStudentId);
    using K = ClassListOutcome::Kind;
    if (out.kind == K::kFailed) {
        ShowClassStatePanel(12);
        return;
    }
    if (out.kind == K::kNoInternet) {
        Show("ver_norclass", false);
        Show("ver_no_internet", true);
        return;
    }
    if (out.kind == K::kOtherCode && !out.hideContent) {
        return;
    }
    if (out.showLoadedPanel) ShowClassStatePanel(14);
    Show("ver_no_internet", false);
    Show("hor_class_content", false);
    if (out.showContent) Show("hor_class_content", true);
    if (out.showOptions && m_host.HasControl("hor_class_list_area")) {
        ApplyAll({{"hor_class_list_area", Kind::kShow, true, 0, {}},
                  {"ver_norclass", Kind::kShow, false, 0, {}},
                  {"ver_load_class_info_failed", Kind::kShow, false, 0, {}},
                  {"ver_loading_class_info", Kind::kShow, false, 0, {}},
                  {"gif_url_loading_class_list", Kind::kAnimate, false, 0, {}}});
        if (m_host.HasControl("ver_tip") && m_host.IsShowTip()) Show("ver_tip", true);
    }
    switch (out.kind) {
        case K::kNoClass:
            Show("ver_norclass", true);
            if (out.noClassHidesContent) {
                ApplyAll({{"hor_class_content", Kind::kShow, false, 0, {}},
                          {"ver_load_class_info_failed", Kind::kShow, false, 0, {}},
                          {"ver_loading_class_info", Kind::kShow, false, 0, {}},
                          {"gif_url_loading_class_list", Kind::kAnimate, false, 0, {}}});
            }
            return;
        case K::kReloadCurrent:
            m_currClass = out.chosen;
            ReloadClassCourse(m_currClass);
            return;
        case K::kSelectFirst:
            MakeCurrent(out.chosen);
            LoadClassCourse(m_currClass);
            return;
        default:
            return;
    }
}

void MyClassPage::ShowClassList(int courseType) {
    if (!OnOwnerThread()) return;
    m_listCourseType = courseType;
    m_popupClassList.clear();
    RequestClassList(courseType, kResultClassMenu);
}

void MyClassPage::OnClassMenuReply(const std::string& reply, int courseType) {
    m_host.Apply({"btn_ref_class", Kind::kEnable, true, 0, {}});
    if (courseType != m_listCourseType) {
        LOG_WARNING << "a class menu reply of an earlier course type was dropped  m_courseType:["
                    << m_courseType << "] nCourseType:[" << courseType << "]";
        return;
    }
    const ClassListOutcome out = ReadClassList(reply, true, 0);
    if (out.kind == ClassListOutcome::Kind::kFailed) {
        return;
    }
    Json::Value root;
    if (out.kind == ClassListOutcome::Kind::kNoInternet ||
        (out.kind == ClassListOutcome::Kind::kOtherCode && !out.hideContent)) {
        return;
    }
    // The menu shows every shown class of the reply; ReadClassList only chose one of them.
    m_popupClassList.clear();
    if (myclass_json::ParseObject(reply, &root)) {
        m_popupClassList = ParseClassInfo(myclass_json::Int64(root, "timeStamp"),
                                          myclass_json::Member(root, "result"));
    }
    const MyClassPageHost::MenuAnchor anchor = m_host.GetMenuAnchor(courseType);
    m_host.OpenClassMenu(BuildClassMenu(courseType, m_popupClassList, anchor.pageRight,
                                        anchor.optionBottom, anchor.windowRight));
}

void MyClassPage::SyncClassListCache() {
    if (!OnOwnerThread()) return;
    m_courseType = m_listCourseType;
    m_classListCache = m_popupClassList;
}

void MyClassPage::SetCurrentClassFromUc(const std::string& classStudentId) {
    if (!OnOwnerThread()) return;
    for (const ClassInfo& info : m_classListCache) {
        if (std::to_string(info.classStudentId) == classStudentId) {
            LOG_DEBUG << "classNo:[" << info.classNo << "] classId:[" << info.classId
                      << "] classStudentId:[" << info.classStudentId << "]";
            MakeCurrent(info);
            LoadClassCourse(m_currClass);
            return;
        }
    }
    if (!m_classListCache.empty()) {
        LOG_ERROR << "Not Found classStudentId:[" << classStudentId << "]";
    }
}

// ---------------------------------------------------------------------------------------
// A class's lessons.

void MyClassPage::LoadClassCourse(const ClassInfo& info) {
    if (!OnOwnerThread()) return;
    ResetForLoad();
    SetClassListLoading(true, m_courseType);
    Show("btn_special_topic_course_reminder", false);
    m_host.CloseSpecialTopicReminder();
    if (m_host.HasControl("gif_red_packet") && m_host.HasControl("container_red_packet") &&
        m_host.HasControl("btn_red_packet")) {
        Show("container_red_packet", false);
        m_host.Apply({"gif_red_packet", Kind::kAnimate, false, 0, {}});
    }
    DecideAndLoad(info, false);
}

void MyClassPage::ReloadClassCourse(const ClassInfo& info) {
    if (!OnOwnerThread()) return;
    DecideAndLoad(info, true);
}

void MyClassPage::DecideAndLoad(const ClassInfo& c, bool reload) {
    const auto state = [&](unsigned n, const ClassStateParam* param = nullptr) {
        ShowClassStatePanel(n, param);
        SetClassListLoading(false, m_courseType);
    };
    const auto carry = [](const ClassInfo& k) {
        return [k](HttpResultMsg& message) { message.SetPayload(k); };
    };
    switch (DecideClassRoute(c)) {
        case ClassRoute::kSaleFissionCheck:
            ShowClassStatePanel(2);
            m_poster.Post(BuildSaleFissionRequest(m_addresses.ucApi, c), kResultSaleFission,
                          carry(c));
            return;
        case ClassRoute::kVipExpired:
            return state(4);
        case ClassRoute::kSuspended:
            return state(6);
        case ClassRoute::kInstalmentOverdue: {
            ClassStateParam param;
            param.payUrl = InstalmentPayUrl(m_addresses.item, c);
            return state(7, &param);
        }
        case ClassRoute::kInterviews:
            ShowClassStatePanel(2);
            m_poster.Post(BuildInterviewsRequest(m_addresses.ucApi, c), kResultInterviews,
                          carry(c));
            return;
        case ClassRoute::kShortInfo:
            ShowClassStatePanel(2);
            m_poster.Post(BuildShortInfoRequest(m_addresses.ucApi, c), kResultShortInfo,
                          carry(c));
            return;
        case ClassRoute::kNotActivated:
            return state(20);
        case ClassRoute::kChapters:
            if (!reload) ShowClassStatePanel(2);
            m_poster.Post(BuildChapterListRequest(m_addresses.ucApi, c), kResultChapters,
                          carry(c));
            return;
    }
}

void MyClassPage::OnChapterListReply(const std::string& reply, ClassInfo k) {
    if (k.classId != m_currClass.classId) {
        LOG_WARNING << "classId != m_curr_class->classId   classId:[" << k.classId
                    << "] m_curr_class->classId:[" << m_currClass.classId << "]";
        return;
    }
    m_courseReply = reply;
    if (const std::optional<std::string> token = ChapterListToken(reply)) {
        m_courseToken = *token;
        const std::string sent = *token;
        m_poster.Post(BuildHomeworkRequest(m_addresses.ucApi, sent, k), kResultHomework,
                      [k, sent](HttpResultMsg& message) {
                          message.SetPayload(HomeworkRequestContext{k, sent});
                      });
        return;
    }
    FillLessons(m_courseReply, k, {});
}

void MyClassPage::OnHomeworkReply(const std::string& reply, HomeworkRequestContext context) {
    if (context.classInfo.classId != m_currClass.classId) {
        LOG_WARNING << "classId != m_curr_class->classId   classId:[" << context.classInfo.classId
                    << "] m_curr_class->classId:[" << m_currClass.classId << "]";
        return;
    }
    if (m_courseToken.empty() || context.token != m_courseToken) {
        LOG_WARNING << "a homework reply of an older chapter list was dropped";
        return;
    }
    FillLessons(m_courseReply, context.classInfo, ParseHomeWorkReply(reply));
}

void MyClassPage::ShowOwnList() {
    SetClassListLoading(false, m_courseType);
    ApplyAll({{"btn_back_class", Kind::kShow, false, 0, {}},
              {"btn_audit_class_tip", Kind::kShow, false, 0, {}},
              {"list_course", Kind::kShow, true, 0, {}},
              {"list_audit_course", Kind::kShow, false, 0, {}}});
}

void MyClassPage::FillLessons(const std::string& reply, const ClassInfo& k,
                              const HomeWorkTable& homework) {
    if (m_host.HasControl("gif_red_packet") && m_host.HasControl("container_red_packet") &&
        m_host.HasControl("btn_red_packet")) {
        Show("container_red_packet", k.redpackNotice == 1);
        m_host.Apply({"gif_red_packet", Kind::kAnimate, k.redpackNotice == 1, 0, {}});
    }
    if (k.courseType == 1) m_host.StartSpecialTopicReminder(k.cs, k.webStudyQrImgs);
    ShowOwnList();
    m_host.Apply({"btn_ref_class", Kind::kTag, false, 0, {}});
    ChapterListOutcome out =
        ParseChapterList(reply, k, homework, m_currClass.cs, m_addresses.mine);
    if (out.state != 0 && out.state != 17) {
        ClassStateParam param;
        param.signUrl = out.signUrl;
        ShowClassStatePanel(out.state, out.signUrl.empty() ? nullptr : &param);
        return;
    }
    m_courseToken = out.token;
    LessonRowContext context;
    context.currentCs = m_currClass.cs;
    context.mineDomain = m_addresses.mine;
    context.tupianDomain = m_addresses.tupian;
    context.downloads = [this](const std::string& uid) { return m_host.LookupDownload(uid); };
    context.formatDay = [this](int64_t ms) { return m_host.FormatDay(ms); };
    for (const ChapterRows& chapter : out.chapters) {
        m_host.AddChapterRow(LessonList::kOwn, chapter.chapter);
        for (const CourseInfo& course : chapter.courses) {
            LessonRowView row = BuildLessonRow(course, context);
            for (const std::string& uid : row.downloadUids) {
                m_downRows[uid] = m_host.LessonRowCount(LessonList::kOwn);
            }
            m_host.AddLessonRow(LessonList::kOwn, row);
        }
    }
    if (out.selectRow >= 0) m_host.SelectLessonRow(LessonList::kOwn, out.selectRow);
    if (k.classCourseType == 10) {
        Show("btn_audit_class", false);
        ShowClassStatePanel(m_host.LessonRowCount(LessonList::kOwn) == 0 ? 17 : 0);
        return;
    }
    ShowClassStatePanel(0);
    CheckExpiredClassDelay(false, 0, 0);
    m_poster.Post(BuildServerCheckRequest(m_addresses.ucApi, k), kResultServerCheck,
                  [k](HttpResultMsg& message) { message.SetPayload(k); });
}

void MyClassPage::OnClassProgressControl(int percent, const std::string& uid) {
    if (!OnOwnerThread()) return;
    if (uid.size() > 3 && m_downRows.count(uid) != 0) {
        m_host.ShowRowProgress(uid, percent);
    }
}

// ---------------------------------------------------------------------------------------
// The requests around a class.

void MyClassPage::OnSaleFissionReply(const std::string& reply) {
    ShowOwnList();
    ShowClassStatePanel(SaleFissionState(reply));
}

void MyClassPage::OnShortInfoReply(const std::string& reply, const ClassInfo& k) {
    ApplyAll({{"btn_back_class", Kind::kShow, false, 0, {}},
              {"btn_audit_class_tip", Kind::kShow, false, 0, {}},
              {"list_course", Kind::kShow, true, 0, {}},
              {"list_audit_course", Kind::kShow, false, 0, {}}});
    if (k.cs != m_currClass.cs) {
        LOG_WARNING << "a short information reply of another class was dropped";
        return;
    }
    const ShortInfoOutcome out = ApplyShortInfo(reply, k);
    if (out.failedState != 0) {
        SetClassListLoading(false, m_courseType);
        ShowClassStatePanel(out.failedState);
        return;
    }
    LoadClassCourse(out.completed);
}

void MyClassPage::OnInterviewsReply(const std::string& reply, const ClassInfo& k) {
    if (k.classId != m_currClass.classId) {
        LOG_WARNING << "classId != m_curr_class->classId   classId:[" << k.classId
                    << "] m_curr_class->classId:[" << m_currClass.classId << "]";
        return;
    }
    const InterviewOutcome out = InterviewState(reply, k.cs, m_currClass.cs, m_addresses.mine);
    const bool hasParam = out.state == 15 || out.state == 16 || out.state == 19;
    ShowClassStatePanel(out.state, hasParam ? &out.param : nullptr);
    SetClassListLoading(false, m_courseType);
}

void MyClassPage::OnServerCheckReply(const std::string& reply, const ClassInfo& k) {
    if (k.classId != m_currClass.classId) {
        LOG_WARNING << "classId != m_curr_class->classId   classId:[" << k.classId
                    << "] m_curr_class->classId:[" << m_currClass.classId << "]";
        return;
    }
    const std::optional<bool> visible = AuditButtonVisible(reply);
    if (!visible) {
        LOG_ERROR << "the server check failed";
        return;
    }
    Show("btn_audit_class", *visible);
}

void MyClassPage::CheckExpiredClassDelay(bool show, int x, int y) {
    if (!OnOwnerThread()) return;
    const DelayRequestContext context{m_currClass.classStudentId, show, x, y};
    m_poster.Post(BuildClassDelayRequest(m_addresses.ucApi, m_currClass), kResultClassDelay,
                  [context](HttpResultMsg& message) { message.SetPayload(context); });
}

void MyClassPage::OnClassDelayReply(const std::string& reply, const DelayRequestContext& c) {
    if (c.classStudentId != m_currClass.classStudentId) {
        LOG_WARNING << "classStudentId != m_curr_class->classStudentId   classStudentId:["
                    << c.classStudentId << "] m_curr_class->classStudentId:["
                    << m_currClass.classStudentId << "]";
        return;
    }
    const DelayOutcome out = ReadClassDelay(reply, c.showPopups);
    switch (out.kind) {
        case DelayOutcome::Kind::kExtended:
            m_host.ShowClassDelaySucceed(out.endTimeMs);
            if (c.showPopups) ReFreshClassList();
            return;
        case DelayOutcome::Kind::kOfferDelay:
            LOG_VERBOSE << kDelayOfferText;
            m_host.ShowClassDelayInfo(kDelayOfferText, c.x, c.y);
            return;
        case DelayOutcome::Kind::kExpired:
            LOG_VERBOSE << kExpiredText;
            m_host.ShowClassExpiredInfo(kExpiredText, c.x, c.y);
            return;
        case DelayOutcome::Kind::kNothing:
            return;
        case DelayOutcome::Kind::kFailed:
            LOG_WARNING << "CheckExpiredClassDelay Failed.";
            return;
    }
}

// ---------------------------------------------------------------------------------------
// Results by name. A result whose payload is not the one its name carries is refused.

void MyClassPage::RequestConsultation(ConsultInput user) {
    if (!OnOwnerThread()) return;
    user.skuId = m_currClass.skuId;
    user.classId = m_currClass.classId;
    user.classTypeTitle = m_currClass.classTypeTitle;
    user.classNo = m_currClass.classNo;
    m_poster.Post(BuildConsultRequest(m_addresses.ai, user), kResultConsult, {});
    m_host.ShowConsultSent(kConsultSentText);
}

void MyClassPage::LoadAuditCourse(const AuditRecord& record) {
    if (!OnOwnerThread()) return;
    m_audit.Load(record);
}

void MyClassPage::SaveAuditRecord(const AuditRecord& record) {
    if (!OnOwnerThread()) return;
    m_audit.Save(record);
}

const AuditRecord* MyClassPage::CurrentAuditClass() const {
    if (!OnOwnerThread()) return nullptr;
    return m_audit.Current();
}

void MyClassPage::LeaveAuditView() {
    if (!OnOwnerThread()) return;
    m_audit.Leave();
}

bool MyClassPage::HandleResult(HttpResultMsg& result) {
    if (!OnOwnerThread()) return false;
    const std::string& name = result.name;
    const std::string& reply = result.data;
    if (name == kResultConsult) {
        return true;  // the completion logged the reply; nothing is shown
    }
    if (m_audit.HandleResult(result)) {
        return true;
    }
    if (name == kResultLoadClasses || name == kResultRefreshClasses) {
        OnClassListReply(reply, name == kResultLoadClasses);
    } else if (name == kResultClassMenu) {
        OnClassMenuReply(reply, result.intValue);
    } else if (name == kResultHomework) {
        if (auto context = result.TakePayload<HomeworkRequestContext>()) {
            OnHomeworkReply(reply, std::move(*context));
        }
    } else if (name == kResultClassDelay) {
        if (auto context = result.TakePayload<DelayRequestContext>()) {
            OnClassDelayReply(reply, *context);
        }
    } else if (name == kResultChapters || name == kResultSaleFission ||
               name == kResultShortInfo || name == kResultInterviews ||
               name == kResultServerCheck) {
        std::optional<ClassInfo> k = result.TakePayload<ClassInfo>();
        if (!k) {
            LOG_ERROR << "result " << name << " without its class record";
            return true;
        }
        if (name == kResultChapters) OnChapterListReply(reply, std::move(*k));
        else if (name == kResultSaleFission) OnSaleFissionReply(reply);
        else if (name == kResultShortInfo) OnShortInfoReply(reply, *k);
        else if (name == kResultInterviews) OnInterviewsReply(reply, *k);
        else OnServerCheckReply(reply, *k);
    } else {
        return false;
    }
    return true;
}
