// The notification area on the session bus: the tray model's observer forwards each change to
// the bus thread, which publishes the icon as a StatusNotifierItem, registers it with the
// watcher whenever one is present, turns the panel's calls into the icon's callback message and
// shows balloons through the notification service.
#include "display/status_notifier.h"

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "win32/desktop.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/resource.h"
#include "win32/tray.h"
#include "win32/utf16.h"
#include "win32/window.h"

// After the win32 headers: GLib defines TRUE and FALSE as macros, which would rewrite the
// win32 layer's own constants.
#include <gio/gio.h>

namespace display {

namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kNotificationsName[] = "org.freedesktop.Notifications";

// The interface Export parses and registers: property reads go to Property and method calls to
// MethodCall. SecondaryActivate and Scroll are declared, but Click does nothing for them, so a
// panel calling them only gets the empty reply.
constexpr char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// The icon's pixels from the program's icon resource; empty when it has none.
IconPixmap PixmapOfResource(WORD id) {
    // An id of 0 means the icon has no resource id, so no lookup is made and the width stays 0.
    IconPixmap pixmap;
    if (id == 0)
        return pixmap;
    // A null module handle searches the program's own resources, looking for the group icon
    // directory with this id.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_GROUP_ICON);
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, resource)));
    // A missing resource leaves bytes null. On a failed decode a fresh pixmap is returned, so
    // callers always see width 0 rather than a partly filled one.
    if (bytes == nullptr || !DecodeIcoLargest(bytes, SizeofResource(nullptr, resource), &pixmap))
        return IconPixmap{};
    return pixmap;
}

