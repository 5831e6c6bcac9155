// CRoundProgressUI (skin tag "RoundProgressUI"): a container that fills its fixed-size box with
// a translucent green pie sector, from its start angle clockwise round to the top of the circle.
// Owner thread only (the window's UI thread); it owns nothing beyond the kit container's
// children.
#pragma once

#include "uikit/containers.h"

namespace oxla_ui {

// The sector's sweep in degrees for a start angle (degrees, 0 = three o'clock, clockwise):
// from the start round to the top, 360 - (start + 90). The default start, -90, sweeps 360.
float RoundProgressSweep(float startAngle);

class CRoundProgressUI : public uikit::CContainerUI {
public:
    static constexpr float kDefaultStartAngle = -90.0f;
    // ARGB (200, 0, 200, 96): alpha 200 over RGB(0, 200, 96).
    static constexpr DWORD kFillColor = 0xC800C860;

    // Box: the position's top-left moved by the padding, the fixed width and height. The
    // sector is drawn on the ellipse twice the box's size centred on it and clipped to the box,
    // so that a full sweep covers the box's corners too.
    void DoPaint(HDC hDC, const RECT& rcPaint) override;

    // Nothing in the client moves it; a caller showing progress p (0..1) of a clockwise fill
    // that ends at the top would set -90 + 360 * (1 - p).
    void SetStartAngle(float degrees) { m_startAngle = degrees; }
    float GetStartAngle() const { return m_startAngle; }

private:
    float m_startAngle = kDefaultStartAngle;
};

}  // namespace oxla_ui
