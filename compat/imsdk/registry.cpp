// Lasting callbacks and their dispatch onto the callback thread.
#include "registry.h"

namespace imsdk::internal {

void Registry::Set(JsonEvent event, JsonEntry entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The enum value is the slot index, and kCount sizes the array, so each event has exactly one
    // slot and a new Set replaces it.
    m_json[static_cast<int>(event)] = entry;
}

void Registry::Set(TalkEvent event, TalkEntry entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_talk[static_cast<int>(event)] = entry;
}

// Returns a copy so the caller can invoke the callback after the lock is released.
Registry::JsonEntry Registry::Get(JsonEvent event) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_json[static_cast<int>(event)];
}

Registry::TalkEntry Registry::Get(TalkEvent event) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_talk[static_cast<int>(event)];
}

// Resets every slot to a null callback, so events dispatched afterwards are looked up, found empty
// and skipped.
void Registry::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_json) {
        entry = {};
    }
    for (auto& entry : m_talk) {
        entry = {};
    }
}

// Captures the registry, not the entry: the lookup happens when the task runs on the callback
// thread, so a callback registered after the event was posted is the one called.
void Dispatcher::Json(JsonEvent event, std::string json) {
    const Registry* registry = m_registry;
    m_thread->Post([registry, event, json = std::move(json)] {
        const Registry::JsonEntry entry = registry->Get(event);
        if (entry.cb != nullptr) {
            entry.cb(json.c_str(), entry.user_data);
        }
    });
}

void Dispatcher::Message(std::string json) {
    const Registry* registry = m_registry;
    m_thread->Post([registry, json = std::move(json)] {
        const Registry::TalkEntry entry = registry->Get(TalkEvent::kReceive);
        if (entry.cb != nullptr) {
            // "{}" is passed as the extension text of every message call.
            entry.cb(json.c_str(), "{}", entry.user_data);
        }
    });
}

void Dispatcher::Messages(std::string array_json, std::vector<std::string> each_json) {
    const Registry* registry = m_registry;
    m_thread->Post(
        [registry, array_json = std::move(array_json), each_json = std::move(each_json)] {
            // The many-messages callback, when set, takes the whole array, and the single-message
            // callback is then not called for any of these messages.
            const Registry::TalkEntry many = registry->Get(TalkEvent::kReceiveMany);
            if (many.cb != nullptr) {
                many.cb(array_json.c_str(), "{}", many.user_data);
                return;
            }
            for (const std::string& json : each_json) {
                // Looked up for each message: the callback before may have changed it.
                const Registry::TalkEntry one = registry->Get(TalkEvent::kReceive);
                if (one.cb != nullptr) {
                    one.cb(json.c_str(), "{}", one.user_data);
                }
            }
        });
}

}  // namespace imsdk::internal