// Builds the a(iiay) value with one entry when there are pixels and none when the width is 0. An
// empty array is how both IconPixmap and the ToolTip's icon slot say there is no image.
GVariant* PixmapArray(const IconPixmap& pixmap) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (pixmap.width > 0) {
        // Element size 1: each ARGB byte is one element. A 2x2 icon gives 16 of them.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                    pixmap.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

// What the observer shares with the bus thread: the context to post to, and whether the tray
// still listens. The observer may be called late, after the tray stopped.
struct Inbox {
    // Created by Start and unreferenced only in the destructor below, so a late Post still has a
    // live context to attach to.
    GMainContext* context = nullptr;  // referenced; freed with the inbox
    std::mutex mutex;
    // Deliver and the tray's destructor both take the mutex around this pointer. Once the
    // destructor has set it to null under the lock, no event reaches the Impl.
    StatusNotifierTray::Impl* impl = nullptr;  // guarded by mutex; null once stopping
    ~Inbox() { g_main_context_unref(context); }
};

class StatusNotifierTray::Impl {
public:
    // Shared with the observer's closure. Each queued Delivery holds it only weakly.
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    // Runs on the inbox's context. Start creates it, and only the quit source the destructor posts
    // stops it.
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::string itemName;

    // Bus thread only, once connected:
    GDBusConnection* connection = nullptr;
    // Non-zero once Export registered the object path. LeaveBus uses 0 to skip the unregister.
    guint registrationId = 0;
    // 0 while no ownership request is outstanding. OwnName and DisownName keep it that way, so at
    // most one request exists at a time.
    guint ownId = 0;
    guint watcherWatch = 0;
    guint notificationsWatch = 0;
    bool nameOwned = false;
    bool watcherPresent = false;
    bool registered = false;
    bool notificationsPresent = false;
    bool haveIcon = false;
    // The published icon's last known state. It is kept after removal, but haveIcon then turns off
    // its use.
    win32::TrayIconState icon;
    IconPixmap pixmap;
    // The resource id whose pixels `pixmap` holds. UpdatePixmap uses it to skip decoding the same
    // icon again.
    WORD pixmapId = 0;

    // The bus thread: connects, reports, then serves the bus until the loop quits.
    void Run(const std::string& address, std::promise<std::string> connected) {
        // Making the inbox's context the thread default means the name watches and name ownership
        // set up below dispatch their callbacks here. Tray events are delivered on this context
        // too.
        g_main_context_push_thread_default(inbox->context);
        GError* error = nullptr;
        // A synchronous connect. With these flags the connection authenticates and registers with
        // the bus daemon before returning, so the name calls below can be made at once.
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // The promise must be fulfilled on every path, because Start blocks on its future. The
        // thread default is popped before the thread ends.
        if (connection == nullptr) {
            connected.set_value(std::string("cannot reach the session bus: ") +
                                (error != nullptr ? error->message : "unknown error"));
            g_clear_error(&error);
            g_main_context_pop_thread_default(inbox->context);
            return;
        }
        // Without this, GDBus ends the whole process when the bus closes the connection.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        if (!Export()) {
            connected.set_value("cannot publish the tray item on the bus");
            g_object_unref(connection);
            connection = nullptr;
            g_main_context_pop_thread_default(inbox->context);
            return;
        }
        // Each watch reports an appearance even when the name is already owned when the watch
        // starts. A watcher already on the panel is therefore found without waiting.
        watcherWatch = g_bus_watch_name_on_connection(connection, kWatcherName,
                                                      G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      &Impl::WatcherAppeared,
                                                      &Impl::WatcherVanished, this, nullptr);
        notificationsWatch = g_bus_watch_name_on_connection(
            connection, kNotificationsName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            &Impl::NotificationsAppeared, &Impl::NotificationsVanished, this, nullptr);
        // An empty string is the success report Start checks for.
        connected.set_value("");
        g_main_loop_run(loop);
        // Runs after the destructor's quit, while `this` is still alive for the callbacks LeaveBus
        // drains.
        LeaveBus();
        g_main_context_pop_thread_default(inbox->context);
    }

    // The observer's events, on the bus thread. Only the first icon is published: the client
    // keeps one.
    void OnTrayEvent(const win32::TrayEvent& event) {
        using Kind = win32::TrayEvent::Kind;
        // False whenever no icon is published, so Changed, Removed and Balloon events are then
        // ignored. A second window's icon never matches either.
        const bool ours = haveIcon && event.icon.hwnd == icon.hwnd && event.icon.id == icon.id;
        switch (event.kind) {
            case Kind::kAdded:
                if (haveIcon)
                    return;
                haveIcon = true;
                icon = event.icon;
                // The pixels are loaded before the name is requested, so they are ready by the
                // time the watcher is told and a panel reads IconPixmap.
                UpdatePixmap();
                OwnName();
                return;
            case Kind::kChanged:
                if (!ours)
                    return;
                Changed(event.icon);
                return;
            case Kind::kRemoved:
                if (!ours)
                    return;
                // Clearing haveIcon makes Status read "Passive" and stops Click posting to the old
                // window.
                haveIcon = false;
                DisownName();
                return;
            case Kind::kBalloon:
                if (ours)
                    Notify(event.balloon);
                return;
        }
    }

private:
    bool Export() {
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
        if (node == nullptr) {
            g_clear_error(&error);
            return false;
        }
        // No property setter is given, so GDBus rejects property writes.
        static const GDBusInterfaceVTable kVTable = {&Impl::MethodCall, &Impl::GetProperty,
                                                     nullptr, {}};
        registrationId = g_dbus_connection_register_object(
            connection, kItemPath, node->interfaces[0], &kVTable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        g_clear_error(&error);
        return registrationId != 0;
    }

    void LeaveBus() {
        // The name is released before the rest is torn down. Flushing after this sends the release
        // out before the connection closes.
        DisownName();
        if (watcherWatch != 0)
            g_bus_unwatch_name(watcherWatch);
        if (notificationsWatch != 0)
            g_bus_unwatch_name(notificationsWatch);
        if (registrationId != 0)
            g_dbus_connection_unregister_object(connection, registrationId);
        // Pushes out any queued outgoing messages, such as signals or the name release, before the
        // close.
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        connection = nullptr;
        // Unwatching and disowning leave idle callbacks behind: run them while `this` lives.
        while (g_main_context_iteration(inbox->context, FALSE)) {
        }
    }

    void UpdatePixmap() {
        const WORD id = win32::IconResourceId(icon.icon);
        // Only skipped when the same resource was already decoded. A changed id, or an earlier
        // failed decode, tries again.
        if (id == pixmapId && pixmap.width > 0)
            return;
        pixmapId = id;
        pixmap = PixmapOfResource(id);
    }

    void Changed(const win32::TrayIconState& next) {
        // Both comparisons must happen before `icon` is overwritten. Title and ToolTip both come
        // from the tip, so a new tip announces both.
        const bool newIcon = next.icon != icon.icon;
        const bool newTip = next.tip != icon.tip;
        icon = next;
        if (newIcon) {
            UpdatePixmap();
            Emit("NewIcon");
        }
        if (newTip) {
            Emit("NewTitle");
            Emit("NewToolTip");
        }
    }

    void Emit(const char* signal) {
        // A null destination broadcasts the signal. The signals carry no arguments, and panels
        // re-read the property they name.
        g_dbus_connection_emit_signal(connection, nullptr, kItemPath, kItemInterface, signal,
                                      nullptr, nullptr);
    }

    void OwnName() {
        if (ownId != 0)
            return;
        // The name is only requested while an icon exists. NameAcquired then tries to register,
        // and NameLost also runs when the name cannot be obtained.
        ownId = g_bus_own_name_on_connection(connection, itemName.c_str(),
                                             G_BUS_NAME_OWNER_FLAGS_NONE, &Impl::NameAcquired,
                                             &Impl::NameLost, this, nullptr);
    }

    // The watcher forgets an item whose name leaves the bus.
    void DisownName() {
        // After this call, a later kAdded event can request the name again.
        if (ownId != 0)
            g_bus_unown_name(ownId);
        ownId = 0;
        nameOwned = false;
        registered = false;
    }

    void RegisterWithWatcher() {
        // Registration needs all four conditions. Each callback that turns one of them on calls
        // this again, so the order in which name, watcher and icon arrive does not matter.
        if (!nameOwned || !watcherPresent || registered || !haveIcon)
            return;
        // Marked before the reply arrives. The call passes no callback, so errors go unseen, and
        // this flag stops repeats until the name is lost or the watcher vanishes or reappears.
        registered = true;
        g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                               "RegisterStatusNotifierItem",
                               g_variant_new("(s)", itemName.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    void Notify(const win32::TrayBalloon& balloon) {
        // With no notification service on the bus, the balloon is dropped.
        if (!notificationsPresent)
            return;
        const std::string title = win32::Utf16ToUtf8Lenient(balloon.title);
        const std::string text = win32::Utf16ToUtf8Lenient(balloon.text);
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // A replaces_id of 0 asks for a new notification each time. There are no actions and no
        // hints, and -1 leaves the timeout to the server.
        g_dbus_connection_call(
            connection, kNotificationsName, "/org/freedesktop/Notifications", kNotificationsName,
            "Notify",
            g_variant_new("(susssasa{sv}i)", "OxlaForm", 0u, "", title.c_str(), text.c_str(),
                          &actions, &hints, -1),
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    // The panel's calls become the clicks the notification area would post: the primary
    // action is a double click (the client opens its panel on it), the menu is a right button
    // release with the pointer where the panel asks the menu to open.
    void Click(const char* method, int x, int y) {
        // An icon added without a callback message has nowhere to post, so panel calls are
        // ignored.
        if (!haveIcon || icon.callbackMessage == 0)
            return;
        const std::string name = method;
        if (name == "Activate") {
            // wParam carries the icon id and lParam the mouse message, as the shell's callback
            // convention does. The button release comes before the double click.
            PostMessageW(icon.hwnd, icon.callbackMessage, icon.id, WM_LBUTTONUP);
            PostMessageW(icon.hwnd, icon.callbackMessage, icon.id, WM_LBUTTONDBLCLK);
        } else if (name == "ContextMenu") {
            // The cursor is moved before the message is posted, so it is already in place when the
            // client handles the release.
            SetCursorPos(x, y);
            PostMessageW(icon.hwnd, icon.callbackMessage, icon.id, WM_RBUTTONUP);
        }
    }

    GVariant* Property(const std::string& name) {
        // Converted on each read, and empty without an icon. Title and the ToolTip's title are the
        // same text.
        const std::string tip = haveIcon ? win32::Utf16ToUtf8Lenient(icon.tip) : std::string();
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string("OxlaForm");
        if (name == "Title")
            return g_variant_new_string(tip.c_str());
        if (name == "Status")
            return g_variant_new_string(haveIcon ? "Active" : "Passive");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconName")
            return g_variant_new_string("");
        if (name == "IconPixmap")
            return PixmapArray(pixmap);
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", PixmapArray(IconPixmap{}), tip.c_str(),
                                 "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        // For an unknown name, GetProperty turns this null into an UnknownProperty error.
        return nullptr;
    }

    static void MethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) {
        gint32 x = 0;
        gint32 y = 0;
        // Only the position-taking methods have (ii). Scroll's (is) leaves x and y at 0.
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)")))
            g_variant_get(parameters, "(ii)", &x, &y);
        static_cast<Impl*>(self)->Click(method, x, y);
        // Every method gets an empty reply, whether Click acted on it or not.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError** error, gpointer self) {
        GVariant* value = static_cast<Impl*>(self)->Property(name);
        if (value == nullptr)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s",
                        name);
        return value;
    }

    static void NameAcquired(GDBusConnection*, const gchar*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->nameOwned = true;
        impl->RegisterWithWatcher();
    }
    static void NameLost(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<Impl*>(self)->nameOwned = false;
        static_cast<Impl*>(self)->registered = false;
    }
    static void WatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->watcherPresent = true;
        win32::SetDesktopTrayAvailable(true);
        // The watcher that has just appeared knows nothing of this item, so a new registration
        // must go out.
        impl->registered = false;  // a new watcher knows no item yet
        impl->RegisterWithWatcher();
    }
    static void WatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<Impl*>(self)->watcherPresent = false;
        static_cast<Impl*>(self)->registered = false;
        win32::SetDesktopTrayAvailable(false);
    }
    static void NotificationsAppeared(GDBusConnection*, const gchar*, const gchar*,
                                      gpointer self) {
        static_cast<Impl*>(self)->notificationsPresent = true;
    }
    static void NotificationsVanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<Impl*>(self)->notificationsPresent = false;
    }
};

