// Thread message queues: cross-thread sends, posted order, quit, nested loops and shut-down.
#include "win32/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compat/win32/core/testing/win32_core_test_support.h"
#include "win32/clock.h"
#include "win32/window.h"

namespace {

using namespace win32_test;

// What an HTTP completion hands to a window: the receiver deletes it.
struct ResultRecord {
    // Only `name` is read by the procedures shown: the receiver copies it out before its
    // unique_ptr frees the record.
    std::string name;
    std::string data;
};

// A send to another thread's window is queued on the owner's sent lane under the registry's lock.
// The sender then waits on its own queue until ReplyToSent sets replied and wakes it.
TEST(SendMessage, CrossThreadSendBlocksUntilOwnerHandledItAndGetsItsResult) {
    const DWORD ui_thread = GetCurrentThreadId();
    DWORD handled_on = 0;
    std::string handled_name;
    HWND window = MakeWindow([&](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
        if (message != kPing)
            return false;
        handled_on = GetCurrentThreadId();
        // The sending thread allocates the record and never frees it, so this unique_ptr is its
        // only release.
        std::unique_ptr<ResultRecord> record(reinterpret_cast<ResultRecord*>(lParam));
        handled_name = record->name;
        *result = 42;
        return true;
    });
    ASSERT_NE(window, nullptr);

    std::atomic<bool> returned{false};
    LRESULT sent_result = 0;
    // This thread has no queue until SendMessageW calls CurrentThreadQueue, which gives the reply
    // a queue to land on and a condition to wake.
    std::thread http([&] {
        auto* record = new ResultRecord{"ShowClassListUI", "{}"};
        sent_result = SendMessageW(window, kPing, 0, reinterpret_cast<LPARAM>(record));
        returned = true;
    });
    WaitForSentMessage();
    EXPECT_FALSE(returned);  // the sender waits until the owner serves it
    // GetQueueStatus puts the masked status in both halves (MAKELONG(status, status)), so only the
    // low word is compared; QS_SENDMESSAGE is set because the owner's sent lane is not empty.
    EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE) & 0xFFFF, QS_SENDMESSAGE);
    MSG msg;
    // PeekMessageW drains the sent lane through ServeOneSent before Retrieve looks at posted
    // messages. So the procedure runs here, yet FALSE is returned because nothing was posted.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // serves the send, returns none
    http.join();

    EXPECT_TRUE(returned);
    EXPECT_EQ(sent_result, 42);
    EXPECT_EQ(handled_on, ui_thread);
    EXPECT_EQ(handled_name, "ShowClassListUI");
    DestroyWindow(window);
}

TEST(SendMessage, SameThreadSendIsADirectCall) {
    int depth = 0;
    HWND window = MakeWindow([&](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        if (message != kPing)
            return false;
        ++depth;
        *result = static_cast<LRESULT>(wParam) * 2;
        return true;
    });
    // Same thread, so CallWindowProcedure runs at once with no queue entry: wParam 21 is doubled
    // to 42.
    EXPECT_EQ(SendMessageW(window, kPing, 21, 0), 42);
    EXPECT_EQ(depth, 1);
    // The direct path never touches the queue, so no status bit is set.
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
    DestroyWindow(window);
}

TEST(SendMessage, SentMessagesAreServedBeforePostedOnes) {
    std::vector<UINT> order;
    HWND window = MakeWindow([&](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == kA || message == kB)
            order.push_back(message);
        return false;
    });
    std::thread worker([&] {
        EXPECT_TRUE(PostMessageW(window, kA, 0, 0));
        SendMessageW(window, kB, 0, 0);
    });
    WaitForSentMessage();  // kA is already queued: it was posted before the send
    MSG msg;
    // GetMessageW serves every sent message before Retrieve runs. So kB reaches the procedure
    // inside this call, before the posted kA is returned, which gives the order kB then kA.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, kA);
    DispatchMessageW(&msg);
    // The worker's send was answered inside GetMessageW, so the join cannot block.
    worker.join();
    EXPECT_EQ(order, (std::vector<UINT>{kB, kA}));
    DestroyWindow(window);
}

