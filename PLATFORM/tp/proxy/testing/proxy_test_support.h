// Test-only stand-ins of PLATFORM/tp/proxy (internal to the folder's tests): a target that greets
// and echoes, and HTTP CONNECT and SOCKS proxies on 127.0.0.1 that relay to it. Each serves on a
// thread of its own with blocking sockets, records what it was asked, and stops (bounded) when
// destroyed. Names the proxies are asked for all lead to 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace proxytest {

inline int ListenLoopback(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 16);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

inline int ConnectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits at most 5 s for `fd` to be readable; false otherwise.
inline bool Readable(int fd, int ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

inline bool ReadN(int fd, std::string& out, size_t n) {
    while (out.size() < n) {
        char buffer[512];
        if (!Readable(fd)) {
            return false;
        }
        const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (got <= 0) {
            return false;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

inline bool ReadHead(int fd, std::string& out) {
    while (out.find("\r\n\r\n") == std::string::npos) {
        char c;
        if (!Readable(fd) || recv(fd, &c, 1, 0) != 1) {
            return false;
        }
        out.push_back(c);
    }
    return true;
}

inline void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

// Copies bytes both ways until one side closes or nothing moves for 5 s.
inline void Relay(int a, int b) {
    char buffer[4096];
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(p, 2, 5000) <= 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) {
                continue;
            }
            const ssize_t got = recv(p[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            SendAll(p[1 - i].fd, std::string(buffer, static_cast<size_t>(got)));
        }
    }
}

// Serves connections one after another on its own thread with `serve(fd)` until destroyed.
class StandIn {
public:
    explicit StandIn(std::function<void(int)> serve) : m_serve(std::move(serve)) {
        m_listen = ListenLoopback(m_port);
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                if (!Readable(m_listen, 50)) {
                    continue;
                }
                const int fd = accept(m_listen, nullptr, nullptr);
                if (fd < 0) {
                    continue;
                }
                ++m_accepted;
                m_serve(fd);
                ::close(fd);
            }
        });
    }
    ~StandIn() {
        m_stop.store(true);
        m_thread.join();
        ::close(m_listen);
    }
    uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }

private:
    std::function<void(int)> m_serve;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

// The target: greets with "HELLO\n", then echoes each piece prefixed with "echo:".
inline std::function<void(int)> GreetAndEcho() {
    return [](int fd) {
        SendAll(fd, "HELLO\n");
        char buffer[512];
        while (Readable(fd)) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            SendAll(fd, "echo:" + std::string(buffer, static_cast<size_t>(got)));
        }
    };
}

// What the stand-in proxies heard, guarded for the test thread.
struct Heard {
    std::mutex mutex;  // guards the fields below
    std::vector<std::string> requests;  // CONNECT heads, or SOCKS request bytes
    void Add(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(text);
    }
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
};

}  // namespace proxytest
