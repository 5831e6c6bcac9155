// Thread message queues: send, post, quit and the loop functions over the registry's queues.
// A cross-thread send waits on the sender's own queue, so that a blocked sender keeps serving
// the sends aimed at its windows.
#include "win32/messages.h"

#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "clock_internal.h"
#include "input_internal.h"
#include "window_registry.h"

namespace win32::internal {
namespace {

// The filter handle that selects thread messages (hwnd null) only.
HWND ThreadMessagesOnly() {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
}

void EndQueue(ThreadQueue& queue) {
    std::deque<std::shared_ptr<SentMessage>> waiting;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.ended)
            return;
        queue.ended = true;
        waiting.swap(queue.sent);
        queue.posted.clear();
    }
    for (auto& sent : waiting)
        ReplyToSent(*sent, 0);
}

// The thread is going away: nothing can run its windows' procedures any more, so they are
// forgotten without messages and their senders released.
void OnThreadExit(const std::shared_ptr<ThreadQueue>& queue) {
    EndQueue(*queue);
    std::vector<std::unique_ptr<Window>> gone;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        std::unordered_set<HWND> handles;
        for (auto it = registry.windows.begin(); it != registry.windows.end();) {
            if (it->second->queue == queue) {
                handles.insert(it->second->hwnd);
                gone.push_back(std::move(it->second));
                it = registry.windows.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [id, window] : registry.windows) {
            if (handles.count(window->parent))
                window->parent = nullptr;
            if (handles.count(window->owner))
                window->owner = nullptr;
        }
        if (handles.count(registry.foreground))
            registry.foreground = nullptr;
        auto found = registry.queues.find(queue->thread_id);
        if (found != registry.queues.end() && found->second == queue)
            registry.queues.erase(found);
    }
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->timers.Clear();
    }
    RemoveClockWaker(queue->clock_waker);
    gone.clear();  // procedures' captures are released outside the registry's lock
}

struct ThreadState {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadState() {
        if (queue)
            OnThreadExit(queue);
    }
};

thread_local ThreadState t_state;
// The time of the message the thread took last (GetMessageTime).
thread_local DWORD t_messageTime = 0;

// The messages the thread is handling now, innermost last: a dispatch, or a send from another
// thread being served, inside another one's handler (a nested loop, a send waited for).
struct Handling {
    bool input = false;
    DWORD time = 0;  // when the person gave it, for input
};
thread_local std::vector<Handling> t_handling;

// One message being handled, for the life of this object.
class HandlingScope {
public:
    explicit HandlingScope(Handling handling) { t_handling.push_back(handling); }
    ~HandlingScope() { t_handling.pop_back(); }
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;
};

struct Filter {
    HWND hwnd = nullptr;
    UINT min = 0;
    UINT max = 0;

    bool MatchesNumber(UINT message) const {
        return (min == 0 && max == 0) || (message >= min && message <= max);
    }
    bool MatchesWindow(HWND target) const {
        if (hwnd == nullptr)
            return true;
        if (hwnd == ThreadMessagesOnly())
            return target == nullptr;
        return target == hwnd;
    }
    bool Matches(const MSG& msg) const {
        return MatchesWindow(msg.hwnd) && MatchesNumber(msg.message);
    }
};

// Queue mutex held. The earliest due time among the filter's timers that are not due yet.
std::optional<ULONGLONG> NextTimerDue(const ThreadQueue& queue, const Filter& filter) {
    if (!filter.MatchesNumber(WM_TIMER))
        return std::nullopt;
    return queue.timers.NextDue([&](HWND hwnd) { return filter.MatchesWindow(hwnd); },
                                GetTickCount64());
}

