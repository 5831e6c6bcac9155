// The my-classes page's notifications: what the kit reports of the page's controls is read into
// a PageNotifyInput, decided by DecidePageNotify (page_notify.cpp) and performed here over the
// page control.
#include <algorithm>
#include <iterator>

#include "app/base_util.h"
#include "app/client_log.h"
#include "imsdk/nim_cpp.h"
#include "myclass_window.h"
#include "app/manager/session_manager.h"
#include "ui/dialogs/shared_qrcode.h"
#include "ui/dialogs/succeed_remind.h"
#include "uikit/controls.h"
#include "app/manager/user/user_manager.h"
#include "pages/common/wide_text.h"
#include "win32/clock.h"
#include "win32/profile.h"
#include "win32/window.h"

namespace {

using page_text::W;

// A lesson button of a row past its class's service period: the parent of its container, the
// row's hor_class_buttons, carries the tag 2.
bool IsExpiredClassButton(const uikit::CControlUI* sender) {
    const uikit::CControlUI* container = sender->GetParent();
    const uikit::CControlUI* buttons = container != nullptr ? container->GetParent() : nullptr;
    return buttons != nullptr && buttons->GetTag() == 2;
}

void PerformLessonButton(const PageNotifyAction& a, PageNotifyActions& page) {
    if (a.pauseMs > 0) {
        page.EnableSender(false);
        page.Pause(a.pauseMs);
        if (!a.enableAfterAction) page.EnableSender(true);
    }
    page.OnLessonButton(a.control, a.tag);
    if (a.pauseMs > 0 && a.enableAfterAction) page.EnableSender(true);
}

}  // namespace

void PerformPageNotifyAction(const PageNotifyAction& a, PageNotifyActions& page) {
    using Kind = PageNotifyAction::Kind;
    switch (a.kind) {
        case Kind::kNone: return;
        case Kind::kShowClassList: page.ShowClassList(a.courseType); return;
        case Kind::kReFreshClassList: page.ReFreshClassList(); return;
        case Kind::kReloadAuditCourse: page.ReloadAuditCourse(); return;
        case Kind::kRefreshClasses: page.RefreshClasses(); return;
        case Kind::kDismissTip:
            page.WriteShowTipOff();
            page.ShowControl("ver_tip", false);
            if (!a.picture.empty()) page.ShowSpecialTopicReminder(true, a.cs, a.picture);
            return;
        case Kind::kOpenUrl: page.OpenWithTicket(a.url); return;
        case Kind::kConsult: page.RequestConsultation(); return;
        case Kind::kRemind: page.ShowRemind(a.stepMs, a.text, a.x, a.y); return;
        case Kind::kAuditClassWnd: page.ShowAuditClassWnd(a.cs); return;
        case Kind::kAuditClassExpiredWnd: page.ShowAuditClassExpiredWnd(a.cs, a.text); return;
        case Kind::kLeaveAuditView: page.LeaveAuditView(); return;
        case Kind::kLessonButton: PerformLessonButton(a, page); return;
        case Kind::kExpiredNotice: {
            const auto [x, y] = page.ToScreen(a.x, a.y);
            page.ShowClassExpiredInfo(a.text, x, y);
            return;
        }
        case Kind::kCheckExpiredClassDelay: {
            const auto [x, y] = page.ToScreen(a.x, a.y);
            page.CheckExpiredClassDelay(x, y);
            return;
        }
        case Kind::kSharedQrCode: page.ShowSharedQrCode(a.classId, a.classStudentId); return;
        case Kind::kRedPackage: page.ShowRedPackageInfo(); return;
        case Kind::kSpecialTopicReminder:
            page.ShowSpecialTopicReminder(a.count, a.cs, a.picture);
            return;
        case Kind::kRecolourOptions:
            for (const auto& [name, colour] : a.colours) page.SetDisabledTextColor(name, colour);
            return;
    }
}

// ---------------------------------------------------------------------------------------
// The notifier

bool CMyClassUI::IsMine(const uikit::CControlUI* control) const {
    for (; control != nullptr; control = control->GetParent()) {
        if (control == this) return true;
    }
    return false;
}

PageNotifyState CMyClassUI::NotifyState() const {
    const ClassInfo& current = m_page->CurrentClass();
    PageNotifyState state;
    state.auditViewOpen = m_page->CurrentAuditClass() != nullptr;
    state.cs = current.cs;
    state.skuId = current.skuId;
    state.classId = current.classId;
    state.classStudentId = current.classStudentId;
    state.mineDomain = m_deps.addresses.mine;
    if (const uikit::CControlUI* tip = Child("ver_tip")) {
        state.tipUserData = UTF16ToUTF8(tip->GetUserData());
    }
    state.hasCourseOptions = HasControl("opn_class_system_class") &&
                             HasControl("opn_class_special_course") &&
                             HasControl("opn_class_additional_course");
    return state;
}