namespace {

// Weak: a delivery still queued when the tray has gone is freed with the context, and must not
// keep the inbox (which holds the context) alive itself.
struct Delivery {
    std::weak_ptr<Inbox> inbox;
    win32::TrayEvent event;
};

// Runs on the bus thread. If the inbox is gone, the event is dropped, and the source's destroy
// function still frees the Delivery.
gboolean Deliver(gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    std::shared_ptr<Inbox> inbox = delivery->inbox.lock();
    if (inbox == nullptr)
        return G_SOURCE_REMOVE;
    // The lock is held across OnTrayEvent. The destructor's clearing of impl therefore waits for
    // an event already being handled.
    std::lock_guard<std::mutex> lock(inbox->mutex);
    if (inbox->impl != nullptr)
        inbox->impl->OnTrayEvent(delivery->event);
    return G_SOURCE_REMOVE;
}

// Always queued, never run in place: the bus state belongs to the bus thread.
void Post(const std::shared_ptr<Inbox>& inbox, GSourceFunc function, gpointer data,
          GDestroyNotify destroy) {
    // A default idle source runs on the bus thread's next pass through the loop. After attaching,
    // the context holds the only reference.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, function, data, destroy);
    g_source_attach(source, inbox->context);
    g_source_unref(source);
}

}  // namespace

