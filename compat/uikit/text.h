// Internal to compat/uikit: text measured and drawn with real fonts, in one code path for the
// headless canvas and the presented windows. Calls work on any thread (each thread has its own
// shaping context) over a DC the calling thread owns.
#pragma once

#include <string>

#include "internal.h"
#include "uikit/paint_manager.h"

namespace uikit::internal {

// The logical size in pixels the text takes in the font. DT_WORDBREAK without DT_SINGLELINE
// wraps at `width` (> 0); DT_END_ELLIPSIS on one line cuts at `width` with an ellipsis. An empty
// text is 0 wide and one line high.
SIZE MeasureText(const std::wstring& text, const TFontInfo& font, UINT style, int width = 0);

// The character (UTF-16 index) under the point (x, y), relative to the top-left corner of the
// text laid out as MeasureText lays it out at `width`; -1 when the point is beside the text.
long CharIndexAt(const std::wstring& text, const TFontInfo& font, UINT style, int width, int x,
                 int y);

// Draws the text into rc (aligned by DT_CENTER / DT_RIGHT, DT_VCENTER / DT_BOTTOM, wrapped and
// ellipsised as MeasureText measures it) in the ARGB colour, clipped to rc and the DC's clip.
void RasterText(HDC dc, const RECT& rc, const std::wstring& text, const TFontInfo& font,
                DWORD argb, UINT style);

}  // namespace uikit::internal
