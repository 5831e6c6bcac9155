// CAuditClassWnd: the modal window in which the student picks a class to sit in on, from the
// audit history, the running and the ended audit classes (one tab each). The choice goes to the
// my-classes page (AuditCourseOwner), which shows that class's chapters and records it. UI
// thread of the page; the window deletes itself when destroyed (see audit_wnd_base.h).
#pragma once

#include <string>

#include "audit_wnd_base.h"

class CAuditClassWnd : public AuditWndBase {
public:
    CAuditClassWnd(AuditCourseOwner* owner, std::string cs, AuditWndDeps deps = {});

    LPCWSTR GetWindowClassName() const override { return L"CAuditClassWnd"; }
    std::wstring GetSkinFile() override { return L"Class_Audit_Wnd.xml"; }
    void Notify(uikit::TNotifyUI& msg) override;

protected:
    bool ListsEndedClasses() const override { return false; }
    void ShowReply(const AuditListReply& reply) override;
    uikit::CListUI* ListOf(AuditListType type) override;
    uikit::CListUI* ChosenList() override;
    const wchar_t* RowSkin() const override { return L"Class_Audit_Item.xml"; }
    const wchar_t* EmptyRowSkin() const override { return L"Class_Audit_Item_Null.xml"; }
    const char* LogName() const override { return "CAuditClassWnd"; }

private:
    void SelectTab(int index);
};

// Shows the audit-class window over `parent` (a popup tool window, centred over it, modal) for
// the class whose "cs" text is given; returns when it has closed: IDOK after a choice, 0 when it
// could not be made. `owner` outlives the call; may be null (nothing can be chosen then).
// `deps` replaces what the window reads outside itself (tests). UI thread.
int ShowAuditClassWnd(HWND parent, AuditCourseOwner* owner, const std::string& cs);
int ShowAuditClassWnd(HWND parent, AuditCourseOwner* owner, const std::string& cs,
                      AuditWndDeps deps);
