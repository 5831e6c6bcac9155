// Test-only, internal to compat/display's tests: a private session bus (a dbus-daemon of the
// test's own) and a small desktop on it that plays the panel's watcher and the notification
// service. Test thread, except where a member says otherwise.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oxla_testing/session_bus.h"

// Last: GLib's TRUE and FALSE macros would rewrite the win32 layer's constants in headers
// included before it.
#include <gio/gio.h>

namespace display_testing {

inline bool Installed(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

using PrivateBus = oxla_testing::PrivateBus;

// The desktop's side: the watcher that items register with and the notification service, on a
// connection and thread of their own. Records what arrives; tests read it under the mutex.
class FakeDesktop {
public:
    ~FakeDesktop() { Stop(); }

    void Start(const std::string& address) {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = std::thread([this, address, &ready] { Run(address, ready); });
        started.get();
    }

    void Stop() {
        if (!m_thread.joinable())
            return;
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop, nullptr);
        g_source_attach(source, m_context);
        g_source_unref(source);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    GDBusConnection* Connection() const { return m_connection; }

    std::vector<std::string> Registered() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_registered;
    }
    std::vector<std::pair<std::string, std::string>> Notifications() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notifications;
    }
    bool OwnsBothNames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_owned == 2;
    }

    // A property of the item, or null when it cannot be read. Caller unrefs.
    GVariant* ItemProperty(const std::string& item, const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply == nullptr)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    std::string ItemString(const std::string& item, const char* name) {
        GVariant* value = ItemProperty(item, name);
        if (value == nullptr)
            return "<unreadable>";
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return text;
    }
    bool CallItem(const std::string& item, const char* method, int x, int y) {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
            method, g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
        return reply != nullptr;
    }
    bool NameHasOwner(const std::string& name) {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned != FALSE;
    }

private:
    void Run(const std::string& address, std::promise<void>& ready) {
        g_main_context_push_thread_default(m_context);
        m_connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (m_connection != nullptr) {
            Export("<node><interface name='org.kde.StatusNotifierWatcher'>"
                   "<method name='RegisterStatusNotifierItem'>"
                   "<arg name='service' type='s' direction='in'/></method>"
                   "</interface></node>",
                   "/StatusNotifierWatcher");
            Export("<node><interface name='org.freedesktop.Notifications'>"
                   "<method name='Notify'><arg type='s' direction='in'/>"
                   "<arg type='u' direction='in'/><arg type='s' direction='in'/>"
                   "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                   "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
                   "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
                   "</interface></node>",
                   "/org/freedesktop/Notifications");
            for (const char* name : {"org.kde.StatusNotifierWatcher",
                                     "org.freedesktop.Notifications"}) {
                m_ownIds.push_back(g_bus_own_name_on_connection(
                    m_connection, name, G_BUS_NAME_OWNER_FLAGS_NONE,
                    [](GDBusConnection*, const gchar*, gpointer self) {
                        auto* desktop = static_cast<FakeDesktop*>(self);
                        std::lock_guard<std::mutex> lock(desktop->m_mutex);
                        ++desktop->m_owned;
                    },
                    nullptr, this, nullptr));
            }
        }
        ready.set_value();
        if (m_connection != nullptr)
            g_main_loop_run(m_loop);
        for (guint id : m_ownIds)
            g_bus_unown_name(id);
        for (guint id : m_objects)
            g_dbus_connection_unregister_object(m_connection, id);
        if (m_connection != nullptr) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
    }

    void Export(const char* xml, const char* path) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable kVTable = {&FakeDesktop::MethodCall, nullptr, nullptr,
                                                     {}};
        m_objects.push_back(g_dbus_connection_register_object(
            m_connection, path, node->interfaces[0], &kVTable, this, nullptr, nullptr));
        g_dbus_node_info_unref(node);
    }

    static void MethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) {
        auto* desktop = static_cast<FakeDesktop*>(self);
        std::lock_guard<std::mutex> lock(desktop->m_mutex);
        if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            desktop->m_registered.emplace_back(service);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        desktop->m_notifications.emplace_back(summary, body);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    GDBusConnection* m_connection = nullptr;  // set before `ready`, then read-only
    std::vector<guint> m_ownIds;              // fake's thread
    std::vector<guint> m_objects;             // fake's thread
    std::mutex m_mutex;  // guards the three members below
    std::vector<std::string> m_registered;
    std::vector<std::pair<std::string, std::string>> m_notifications;
    int m_owned = 0;
};


}  // namespace display_testing
