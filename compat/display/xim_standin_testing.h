// Test-only, internal to compat/display's tests: a stand-in input method server on a private X
// server. It registers as a server does (a window owning "@server=stand-in", named in the root's
// XIM_SERVERS after a stale entry without owner) and reads its events only when the test asks,
// so a client's open of it waits for an answer that never comes.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "oxla_testing/bounded_wait.h"

// Last: Xlib's macros (None, Bool, Status) would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace display_testing {

class StandInInputMethodServer {
public:
    explicit StandInInputMethodServer(const std::string& display)
        : m_x(XOpenDisplay(display.c_str())) {}
    ~StandInInputMethodServer() {
        if (m_x != nullptr)
            XCloseDisplay(m_x);
    }
    StandInInputMethodServer(const StandInInputMethodServer&) = delete;
    StandInInputMethodServer& operator=(const StandInInputMethodServer&) = delete;

    bool Register() {
        if (m_x == nullptr)
            return false;
        m_window = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 1, 1, 0, 0, 0);
        // The targets a client asks of a server's selection exist once a server has started.
        XInternAtom(m_x, "LOCALES", False);
        XInternAtom(m_x, "TRANSPORT", False);
        const Atom gone = XInternAtom(m_x, "@server=gone", False);
        const Atom mine = XInternAtom(m_x, "@server=stand-in", False);
        XSetSelectionOwner(m_x, mine, m_window, CurrentTime);
        const Atom list[2] = {gone, mine};
        XChangeProperty(m_x, DefaultRootWindow(m_x), XInternAtom(m_x, "XIM_SERVERS", False),
                        XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(list),
                        2);
        XSync(m_x, False);
        return XGetSelectionOwner(m_x, mine) == m_window;
    }

    // Waits (bounded) for the next event to its window that `wanted` accepts; the waker's
    // messages read on the way are counted.
    template <typename Wanted>
    bool EventArrives(Wanted wanted, const char* what,
                      std::chrono::milliseconds bound = oxla_testing::kDefaultWaitBound) {
        const Atom wake = XInternAtom(m_x, "OXLA_INPUT_METHOD_WAKE", False);
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            while (XPending(m_x) > 0) {
                XEvent event{};
                XNextEvent(m_x, &event);
                if (event.type == ClientMessage && event.xclient.window == m_window &&
                    event.xclient.message_type == wake)
                    ++m_wakes;
                if (wanted(event))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0)) {
                ADD_FAILURE() << "no " << what << " within " << bound.count() << " ms";
                return false;
            }
            pollfd fd{ConnectionNumber(m_x), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    // The waker's next message to its window.
    bool WakeArrives(std::chrono::milliseconds bound = oxla_testing::kDefaultWaitBound) {
        const Atom wake = XInternAtom(m_x, "OXLA_INPUT_METHOD_WAKE", False);
        return EventArrives(
            [&](const XEvent& event) {
                return event.type == ClientMessage && event.xclient.window == m_window &&
                       event.xclient.message_type == wake;
            },
            "wake", bound);
    }
    // A client's open asking the server's selection (its first step), left unanswered.
    bool OpenAsked(std::chrono::milliseconds bound = oxla_testing::kDefaultWaitBound) {
        return EventArrives(
            [&](const XEvent& event) {
                return event.type == SelectionRequest && event.xselectionrequest.owner == m_window;
            },
            "open of the input method", bound);
    }
    int Wakes() const { return m_wakes; }
    Window ServerWindow() const { return m_window; }
    // The server goes away: its window, and with it its selection, is gone.
    void GoAway() {
        XDestroyWindow(m_x, m_window);
        XSync(m_x, False);
    }

    // Has the X server close the connection of the client that made `resource`, as the server
    // going away does to it alone.
    void KillClientOf(unsigned long resource) {
        XKillClient(m_x, resource);
        XSync(m_x, False);
    }

private:
    Display* m_x;
    Window m_window = 0;
    int m_wakes = 0;
};

}  // namespace display_testing
