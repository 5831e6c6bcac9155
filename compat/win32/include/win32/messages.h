// Window messages of the win32 layer: the per-thread message queue (a lane for sent and one for
// posted messages), send, post, the message loop functions and the quit message. Thread contract
// on each function; the queue belongs to its thread, the messages' pointers are only carried.
#pragma once

#include <functional>
#include <optional>

#include "win32/clock.h"
#include "win32/types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;  // GetTickCount when posted (or generated, for WM_TIMER and WM_QUIT)
    POINT pt;        // the cursor (GetCursorPos) when posted
};

// WM_COPYDATA's record; in one process it is only carried, never copied.
struct COPYDATASTRUCT {
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    void* lpData = nullptr;
};

// Message numbers, with the values Windows gives them.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr UINT WM_IME_COMPOSITION = 0x010F;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_XBUTTONDOWN = 0x020B;
inline constexpr UINT WM_XBUTTONUP = 0x020C;
inline constexpr UINT WM_XBUTTONDBLCLK = 0x020D;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_IME_SETCONTEXT = 0x0281;
inline constexpr UINT WM_IME_NOTIFY = 0x0282;
inline constexpr UINT WM_IME_CHAR = 0x0286;
inline constexpr UINT WM_APP = 0x8000;

// WM_SIZE's wParam.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND's wParam (low four bits are the system's own) and WM_NCHITTEST's caption result.
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;

// PeekMessageW's flags.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// Queue status bits (GetQueueStatus, MsgWaitForMultipleObjects). A pending quit counts as posted.
inline constexpr UINT QS_POSTMESSAGE = 0x0008;
inline constexpr UINT QS_TIMER = 0x0010;
inline constexpr UINT QS_SENDMESSAGE = 0x0040;
inline constexpr UINT QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr UINT QS_ALLEVENTS = 0x04BF;
inline constexpr UINT QS_ALLINPUT = 0x04FF;

// MsgWaitForMultipleObjects's results.
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Word packing of message parameters.
inline constexpr WORD LOWORD(ULONG_PTR value) {
    return static_cast<WORD>(value & 0xFFFF);
}
inline constexpr WORD HIWORD(ULONG_PTR value) {
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
inline constexpr DWORD MAKELONG(WORD low, WORD high) {
    return static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
}
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
    return static_cast<LPARAM>(MAKELONG(low, high));
}
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(MAKELONG(low, high));
}
// Signed coordinates of a packed point (WM_MOVE, mouse messages).
inline constexpr int GET_X_LPARAM(LPARAM lp) {
    return static_cast<short>(LOWORD(lp));
}
inline constexpr int GET_Y_LPARAM(LPARAM lp) {
    return static_cast<short>(HIWORD(lp));
}

// The wheel's signed delta (high word of wParam) and the extra button of WM_XBUTTON* messages.
inline constexpr WORD WHEEL_DELTA = 120;
inline constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM wp) {
    return static_cast<short>(HIWORD(wp));
}
inline constexpr WORD GET_KEYSTATE_WPARAM(WPARAM wp) {
    return LOWORD(wp);
}
inline constexpr WORD GET_XBUTTON_WPARAM(WPARAM wp) {
    return HIWORD(wp);
}
inline constexpr WORD XBUTTON1 = 0x0001;
inline constexpr WORD XBUTTON2 = 0x0002;

// Thread and process ids as the queues and GetWindowThreadProcessId report them (the kernel's
// thread id). Any thread.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Calls the window's procedure and returns its result. On the window's own thread this is a
// direct call. From another thread the message joins the owner's sent lane and the caller blocks
// until the owner's procedure has returned; while blocked, the caller serves messages sent to its
// own windows (two threads sending to each other do not deadlock). Returns 0 at once, and 0 to a
// caller already blocked, when the window is or gets destroyed, or its thread has ended its loop
// (EndThreadMessageQueue or thread exit). Any thread; lParam may carry a pointer that stays the
// caller's.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Appends the message to the posted lane of the window's thread and returns TRUE. FALSE (nothing
// queued: the caller still owns what it meant to hand over) when the window does not exist or its
// thread has ended its loop. hwnd null posts a thread message to the calling thread. Messages
// still queued for a window when it is destroyed are dropped. Any thread.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Posts a message with a null hwnd to a thread's queue. FALSE when the thread has no queue (it
// never created a window or called a message function) or has ended its loop. Any thread.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Asks the calling thread's loop to end: WM_QUIT (wParam = exitCode) is retrieved after every
// posted message that was queued before this call, and before WM_TIMER. Calling thread only.
void PostQuitMessage(int exitCode);