TEST(SendMessage, SendIntoANestedLoopIsServedThere) {
    int depth = 0;
    int depth_when_served = -1;
    bool modal_done = false;
    std::latch modal_entered(1);
    HWND window = nullptr;
    window = MakeWindow([&](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT* result) {
        switch (message) {
            case kEnterModal:
                ++depth;
                // The worker sends only after this count-down, so its ping arrives while depth is
                // 1.
                modal_entered.count_down();
                RunNestedLoop(modal_done);
                --depth;
                // Runs only after the nested loop returns, so the outer RunLoop ends with this
                // code, 0.
                PostQuitMessage(0);
                return true;
            case kPing:
                depth_when_served = depth;
                // Posted from inside the served send; the nested loop takes it next and sets
                // modal_done.
                PostMessageW(hwnd, kEndModal, 0, 0);
                *result = 7;
                return true;
            case kEndModal:
                modal_done = true;
                return true;
            default:
                return false;
        }
    });
    LRESULT sent_result = 0;
    std::thread worker([&] {
        modal_entered.wait();
        sent_result = SendMessageW(window, kPing, 0, 0);
    });
    PostMessageW(window, kEnterModal, 0, 0);
    EXPECT_EQ(RunLoop(), 0);
    worker.join();
    EXPECT_EQ(depth_when_served, 1);
    EXPECT_EQ(sent_result, 7);
    DestroyWindow(window);
}

TEST(SendMessage, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    HWND windows[2] = {nullptr, nullptr};
    LRESULT results[2] = {0, 0};
    DWORD thread_ids[2] = {0, 0};
    std::latch created(2);
    std::latch sending(2);
    std::latch both_answered(2);
    // Each thread gets its own queue and window; both run the same body with opposite indexes.
    auto side = [&](int self) {
        thread_ids[self] = GetCurrentThreadId();
        windows[self] = MakeWindow([self](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
            if (message != kPing)
                return false;
            *result = 100 + self;
            return true;
        });
        // Both windows must exist before either send: for a null windows[1 - self], SendMessageW
        // returns 0 at once.
        created.arrive_and_wait();
        sending.arrive_and_wait();
        // Neither thread pumps before this send: each can only be served while the other is
        // itself blocked in its own send.
        results[self] = SendMessageW(windows[1 - self], kPing, 0, 0);
        // Reached only after this thread's send was answered. While it was blocked, SendMessageW's
        // wait loop saw its own sent lane fill and served the other side's ping.
        both_answered.count_down();
        // Stay able to serve until the main thread says both sides are done.
        RunLoop();
        DestroyWindow(windows[self]);
    };
    std::thread first(side, 0);
    std::thread second(side, 1);
    both_answered.wait();
    // A posted WM_QUIT is an ordinary posted message, but GetMessageW returns 0 for any retrieved
    // WM_QUIT, so it ends the side's loop just as PostQuitMessage would.
    EXPECT_TRUE(PostThreadMessageW(thread_ids[0], WM_QUIT, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(thread_ids[1], WM_QUIT, 0, 0));
    first.join();
    second.join();
    // Each window answers 100 + its own index, so side 0, which sent to window 1, gets 101.
    EXPECT_EQ(results[0], 101);
    EXPECT_EQ(results[1], 100);
}

TEST(SendMessage, ASendBackIntoTheBlockedSenderIsServedInsideItsSend) {
    const DWORD main_thread = GetCurrentThreadId();
    DWORD served_on = 0;
    HWND mine = MakeWindow([&](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != kPing)
            return false;
        served_on = GetCurrentThreadId();
        *result = 1;
        return true;
    });
    HWND theirs = nullptr;
    DWORD worker_id = 0;
    std::latch ready(1);
    std::thread worker([&] {
        worker_id = GetCurrentThreadId();
        theirs = MakeWindow([mine](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
            if (message != kA)
                return false;
            *result = SendMessageW(mine, kPing, 0, 0) + 10;  // the sender is blocked on us
            return true;
        });
        ready.count_down();
        RunLoop();
        DestroyWindow(theirs);
    });
    ready.wait();
    EXPECT_EQ(SendMessageW(theirs, kA, 0, 0), 11);
    // ServeOneSent runs on the waiting thread, so the procedure runs on the main thread.
    EXPECT_EQ(served_on, main_thread);
    PostThreadMessageW(worker_id, WM_QUIT, 0, 0);
    worker.join();
    DestroyWindow(mine);
}

