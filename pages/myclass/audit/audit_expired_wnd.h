// AuditClassExpiredWnd: the modal window that lists the ended audit classes, one row per class
// with its teacher and "已结课"; the chosen one goes to the my-classes page as in the audit-class
// window. UI thread of the page; the window deletes itself when destroyed (see
// audit_wnd_base.h).
#pragma once

#include <string>

#include "audit_wnd_base.h"

class AuditClassExpiredWnd : public AuditWndBase {
public:
    // A non-empty `title` replaces the skin's title.
    AuditClassExpiredWnd(AuditCourseOwner* owner, std::string cs, std::wstring title,
                         AuditWndDeps deps = {});

    LPCWSTR GetWindowClassName() const override { return L"AuditClassExpiredWnd"; }
    std::wstring GetSkinFile() override { return L"Class_Audit_Expired_Wnd.xml"; }
    void Notify(uikit::TNotifyUI& msg) override;

protected:
    bool ListsEndedClasses() const override { return true; }
    void OnControlsFound() override;
    void ShowReply(const AuditListReply& reply) override;
    uikit::CListUI* ListOf(AuditListType type) override;
    uikit::CListUI* ChosenList() override;
    const wchar_t* RowSkin() const override { return L"Class_Audit_Expired_Item.xml"; }
    const wchar_t* EmptyRowSkin() const override { return L"Class_Audit_Expired_Item_Null.xml"; }
    const char* LogName() const override { return "AuditClassExpiredWnd"; }

private:
    const std::wstring m_title;
};

// Shows the ended audit classes window over `parent` (a popup tool window, centred over it,
// modal) with `title` (empty: the skin's "服务期开课班级"); returns when it has closed: IDOK
// after a choice, 0 when it could not be made. `owner` outlives the call; may be null. UI thread.
int ShowAuditClassExpiredWnd(HWND parent, AuditCourseOwner* owner, const std::string& cs,
                             const std::wstring& title);
int ShowAuditClassExpiredWnd(HWND parent, AuditCourseOwner* owner, const std::string& cs,
                             const std::wstring& title, AuditWndDeps deps);
