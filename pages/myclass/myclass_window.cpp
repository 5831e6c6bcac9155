// The my-classes page's controls (see myclass_window.h).
#include "myclass_window.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "app/client_secrets.h"
#include "pages/myclass/lessons/lesson_download.h"
#include "app/manager/session_manager.h"
#include "ui/dialogs/succeed_remind.h"
#include "uikit/controls.h"
#include "uikit/list.h"
#include "uikit/menu.h"
#include "pages/common/wide_text.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace {

using page_text::W;

constexpr UINT kConsultToastStepMs = 40;  // fade step of the consultation toast
constexpr int kConsultToastX = 90;        // its client point over the class window
constexpr int kConsultToastY = 35;

uikit::CControlUI* Sub(uikit::CPaintManagerUI* manager, uikit::CControlUI* parent,
                       const wchar_t* name) {
    return manager != nullptr ? manager->FindSubControlByName(parent, name) : nullptr;
}

CloudAccount LessonCloudAccount(const std::optional<CloudAccount>& given) {
    if (given) return *given;
    return {GetClientSecret(ClientSecret::kCloudAccountId),
            GetClientSecret(ClientSecret::kCloudApiKey)};
}

}  // namespace

CMyClassUI::CMyClassUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps)
    : m_hWnd(classWnd), m_pManager(manager), m_deps(std::move(deps)) {
    if (m_pManager != nullptr) m_pManager->AddNotifier(this);
    uikit::CDialogBuilder builder;
    builder.Create(L"Class_ClassUI.xml", nullptr, nullptr, m_pManager, this);
    for (const char* option : {"opn_class_system_class", "opn_class_special_course",
                               "opn_class_additional_course"}) {
        if (auto* label = dynamic_cast<uikit::CLabelUI*>(Child(option))) {
            label->SetDisabledTextColor(0);
        }
    }
    if (auto* all = dynamic_cast<uikit::CLabelUI*>(Child("opn_class_all_course"))) {
        all->SetDisabledTextColor(0x0047c88a);
    }
    m_rows = std::make_unique<LessonRowList>(
        m_pManager, [this](const std::string& name) { return Child(name); });
    ClassRequestPoster* poster = m_deps.poster;
    if (poster == nullptr) {
        m_ownPoster = std::make_unique<HttpClassRequestPoster>(m_hWnd, m_deps.ticket);
        poster = m_ownPoster.get();
    }
    m_page = std::make_unique<MyClassPage>(*this, *poster, m_deps.addresses);
    m_lessons = std::make_unique<LessonActions>(
        *this, *poster, m_deps.lessonAddresses, LessonCloudAccount(m_deps.cloud),
        [page = m_page.get()] {
            const ClassInfo& k = page->CurrentClass();
            LessonClassState state;
            state.hasClass = k.classId != 0 || !k.cs.empty();
            state.cs = k.cs;
            state.classId = k.classId;
            if (const AuditRecord* audit = page->CurrentAuditClass()) {
                state.hasAttendClass = true;
                state.attendClassId = audit->classId;
            }
            return state;
        });
    SpecialTopicReminder::Deps reminder;
    reminder.window = m_hWnd;
    reminder.child = [this](const std::string& name) { return Child(name); };
    reminder.currentClass = [page = m_page.get()] { return page->CurrentClass().cs; };
    reminder.tupianDomain = m_deps.addresses.tupian;
    reminder.session = m_deps.session;
    reminder.resourceFolder = m_deps.resourceFolder;
    reminder.download = m_deps.download;
    reminder.showSpecialTopic = m_deps.showSpecialTopic;
    m_reminder = std::make_unique<SpecialTopicReminder>(std::move(reminder));
}

CMyClassUI::~CMyClassUI() {
    if (m_pManager != nullptr) m_pManager->RemoveNotifier(this);
    m_reminder.reset();  // downloads under way no longer reach the page
    m_lessons.reset();
    m_page.reset();
}

CSessionManager* CMyClassUI::Session() const {
    return m_deps.session != nullptr ? m_deps.session : CSessionManager::GetInstance();
}

void CMyClassUI::StartSpecialTopicReminder(const std::string& cs, const std::string& address) {
    m_reminder->CheckSpecialTopicCourseReminder(cs, UTF8ToUTF16(address));
}

void CMyClassUI::CloseSpecialTopicReminder() {
    if (m_deps.closeSpecialTopic) m_deps.closeSpecialTopic();
}