// Queue mutex held. Posted messages queued before a pending quit come first, then WM_QUIT (which
// no filter holds back), then later posted messages, then due timers: WM_TIMER is the lowest
// priority, as on Windows.
bool Retrieve(ThreadQueue& queue, const Filter& filter, bool remove, MSG* out) {
    auto first =
        std::find_if(queue.posted.begin(), queue.posted.end(),
                     [&](const PostedMessage& posted) { return filter.Matches(posted.msg); });
    const bool posted_first =
        first != queue.posted.end() && (!queue.quit_pending || first->seq < queue.quit_seq);
    if (posted_first) {
        *out = first->msg;
        if (remove)
            queue.posted.erase(first);
        return true;
    }
    if (queue.quit_pending) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(static_cast<intptr_t>(queue.quit_code));
        out->time = GetTickCount();
        if (remove)
            queue.quit_pending = false;
        return true;
    }
    if (first != queue.posted.end()) {
        *out = first->msg;
        if (remove)
            queue.posted.erase(first);
        return true;
    }
    if (!filter.MatchesNumber(WM_TIMER))
        return false;
    return queue.timers.TakeDue([&](HWND hwnd) { return filter.MatchesWindow(hwnd); },
                                GetTickCount64(), remove, out);
}

// Queue mutex held.
UINT QueueStatus(const ThreadQueue& queue) {
    UINT status = 0;
    if (!queue.sent.empty())
        status |= QS_SENDMESSAGE;
    if (!queue.posted.empty() || queue.quit_pending)
        status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (queue.timers.AnyDue(GetTickCount64()))
        status |= QS_TIMER;
    return status;
}

// Serves the oldest message sent to the calling thread; false when there was none.
bool ServeOneSent(ThreadQueue& queue) {
    std::shared_ptr<SentMessage> sent;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.sent.empty())
            return false;
        sent = std::move(queue.sent.front());
        queue.sent.pop_front();
    }
    LRESULT result = 0;
    {
        // Whatever another thread sends is not input given to this one.
        const HandlingScope handling(Handling{});
        result = CallWindowProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam);
    }
    ReplyToSent(*sent, result);
    return true;
}

// Queue mutex held.
void PushPosted(ThreadQueue& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    PostedMessage posted;
    posted.seq = queue.next_post_seq++;
    posted.msg.hwnd = hwnd;
    posted.msg.message = message;
    posted.msg.wParam = wParam;
    posted.msg.lParam = lParam;
    posted.msg.time = GetTickCount();
    posted.msg.pt = CursorForMessage();
    queue.posted.push_back(posted);
    queue.wake.notify_all();
}

}  // namespace

Registry& GetRegistry() {
    // Never destroyed: thread exit clean-up of the main thread runs during exit().
    static Registry* registry = new Registry;
    return *registry;
}

Window* FindWindowLocked(Registry& registry, HWND hwnd) {
    auto it = registry.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == registry.windows.end() ? nullptr : it->second.get();
}

std::shared_ptr<ThreadQueue> CurrentThreadQueue() {
    if (t_state.queue)
        return t_state.queue;
    auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    ThreadQueue* raw = queue.get();  // the waker is removed before the queue can go
    queue->clock_waker = AddClockWaker([raw] {
        std::lock_guard<std::mutex> lock(raw->mutex);
        raw->wake.notify_all();
    });
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.queues[queue->thread_id] = queue;
    }
    t_state.queue = queue;
    return queue;
}

LRESULT CallWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<const WindowProcedure> procedure;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr || !window->procedure)
            return 0;
        procedure = window->procedure;
    }
    return (*procedure)(hwnd, message, wParam, lParam);
}

void PurgeWindowFromQueue(ThreadQueue& queue, HWND hwnd) {
    std::vector<std::shared_ptr<SentMessage>> answered;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        for (auto it = queue.sent.begin(); it != queue.sent.end();) {
            if ((*it)->hwnd == hwnd) {
                answered.push_back(std::move(*it));
                it = queue.sent.erase(it);
            } else {
                ++it;
            }
        }
        std::erase_if(queue.posted, [&](const PostedMessage& p) { return p.msg.hwnd == hwnd; });
        queue.timers.KillWindowTimers(hwnd);
    }
    for (auto& sent : answered)
        ReplyToSent(*sent, 0);
}

void ReplyToSent(SentMessage& sent, LRESULT result) {
    ThreadQueue& sender = *sent.reply_to;
    std::lock_guard<std::mutex> lock(sender.mutex);
    if (sent.replied)
        return;
    sent.result = result;
    sent.replied = true;
    sender.wake.notify_all();
}

std::wstring LowerCase(const std::wstring& text) {
    std::wstring lower(text);
    for (wchar_t& unit : lower)
        unit = static_cast<wchar_t>(std::towlower(unit));
    return lower;
}

}  // namespace win32::internal

