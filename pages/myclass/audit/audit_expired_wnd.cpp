// The ended audit classes window (see audit_expired_wnd.h).
#include "audit_expired_wnd.h"

AuditClassExpiredWnd::AuditClassExpiredWnd(AuditCourseOwner* owner, std::string cs,
                                           std::wstring title, AuditWndDeps deps)
    : AuditWndBase(owner, std::move(cs), std::move(deps)), m_title(std::move(title)) {}

void AuditClassExpiredWnd::OnControlsFound() {
    if (m_title.empty())
        return;
    if (auto* title = Find(L"title_attend_class_expired"))
        title->SetText(m_title);
}

uikit::CListUI* AuditClassExpiredWnd::ListOf(AuditListType type) {
    return type == AuditListType::kEnded ? Find<uikit::CListUI>(L"list_classes_over") : nullptr;
}

uikit::CListUI* AuditClassExpiredWnd::ChosenList() {
    return ListOf(AuditListType::kEnded);
}

void AuditClassExpiredWnd::ShowReply(const AuditListReply& reply) {
    if (reply.ok)
        FillList(AuditListType::kEnded, reply.ended, reply.timeStamp);
    ShowLoaded(reply.ok);
}

void AuditClassExpiredWnd::Notify(uikit::TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.sType == L"itemselect" &&
        msg.pSender->GetName() == L"list_classes_over") {
        EnableChoice(true);
    }
    AuditWndBase::Notify(msg);
}

int ShowAuditClassExpiredWnd(HWND parent, AuditCourseOwner* owner, const std::string& cs,
                             const std::wstring& title) {
    return ShowAuditClassExpiredWnd(parent, owner, cs, title, AuditWndDeps{});
}

int ShowAuditClassExpiredWnd(HWND parent, AuditCourseOwner* owner, const std::string& cs,
                             const std::wstring& title, AuditWndDeps deps) {
    auto* window = new AuditClassExpiredWnd(owner, cs, title, std::move(deps));
    return static_cast<int>(window->RunModal(parent));  // the window deletes itself
}
