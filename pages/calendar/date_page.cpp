// The calendar page's logic (see date_page.h).
#include "date_page.h"

#include "app/client_log.h"

DatePage::DatePage(DatePageHost& host, ClassRequestPoster& poster, std::string ucApi,
                   CalendarDate today)
    : m_host(host),
      m_poster(poster),
      m_ucApi(std::move(ucApi)),
      m_today(today),
      m_shown{today.year, today.month} {}

bool DatePage::OnOwnerThread(threadcheck::SourceSite where) const { return m_owner.Check(where); }

void DatePage::InitCurrDate() {
    if (!OnOwnerThread()) return;
    m_host.SetTitle(MonthTitle(m_shown));
    m_host.ClearCells();
    m_cells = BuildMonthGrid(m_shown, m_today);
    for (const DayCell& cell : m_cells) {
        m_host.AddCell(cell);
    }
    m_poster.Post(BuildMonthRequest(m_ucApi, m_shown), kResultInitCurrDate, {});
    m_host.EnableArrows(false);
}

void DatePage::ShowPreviousMonth() {
    if (!OnOwnerThread()) return;
    m_shown = PreviousMonth(m_shown);
    InitCurrDate();
}

void DatePage::ShowNextMonth() {
    if (!OnOwnerThread()) return;
    m_shown = NextMonth(m_shown);
    InitCurrDate();
}

void DatePage::OnPostInitCurrDateHandle(const std::string& reply) {
    if (!OnOwnerThread()) return;
    if (const auto days = ParseMonthReply(reply)) {
        for (const DayMark& mark : MarkLessonDays(m_cells, *days)) {
            m_host.MarkCell(mark.cell, mark.whiteMarker, mark.buttonTag);
        }
    } else if (!reply.empty()) {
        LOG_WARNING << "month reply not accepted; no day marked";
    }
    m_host.EnableArrows(true);
}