bool CMyClassUI::HandleResult(HttpResultMsg& result) {
    return m_page->HandleResult(result) || m_lessons->HandleResult(result) ||
           m_reminder->HandleResult(result);
}

void CMyClassUI::LoadAuditCourse(const AuditRecord& record) {
    m_page->LoadAuditCourse(record);
}

void CMyClassUI::SaveAuditRecord(const AuditRecord& record) { m_page->SaveAuditRecord(record); }

bool CMyClassUI::OnLessonButton(const std::string& name, UINT_PTR tag) {
    const LessonRowView* row = RowOfTag(tag);
    if (row == nullptr) return false;
    if (name == "btn_course_play") {
        m_lessons->OnPlayClick(row->liveTag);
    } else if (name == "btn_course_ppt" && row->pptTag) {
        m_lessons->CheckStaging(*row->pptTag, kStagingCourseware);
    } else if (name == "btn_course_down" && row->downTag) {
        m_lessons->CheckStaging(*row->downTag, kStagingReplay);
    } else if (name == "btn_course_homework") {
        m_lessons->DoHomeWorkRefreshCourseInfo(row->homeworkTag);
    } else {
        return false;
    }
    return true;
}

uikit::CControlUI* CMyClassUI::Child(const std::string& name) const {
    return Sub(m_pManager, const_cast<CMyClassUI*>(this), W(name).c_str());
}

bool CMyClassUI::HasControl(const std::string& name) const { return Child(name) != nullptr; }

void CMyClassUI::SetPos(RECT rc, bool bNeedInvalidate) {
    uikit::CContainerUI::SetPos(rc, bNeedInvalidate);
    // The skin gives the hint the page's size at the window's first size: a larger window (the
    // maximised one) would show the page beside the hint's dimming, its buttons still live.
    uikit::CControlUI* tip = Child("ver_tip");
    uikit::CControlUI* under = tip != nullptr ? tip->GetParent() : nullptr;
    if (under == nullptr) return;
    const RECT area = under->GetPos();
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0 ||
        (tip->GetFixedWidth() == width && tip->GetFixedHeight() == height))
        return;
    tip->SetFixedWidth(width);
    tip->SetFixedHeight(height);
    under->SetPos(area, bNeedInvalidate);
}

void CMyClassUI::Apply(const ControlChange& change) {
    uikit::CControlUI* control = Child(change.control);
    if (control == nullptr) return;
    using Kind = ControlChange::Kind;
    switch (change.kind) {
        case Kind::kShow:
            control->SetVisible(change.flag);
            // The first-use hint takes the keyboard while it shows: Return is its 我知道了.
            if (change.flag && change.control == "ver_tip") {
                if (uikit::CControlUI* iknow = Child("btn_iknow")) iknow->SetFocus();
            }
            break;
        case Kind::kEnable: control->SetEnabled(change.flag); break;
        case Kind::kText: control->SetText(W(change.text)); break;
        case Kind::kUserData: control->SetUserData(W(change.text)); break;
        case Kind::kTag: control->SetTag(static_cast<UINT_PTR>(change.number)); break;
        case Kind::kSelectPage:
            if (auto* tab = dynamic_cast<uikit::CTabLayoutUI*>(control)) {
                tab->SelectItem(static_cast<int>(change.number));
            }
            break;
        case Kind::kAnimate:
            if (auto* gif = dynamic_cast<uikit::CGifAnimUI*>(control)) {
                if (change.flag) gif->PlayGif(); else gif->StopGif();
            }
            break;
        case Kind::kPadding:
            control->SetPadding(RECT{0, 0, 0, static_cast<LONG>(change.number)});
            break;
        case Kind::kSelect:
            if (auto* option = dynamic_cast<uikit::COptionUI*>(control)) {
                if (option->IsSelected() != change.flag) option->Selected(change.flag, false);
            }
            break;
        case Kind::kDisabledTextColor:
            if (auto* label = dynamic_cast<uikit::CLabelUI*>(control)) {
                label->SetDisabledTextColor(static_cast<DWORD>(change.number));
            }
            break;
    }
}

void CMyClassUI::SetClassLabel(const std::string& text, const std::string& tooltip) {
    if (uikit::CControlUI* label = Child("lab_class_name")) {
        label->SetText(W(text));
        label->SetToolTip(W(tooltip));
    }
}

