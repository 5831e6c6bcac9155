// The desktop's tray: shows the notification-area icon (win32/tray.h) as a StatusNotifierItem on
// the session bus, so that desktops with a StatusNotifierWatcher show it in their panel, and the
// icon's balloons as desktop notifications. Clicks on the panel's item come back as the icon's
// callback message, as a click in the notification area would. Started and stopped by one
// thread; a bus thread of its own serves the bus in between. Without a bus, Start fails and
// the model keeps working alone; without a watcher, the item waits for one to appear.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace display {

// A decoded icon for the bus: ARGB32 pixels, each in network byte order (alpha first).
struct IconPixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
};

// Decodes the largest image of an ".ico" file (PNG entries, and 32- or 24-bit DIB entries with
// their mask). False for anything else or a file whose entries point outside it.
bool DecodeIcoLargest(const uint8_t* data, size_t size, IconPixmap* out);

class StatusNotifierTray {
public:
    // Connects to the bus at `address` (a D-Bus address, as DBUS_SESSION_BUS_ADDRESS holds)
    // and follows the notification area from now on (an icon already shown is taken at once).
    // Null, with the reason in *error, when there is no address or the bus cannot be reached.
    // One tray per process: it installs the notification area's observer.
    static std::unique_ptr<StatusNotifierTray> Start(const std::string& address,
                                                     std::string* error);
    // The same with DBUS_SESSION_BUS_ADDRESS.
    static std::unique_ptr<StatusNotifierTray> StartFromEnvironment(std::string* error);
    // Removes the observer, leaves the bus and stops the bus thread. The starting thread.
    ~StatusNotifierTray();
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    // The bus name the item is published under ("org.kde.StatusNotifierItem-<pid>-1").
    // Any thread.
    std::string ItemName() const;

    class Impl;

private:
    explicit StatusNotifierTray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace display