using namespace win32::internal;

DWORD GetCurrentThreadId() {
    thread_local const DWORD id = static_cast<DWORD>(gettid());
    return id;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd == nullptr)
        return 0;
    Registry& registry = GetRegistry();
    const DWORD self = GetCurrentThreadId();
    bool direct = false;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr)
            return 0;
        direct = window->thread_id == self;
    }
    if (direct)
        return CallWindowProcedure(hwnd, message, wParam, lParam);

    // The sender's own queue: it waits there and serves sends aimed at its windows meanwhile.
    std::shared_ptr<ThreadQueue> mine = CurrentThreadQueue();
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->reply_to = mine;
    {
        // Queued under the registry's lock: a destroy either happens before (the look-up fails)
        // or purges this message afterwards and answers it.
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, hwnd);
        if (window == nullptr)
            return 0;
        ThreadQueue& owner = *window->queue;
        std::lock_guard<std::mutex> owner_lock(owner.mutex);
        if (owner.ended)
            return 0;
        owner.sent.push_back(sent);
        owner.wake.notify_all();
    }
    std::unique_lock<std::mutex> lock(mine->mutex);
    while (!sent->replied) {
        if (!mine->sent.empty()) {
            lock.unlock();
            ServeOneSent(*mine);
            lock.lock();
            continue;
        }
        mine->wake.wait(lock);
    }
    return sent->result;
}

namespace {

// Appends the message to the posted lane of `hwnd`'s thread (`atFront`: before every other
// posted message, keeping its place ahead of a pending quit), with `time` when given (else the
// time it is posted). FALSE when the window is gone or its thread has ended its loop.
BOOL PostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const DWORD* time,
                  bool atFront = false) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    if (window == nullptr)
        return FALSE;
    ThreadQueue& owner = *window->queue;
    std::lock_guard<std::mutex> owner_lock(owner.mutex);
    if (owner.ended)
        return FALSE;
    PushPosted(owner, hwnd, message, wParam, lParam);
    if (time != nullptr)
        owner.posted.back().msg.time = *time;
    if (atFront) {
        PostedMessage front = owner.posted.back();
        owner.posted.pop_back();
        front.seq = owner.posted.empty() ? front.seq : owner.posted.front().seq;
        owner.posted.push_front(front);
    }
    return TRUE;
}

}  // namespace

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd == nullptr) {
        CurrentThreadQueue();
        return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
    }
    return PostToWindow(hwnd, message, wParam, lParam, nullptr);
}

namespace win32 {

BOOL PostInputMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD time) {
    return hwnd != nullptr ? PostToWindow(hwnd, message, wParam, lParam, &time) : FALSE;
}

}  // namespace win32

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.queues.find(threadId);
    if (found == registry.queues.end())
        return FALSE;
    ThreadQueue& queue = *found->second;
    std::lock_guard<std::mutex> queue_lock(queue.mutex);
    if (queue.ended)
        return FALSE;
    PushPosted(queue, nullptr, message, wParam, lParam);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (!queue->quit_pending) {
        queue->quit_pending = true;
        queue->quit_seq = queue->next_post_seq;
    }
    queue->quit_code = exitCode;
    queue->wake.notify_all();
}

