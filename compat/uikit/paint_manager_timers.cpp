// CPaintManagerUI's control timers: each control timer is a window timer with an id of the
// manager's own, and WM_TIMER is delivered to its control as UIEVENT_TIMER.
#include "internal.h"
#include "uikit/paint_manager.h"
#include "win32/clock.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace uikit {

bool CPaintManagerUI::SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse) {
    m_ownerThread.Check();
    if (pControl == nullptr || m_hWndPaint == nullptr)
        return false;
    for (const TimerInfo& timer : m_aTimers) {
        if (timer.pSender == pControl && timer.nLocalID == nTimerID)
            return ::SetTimer(m_hWndPaint, timer.uWinTimer, uElapse, nullptr) != 0;
    }
    const UINT_PTR id = ++m_uNextTimerID;
    if (::SetTimer(m_hWndPaint, id, uElapse, nullptr) == 0)
        return false;
    m_aTimers.push_back(TimerInfo{pControl, nTimerID, id});
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* pControl, UINT nTimerID) {
    for (auto it = m_aTimers.begin(); it != m_aTimers.end(); ++it) {
        if (it->pSender == pControl && it->nLocalID == nTimerID) {
            if (IsWindow(m_hWndPaint))
                ::KillTimer(m_hWndPaint, it->uWinTimer);
            m_aTimers.erase(it);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* pControl) {
    for (auto it = m_aTimers.begin(); it != m_aTimers.end();) {
        if (it->pSender == pControl) {
            if (IsWindow(m_hWndPaint))
                ::KillTimer(m_hWndPaint, it->uWinTimer);
            it = m_aTimers.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::RemoveAllTimers() {
    for (const TimerInfo& timer : m_aTimers) {
        if (IsWindow(m_hWndPaint))
            ::KillTimer(m_hWndPaint, timer.uWinTimer);
    }
    m_aTimers.clear();
}

bool CPaintManagerUI::DispatchTimer(UINT_PTR uWinTimer, LRESULT& lRes) {
    for (const TimerInfo& timer : m_aTimers) {
        if (timer.uWinTimer != uWinTimer)
            continue;
        TEventUI event;
        event.Type = UIEVENT_TIMER;
        event.pSender = timer.pSender;
        event.wParam = timer.nLocalID;
        event.dwTimestamp = GetTickCount();
        CControlUI* target = timer.pSender;
        target->Event(event);
        lRes = 0;
        return true;
    }
    return false;
}

}  // namespace uikit
