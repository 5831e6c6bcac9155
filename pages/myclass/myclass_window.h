// CMyClassUI: the my-classes tab page of the class window. A container built from
// "Class_ClassUI.xml" that hosts the page logic (MyClassPage) and maps its records onto the
// skin's controls: it decides nothing itself. UI thread of the class window only. Owned by the
// skin's control tree; borrows the paint manager and the class window, which outlive it. Owns
// the lesson rows' records, which the rows' button tags index.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "myclass_page.h"
#include "myclass_page_host.h"
#include "uikit/builder.h"
#include "uikit/containers.h"
#include "uikit/list.h"
#include "uikit/paint_manager.h"

class CMyClassUI : public uikit::CContainerUI, public MyClassPageHost {
public:
    // What the page reads from the rest of the client; each may be left empty (no hint, no
    // download records, day texts empty, the session's ticket source not consulted).
    struct Deps {
        std::function<bool()> isShowTip;
        std::function<RowDownload(const std::string&)> lookupDownload;
        std::function<std::string(int64_t)> formatDay;
        std::function<std::string()> ticket;
        ClassRequestPoster* poster = nullptr;  // null: requests go to `classWnd` over HTTP
        MyClassAddresses addresses = CurrentMyClassAddresses();
    };

    // The timer of the class window that tests waiting live lessons.
    static constexpr UINT_PTR kLiveWaitTimer = 2044;

    CMyClassUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps);
    ~CMyClassUI() override;

    MyClassPage& Page() { return *m_page; }
    // The record of a lesson row whose button carries `tag` (1-based row record index); null
    // for any other tag.
    const LessonRowView* RowOfTag(UINT_PTR tag) const;

    // MyClassPageHost
    bool HasControl(const std::string& name) const override;
    void Apply(const ControlChange& change) override;
    void SetClassLabel(const std::string& text, const std::string& tooltip) override;
    void ClearLessonRows() override;
    void AddChapterRow(const ChapterInfo& chapter) override;
    void AddLessonRow(const LessonRowView& row) override;
    void SelectLessonRow(int index) override;
    int LessonRowCount() const override;
    void ShowRowProgress(const std::string& uid, int percent) override;
    MenuAnchor GetMenuAnchor(int courseType) const override;
    void OpenClassMenu(const ClassMenuLayout& menu) override;
    void KillLiveTimer() override;
    void ShowClassDelaySucceed(int64_t endTimeMs) override;
    void ShowClassDelayInfo(const std::string& text, int x, int y) override;
    void ShowClassExpiredInfo(const std::string& text, int x, int y) override;
    void ShowConsultSent(const std::string& text) override;
    bool IsShowTip() const override;
    RowDownload LookupDownload(const std::string& uid) const override;
    std::string FormatDay(int64_t ms) const override;

private:
    uikit::CControlUI* Child(const std::string& name) const;
    uikit::CListUI* LessonList() const;

    HWND m_hWnd;
    uikit::CPaintManagerUI* m_pManager;
    Deps m_deps;
    std::unique_ptr<ClassRequestPoster> m_ownPoster;
    uikit::CDialogBuilder m_chapterItemBuilder;  // keeps the chapter row's markup
    bool m_builtChapterRow = false;
    std::vector<std::unique_ptr<LessonRowView>> m_rowViews;
    std::map<std::string, uikit::CControlUI*> m_downRowMap;  // uid -> lesson row, in list_course
    std::unique_ptr<MyClassPage> m_page;  // declared last: it borrows the members above
};
