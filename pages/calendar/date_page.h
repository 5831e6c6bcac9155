// The study calendar page's logic: the shown month, its grid, the month request and the marks
// of its reply. It builds the grid and sends through a poster; the class window hands the
// reply back by name ("InitCurrDate"). Owner thread: the class window's UI thread (checked).
// Borrows the host and the poster, which outlive it.
#pragma once

#include <string>
#include <vector>

#include "calendar_grid.h"
#include "pages/common/class_requests.h"  // ClassRequestPoster
#include "threadcheck/owner_thread.h"

// The page's controls as the logic sees them. Implemented by CMyDateUI (and by a recording fake
// in tests); every call comes on the UI thread.
class DatePageHost {
public:
    virtual ~DatePageHost() = default;
    // lab_class_name's text.
    virtual void SetTitle(const std::string& text) = 0;
    // til_date_list: removes every cell; appends one.
    virtual void ClearCells() = 0;
    virtual void AddCell(const DayCell& cell) = 0;
    // Shows the lesson marker of cell `index` (white or green) and sets its day button's tag.
    virtual void MarkCell(size_t index, bool whiteMarker, int64_t buttonTag) = 0;
    // btn_left and btn_right.
    virtual void EnableArrows(bool enabled) = 0;
};

class DatePage {
public:
    // `today` is the local date when the page was made; it is not refreshed.
    DatePage(DatePageHost& host, ClassRequestPoster& poster, std::string ucApi,
             CalendarDate today);
    DatePage(const DatePage&) = delete;
    DatePage& operator=(const DatePage&) = delete;

    // Rebuilds the grid of the shown month and asks for its lesson days; the arrows stay
    // disabled until the reply is handled.
    void InitCurrDate();
    // The arrows: the previous or the next month, then InitCurrDate.
    void ShowPreviousMonth();
    void ShowNextMonth();
    // "InitCurrDate": marks the listed days of the shown month; the arrows are enabled again
    // whatever the reply.
    void OnPostInitCurrDateHandle(const std::string& reply);

    YearMonth Shown() const { return m_shown; }
    const CalendarDate& Today() const { return m_today; }
    const std::vector<DayCell>& Cells() const { return m_cells; }

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;

    DatePageHost& m_host;
    ClassRequestPoster& m_poster;
    const std::string m_ucApi;
    const CalendarDate m_today;
    YearMonth m_shown;
    std::vector<DayCell> m_cells;
    threadcheck::OwnerThread m_owner;
};
