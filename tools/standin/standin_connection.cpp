// One connection of the stand-in's HTTP server: the keep-alive loop, the head deadline and the
// socket's reads and writes, plain or through TLS.
//
// The library lets a server class replace how an accepted socket is served
// (process_and_close_socket) and hands out the parsing and routing of one request
// (process_request) over any Stream; everything else stays the library's.

#include "standin_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

namespace oxla_standin {

namespace {

using Clock = std::chrono::steady_clock;

int Millis(std::chrono::milliseconds duration) {
    return static_cast<int>(std::clamp<int64_t>(duration.count(), 0, 24 * 3600 * 1000));
}

void SetTimeout(int fd, int option, std::chrono::milliseconds duration) {
    timeval tv{};
    const int ms = std::max(Millis(duration), 1);  // 0 would mean "no time-out"
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ip.clear();
    port = 0;
    if (rc != 0) {
        return;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// Reads are buffered: the library reads a request's head one byte at a time.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int fd, SSL* ssl, const ConnectionLimits& limits)
        : m_fd(fd), m_ssl(ssl), m_limits(limits) {}

    // Waits for the first byte of the next request; false when the connection stays idle for
    // the keep-alive time, is closed, or the server stops.
    bool WaitForRequest() {
        if (Buffered()) {
            return true;
        }
        return Wait(POLLIN, m_limits.keep_alive_idle);
    }

    // The head of a request begins: its deadline starts now.
    void BeginHead() {
        m_in_head = true;
        m_tail = 0;
        m_head_deadline = Clock::now() + m_limits.head_deadline;
    }

    bool is_readable() const override { return Buffered() || Wait(POLLIN, ReadBound()); }
    bool is_writable() const override { return Wait(POLLOUT, m_limits.io_timeout); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) {
            return 0;
        }
        if (!Buffered()) {
            if (!Wait(POLLIN, ReadBound())) {
                return -1;
            }
            const ssize_t got = RawRead(m_buffer.data(), m_buffer.size());
            if (got <= 0) {
                return got;
            }
            m_begin = 0;
            m_end = static_cast<size_t>(got);
        }
        const size_t count = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer.data() + m_begin, count);
        m_begin += count;
        if (m_in_head) {
            ScanHead(ptr, count);
        }
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (m_ssl != nullptr) {
            const int sent = SSL_write(m_ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            return sent > 0 ? sent : -1;
        }
        for (;;) {
            const ssize_t sent = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
            if (sent >= 0 || errno != EINTR) {
                return sent;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        AddressOf(m_fd, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        AddressOf(m_fd, false, ip, port);
    }
    socket_t socket() const override { return m_fd; }

private:
    bool Buffered() const {
        return m_begin < m_end || (m_ssl != nullptr && SSL_pending(m_ssl) > 0);
    }

    // While a head is read, its deadline bounds every wait; a passed deadline fails the read.
    std::chrono::milliseconds ReadBound() const {
        if (!m_in_head) {
            return m_limits.io_timeout;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_head_deadline - Clock::now());
        return std::clamp(left, std::chrono::milliseconds(0), m_limits.io_timeout);
    }

    // Readable or writable within `bound`; false on time-out, error, or when the server stops.
    bool Wait(short events, std::chrono::milliseconds bound) const {
        pollfd fds[2] = {{m_fd, events, 0}, {m_limits.stop_fd, POLLIN, 0}};
        const nfds_t count = m_limits.stop_fd >= 0 ? 2 : 1;
        const auto deadline = Clock::now() + bound;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int rc = ::poll(fds, count, Millis(left));
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            if (rc <= 0 || (count == 2 && fds[1].revents != 0)) {
                return false;
            }
            return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    ssize_t RawRead(char* into, size_t size) {
        if (m_ssl != nullptr) {
            // A record may arrive in pieces: the socket's own time-out bounds the wait for the
            // rest of it.
            SetTimeout(m_fd, SO_RCVTIMEO, std::max(ReadBound(), std::chrono::milliseconds(1)));
            const int got = SSL_read(m_ssl, into, static_cast<int>(size));
            if (got > 0) {
                return got;
            }
            return SSL_get_error(m_ssl, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        for (;;) {
            const ssize_t got = ::recv(m_fd, into, size, 0);
            if (got >= 0 || errno != EINTR) {
                return got;
            }
        }
    }

    // The head ends with an empty line: "\n\r\n" in the bytes handed out.
    void ScanHead(const char* bytes, size_t count) {
        constexpr uint32_t kEnd = ('\n' << 16) | ('\r' << 8) | '\n';
        for (size_t i = 0; i < count; ++i) {
            m_tail = ((m_tail << 8) | static_cast<unsigned char>(bytes[i])) & 0xFFFFFF;
            if (m_tail == kEnd) {
                m_in_head = false;
                return;
            }
        }
    }

    const int m_fd;
    SSL* const m_ssl;                  // borrowed; null for plain HTTP
    const ConnectionLimits& m_limits;  // outlives this
    std::array<char, 16 * 1024> m_buffer{};
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_in_head = false;
    uint32_t m_tail = 0;  // the last three bytes handed out while in a head
    Clock::time_point m_head_deadline{};
};

bool Stopping(const ConnectionLimits& limits) {
    if (limits.stop_fd < 0) {
        return false;
    }
    pollfd fd{limits.stop_fd, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

using ProcessRequest = std::function<bool(httplib::Stream&, bool close, bool& closed)>;

bool ServeConnection(int fd, SSL_CTX* tls, const ConnectionLimits& limits,
                     const ProcessRequest& process) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetTimeout(fd, SO_SNDTIMEO, limits.io_timeout);
    bool ok = true;
    SSL* ssl = nullptr;
    if (tls != nullptr) {
        // The handshake counts as part of the first head.
        SetTimeout(fd, SO_RCVTIMEO, limits.head_deadline);
        ssl = SSL_new(tls);
        ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
    }
    bool result = false;
    if (ok) {
        ConnectionStream stream(fd, ssl, limits);
        for (size_t left = limits.keep_alive_requests; left > 0; --left) {
            if (!stream.WaitForRequest()) {
                break;
            }
            stream.BeginHead();
            bool closed = false;
            result = process(stream, left == 1 || Stopping(limits), closed);
            if (!result || closed) {
                break;
            }
        }
    }
    if (ssl != nullptr) {
        if (ok) {
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return result;
}

template <class Base>
class LimitedServer final : public Base {
public:
    template <class... Args>
    explicit LimitedServer(const ConnectionLimits& limits, Args&&... args)
        : Base(std::forward<Args>(args)...), m_limits(limits) {}

private:
    bool process_and_close_socket(socket_t sock) override {
        // The library accepts without close-on-exec: a program the process starts meanwhile
        // (the client's opener and player in the tests that hold the stand-in in process)
        // would keep the connection open after the stand-in closed it.
        ::fcntl(sock, F_SETFD, FD_CLOEXEC);
        SSL_CTX* tls = nullptr;
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
            tls = this->ssl_context();
        }
        return ServeConnection(sock, tls, m_limits,
                               [this](httplib::Stream& stream, bool close, bool& closed) {
                                   return this->process_request(stream, close, closed, nullptr);
                               });
    }

    const ConnectionLimits m_limits;
};

}  // namespace

std::unique_ptr<httplib::Server> MakeConnectionServer(const ConnectionLimits& limits,
                                                      const std::string& cert_file,
                                                      const std::string& key_file) {
    if (!cert_file.empty() && !key_file.empty()) {
        return std::make_unique<LimitedServer<httplib::SSLServer>>(limits, cert_file.c_str(),
                                                                   key_file.c_str());
    }
    return std::make_unique<LimitedServer<httplib::Server>>(limits);
}

}  // namespace oxla_standin