std::unique_ptr<StatusNotifierTray> StatusNotifierTray::Start(const std::string& address,
                                                              std::string* error) {
    // Without an address there is no thread to start, and the caller only gets this error.
    if (address.empty()) {
        if (error != nullptr)
            *error = "no session bus";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->inbox->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->inbox->context, FALSE);
    // Unique per process. For example, pid 4242 gives "org.kde.StatusNotifierItem-4242-1".
    impl->itemName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    std::promise<std::string> connected;
    std::future<std::string> result = connected.get_future();
    Impl* raw = impl.get();
    // The thread uses a raw pointer. The Impl it points to lives in the unique_ptr until the
    // destructor has joined the thread.
    impl->thread = std::thread([raw, address, p = std::move(connected)]() mutable {
        raw->Run(address, std::move(p));
    });
    // Blocks until Run has either connected and exported the item or given up.
    const std::string failure = result.get();
    if (!failure.empty()) {
        // The thread has already returned, so the join is immediate. The context goes with the
        // Impl's inbox when `impl` is destroyed.
        impl->thread.join();
        g_main_loop_unref(impl->loop);
        if (error != nullptr)
            *error = failure;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(impl->inbox->mutex);
        // The Impl is published only after a successful start, and before any observer can post.
        impl->inbox->impl = raw;
    }
    std::shared_ptr<Inbox> inbox = impl->inbox;
    win32::SetTrayObserver([inbox](const win32::TrayEvent& event) {
        // Each event is copied into its own Delivery, which the destroy function frees whether or
        // not Deliver ran.
        Post(inbox, &Deliver, new Delivery{std::weak_ptr<Inbox>(inbox), event},
             [](gpointer data) { delete static_cast<Delivery*>(data); });
    });
    return std::unique_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(impl)));
}

std::unique_ptr<StatusNotifierTray> StatusNotifierTray::StartFromEnvironment(std::string* error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return Start(address != nullptr ? address : "", error);
}

StatusNotifierTray::StatusNotifierTray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

StatusNotifierTray::~StatusNotifierTray() {
    // Removing the observer first stops new posts. Clearing impl next makes any delivery still
    // queued a no-op.
    win32::SetTrayObserver(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_impl->inbox->mutex);
        m_impl->inbox->impl = nullptr;
    }
    GMainLoop* loop = m_impl->loop;
    // The quit is posted rather than called, because the loop belongs to the bus thread. The join
    // then waits for LeaveBus to finish.
    Post(
        m_impl->inbox,
        [](gpointer data) {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    m_impl->thread.join();
    g_main_loop_unref(loop);
}

std::string StatusNotifierTray::ItemName() const { return m_impl->itemName; }

}  // namespace display
