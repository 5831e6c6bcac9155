// CMyNotesUI: the messages tab page of the class window. A container built from
// "Class_NoteUI.xml" that hosts the page logic (NotesPage) and maps its decisions onto the
// skin's controls (lists, pager, badges, the message's web view); it decides nothing itself.
// UI thread of the class window only. Owned by the skin's control tree; borrows the paint
// manager and the class window, which outlive it. Starts the web engine when built and shuts
// it down when destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/controls/list_foot_bar.h"
#include "notes_page.h"
#include "pages/tab_pages/tab_pages.h"
#include "uikit/builder.h"
#include "uikit/containers.h"
#include "uikit/list.h"
#include "uikit/paint_manager.h"
#include "ui/controls/wke_webkit.h"

// Creates the page skin's own tags: "WkeWebkit" (the web view) and "ListFootBarUI" (the
// pager); any other tag yields nothing. Serves the item skin too.
class CDialogBuilderCallbackNotesListItemEx : public uikit::IDialogBuilderCallback {
public:
    uikit::CControlUI* CreateControl(LPCWSTR pstrClass) override;
};

class CMyNotesUI : public uikit::CContainerUI,
                   public uikit::INotifyUI,
                   public oxla_ui::IWkeEvent,
                   public NotesPageCalls,
                   public NotesPageHost {
public:
    // What the page reads from the rest of the client; each may be left empty.
    struct Deps {
        std::string ucApi;                                // empty: the service table's
        std::function<std::string()> ticket;              // the "d_t" cookie's ticket
        std::function<std::wstring(int64_t)> formatDate;  // empty: the session manager's
        NotesRequestPoster* poster = nullptr;             // null: HTTP to `classWnd`
        std::wstring enginePath;                          // empty: "node.dll" beside the program
    };

    CMyNotesUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps);
    ~CMyNotesUI() override;

    NotesPage& Page() { return *m_page; }

    // uikit::INotifyUI
    void Notify(uikit::TNotifyUI& msg) override;

    // NotesPageCalls
    void OnPageShow() override;
    void LoadNoReadNotesCount() override;
    void SelectClassMsgOption() override;
    void LoadClassMsgList(int page) override;
    void OnLoadNoReadNotesCountHandle(const std::string& data) override;
    void OnLoadClassMsgListHandle(const std::string& data) override;
    void OnLoadSystemMsgListHandle(const std::string& data) override;
    void OnSetMsgReadSignHandle(const std::string& data) override;

    // oxla_ui::IWkeEvent
    bool OnNavigation(wkeWebView view, int navigationType, wkeString url) override;
    void OnLoadingFinish(wkeWebView view, wkeString url, int result,
                         wkeString failedReason) override;
    void OnTitleChanged(wkeWebView view, wkeString title) override;
    void OnURLChanged(wkeWebView view, wkeString url) override;
    wkeWebView OnCreateView(wkeWebView view, void* param, int navigationType, wkeString url,
                            const wkeWindowFeatures* features) override;

    // NotesPageHost
    void ClearNoteItems() override;
    void AddNoteItem(size_t index, const NoteInfo& note, NoteKind kind) override;
    void HideNoteDot(size_t index) override;
    int PagerPageCount() const override;
    void ApplyPager(const PagerPlan& plan) override;
    int PagerSelectedPage() const override;
    void ShowTab(int page) override;
    int CurrentTab() const override;
    void ShowListError(const std::string& text, bool retry, NoteKind retryKind) override;
    void SetBadge(NoteKind kind, const BadgeState& state) override;
    int BadgeCount(NoteKind kind) const override;
    bool IsClassOptionSelected() const override;
    void LoadNoteHtml(const std::wstring& html) override;

private:
    uikit::CControlUI* Child(const wchar_t* name) const;
    uikit::CControlUI* ItemChild(uikit::CControlUI* item, const wchar_t* name) const;
    uikit::CControlUI* Badge(NoteKind kind) const;

    HWND m_hWnd;
    uikit::CPaintManagerUI* m_pManager;
    Deps m_deps;
    CDialogBuilderCallbackNotesListItemEx m_callback;
    uikit::CDialogBuilder m_itemBuilder;  // keeps the item skin's markup
    bool m_itemMarkupLoaded = false;
    uikit::CListUI* m_list = nullptr;
    oxla_ui::ClistFootBarUI* m_pager = nullptr;
    oxla_ui::CWkeWebkitUI* m_web = nullptr;
    uikit::CTabLayoutUI* m_tab = nullptr;
    bool m_pagerNotifier = false;
    bool m_engineStarted = false;  // the web engine, started by the first message shown
    std::unique_ptr<NotesRequestPoster> m_ownPoster;
    std::unique_ptr<NotesPage> m_page;  // declared last: it borrows the members above
};
