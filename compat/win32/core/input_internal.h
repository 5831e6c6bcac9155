// Internal to compat/win32/core: the points where the message queue and the window registry
// call into input, focus and activation. No lock of the registry or a queue may be held.
#pragma once

#include "win32/input.h"
#include "win32/messages.h"

namespace win32::internal {

// Input a person gives: keys, typed characters and the mouse's messages (moves included).
bool IsInputMessage(UINT message);

// Runs the calling thread's keyboard or mouse hooks (with their debug hooks) for a message
// being removed from the queue; true when a hook drops it. Other messages pass untouched.
bool DropByInputHooks(const MSG& msg);
// Input that reached the queue for a window disabled since (the owner of a modal box shown
// meanwhile), or for a child of one: dropped as it leaves the queue, as a disabled window takes
// no input whenever it was given. The key state has been set by then (DropByInputHooks).
bool DropForDisabledWindow(const MSG& msg);

// Posts a message given at `time` at the head of the window's posted lane (WM_CHAR of
// TranslateMessage, which carries its key's time).
bool PostAtFront(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD time);

// DestroyWindow's steps: before WM_DESTROY the window (or one of its children holding it) loses
// the focus and, when active, the activation; after the window is gone its owner is activated
// when the window was the active one.
struct DestroyActivation {
    bool was_active = false;
    HWND owner = nullptr;
};
DestroyActivation OnWindowDestroying(HWND hwnd);
void OnWindowDestroyed(const DestroyActivation& state);

// ShowWindow's activation: showing commands that activate make a top-level window of the calling
// thread active; hiding the active window hands the activation to its owner.
void OnWindowShown(HWND hwnd, int cmdShow);

// EnableWindow(FALSE) takes the focus away from the window and its children.
void OnWindowDisabled(HWND hwnd);

// The cursor when a message is posted (MSG.pt).
POINT CursorForMessage();

}  // namespace win32::internal
