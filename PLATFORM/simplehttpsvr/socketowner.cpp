#include "socketowner.h"

#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include "qvbase/logwrapper.h"

namespace {

// The socket's address and port as the inet_diag request carries them (network order).
struct DiagEnd {
    int family = AF_UNSPEC;
    __be16 port = 0;
    __be32 address[4] = {};
};

DiagEnd ToDiagEnd(const sockaddr_storage& storage) {
    DiagEnd end;
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        end.family = AF_INET;
        end.port = in.sin_port;
        ::memcpy(end.address, &in.sin_addr, sizeof in.sin_addr);
    } else if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        end.family = AF_INET6;
        end.port = in6.sin6_port;
        ::memcpy(end.address, &in6.sin6_addr, sizeof in6.sin6_addr);
    }
    return end;
}

// Closes the descriptor it holds when it goes.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : m_fd(fd) {}
    ~ScopedFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

bool ReadSocketEnds(int fd, SocketEnds& ends) {
    socklen_t length = sizeof ends.local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &length) != 0) {
        return false;
    }
    length = sizeof ends.peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &length) == 0;
}

bool IsLoopbackAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return false;
}

QvResult CKernelSocketOwnerTable::PeerOwner(const SocketEnds& ends, uint32_t& uid) {
    // Only a loopback peer is sure to be a socket of this host's table (and of this network
    // namespace); any other answer would name somebody else's socket or none.
    if (!IsLoopbackAddress(ends.peer) || ends.peer.ss_family != ends.local.ss_family) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    if (m_silent.load(std::memory_order_relaxed)) {
        return QV_ERROR_TIMEOUT;
    }
    const ScopedFd fd(m_calls.socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    QvResult rv = QV_ERROR_NOT_AVAILABLE;
    if (fd.Get() >= 0) {
        rv = Ask(fd.Get(), ends, uid);
    }
    if (rv == QV_ERROR_TIMEOUT) {
        m_silent.store(true, std::memory_order_relaxed);
    }
    if (rv != QV_OK && rv != QV_ERROR_NOT_FOUND && !m_complained.exchange(true)) {
        QV_LOG(QV_LOG_WARN,
               "CKernelSocketOwnerTable::PeerOwner, the socket table does not tell, rv="
                   << rv << ", errno=" << errno << this);
    }
    return rv;
}

QvResult CKernelSocketOwnerTable::Ask(int fd, const SocketEnds& ends, uint32_t& uid) {
    // An exact lookup (no dump): the kernel finds the one socket whose own end is our peer and
    // whose peer is our own end, and answers inside sendto with one message or an error.
    const DiagEnd peer = ToDiagEnd(ends.peer);
    const DiagEnd local = ToDiagEnd(ends.local);
    struct {
        nlmsghdr head;
        inet_diag_req_v2 body;
    } request{};
    const uint32_t sequence = m_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST;
    request.head.nlmsg_seq = sequence;
    request.body.sdiag_family = static_cast<__u8>(peer.family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = peer.port;
    request.body.id.idiag_dport = local.port;
    ::memcpy(request.body.id.idiag_src, peer.address, sizeof peer.address);
    ::memcpy(request.body.id.idiag_dst, local.address, sizeof local.address);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (m_calls.sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                       sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        return QV_ERROR_FAILURE;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_boundMs);
    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        // Also once nothing but other messages came in time: the wait is bounded as a whole.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return QV_ERROR_TIMEOUT;
        }
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return ready == 0 ? QV_ERROR_TIMEOUT : QV_ERROR_FAILURE;
        }
        const ssize_t got = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return QV_ERROR_FAILURE;
        }
        int size = static_cast<int>(got);
        for (auto* head = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(head, size);
             head = NLMSG_NEXT(head, size)) {
            if (head->nlmsg_seq != sequence) {
                continue;  // not our question's
            }
            if (head->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
                if (head->nlmsg_len < NLMSG_LENGTH(sizeof *error)) {
                    return QV_ERROR_FAILURE;
                }
                return error->error == -ENOENT ? QV_ERROR_NOT_FOUND : QV_ERROR_FAILURE;
            }
            if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                return QV_ERROR_FAILURE;
            }
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
            if (found->id.idiag_sport != peer.port || found->id.idiag_dport != local.port) {
                return QV_ERROR_FAILURE;  // another socket than asked for
            }
            uid = found->idiag_uid;
            return QV_OK;
        }
    }
}
