// Test-only: a private session bus, a dbus-daemon of the test's own on a fresh address, for
// tests of what the programs publish on the desktop's bus (the tray icon's item). Stopped by
// its process id when the object goes. Test thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace oxla_testing {

class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    static bool Installed() { return std::system("command -v dbus-daemon >/dev/null 2>&1") == 0; }

    // Starts the daemon and reads the address it prints; false when it did not start.
    bool Start() {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string fd = "--print-address=" + std::to_string(fds[1]);
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", fd.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            m_address += c;
        close(fds[0]);
        return m_pid > 0 && !m_address.empty();
    }
    // The bus's address, as DBUS_SESSION_BUS_ADDRESS holds it.
    const std::string& Address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
};

}  // namespace oxla_testing
