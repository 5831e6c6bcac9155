// Test driver of the headless UI kit: finds windows and controls, sends input through the
// window's queue (so filters and routing run as for a user), pumps the calling thread's messages
// (also on the manual clock), chooses menu items and answers modal windows from a script. For
// tests only; every function runs on the thread that owns the windows it drives.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "oxla_testing/bounded_wait.h"  // kDefaultWaitBound
#include "uikit/uikit.h"

namespace uikit::testing {

// Modifier bits for KeyDown.
inline constexpr UINT kShift = 1;
inline constexpr UINT kControl = 2;
inline constexpr UINT kAlt = 4;

// Top-level windows by class name or title (ASCII case ignored); null when none.
HWND FindWindowByClass(const std::wstring& className);
HWND FindWindowByTitle(const std::wstring& title);
// The kit's manager of a window, or null.
CPaintManagerUI* ManagerOf(HWND hwnd);
// A control of the window by name, or null.
CControlUI* FindControl(HWND hwnd, const std::wstring& name);
// The centre of the control's rectangle after layout; false for a hidden, unplaced or detached
// control.
bool ControlCenter(CControlUI* control, POINT* pt);

// Dispatches every message ready now (sent ones are served on the way); returns how many.
size_t Pump();
// Serves the calling thread's messages (Pump) until done() holds; false, with a test failure
// naming `what`, when `bound` of real time passes first. A look that finds nothing ready is
// followed by a millisecond's pause, so the wait does not spin; the clock the windows read is not
// moved: for timers on the manual clock, PumpAdvancingClockUntil.
bool PumpUntil(const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds bound = oxla_testing::kDefaultWaitBound);
// Pumps until done() holds, moving the manual clock by stepMs whenever nothing is ready; false
// when timeoutMs of clock time pass first (with the real clock: of real time). Messages from
// worker threads should be waited for first (WaitForInput): the clock does not wait for them.
bool PumpAdvancingClockUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs = 10);
// Blocks until input (a posted or sent message, a due timer) reaches the calling thread.
void WaitForInput();

// Clicks at the control's centre as a person would (win32::InjectClick): the cursor moves there,
// the window is activated when it is not the active one, and a move, a press and a release are
// posted. False (nothing posted) when the control cannot be clicked, another control covers its
// centre, or its window takes no input (disabled, as the owner of a modal window is).
bool PostClick(CControlUI* control);
// PostClick, then Pump.
bool Click(CControlUI* control);
// Moves the cursor to the client point (a move is posted) and pumps.
void MoveMouse(HWND hwnd, POINT pt);
// One WM_CHAR per character to the window, then Pump. False (nothing sent) when the window takes
// no input.
bool TypeText(HWND hwnd, const std::wstring& text);
// WM_KEYDOWN and WM_KEYUP of the key with the modifiers held (GetKeyState reports them while
// the keys are handled), then Pump. False (nothing sent) when the window takes no input.
bool KeyDown(HWND hwnd, int vk, UINT modifiers = 0);
// The keyboard's way: the key (with the modifiers held) is injected, so the low-level hooks see
// it first and the focus window gets it, translated to characters by the pump. False when a hook
// swallowed the key or no window could take it.
bool PressKey(int vk, UINT modifiers = 0);
// PressKey for each letter (Shift for capitals), digit and space of the text; false when any
// was not delivered (or is not such a character).
bool PressKeys(const std::wstring& keys);

// Clicks the item of the open menu with that name; false when no menu is open or it has no
// such visible item.
bool ChooseMenuItem(const std::wstring& name);

// The next modal run of a window of the class gets `answer` called with its window once it is
// shown (on the modal loop's thread, before the loop starts); answers are used once, in the
// order given. The answer typically clicks a button (Click works there: the loop's result is
// kept whoever dispatches the close).
void AnswerModal(const std::wstring& className, std::function<void(HWND)> answer);
void ClearModalAnswers();

// Sends WM_PAINT and returns the window's paint DC (its display list holds what was drawn).
HDC Paint(HWND hwnd);

}  // namespace uikit::testing