LONG GetMessageTime() {
    return static_cast<LONG>(t_messageTime);
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax) {
    if (msg == nullptr)
        return -1;
    // A filter window must be one of ours: another thread's messages never reach this queue.
    if (hwnd != nullptr && hwnd != ThreadMessagesOnly() &&
        GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) {
        return -1;
    }
    const Filter filter{hwnd, msgFilterMin, msgFilterMax};
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    for (;;) {
        while (ServeOneSent(*queue)) {
        }
        std::unique_lock<std::mutex> lock(queue->mutex);
        if (!queue->sent.empty())
            continue;
        if (Retrieve(*queue, filter, true, msg)) {
            lock.unlock();
            if (DropByInputHooks(*msg) || DropForDisabledWindow(*msg))
                continue;
            t_messageTime = msg->time;
            return msg->message == WM_QUIT ? 0 : 1;
        }
        WaitUntilTick(queue->wake, lock, NextTimerDue(*queue, filter));
    }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg) {
    if (msg == nullptr)
        return FALSE;
    const Filter filter{hwnd, msgFilterMin, msgFilterMax};
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    const bool remove = (removeMsg & PM_REMOVE) != 0;
    for (;;) {
        while (ServeOneSent(*queue)) {
        }
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (!Retrieve(*queue, filter, remove, msg))
                return FALSE;
        }
        // The thread's input hooks see input as it leaves the queue; a dropped one is gone.
        if (!remove)
            return TRUE;
        if (!DropByInputHooks(*msg) && !DropForDisabledWindow(*msg)) {
            t_messageTime = msg->time;
            return TRUE;
        }
    }
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // Only procedures that SetTimer saw on this thread are called: lParam of a hand-made
        // WM_TIMER must not become a call through an arbitrary address.
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (!queue->timers.KnowsProcedure(proc))
                return 0;
        }
        const HandlingScope handling(Handling{});
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (msg->hwnd == nullptr)
        return 0;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        Window* window = FindWindowLocked(registry, msg->hwnd);
        if (window == nullptr || window->thread_id != GetCurrentThreadId())
            return 0;
    }
    const HandlingScope handling(Handling{IsInputMessage(msg->message), msg->time});
    return CallWindowProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace win32 {

std::optional<DWORD> TimeOfInputBeingHandled() {
    if (t_handling.empty() || !t_handling.back().input)
        return std::nullopt;
    return t_handling.back().time;
}

}  // namespace win32

BOOL WaitMessage() {
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    for (;;) {
        if (ServeOneSent(*queue)) {
            while (ServeOneSent(*queue)) {
            }
            return TRUE;
        }
        std::unique_lock<std::mutex> lock(queue->mutex);
        if (!queue->sent.empty())
            continue;
        if (QueueStatus(*queue) & (QS_POSTMESSAGE | QS_TIMER))
            return TRUE;
        WaitUntilTick(queue->wake, lock, NextTimerDue(*queue, Filter{}));
    }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* /*handles*/, BOOL /*waitAll*/,
                                DWORD milliseconds, DWORD wakeMask) {
    if (count != 0)
        return WAIT_FAILED;
    std::optional<ULONGLONG> deadline;
    if (milliseconds != INFINITE)
        deadline = GetTickCount64() + milliseconds;
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        if (QueueStatus(*queue) & wakeMask)
            return WAIT_OBJECT_0 + count;
        if (deadline && GetTickCount64() >= *deadline)
            return WAIT_TIMEOUT;
        std::optional<ULONGLONG> until = deadline;
        if (wakeMask & QS_TIMER) {
            std::optional<ULONGLONG> timer = NextTimerDue(*queue, Filter{});
            if (timer && (!until || *timer < *until))
                until = timer;
        }
        WaitUntilTick(queue->wake, lock, until);
    }
}

DWORD GetQueueStatus(UINT flags) {
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    std::lock_guard<std::mutex> lock(queue->mutex);
    const WORD status = static_cast<WORD>(QueueStatus(*queue) & flags);
    return MAKELONG(status, status);
}

namespace win32::internal {

bool PostAtFront(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD time) {
    return PostToWindow(hwnd, message, wParam, lParam, &time, true) != FALSE;
}

}  // namespace win32::internal

void EndThreadMessageQueue() {
    EndQueue(*CurrentThreadQueue());
}

namespace win32 {

void RunServingSentMessages(const std::function<void()>& work) {
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    bool finished = false;  // guarded by queue->mutex
    std::thread runner([&] {
        work();
        std::lock_guard<std::mutex> lock(queue->mutex);
        finished = true;
        queue->wake.notify_all();
    });
    for (;;) {
        while (ServeOneSent(*queue)) {
        }
        std::unique_lock<std::mutex> lock(queue->mutex);
        if (finished)
            break;
        if (!queue->sent.empty())
            continue;
        queue->wake.wait(lock);
    }
    runner.join();
}

}  // namespace win32

namespace win32 {

void ClearThreadQueueForTesting() {
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->posted.clear();
    queue->quit_pending = false;
    queue->timers.KillThreadTimers();
}

}  // namespace win32
