// Virtual keys and the key state of the kit's headless keyboard: GetKeyState reads a
// process-wide table that the test driver sets around the keys it sends (there is no physical
// keyboard). Any thread.
#pragma once

#include "uikit/gdi.h"
#include "win32/types.h"

inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_NUMLOCK = 0x90;

// Mouse message key flags (wParam of mouse messages).
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;

// High bit (0x8000): the key is down; low bit: the key is toggled (Caps Lock, Num Lock).
SHORT GetKeyState(int nVirtKey);

namespace uikit {

// Test-only: sets a key's state as GetKeyState reports it.
void SetKeyStateForTesting(int nVirtKey, bool down, bool toggled = false);
// Test-only: every key up and untoggled.
void ResetKeyStateForTesting();

}  // namespace uikit