void CMyClassUI::Notify(uikit::TNotifyUI& msg) {
    // Every control of the class window reports here, the other tabs' too: their rows reuse
    // some of this page's names (btn_course_play, btn_course_down) with tags of their own.
    if (msg.pSender == nullptr || !IsMine(msg.pSender)) return;
    PageNotifyInput in;
    in.type = UTF16ToUTF8(msg.sType);
    if (in.type != "click" && in.type != "selectchanged") return;
    in.sender = UTF16ToUTF8(msg.pSender->GetName());
    in.tag = msg.pSender->GetTag();
    in.userData = UTF16ToUTF8(msg.pSender->GetUserData());
    const RECT pos = msg.pSender->GetPos();
    in.left = pos.left;
    in.top = pos.top;
    in.expiredRow = IsExpiredClassButton(msg.pSender);
    const PageNotifyAction action = DecidePageNotify(in, NotifyState());
    if (action.kind == PageNotifyAction::Kind::kNone) return;
    for (const std::string& line : action.logs) LOG_VERBOSE << W(line);
    // A modal window of the action may run another notification through here.
    uikit::CControlUI* const outer = m_notifySender;
    m_notifySender = msg.pSender;
    PerformPageNotifyAction(action, *this);
    m_notifySender = outer;
}

// ---------------------------------------------------------------------------------------
// PageNotifyActions

void CMyClassUI::ShowClassList(int courseType) { m_page->ShowClassList(courseType); }
void CMyClassUI::ReFreshClassList() { m_page->ReFreshClassList(); }
void CMyClassUI::RefreshClasses() { m_page->RefreshClasses(); }

void CMyClassUI::CheckExpiredClassDelay(int x, int y) {
    m_page->CheckExpiredClassDelay(true, x, y);
}

void CMyClassUI::RequestConsultation() {
    if (m_deps.consultUser) {
        m_page->RequestConsultation(m_deps.consultUser());
        return;
    }
    const UserInfo user = CUserManager::GetInstance()->GetUserInfo();
    ConsultInput input;
    GetMacAddress(input.macAddress);
    input.uuid = nim::Tool::GetUuid();
    input.userId = user.userId;
    input.mobile = user.mobile;
    input.account = user.account;
    m_page->RequestConsultation(std::move(input));
}

void CMyClassUI::WriteShowTipOff() {
    CSessionManager* session =
        m_deps.session != nullptr ? m_deps.session : CSessionManager::GetInstance();
    if (!WritePrivateProfileStringW(W(kNotifyShowTipSection).c_str(),
                                    W(kNotifyShowTipKey).c_str(), L"0",
                                    session->IniPath().c_str())) {
        LOG_WARNING << "the hint's setting was not written: " << session->IniPath();
    }
}

void CMyClassUI::ShowControl(const std::string& name, bool visible) {
    if (uikit::CControlUI* control = Child(name)) control->SetVisible(visible);
}

void CMyClassUI::SetDisabledTextColor(const std::string& name, const std::string& colour) {
    if (uikit::CControlUI* control = Child(name)) {
        control->SetAttribute(L"disabledtextcolor", W(colour).c_str());
    }
}

void CMyClassUI::EnableSender(bool enabled) {
    if (m_notifySender != nullptr) m_notifySender->SetEnabled(enabled);
}

void CMyClassUI::Pause(int ms) {
    if (m_deps.pause) {
        m_deps.pause(ms);
    } else {
        Sleep(static_cast<DWORD>(ms));
    }
}

std::pair<int, int> CMyClassUI::ToScreen(int x, int y) const {
    // The class window has no frame: its client area starts at the window's corner.
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    return {window.left + x, window.top + y};
}

void CMyClassUI::ShowRemind(unsigned stepMs, const std::string& text, int x, int y) {
    ShowSucceedRemind(m_hWnd, stepMs, W(text), x, y);
}

void CMyClassUI::ShowSharedQrCode(const std::string& classId, const std::string& classStudentId) {
    CSharedQrCodeWnd::Show(classId, classStudentId, UserId(), m_hWnd);
}

void CMyClassUI::ReloadAuditCourse() {
    const AuditRecord* current = m_page->CurrentAuditClass();
    if (current == nullptr) return;
    const AuditRecord record = *current;  // the load overwrites the page's copy
    LoadAuditCourse(record);
}
void CMyClassUI::LeaveAuditView() { m_page->LeaveAuditView(); }
void CMyClassUI::ShowAuditClassWnd(const std::string& cs) {
    if (m_deps.showAuditClass) m_deps.showAuditClass(m_hWnd, this, cs);
}
void CMyClassUI::ShowAuditClassExpiredWnd(const std::string& cs, const std::string& title) {
    if (m_deps.showAuditExpired) m_deps.showAuditExpired(m_hWnd, this, cs, UTF8ToUTF16(title));
}
void CMyClassUI::ShowRedPackageInfo() {
    if (m_deps.showRedPackage) m_deps.showRedPackage(m_hWnd);
}
void CMyClassUI::ShowSpecialTopicReminder(bool count, const std::string& cs,
                                          const std::string& picture) {
    m_reminder->OnDoShowSpecialTopicCourseReminder(count, cs, UTF8ToUTF16(picture));
}