TEST(SendMessage, SendAndPostToADestroyedWindowFailAtOnce) {
    int calls = 0;
    HWND window = MakeWindow([&](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == kPing)
            ++calls;
        return false;
    });
    ASSERT_TRUE(DestroyWindow(window));
    // The look-up fails before anything is queued, so no wait happens.
    EXPECT_EQ(SendMessageW(window, kPing, 0, 0), 0);
    LRESULT from_worker = -1;
    BOOL posted = TRUE;
    std::thread worker([&] {
        // A cross-thread sender also fails at the first registry look-up, before it makes a
        // SentMessage.
        from_worker = SendMessageW(window, kPing, 0, 0);
        auto* record = new ResultRecord{"late", ""};
        // PostToWindow returns FALSE when the look-up fails, so the record never enters a queue.
        posted = PostMessageW(window, kPing, 0, reinterpret_cast<LPARAM>(record));
        if (!posted)
            delete record;  // refused: still the caller's
    });
    worker.join();
    EXPECT_EQ(from_worker, 0);
    EXPECT_FALSE(posted);
    EXPECT_EQ(calls, 0);
    // TRUE because PostMessageW first calls CurrentThreadQueue, which registers this thread's
    // queue before PostThreadMessageW looks it up.
    EXPECT_TRUE(PostMessageW(nullptr, kC, 0, 0));  // no window: a thread message to ourselves
    // No queue is registered under id 0 here, so the look-up fails and nothing is posted.
    EXPECT_FALSE(PostThreadMessageW(0, kPing, 0, 0));
}

// Each way the owner can stop serving must answer a sender that is already blocked with 0.
TEST(SendMessage, BlockedSenderIsReleasedWhenTheOwnerStopsServing) {
    // `name` labels the trace and also picks the expected call count at the end.
    struct Case {
        const char* name;
        std::function<void(HWND)> stop;
    };
    const Case cases[] = {
        {"destroyed", [](HWND window) { DestroyWindow(window); }},
        {"loop ended", [](HWND) { EndThreadMessageQueue(); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The owner runs on its own thread so that each case starts with a live queue.
        std::atomic<int> calls{0};
        LRESULT result = -1;
        std::latch created(1);
        HWND window = nullptr;
        std::thread owner([&] {
            window = MakeWindow([&](HWND, UINT message, WPARAM, LPARAM, LRESULT* out) {
                if (message != kPing)
                    return false;
                ++calls;
                *out = 5;
                return true;
            });
            created.count_down();
            // Stops only once the sender's message is queued, so each stop acts on a sender that
            // is already blocked.
            WaitForSentMessage();
            // In the loop-ended case, EndQueue swaps out the sent lane and replies 0 to each
            // entry, and that reply is what releases the sender.
            test.stop(window);
            // EndQueue leaves the registry's windows alone, so only the loop-ended case reaches
            // this branch.
            if (IsWindow(window)) {
                // Loop ended for good: later senders and posts fail at once, the window itself
                // still works for its own thread, and ending again is harmless.
                EndThreadMessageQueue();
                std::thread late([&] {
                    EXPECT_EQ(SendMessageW(window, kPing, 0, 0), 0);
                    EXPECT_FALSE(PostMessageW(window, kPing, 0, 0));
                    EXPECT_FALSE(
                        PostThreadMessageW(GetWindowThreadProcessId(window, nullptr), kPing, 0, 0));
                });
                late.join();
                // A same-thread send is a direct call that never checks ended, so the procedure
                // runs. This is the one call counted in the loop-ended case.
                EXPECT_EQ(SendMessageW(window, kPing, 0, 0), 5);
                DestroyWindow(window);
            }
        });
        created.wait();
        std::thread sender([&] { result = SendMessageW(window, kPing, 0, 0); });
        sender.join();
        owner.join();
        // Every release path replies 0 through ReplyToSent, whatever the procedure would have
        // returned.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(calls, test.name == std::string("loop ended") ? 1 : 0);  // only the owner's own
    }
}

TEST(SendMessage, ThreadExitReleasesBlockedSendersAndForgetsItsWindows) {
    HWND window = nullptr;
    std::latch created(1);
    int calls = 0;
    std::thread owner([&] {
        window = MakeWindow([&](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
            if (message == kPing)
                ++calls;
            return false;
        });
        created.count_down();
        WaitForSentMessage();
        // Returns with the window alive and a sender blocked on it.
    });
    created.wait();
    LRESULT result = -1;
    std::thread sender([&] { result = SendMessageW(window, kPing, 0, 0); });
    // The owner thread ends with the sender still blocked. Its thread_local ThreadState destructor
    // runs OnThreadExit, which ends the queue (replying 0) and erases the thread's windows and
    // queue from the registry.
    sender.join();
    owner.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls, 0);
    // The registry no longer holds the handle after OnThreadExit.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageW(window, kPing, 0, 0));
}

TEST(PostQuitMessage, QuitComesAfterThePostedMessagesBeforeIt) {
    HWND window = MakeWindow(nullptr);
    PostMessageW(window, kA, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), kB, 0, 0);
    // quit_seq takes next_post_seq. Retrieve lets a posted message go first only when its seq is
    // lower, so kA and kB precede the quit and kC follows it.
    PostQuitMessage(3);
    PostMessageW(window, kC, 0, 0);
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, kA);
    EXPECT_EQ(msg.hwnd, window);
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, kB);
    EXPECT_EQ(msg.hwnd, nullptr);
    // GetMessageW returns 0 for WM_QUIT; Retrieve puts quit_code into wParam.
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, kC);
    // Taking the quit cleared quit_pending, and every posted message is gone.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