// Waits for and removes the next message of the calling thread, serving sent messages first.
// Order: sent messages (served, never returned), posted messages queued before a pending quit,
// WM_QUIT, later posted messages, due timers (WM_TIMER, oldest due first). Filters: hwnd null =
// every message, a window = only that window's, (HWND)-1 = only thread messages; min and max 0 =
// every number. WM_QUIT passes every filter. Returns 1, 0 for WM_QUIT, -1 for a null msg or a
// filter window that is not one of the calling thread's. Calling thread only.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax);

// GetMessageW without waiting: serves sent messages, then returns TRUE with the next message
// (removed with PM_REMOVE, left in place with PM_NOREMOVE) or FALSE when none is ready.
// Calling thread only.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg);

// The time (GetTickCount milliseconds) of the message the calling thread took last with
// GetMessageW or PeekMessageW (PM_REMOVE); for input, when the person gave it (see
// win32::PostInputMessage). 0 before the first. It moves with every message read, in a nested
// loop too: for the time of the input being handled see win32::TimeOfInputBeingHandled.
// Calling thread only.
LONG GetMessageTime();

// Calls the procedure of msg->hwnd (which must belong to the calling thread) and returns its
// result; for WM_TIMER with a timer procedure in lParam, calls that procedure instead and returns
// 0. Thread messages and dead windows give 0. Calling thread only.
LRESULT DispatchMessageW(const MSG* msg);

// Keyboard translation: see win32/input.h. Window's thread.
BOOL TranslateMessage(const MSG* msg);

// Blocks until a posted message, a quit or a due timer is ready, serving sent messages meanwhile;
// also returns after serving sent messages so that a loop can re-check its own state. Unlike
// Windows it does not wait for "new" input: it returns at once when input is already queued.
// Returns TRUE. Calling thread only.
BOOL WaitMessage();

// Waits without serving anything until the calling thread's queue holds input of a kind in
// wakeMask (QS_ bits; QS_TIMER means a due timer) or the time-out (clock milliseconds, INFINITE
// for none) ends. Only message waits are supported: count must be 0 (else WAIT_FAILED). Returns
// WAIT_OBJECT_0 + count when input is there, WAIT_TIMEOUT. Calling thread only.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);

// The kinds of input queued now (QS_ bits, masked by flags) in both the high and the low word.
// Calling thread only.
DWORD GetQueueStatus(UINT flags);

// Declares the calling thread's message loop ended for good: blocked and future senders to its
// windows get 0 at once, future posts to it fail, queued posted messages are dropped. The windows
// stay valid for the thread's own calls. Idempotent. Call it after the loop returns; thread exit
// does the same (and also forgets the thread's windows, without calling their procedures).
void EndThreadMessageQueue();

namespace win32 {

// Runs `work` on a short thread of its own and returns once it has returned. Meanwhile the
// calling thread serves messages sent to its windows (posted messages and timers stay queued),
// so a blocking clean-up that joins a worker which is itself sending to the calling thread (a
// late completion handing its result over) ends instead of waiting for each other for ever.
// Calling thread; `work` must not rely on running on it.
void RunServingSentMessages(const std::function<void()>& work);

// PostMessageW for input the person gave at `time` (GetTickCount milliseconds): the message
// carries that time instead of the time it is posted, which is later when the input waited
// before it could be posted. Any thread.
BOOL PostInputMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD time);

// When the person gave the input the calling thread is handling now (GetTickCount
// milliseconds): the time of the innermost message being handled, when that message is input
// (keys, typed characters, the mouse's buttons, wheel and moves). Nothing when it is another
// message (posted by the program, a timer, a message sent from another thread) or when no
// message is being handled. A message is handled while DispatchMessageW runs its procedure, or
// while a message sent from another thread is served; a nested loop inside a handler handles
// its own messages and leaves the answer as it was once they return. Calling thread only.
std::optional<DWORD> TimeOfInputBeingHandled();

// Forgets what the calling thread's queue still holds (posted messages, a pending WM_QUIT, thread
// timers): the end of a test, so the next test on the same thread starts from an empty queue.
// Sent messages are answered as usual. Calling thread.
void ClearThreadQueueForTesting();

}  // namespace win32
