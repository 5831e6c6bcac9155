// CMyDateUI: the study calendar, the class window's first tab. A container built from
// "Class_DateUI.xml" that hosts the page logic (DatePage) and maps its records onto the skin's
// controls; a click on a marked day opens the day-lessons pop-up. UI thread of the class window
// only. Owned by the skin's control tree; borrows the paint manager and the class window, which
// outlive it.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "date_page.h"
#include "day_course_window.h"
#include "pages/tab_pages/tab_pages.h"
#include "uikit/uikit.h"

class CMyDateUI : public uikit::CContainerUI,
                  public uikit::INotifyUI,
                  public DatePageCalls,
                  public DatePageHost {
public:
    // A day-lessons window to open: the class window, the day button's tag (local midnight in
    // seconds), where it was clicked, and how to enable the day button again.
    struct DayRequest {
        HWND classWnd = nullptr;
        int64_t daySeconds = 0;
        POINT point{};
        std::function<void(bool)> dayButton;
    };
    // What the page reads from the rest of the client; each may be left empty for the real one.
    struct Deps {
        std::function<std::string()> ticket;
        ClassRequestPoster* poster = nullptr;  // null: requests go to `classWnd` over HTTP
        std::string ucApi = CurrentUcApi();
        std::function<std::time_t()> now;      // the clock; null: the system's
        // Opens the day-lessons window; null: CDataCourseWnd with `dayWindow`.
        std::function<void(const DayRequest&)> openDay;
        CDataCourseWnd::Deps dayWindow;
    };
    static std::string CurrentUcApi();

    CMyDateUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps);
    ~CMyDateUI() override;

    DatePage& Page() { return *m_page; }

    // INotifyUI: "click" of btn_left, btn_right and btn_date of this page.
    void Notify(uikit::TNotifyUI& msg) override;
    // DatePageCalls
    void OnPostInitCurrDateHandle(const std::string& data) override;
    // DatePageHost
    void SetTitle(const std::string& text) override;
    void ClearCells() override;
    void AddCell(const DayCell& cell) override;
    void MarkCell(size_t index, bool whiteMarker, int64_t buttonTag) override;
    void EnableArrows(bool enabled) override;

private:
    uikit::CControlUI* Child(const wchar_t* name) const;
    uikit::CControlUI* Sub(uikit::CControlUI* parent, const wchar_t* name) const;
    bool IsMine(uikit::CControlUI* control) const;
    void OpenDay(uikit::CControlUI* button, POINT point);
    // The day button of the shown grid whose tag is `daySeconds`, enabled or not; none when the
    // grid has moved on to another month.
    void EnableDayButton(int64_t daySeconds, bool enabled);

    HWND m_hWnd;
    uikit::CPaintManagerUI* m_pManager;
    Deps m_deps;
    uikit::CTileLayoutUI* m_grid = nullptr;
    uikit::CDialogBuilder m_currBuilder;   // keeps the shown month's cell markup
    uikit::CDialogBuilder m_otherBuilder;  // keeps the neighbouring months' cell markup
    bool m_builtCurr = false;
    bool m_builtOther = false;
    std::unique_ptr<ClassRequestPoster> m_ownPoster;
    std::unique_ptr<DatePage> m_page;
    // Outlives the page for the day windows' callbacks; declared last.
    std::shared_ptr<CMyDateUI*> m_alive;
};
