// The sockets of one pool thread's connections and its idle wait; see kept_sockets.h.
//
// libcurl checks a kept connection only when a later transfer wants it: until then a connection
// the server closed stays half-closed (CLOSE-WAIT) for as long as the thread has no work. The idle
// thread therefore waits on its kept sockets too, for POLLRDHUP only: data on an idle connection
// (an HTTP/2 ping) is libcurl's business, a peer's close is what must not wait.
#include "kept_sockets.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace httptools {

curl_socket_t KeptSockets::Open(void* self, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) {
        return CURL_SOCKET_BAD;
    }
    static_cast<KeptSockets*>(self)->m_open.push_back(fd);
    return fd;
}

int KeptSockets::Close(void* self, curl_socket_t socket) {
    std::vector<curl_socket_t>& open = static_cast<KeptSockets*>(self)->m_open;
    open.erase(std::remove(open.begin(), open.end(), socket), open.end());
    return ::close(socket);
}

bool KeptSockets::WaitIdle(int wake_fd, int own_socket) {
    std::vector<pollfd> watched;
    watched.reserve(m_open.size() + 2);
    watched.push_back(pollfd{wake_fd, POLLIN, 0});
    if (own_socket >= 0) {
        watched.push_back(pollfd{own_socket, POLLRDHUP, 0});
    }
    for (curl_socket_t socket : m_open) {
        watched.push_back(pollfd{socket, POLLRDHUP, 0});
    }
    // Woken by the pool (work, stop) or by a kept connection's end; no time-out is needed.
    nfds_t count = watched.size();
    while (::poll(watched.data(), count, -1) < 0) {
        if (errno != EINTR) {
            count = 1;  // cannot watch them (no memory): wait for the pool alone
        }
    }
    if ((watched[0].revents & POLLIN) != 0) {
        uint64_t signals = 0;
        while (::read(wake_fd, &signals, sizeof signals) < 0 && errno == EINTR) {
        }
    }
    return std::any_of(watched.begin() + 1, watched.begin() + static_cast<std::ptrdiff_t>(count),
                       [](const pollfd& entry) { return entry.revents != 0; });
}

}  // namespace httptools
