// Internal to compat/win32/core: the process-wide registry of windows, window classes and thread
// message queues, shared by windows, messages, focus and timers. Any thread. Lock order: the registry's
// mutex before one queue's mutex; never two queue mutexes at once; no window procedure is ever
// called with either held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "timer_table.h"
#include "win32/messages.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace win32::internal {

class ThreadQueue;

// A cross-thread send waiting in the owner's sent lane. The sender's queue outlives it (the sender
// blocks until it is answered); the sender's queue mutex guards `result` and `replied`.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<ThreadQueue> reply_to;
    LRESULT result = 0;
    bool replied = false;
};

struct PostedMessage {
    uint64_t seq = 0;  // order of posting; places a quit among the posted messages
    MSG msg;
};

// One thread's message queue. Created on the thread's first window or message call; lives while
// windows, senders or the thread hold it.
class ThreadQueue {
public:
    explicit ThreadQueue(DWORD thread_id) : thread_id(thread_id) {}

    const DWORD thread_id;
    uint64_t clock_waker = 0;  // written once at creation, before the queue is shared

    std::mutex mutex;
    std::condition_variable wake;  // input arrived, a send was answered, or the clock moved
    // Guarded by mutex:
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<PostedMessage> posted;
    uint64_t next_post_seq = 0;
    bool quit_pending = false;
    uint64_t quit_seq = 0;  // posted messages with a smaller seq come before WM_QUIT
    int quit_code = 0;
    TimerTable timers;
    bool ended = false;                  // EndThreadMessageQueue or thread exit
};

struct WindowClass {
    std::wstring name;  // as registered
    WNDCLASSEXW record;
    ATOM atom = 0;
};

struct Window {
    HWND hwnd = nullptr;
    DWORD thread_id = 0;
    std::shared_ptr<ThreadQueue> queue;
    std::wstring class_name;
    std::wstring title;
    DWORD style = 0;  // WS_VISIBLE, WS_DISABLED, WS_MINIMIZE, WS_MAXIMIZE track the state
    DWORD ex_style = 0;
    RECT rect;                  // relative to the parent for children, else screen coordinates
    HWND parent = nullptr;      // children only
    HWND owner = nullptr;       // top-level windows only
    bool message_only = false;  // created under HWND_MESSAGE: FindWindowW skips it
    HMENU menu = nullptr;       // a child's id
    HINSTANCE instance = nullptr;
    LONG_PTR user_data = 0;
    std::vector<unsigned char> extra;
    WNDPROC plain_proc = nullptr;  // set when `procedure` wraps a plain WNDPROC
    std::shared_ptr<const WindowProcedure> procedure;
    bool destroying = false;
    // The window it owns (or one of those owns) activated or brought to the front last
    // (GetLastActivePopup); may name a window gone since.
    HWND last_active_popup = nullptr;
};

struct Registry {
    std::mutex mutex;
    // Guarded by mutex:
    std::map<uintptr_t, std::unique_ptr<Window>> windows;  // by handle, in creation order
    std::map<std::wstring, WindowClass> classes;           // by lower-case name
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    uintptr_t next_handle = 0x10000;
    uintptr_t reuse_handle = 0;  // the next window's handle when not 0 (tests)
    ATOM next_atom = 0xC000;
    HWND foreground = nullptr;
    uint64_t foreground_choices = 0;  // SetForegroundWindow calls so far (win32::ForegroundChoices)
    std::unordered_map<DWORD, HWND> active;  // by thread: its active top-level window
    std::unordered_map<DWORD, HWND> focus;   // by thread: its focus window
};

// The process's registry; never destroyed.
Registry& GetRegistry();

// The window record for a handle, or null. Registry mutex held.
Window* FindWindowLocked(Registry& registry, HWND hwnd);

// Whether the window and every parent up to its top-level window are enabled; false for a
// handle that is not a window. Registry mutex held.
bool EnabledLocked(Registry& registry, HWND hwnd);

// The calling thread's queue, created (and registered with the clock) on first use.
std::shared_ptr<ThreadQueue> CurrentThreadQueue();

// Calls the window's current procedure on the calling thread without any lock; 0 for a dead
// window.
LRESULT CallWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// After a window left the registry: answers its queued senders with 0, drops its posted messages
// and stops its timers. Takes the queue's mutex.
void PurgeWindowFromQueue(ThreadQueue& queue, HWND hwnd);

// Answers a send and wakes its sender; a second answer is ignored. Takes the sender queue's mutex.
void ReplyToSent(SentMessage& sent, LRESULT result);

std::wstring LowerCase(const std::wstring& text);

}  // namespace win32::internal
