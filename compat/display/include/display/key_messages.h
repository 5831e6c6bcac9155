// The window messages the desktop host posts for the display's keyboard and input method, apart
// from the display itself so that tests deliver keys exactly as a desktop does (see
// tests/support's display_input.h). Any thread; the messages go to the window's queue.
#pragma once

#include <string>

#include "win32/types.h"

namespace display {

// A key of the display's keyboard going down or up: WM_KEYDOWN / WM_KEYUP with the virtual key,
// repeat count 1, kKeyCharsFromInputMethod (the key's characters come from the input method
// as WM_CHAR, so TranslateMessage adds none; the low-level hooks see the key as it leaves the
// queue) and, for a release, the previous-state and transition bits. False when it could not be
// posted (a dead window). `time`: when the key was pressed (GetTickCount ms), 0 for now.
bool PostDisplayKey(HWND hwnd, int vk, bool down, DWORD time = 0);
// Text committed by the input method: one WM_CHAR per UTF-16 unit, as Windows sends characters
// beyond the basic plane. False when any could not be posted.
bool PostDisplayText(HWND hwnd, const std::wstring& text);

}  // namespace display
