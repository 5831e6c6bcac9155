// The round progress control's painting.
#include "round_progress.h"

#include "uikit/gdiplus.h"

namespace oxla_ui {

float RoundProgressSweep(float startAngle) {
    return 360.0f - (startAngle + 90.0f);
}

void CRoundProgressUI::DoPaint(HDC hDC, const RECT& /*rcPaint*/) {
    if (!OnOwnerThread())
        return;
    Gdiplus::Graphics graphics(hDC);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    const int left = m_rcItem.left + m_rcPadding.left;
    const int top = m_rcItem.top + m_rcPadding.top;
    const int w = GetFixedWidth();
    const int h = GetFixedHeight();
    graphics.SetClip(Gdiplus::Rect(left, top, w, h), Gdiplus::CombineModeReplace);
    const Gdiplus::SolidBrush brush{Gdiplus::Color(kFillColor)};
    graphics.FillPie(&brush, left - w / 2, top - h / 2, 2 * w, 2 * h, m_startAngle,
                     RoundProgressSweep(m_startAngle));
}

}  // namespace oxla_ui
