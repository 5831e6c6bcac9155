// Test-only socket helpers of PLATFORM/tp (internal to the folder's tests): connected TCP pairs
// and listeners on 127.0.0.1 with ephemeral ports, the IPv6 loopback ::1, and exact reads. Blocking
// calls of the test thread; each helper owns its descriptors and closes them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace tptest {

inline std::string Hex(long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lx",
                  static_cast<unsigned long>(static_cast<uint32_t>(value)));
    return text;
}

inline void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// An ephemeral TCP port on 127.0.0.1 that nothing listens on (taken and given back).
inline uint16_t UnusedTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline sockaddr_in6 Loopback6(uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    return address;
}

// An ephemeral port of `type` on ::1 that nothing uses (taken and given back); 0 when the
// machine has no IPv6 loopback.
inline uint16_t UnusedPort6(int type) {
    const int fd = socket(AF_INET6, type, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in6 address = Loopback6(0);
    socklen_t length = sizeof address;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return ok ? ntohs(address.sin6_port) : 0;
}

// A listening TCP socket on 127.0.0.1 (non-blocking).
class Listener {
public:
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 16);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        SetNonBlocking(fd);
    }
    ~Listener() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // A blocking client connected to the listener (the connection waits in its queue).
    int Connect() const {
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(port);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            return -1;
        }
        return client;
    }

    int fd = -1;
    uint16_t port = 0;
};

// A connected TCP pair: `a` non-blocking (for the reactor), `b` blocking (for the test thread).
class SocketPair {
public:
    static SocketPair Tcp() {
        Listener listener;
        SocketPair pair;
        pair.b = listener.Connect();
        int accepted = -1;
        while (accepted < 0) {  // the connection is queued already; the loop covers EINTR
            accepted = accept(listener.fd, nullptr, nullptr);
        }
        pair.a = accepted;
        SetNonBlocking(pair.a);
        return pair;
    }
    SocketPair() = default;
    SocketPair(SocketPair&& other) noexcept : a(other.a), b(other.b) { other.a = other.b = -1; }
    SocketPair& operator=(SocketPair&&) = delete;
    ~SocketPair() {
        if (a >= 0) {
            ::close(a);
        }
        CloseB();
    }
    void CloseB() {
        if (b >= 0) {
            ::close(b);
            b = -1;
        }
    }

    int a = -1;
    int b = -1;
};

// Reads exactly `size` bytes from a blocking socket; false on end or error.
inline bool ReadExactly(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(fd, buffer + done, size - done, 0);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tptest
