// The audit-class window (see audit_class_wnd.h).
#include "audit_class_wnd.h"

namespace {

// Tab i shows list i; option i selects it.
constexpr const wchar_t* kLists[] = {L"list_classes_history", L"list_classes_start",
                                     L"list_classes_over"};
constexpr const wchar_t* kOptions[] = {L"opt_classes_history", L"opt_classes_start",
                                       L"opt_classes_over"};

}  // namespace

CAuditClassWnd::CAuditClassWnd(AuditCourseOwner* owner, std::string cs, AuditWndDeps deps)
    : AuditWndBase(owner, std::move(cs), std::move(deps)) {}

uikit::CListUI* CAuditClassWnd::ListOf(AuditListType type) {
    return Find<uikit::CListUI>(kLists[static_cast<int>(type)]);
}

uikit::CListUI* CAuditClassWnd::ChosenList() {
    auto* tabs = Find<uikit::CTabLayoutUI>(L"tab_attend_class_type");
    const int tab = tabs != nullptr ? tabs->GetCurSel() : 0;
    return tab >= 0 && tab < 3 ? Find<uikit::CListUI>(kLists[tab]) : nullptr;
}

void CAuditClassWnd::ShowReply(const AuditListReply& reply) {
    if (reply.ok) {
        for (AuditListType type :
             {AuditListType::kHistory, AuditListType::kEnded, AuditListType::kRunning}) {
            FillList(type, reply.List(type), reply.timeStamp);
        }
    } else if (reply.hideTabOptions) {
        if (auto* options = Find(L"hor_attend_class_type"))
            options->SetVisible(false);
    }
    ShowLoaded(reply.ok);
}

void CAuditClassWnd::SelectTab(int index) {
    if (auto* tabs = Find<uikit::CTabLayoutUI>(L"tab_attend_class_type"))
        tabs->SelectItem(index);
    auto* list = Find<uikit::CListUI>(kLists[index]);
    EnableChoice(list != nullptr && list->GetCurSel() >= 0);
}

void CAuditClassWnd::Notify(uikit::TNotifyUI& msg) {
    if (msg.pSender != nullptr) {
        const std::wstring& name = msg.pSender->GetName();
        for (int i = 0; i < 3; ++i) {
            // The options of the group that lose the selection tell it too.
            auto* option = dynamic_cast<uikit::COptionUI*>(msg.pSender);
            if (msg.sType == L"selectchanged" && name == kOptions[i] && option != nullptr &&
                option->IsSelected()) {
                SelectTab(i);
            }
            if (msg.sType == L"itemselect" && name == kLists[i])
                EnableChoice(true);
        }
    }
    AuditWndBase::Notify(msg);
}

int ShowAuditClassWnd(HWND parent, AuditCourseOwner* owner, const std::string& cs) {
    return ShowAuditClassWnd(parent, owner, cs, AuditWndDeps{});
}

int ShowAuditClassWnd(HWND parent, AuditCourseOwner* owner, const std::string& cs,
                      AuditWndDeps deps) {
    auto* window = new CAuditClassWnd(owner, cs, std::move(deps));
    return static_cast<int>(window->RunModal(parent));  // the window deletes itself
}
