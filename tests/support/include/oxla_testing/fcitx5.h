// Test-only: a real input method server, fcitx5 with its XIM front end and pinyin, on a test's
// X display, with a home of its own (pinyin active in every input context from its start, no
// pop-ups of its own) and a private session bus. Programs set XMODIFIERS=@im=fcitx to use it.
// Stopped by its process id when the object goes. Test thread only.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "oxla_testing/child_process.h"
#include "oxla_testing/session_bus.h"
#include "oxla_testing/temp_dir.h"

namespace oxla_testing {

class Fcitx5 {
public:
    static bool Installed() {
        return Exists("/usr/bin/fcitx5") && Exists("/usr/share/fcitx5/addon/pinyin.conf") &&
               Exists("/usr/share/fcitx5/addon/xim.conf") && PrivateBus::Installed();
    }

    explicit Fcitx5(std::string display) : m_display(std::move(display)) {}

    // Starts it (again, after Kill); false when it could not start. Its XIM server is
    // registered on the display a moment later.
    bool Start() {
        if (m_busAddress.empty()) {
            if (!m_bus.Start())
                return false;
            m_busAddress = m_bus.Address();
            WriteConfiguration();
        }
        const std::string home = m_home.Path();
        const auto env = EnvironmentWith(
            {"DISPLAY=" + m_display, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
             "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache",
             "XDG_RUNTIME_DIR=" + home + "/run", "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress,
             "LC_ALL=C.UTF-8"},
            {"XMODIFIERS", "WAYLAND_DISPLAY", "GTK_IM_MODULE"});
        return m_process.Start({"/usr/bin/fcitx5",
                                "--disable=wayland,waylandim,ibusfrontend,fcitx4frontend,"
                                "kimpanel,notificationitem,clipboard,dbusfrontend,emoji,spell,"
                                "unicode,quickphrase,notifications"},
                               env);
    }
    void Kill() { m_process.Kill(SIGKILL); }
    std::string Output() const { return m_process.Output(); }

private:
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    void WriteConfiguration() {
        const std::string dir = m_home.Path("config/fcitx5");
        std::filesystem::create_directories(dir);
        std::filesystem::create_directory(m_home.Path("run"));
        std::filesystem::permissions(m_home.Path("run"), std::filesystem::perms::owner_all);
        std::ofstream(dir + "/profile") << "[Groups/0]\nName=Default\nDefault Layout=us\n"
                                           "DefaultIM=pinyin\n\n[Groups/0/Items/0]\n"
                                           "Name=keyboard-us\nLayout=\n\n[Groups/0/Items/1]\n"
                                           "Name=pinyin\nLayout=\n\n[GroupOrder]\n0=Default\n";
        std::ofstream(dir + "/config") << "[Behavior]\nActiveByDefault=True\n"
                                          "ShowInputMethodInformation=False\n"
                                          "ShareInputState=No\n";
    }

    std::string m_display;
    TempDir m_home{"oxla_fcitx5"};
    PrivateBus m_bus;
    std::string m_busAddress;
    ChildProcess m_process;
};

}  // namespace oxla_testing
