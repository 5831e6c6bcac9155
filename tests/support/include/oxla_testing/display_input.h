// Input the way a desktop delivers it, for window tests: keys as the display's keyboard sends
// them (key-down, the input method's characters, key-up, all to the top-level window, exactly the
// messages the desktop host posts) and clicks at a control's centre as the pointer gives them.
// This is how window tests type and click; keys injected into a control or a native child skip
// the routing a person's keys go through. Every function posts and returns: the caller pumps
// (uikit::testing::Pump, or the client harness's PumpUntil). Call on the window's thread.
#pragma once

#include <string>

#include "win32/types.h"

namespace uikit {
class CControlUI;
}

namespace oxla_testing {

// Modifier bits held around a key.
inline constexpr unsigned kDisplayShift = 1;
inline constexpr unsigned kDisplayControl = 2;

// One stroke of the key `vk` with the modifiers held: modifiers down, the key down and up,
// modifiers up. No character: the input method gives none for editing keys (Backspace, Delete,
// arrows, Home, End, Return, Tab, Escape) or for Ctrl chords. False when the window is gone.
bool DisplayKeyStroke(HWND top, int vk, unsigned modifiers = 0);
// Text typed on a US keyboard: for each character its key (with Shift where the keyboard needs
// it) down, the character from the input method, the key up. A character with no key on that
// keyboard (Chinese, from the input method's candidates) comes as the character alone. False
// when the window is gone.
bool DisplayType(HWND top, const std::wstring& text);
// A left click at the control's centre, as the display reports a person's click on its
// top-level window: the pointer moves there, the window takes the keyboard when it had not,
// then a move, a press and a release. False (nothing posted) when the control cannot be
// clicked (hidden, unplaced, covered by another control at its centre, inside the caption, where
// a press drags the window) or its window takes no input.
bool DisplayClick(uikit::CControlUI* control);
// The same at a point of the control given from its top-left corner, for a part a person aims
// at (the clear button at the right end of a field's frame). False as above, and when the point
// lies outside the control.
bool DisplayClickAt(uikit::CControlUI* control, POINT inside);

}  // namespace oxla_testing
