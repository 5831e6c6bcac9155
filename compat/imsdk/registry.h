// Internal to compat/imsdk: the lasting callbacks (re-login, kick-out, disconnect, received
// messages) and how the network thread hands events to the callback thread. Any thread; the
// registry borrows the callers' user data until replaced or cleared.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "callback_thread.h"
#include "imsdk/nim_sdk.h"

namespace imsdk::internal {

enum class JsonEvent { kAutoRelogin, kKickout, kDisconnect, kCount };
enum class TalkEvent { kReceive, kReceiveMany, kCount };

class Registry {
public:
    struct JsonEntry {
        nim_json_transport_cb_func cb = nullptr;
        const void* user_data = nullptr;
    };
    struct TalkEntry {
        nim_talk_receive_cb_func cb = nullptr;
        const void* user_data = nullptr;
    };

    void Set(JsonEvent event, JsonEntry entry);
    void Set(TalkEvent event, TalkEntry entry);
    JsonEntry Get(JsonEvent event) const;
    TalkEntry Get(TalkEvent event) const;
    void Clear();

private:
    // Held only to copy an entry in or out, never during a callback.
    mutable std::mutex m_mutex;
    // Guarded by m_mutex:
    JsonEntry m_json[static_cast<int>(JsonEvent::kCount)];
    TalkEntry m_talk[static_cast<int>(TalkEvent::kCount)];
};

// What the network thread's parts use to reach the callers: each event is looked up in the
// registry when its turn comes on the callback thread, so a callback registered or removed in
// between is honoured.
class Dispatcher {
public:
    Dispatcher(CallbackThread* thread, const Registry* registry)
        : m_thread(thread), m_registry(registry) {}

    void Json(JsonEvent event, std::string json);
    // One message object goes to the single-message callback.
    void Message(std::string json);
    // Messages held while signed out: the many-messages callback gets them as one array, else
    // each goes to the single-message callback.
    void Messages(std::string array_json, std::vector<std::string> each_json);
    // A one-shot completion; dropped only when the callback thread has stopped.
    void Once(std::function<void()> work) { m_thread->Post(std::move(work)); }

private:
    CallbackThread* m_thread;    // outlives this
    const Registry* m_registry;  // outlives this
};

}  // namespace imsdk::internal