TEST(PostQuitMessage, NestedLoopEndsFirstAndReposts_ThenOuterLoopEnds) {
    std::vector<std::string> log;
    bool never = false;
    HWND window = MakeWindow([&](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT*) {
        switch (message) {
            case kEnterModal:
                PostMessageW(hwnd, kA, 0, 0);
                // The quit sits between kA and kB. The expected log has the nested loop take A and
                // then the quit, and the outer loop see B and then a quit with code 5 again, so
                // the quit must be posted anew after the nested loop takes it.
                PostQuitMessage(5);
                PostMessageW(hwnd, kB, 0, 0);
                log.push_back(RunNestedLoop(never, &log) ? "nested done" : "nested ended");
                return true;
            case kA:
                log.push_back("A");
                return true;
            case kB:
                log.push_back("B");
                return true;
            default:
                return false;
        }
    });
    PostMessageW(window, kEnterModal, 0, 0);
    EXPECT_EQ(RunLoop(&log), 5);
    EXPECT_EQ(
        log, (std::vector<std::string>{"A", "nested quit 5", "nested ended", "B", "outer quit 5"}));
    DestroyWindow(window);
}

TEST(GetMessage, FiltersByWindowAndNumberButNeverHoldBackQuit) {
    HWND first = MakeWindow(nullptr);
    HWND second = MakeWindow(nullptr);
    PostMessageW(first, kA, 0, 0);
    PostMessageW(second, kB, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), kC, 0, 0);
    MSG msg;
    // PM_NOREMOVE passes remove = false to Retrieve, which copies the message without erasing it.
    ASSERT_TRUE(PeekMessageW(&msg, second, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, kB);
    ASSERT_TRUE(PeekMessageW(&msg, second, 0, 0, PM_REMOVE));  // still there after NOREMOVE
    EXPECT_EQ(msg.message, kB);
    // This handle is the thread-messages-only filter, which matches only hwnd null. So kC is
    // returned even though kA was posted earlier.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, kC);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, kB, kC, PM_REMOVE));
    PostQuitMessage(1);
    // Retrieve returns WM_QUIT whenever quit_pending is set and no matching posted message
    // precedes it; the filter is never consulted for it.
    EXPECT_EQ(GetMessageW(&msg, second, kB, kB), 0);  // WM_QUIT passes every filter
    // Taking the quit left kA in place.
    ASSERT_EQ(GetMessageW(&msg, nullptr, kA, kA), 1);
    EXPECT_EQ(msg.hwnd, first);
    DestroyWindow(second);
    // The window is gone, so the filter check no longer finds it on this thread and GetMessageW
    // returns -1 before touching the queue.
    EXPECT_EQ(GetMessageW(&msg, second, 0, 0), -1);
    HWND foreign = nullptr;
    std::latch made(1);
    std::latch checked(1);
    std::thread other([&] {
        foreign = MakeWindow(nullptr);
        made.count_down();
        checked.wait();
        DestroyWindow(foreign);
    });
    made.wait();
    EXPECT_EQ(GetMessageW(&msg, foreign, 0, 0), -1);  // its messages never reach this thread
    checked.count_down();
    other.join();
    // A null MSG pointer returns -1 before any other check.
    EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
    DestroyWindow(first);
}