// The lesson rows are the list's (LessonRowList).
void CMyClassUI::ClearLessonRows(LessonList which) { m_rows->Clear(which); }
void CMyClassUI::AddChapterRow(LessonList which, const ChapterInfo& chapter) {
    m_rows->AddChapter(which, chapter);
}
void CMyClassUI::AddLessonRow(LessonList which, const LessonRowView& view) {
    m_rows->AddLesson(which, view);
}
const LessonRowView* CMyClassUI::RowOfTag(UINT_PTR tag) const { return m_rows->RowOfTag(tag); }
void CMyClassUI::SelectLessonRow(LessonList which, int index) { m_rows->Select(which, index); }
int CMyClassUI::LessonRowCount(LessonList which) const { return m_rows->Count(which); }
void CMyClassUI::ShowRowProgress(const std::string& uid, int percent) {
    m_rows->ShowProgress(uid, percent);
}

MyClassPageHost::MenuAnchor CMyClassUI::GetMenuAnchor(int courseType) const {
    const char* option = courseType == -1  ? "opn_class_all_course"
                         : courseType == 1 ? "opn_class_special_course"
                         : courseType == 3 ? "opn_class_additional_course"
                                           : "opn_class_system_class";
    MenuAnchor anchor;
    anchor.pageRight = GetPos().right;
    if (const uikit::CControlUI* c = Child(option)) anchor.optionBottom = c->GetPos().bottom;
    RECT client{};
    GetClientRect(m_hWnd, &client);
    anchor.windowRight = client.right;
    return anchor;
}

void CMyClassUI::OpenClassMenu(const ClassMenuLayout& menu) {
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    const POINT at{window.left + menu.x, window.top + menu.y};
    uikit::CMenuWnd* wnd = uikit::CMenuWnd::CreateMenu(nullptr, L"Class_ClassUI_Class_List.xml",
                                                       at, m_pManager);
    if (wnd == nullptr || wnd->GetMenuUI() == nullptr) return;
    uikit::CMenuUI* list = wnd->GetMenuUI();
    for (const ClassMenuItem& item : menu.items) {
        auto* element = new uikit::CMenuElementUI();
        element->SetName(W(item.name));
        element->SetUserData(W(item.userData));
        element->SetTag(static_cast<UINT_PTR>(item.tag));
        element->SetText(W(item.text));
        element->SetToolTip(W(item.text));
        element->SetFixedWidth(item.width);
        element->SetFixedHeight(item.height);
        element->SetMouseEnabled(item.mouseEnabled);
        list->Add(element);
    }
    if (menu.centered) {
        list->SetAttribute(L"width", L"260");
        list->SetAttribute(L"itemalign", L"center");
    }
    wnd->ResizeMenu();
    if (menu.scrollBar) {
        list->SetAttribute(L"vscrollbar", L"true");
        MoveWindow(wnd->GetHWND(), window.left + menu.x, at.y, menu.width, menu.height,
                          TRUE);
    }
}

void CMyClassUI::ShowClassDelaySucceed(int64_t endTimeMs) {
    const std::wstring day = Session()->FormatMillisTime(endTimeMs, L"%04d-%02d-%02d");
    if (!day.empty() && m_deps.showDelaySucceed) m_deps.showDelaySucceed(day, m_hWnd);
}
void CMyClassUI::ShowClassDelayInfo(const std::string& text, int x, int y) {
    if (m_deps.showDelayInfo) m_deps.showDelayInfo(W(text), x, y);
}
void CMyClassUI::ShowClassExpiredInfo(const std::string& text, int x, int y) {
    if (m_deps.showExpiredInfo) m_deps.showExpiredInfo(W(text), x, y);
}

void CMyClassUI::ShowConsultSent(const std::string& text) {
    // Shown at once, whatever the service answers later.
    ShowSucceedRemind(m_hWnd, kConsultToastStepMs, W(text), kConsultToastX, kConsultToastY);
}

bool CMyClassUI::IsShowTip() const { return m_deps.isShowTip && m_deps.isShowTip(); }

RowDownload CMyClassUI::LookupDownload(const std::string& uid) const {
    return m_deps.lookupDownload ? m_deps.lookupDownload(uid) : RowDownload{};
}

std::string CMyClassUI::FormatDay(int64_t ms) const {
    return m_deps.formatDay ? m_deps.formatDay(ms) : std::string();
}
