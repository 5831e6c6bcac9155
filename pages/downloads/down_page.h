// CMyDownUI: the downloads tab page of the class window. A container built from
// "Class_DownUI.xml" with the finished downloads (paged, newest first, searchable) and the
// unfinished ones (progress, begin, pause, delete). It reads the downloads from the user's
// database, drives the queue (CDownManager) from its buttons and follows the queue through the
// download messages the class window hands it. The rows' contents come from down_page_rows.h.
//
// Threads: the class window's UI thread only (every entry point checks it). Owned by the skin's
// control tree; borrows the paint manager and the class window, which outlive it. Owns the
// finished rows' records, which the rows' tags index (never a pointer in a tag).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/db_manager.h"
#include "down_page_rows.h"
#include "pages/tab_pages/tab_pages.h"
#include "threadcheck/owner_thread.h"
#include "uikit/builder.h"
#include "uikit/containers.h"
#include "uikit/list.h"
#include "uikit/paint_manager.h"

class CMyDownUI : public uikit::CContainerUI,
                  public uikit::INotifyUI,
                  public DownPageCalls {
public:
    // The page's questions to the user: (check box shown, text, icon kind) → 0 cancel, 1 yes,
    // 2 yes with the "delete the file too" box ticked. Empty: CMessageBoxWnd over the class
    // window with the button "确定".
    using AskUser = std::function<UINT(bool checkBox, const std::wstring& text, int kind)>;

    CMyDownUI(HWND classWnd, uikit::CPaintManagerUI* manager, AskUser ask = {});
    ~CMyDownUI() override;
    CMyDownUI(const CMyDownUI&) = delete;
    CMyDownUI& operator=(const CMyDownUI&) = delete;

    // One page of finished downloads: from the first page (append false) or the next one. The
    // number of records read.
    int LoadDownloadedList(bool append);
    // The unfinished downloads, rebuilt from the database; the number of rows.
    int LoadDownloadingList();
    // The search list for `text` (UTF-8); an empty text shows the whole finished list again.
    void SearchDownloaded(const std::string& text);
    // "btn_down_begin" shown when showBegin, "btn_down_pause" otherwise, on the row.
    void SetItemButtons(bool showBegin, uikit::CControlUI* row);
    // A download's progress for this page (the page's progress sink): sent to the class window
    // as the result "downProgressControl" (uid as data, percent as int value, `second` as the
    // payload), which hands it back to OnDownProgressHandle.
    void OnDownProgress(const std::string& uid, int percent, int second);

    // DownPageCalls
    void SelectDownloadingOption() override;
    void OnDownStartedHandle(const DownloadRecord& record) override;
    void OnDownProgressHandle(int percent, const std::string& uid) override;
    // The row says what is checked and how far, in the percent's place; its bar keeps the
    // download's share until WM_DOWN_PROGRESS.
    void OnDownCheckingHandle(int percent, const std::string& uid) override;
    void OnDownEndHandle(const std::string& uid) override;

    // INotifyUI: the page's own controls only.
    void Notify(uikit::TNotifyUI& msg) override;

    // The record behind a finished row (of either list); null for any other control.
    const down_page::FinishedRow* FinishedRowOf(uikit::CControlUI* row) const;
    // The unfinished row of a uid, or null.
    uikit::CControlUI* UnfinishedRowOf(const std::string& uid) const;

private:
    uikit::CControlUI* Child(const wchar_t* name) const;
    uikit::CControlUI* Sub(uikit::CControlUI* row, const wchar_t* name) const;
    uikit::CListUI* List(const wchar_t* name) const;
    bool IsOwnControl(uikit::CControlUI* control) const;
    void Show(const wchar_t* name, bool visible) const;

    // Finished rows.
    void addDownloadedToList(const DownloadRecord& record, uikit::CListUI* list, bool atTop);
    void AddMoreRow(uikit::CListUI* list);
    int FinishedRowCount(uikit::CListUI* list) const;
    uikit::CControlUI* FindFinishedRow(uikit::CListUI* list, const std::string& uid) const;
    uikit::CControlUI* FindFinishedRowByTag(uikit::CListUI* list, UINT_PTR tag) const;
    void RemoveFinishedRow(uikit::CListUI* list, uikit::CControlUI* row);
    void ClearFinishedList(uikit::CListUI* list);
    void ShowNoFinishedTipWhenEmpty();

    // Unfinished rows.
    void addDownloadingToList(const DownloadRecord& record, uikit::CListUI* list);
    // The row's failure in words, in the progress bar's place (hidden when kNone).
    void ShowFailure(uikit::CControlUI* row, const oxla_download::DownloadFailure& failure);
    void FillUnfinishedRow(uikit::CControlUI* row, const down_page::UnfinishedRow& view);
    void RemoveUnfinishedRow(const std::string& uid);
    // The unfinished row a download's report for `uid` changes: none while the list is rebuilt
    // or a row changes, nor for the short uids of the my-classes page.
    uikit::CControlUI* ReportedRowOf(const std::string& uid) const;

    // Notify's actions.
    void OnClick(uikit::CControlUI* sender, const std::wstring& name);
    void OpenFinishedFile(const std::string& path);
    // Hands a finished file or folder to the desktop's opener; its failure, now or when the
    // opener ends, is told in a message box.
    void OpenWithDesktop(const std::string& path, bool folder);
    void DeleteFinishedRow(uikit::CControlUI* button);
    void BeginTask(const std::string& uid);
    void PauseTask(const std::string& uid);
    void RemoveTask(const std::string& uid);
    void ShowLibsPage(int page);
    UINT Ask(bool checkBox, const std::wstring& text, int kind);

    threadcheck::OwnerThread m_owner;
    HWND m_hWnd;
    uikit::CPaintManagerUI* m_pManager;
    AskUser m_ask;
    uikit::CDialogBuilder m_finishedBuilder;    // keeps "Class_Downloaded_Item.xml"
    uikit::CDialogBuilder m_unfinishedBuilder;  // keeps "Class_Downloading_Item.xml"
    bool m_finishedBuilt = false;
    bool m_unfinishedBuilt = false;
    std::map<std::string, uikit::CControlUI*> m_downRowMap;     // uid -> row in list_down_loading
    std::map<UINT_PTR, down_page::FinishedRow> m_finishedRows;  // row tag -> its record
    UINT_PTR m_nextRowTag = 1;
    int m_pageIndex = 0;
    // False while the unfinished list is rebuilt or a row changes: progress is ignored then.
    bool m_ready = false;
};