TEST(GetMessage, DestroyWindowDropsItsQueuedMessages) {
    HWND window = MakeWindow(nullptr);
    PostMessageW(window, kA, 0, 0);
    DestroyWindow(window);
    MSG msg;
    // The destroy must take the posted kA with it, so nothing remains to peek.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

// Input read late keeps the time it was given, which GetMessageTime tells while it is handled;
// other messages carry the time they were posted.
TEST(GetMessage, InputKeepsTheTimeItWasGiven) {
    HWND window = MakeWindow(nullptr);
    const DWORD given = GetTickCount() - 500;
    // PostToWindow overwrites the posted message's time with the given one after PushPosted
    // stamped the current tick.
    ASSERT_TRUE(win32::PostInputMessage(window, WM_LBUTTONUP, 0, 0, given));
    PostMessageW(window, kA, 0, 0);
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_LBUTTONUP));
    EXPECT_EQ(msg.time, given);
    // GetMessageW copies msg->time into t_messageTime.
    EXPECT_EQ(static_cast<DWORD>(GetMessageTime()), given);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, kA);
    EXPECT_EQ(static_cast<DWORD>(GetMessageTime()), msg.time);
    // kA was stamped when posted, about 500 later than given. The signed cast keeps the comparison
    // right across a wrap of the tick counter.
    EXPECT_GT(static_cast<int32_t>(msg.time - given), 0);
    // A null window returns FALSE; there is no fall-back to a thread message as in PostMessageW.
    EXPECT_FALSE(win32::PostInputMessage(nullptr, WM_LBUTTONUP, 0, 0, given));
    DestroyWindow(window);
}

// What a handler asks when it needs the time of the input it answers (a click that opens a
// file): the click's time, also after a nested loop inside the handler read later input and the
// program's own messages (GetMessageTime then tells the last of those) and served a send from
// another thread; nothing for a posted message, a send from another thread, or outside any
// message. A key's typed character keeps the key's time.
TEST(GetMessage, TheInputBeingHandledKeepsItsTimeThroughNestedLoopsAndSends) {
    const DWORD clickGiven = GetTickCount() - 700;
    const DWORD keyGiven = GetTickCount() - 300;
    std::vector<std::pair<UINT, std::optional<DWORD>>> seen;
    HWND window = MakeWindow([&](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == WM_KEYDOWN || message == WM_CHAR || message == kA || message == kPing) {
            // TimeOfInputBeingHandled reads only the innermost t_handling entry.
            seen.emplace_back(message, win32::TimeOfInputBeingHandled());
        } else if (message == WM_LBUTTONUP) {
            seen.emplace_back(message, win32::TimeOfInputBeingHandled());
            EXPECT_TRUE(win32::PostInputMessage(hwnd, WM_KEYDOWN, 'A', 0, keyGiven));
            EXPECT_TRUE(win32::PostInputMessage(hwnd, WM_KEYUP, 'A', 0, keyGiven));
            PostMessageW(hwnd, kA, 0, 0);
            MSG msg;
            // Each DispatchMessageW pushes its own HandlingScope, marked input by IsInputMessage,
            // and pops it on return, so the click's entry is innermost again afterwards.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // The nested peek set t_messageTime to the last message it took, not the click.
            EXPECT_NE(static_cast<DWORD>(GetMessageTime()), clickGiven);
            std::thread other([hwnd] { SendMessageW(hwnd, kPing, 0, 0); });
            WaitForSentMessage();
            // ServeOneSent pushes an empty Handling, so the ping sees no input time.
            EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // serves the send
            other.join();
            seen.emplace_back(message, win32::TimeOfInputBeingHandled());
        }
        return false;
    });
    // t_handling is empty outside any dispatch or served send.
    EXPECT_EQ(win32::TimeOfInputBeingHandled(), std::nullopt);
    ASSERT_TRUE(win32::PostInputMessage(window, WM_LBUTTONUP, 0, 0, clickGiven));
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    DispatchMessageW(&msg);
    const std::vector<std::pair<UINT, std::optional<DWORD>>> expected = {
        {WM_LBUTTONUP, clickGiven}, {WM_KEYDOWN, keyGiven}, {WM_CHAR, keyGiven},
        {kA, std::nullopt},         {kPing, std::nullopt},  {WM_LBUTTONUP, clickGiven}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(win32::TimeOfInputBeingHandled(), std::nullopt);
    DestroyWindow(window);
}

