#include "input_method_wake.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "diag/diag.h"

namespace display::internal {
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t AtomOf(xcb_connection_t* c, const char* name, bool onlyIfExists) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c,
                              xcb_intern_atom(c, static_cast<uint8_t>(onlyIfExists),
                                              static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr));
    return reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

InputMethodWaker::InputMethodWaker(std::string display, std::chrono::milliseconds after)
    : m_display(std::move(display)), m_after(after), m_thread([this] { Watch(); }) {}

InputMethodWaker::~InputMethodWaker() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Bounded: the watcher waits on the condition, or on the X server's answers on its own
    // connection, never on an input method server.
    m_thread.join();
    if (m_connection != nullptr)
        xcb_disconnect(m_connection);
}

void InputMethodWaker::Enter() {
    m_turn.fetch_add(1);
    m_inside.store(true);
    // The watcher marks itself sleeping before it looks at the turn a last time, and the turn
    // is counted here before the mark is read: one of the two sees the other's.
    if (m_sleeping.load()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sleeping.store(false);
        }
        m_changed.notify_one();
    }
}

void InputMethodWaker::Leave() {
    m_inside.store(false);
}

void InputMethodWaker::Serve(std::string selection, uint32_t server, uint32_t own) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_selection = std::move(selection);
    m_server = server;
    m_own = own;
}

void InputMethodWaker::Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t seen = m_turn.load();
    uint64_t woken = 0;  // the last turn the servers were woken in
    while (!m_stopping) {
        if (m_changed.wait_for(lock, m_after, [&] { return m_stopping; }))
            break;
        const uint64_t turn = m_turn.load();
        if (turn != seen) {
            seen = turn;  // a newer turn: it gets a whole period
            continue;
        }
        if (m_inside.load()) {
            lock.unlock();
            if (turn != woken) {  // told once a turn
                diag::Reportf("display",
                              "a turn waited over %lld ms, maybe on the input method server: "
                              "it is woken",
                              static_cast<long long>(m_after.count()));
            }
            woken = turn;
            WakeServers();
            ReleaseIfServerGone();
            lock.lock();
            continue;
        }
        // Idle a whole period: asleep until the next turn.
        m_sleeping.store(true);
        if (m_turn.load() != seen) {
            m_sleeping.store(false);
            continue;
        }
        m_changed.wait(lock, [&] { return m_stopping || !m_sleeping.load(); });
        seen = m_turn.load();
    }
}

void InputMethodWaker::WakeServers() {
    if (m_connection != nullptr && xcb_connection_has_error(m_connection) != 0) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
    if (m_connection == nullptr)
        m_connection = xcb_connect(m_display.c_str(), nullptr);
    xcb_connection_t* c = m_connection;
    if (xcb_connection_has_error(c) != 0)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t servers = AtomOf(c, "XIM_SERVERS", true);
    if (screen == nullptr || servers == XCB_ATOM_NONE)
        return;
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, servers, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (list == nullptr || list->format != 32)
        return;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    const xcb_atom_t wake = AtomOf(c, "OXLA_INPUT_METHOD_WAKE", false);
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms[i]), nullptr));
        if (owner == nullptr || owner->owner == XCB_WINDOW_NONE)
            continue;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = owner->owner;
        event.type = wake;
        xcb_send_event(c, 0, owner->owner, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
    }
    // Counted before the flush: a server never reads a wake the count does not hold yet.
    m_wakes.fetch_add(1);
    xcb_flush(c);
}

void InputMethodWaker::ReleaseIfServerGone() {
    std::string selection;
    uint32_t server = 0;
    uint32_t own = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        selection = m_selection;
        server = m_server;
        own = m_own;
    }
    xcb_connection_t* c = m_connection;
    if (server == 0 || own == 0 || c == nullptr || xcb_connection_has_error(c) != 0)
        return;
    const xcb_atom_t named = AtomOf(c, selection.c_str(), true);
    if (named != XCB_ATOM_NONE) {
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, named), nullptr));
        if (owner == nullptr || owner->owner == server)
            return;  // still the server's (or not known): it is only slow
    }
    // The message Xlib reads an answer from: format 32 names the property on its own window
    // that holds the answer; none is there under this name, so the read fails.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = own;
    event.type = AtomOf(c, "_XIM_PROTOCOL", false);
    event.data.data32[0] = 0;
    event.data.data32[1] = AtomOf(c, "OXLA_INPUT_METHOD_RELEASE", false);
    if (event.type == XCB_ATOM_NONE || event.data.data32[1] == XCB_ATOM_NONE)
        return;
    xcb_send_event(c, 0, own, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    m_releases.fetch_add(1);
    xcb_flush(c);
    diag::Report("display",
                 "the input method server went away during a call to it: the call "
                 "is let go");
}

}  // namespace display::internal
