// The display thread's guard against an input method server that leaves a request unanswered.
//
// Xlib waits for an input method server's answers without a bound. A server whose event reader
// leaves a message unread until the next one reaches it (seen with a server started beside a
// busy program: the answer to our connect came only when some other event reached the server)
// would keep the display thread, and with it every window, waiting. While a turn of the display
// thread's loop lasts longer than `after`, every server named on the display (the root window's
// XIM_SERVERS) is sent a message it ignores, once per `after`: it wakes, reads what it missed
// and answers. A turn still waiting on a server that went away meanwhile (its window no longer
// owns the server's selection: killed between our request and its answer) is let go: the
// display thread's connection is sent an input method message carrying nothing, so Xlib's read
// of the answer fails and the call returns with an error; the server's end, already in the
// queue, is taken up next. A thread of its own watches, with its own connection (opened at the
// first wake); it sleeps on a condition while the display thread is idle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace display::internal {

class InputMethodWaker {
public:
    InputMethodWaker(std::string display, std::chrono::milliseconds after);
    ~InputMethodWaker();
    InputMethodWaker(const InputMethodWaker&) = delete;
    InputMethodWaker& operator=(const InputMethodWaker&) = delete;

    // Display thread: a turn of its loop begins (each call a new turn) / it ends and the thread
    // waits on its descriptors. Neither makes a system call unless the watcher sleeps.
    void Enter();
    void Leave();

    // Display thread: the input method is connected with the server whose window is `server`,
    // owner of the selection `selection` ("@server=NAME"; 0: no server's); a turn left waiting
    // on it once it went away is let go by a message to `own`, a window of the display
    // thread's connection.
    void Serve(std::string selection, uint32_t server, uint32_t own);

    // Tests: the wake messages sent so far; the turns let go; whether the watcher sleeps until
    // the next turn.
    uint64_t WakesSent() const { return m_wakes.load(); }
    uint64_t Releases() const { return m_releases.load(); }
    bool Sleeping() const { return m_sleeping.load(); }

private:
    void Watch();
    void WakeServers();          // watcher thread
    void ReleaseIfServerGone();  // watcher thread, after WakeServers

    const std::string m_display;
    const std::chrono::milliseconds m_after;
    std::atomic<uint64_t> m_turn{0};
    std::atomic<bool> m_inside{false};
    std::atomic<bool> m_sleeping{false};
    std::atomic<uint64_t> m_wakes{0};
    std::atomic<uint64_t> m_releases{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;  // guarded by m_mutex
    std::string m_selection;  // guarded by m_mutex, with the two below
    uint32_t m_server = 0;
    uint32_t m_own = 0;
    xcb_connection_t* m_connection = nullptr;  // watcher thread
    std::thread m_thread;                      // last: starts once the members above are made
};

}  // namespace display::internal