TEST(GetMessage, ThreadMessagesReachAWorkerLoop) {
    std::vector<UINT> received;
    DWORD worker_id = 0;
    std::latch ready(1);
    std::thread worker([&] {
        worker_id = GetCurrentThreadId();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue, as on Windows
        ready.count_down();
        // GetMessageW returns 0 for the posted WM_QUIT, so only kA is recorded.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            EXPECT_EQ(msg.hwnd, nullptr);
            // With no window and no timer procedure, DispatchMessageW has nothing to call and
            // returns 0.
            EXPECT_EQ(DispatchMessageW(&msg), 0);
            received.push_back(msg.message);
        }
    });
    ready.wait();
    EXPECT_TRUE(PostThreadMessageW(worker_id, kA, 1, 2));
    EXPECT_TRUE(PostThreadMessageW(worker_id, WM_QUIT, 0, 0));
    worker.join();
    EXPECT_EQ(received, (std::vector<UINT>{kA}));
    // Thread exit ran OnThreadExit, which erased the worker's entry from the registry's queues.
    EXPECT_FALSE(PostThreadMessageW(worker_id, kA, 0, 0));  // its queue went with the thread
}

TEST(WaitMessage, ReturnsAfterServingASendSoTheLoopCanRecheck) {
    bool flag = false;
    HWND window = MakeWindow([&](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == kPing)
            flag = true;
        return false;
    });
    std::thread sender([&] { SendMessageW(window, kPing, 0, 0); });
    // WaitMessage returns TRUE right after serving a send, so the loop can recheck flag.
    while (!flag)
        WaitMessage();
    sender.join();
    EXPECT_TRUE(flag);
    PostMessageW(window, kA, 0, 0);
    // QueueStatus reports QS_POSTMESSAGE because the posted lane is not empty, so there is no
    // wait.
    EXPECT_TRUE(WaitMessage());  // input already queued: no wait
    DestroyWindow(window);
}

TEST(MsgWaitForMultipleObjects, TimesOutOnTheClockAndRejectsHandles) {
    win32::ScopedManualClockForTesting manual_clock(1000);
    // With 0 ms the deadline equals the current tick, so without a wanted status bit it returns
    // WAIT_TIMEOUT at once.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    HANDLE handle = nullptr;
    // Any non-zero count fails; the handles are never examined.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &handle, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    PostThreadMessageW(GetCurrentThreadId(), kA, 0, 0);
    // Returns WAIT_OBJECT_0 + count, and count is 0.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_POSTMESSAGE),
              WAIT_OBJECT_0);
    // kA stays queued because this call never removes anything, but the mask asks only for sends
    // and none is queued.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_SENDMESSAGE), WAIT_TIMEOUT);
}

}  // namespace
