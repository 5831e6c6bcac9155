/*
 * Wraps the socket system calls of the platform's transports. Each wrapper calls through a table
 * of function pointers that tests can swap atomically, and some wrappers retry on EINTR. After the
 * call it tells the calling thread's observer, if one is set, what happened, and restores errno
 * around that notification so the caller still sees the system's error. A fixed table maps errno
 * values to Windows Sockets numbers in both directions. The observer is per thread, so setting it
 * on one thread leaves calls on other threads untouched.
 */
#include "tp/core/socketcall.h"

#include <errno.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <time.h>
#include <string.h>

#include <atomic>
#include <cstring>

namespace tp {
namespace {

struct CErrnoPair {
    int posix;
    int wsa;
};

// Both lookups scan this table in order. Where several errno values share one Windows number
// (EMFILE and ENFILE, ENOBUFS and ENOMEM, ECONNRESET and EPIPE), the reverse lookup in
// SocketErrorText finds the first pair. So kWsaEmfile always gives EMFILE's text.
constexpr CErrnoPair kErrnoTable[] = {
    {EINTR, kWsaEintr},
    {EBADF, kWsaEbadf},
    {EACCES, kWsaEacces},
    {EFAULT, kWsaEfault},
    {EINVAL, kWsaEinval},
    {EMFILE, kWsaEmfile},
    {ENFILE, kWsaEmfile},
    {EAGAIN, kWsaEwouldblock},
    {EINPROGRESS, kWsaEinprogress},
    {EALREADY, kWsaEalready},
    {ENOTSOCK, kWsaEnotsock},
    {EDESTADDRREQ, kWsaEdestaddrreq},
    {EMSGSIZE, kWsaEmsgsize},
    {EPROTONOSUPPORT, kWsaEprotonosupport},
    {EOPNOTSUPP, kWsaEopnotsupp},
    {EAFNOSUPPORT, kWsaEafnosupport},
    {EADDRINUSE, kWsaEaddrinuse},
    {EADDRNOTAVAIL, kWsaEaddrnotavail},
    {ENETDOWN, kWsaEnetdown},
    {ENETUNREACH, kWsaEnetunreach},
    {ECONNABORTED, kWsaEconnaborted},
    {ECONNRESET, kWsaEconnreset},
    // A send after the peer reset the connection: Windows reports the reset.
    {EPIPE, kWsaEconnreset},
    {ENOBUFS, kWsaEnobufs},
    {ENOMEM, kWsaEnobufs},
    {EISCONN, kWsaEisconn},
    {ENOTCONN, kWsaEnotconn},
    {ESHUTDOWN, kWsaEshutdown},
    {ETIMEDOUT, kWsaEtimedout},
    {ECONNREFUSED, kWsaEconnrefused},
    {EHOSTUNREACH, kWsaEhostunreach},
};

thread_local ISocketCallObserver* t_observer = nullptr;

// accept4 sets non-blocking and close-on-exec on the new socket in the same call. This keeps the
// signature the table's accept field expects.
int AcceptNonBlocking(int fd, sockaddr* peer, socklen_t* peerLength) {
    return ::accept4(fd, peer, peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

const CSocketCalls kSystemCalls = {
    &::recv, &::recvfrom, &::sendmsg, &AcceptNonBlocking, &::connect, &::sendfile,
};

// The pointer is atomic so a test can swap the table while other threads make calls. The release
// store in SetSocketCallsForTesting pairs with the acquire load in Calls, so a test table's fields
// are visible before they are used.
std::atomic<const CSocketCalls*> s_calls{&kSystemCalls};

const CSocketCalls& Calls() {
    return *s_calls.load(std::memory_order_acquire);
}

}  // namespace

int WsaErrorFromErrno(int err) {
    for (const CErrnoPair& pair : kErrnoTable) {
        if (pair.posix == err) {
            return pair.wsa;
        }
    }
    // Unmapped values, 0 included, come back unchanged. ENOENT stays ENOENT and never equals a
    // kWsa constant.
    return err;
}

int GetLastSocketError() {
    return WsaErrorFromErrno(errno);
}

const char* SocketErrorText(int wsaError) {
    for (const CErrnoPair& pair : kErrnoTable) {
        if (pair.wsa == wsaError) {
            return strerror(pair.posix);
        }
    }
    // A number missing from the table is treated as an errno itself, matching the passthrough in
    // WsaErrorFromErrno.
    return strerror(wsaError);
}

void SetThreadSocketCallObserver(ISocketCallObserver* observer) {
    t_observer = observer;
}

ISocketCallObserver* GetThreadSocketCallObserver() {
    return t_observer;
}

const CSocketCalls& SystemSocketCalls() {
    return kSystemCalls;
}

void SetSocketCallsForTesting(const CSocketCalls* calls) {
    s_calls.store(calls != nullptr ? calls : &kSystemCalls, std::memory_order_release);
}

ssize_t SockRecv(OS_HANDLE fd, void* buffer, size_t length, int flags) {
    const ssize_t result = Calls().recv(fd, buffer, length, flags);
    if (t_observer != nullptr) {
        // The observer may make calls that overwrite errno, which the caller reads after return.
        const int saved = errno;
        t_observer->OnRecvCalled(fd);
        errno = saved;
    }
    return result;
}

ssize_t SockRecvFrom(OS_HANDLE fd, void* buffer, size_t length, sockaddr_storage* from) {
    // The call receives into a local so that `from` may be null. On failure `from` gets the
    // zero-initialised sender unless the call wrote it.
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t result = Calls().recvfrom(fd, buffer, length, 0,
                                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
    const int saved = errno;
    if (from != nullptr) {
        *from = sender;
    }
    if (t_observer != nullptr) {
        // The observer is told whatever the result was, as in SockRecv.
        t_observer->OnRecvCalled(fd);
    }
    errno = saved;
    return result;
}

ssize_t SockSendV(OS_HANDLE fd, const iovec* pieces, size_t count, size_t total, const sockaddr* to,
                  socklen_t toLength) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = count;
    if (to != nullptr) {
        message.msg_name = const_cast<sockaddr*>(to);
        message.msg_namelen = toLength;
    }
    ssize_t result;
    // The message is left unchanged, so a retry after EINTR sends the same pieces.
    do {
        result = Calls().sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
    const int saved = errno;
    // `total` must equal the sum of the piece lengths. With total 100 and a result of 60 the send
    // counts as blocked, while -1 with EPIPE does not.
    const bool blocked = result < 0 ? (saved == EAGAIN || saved == EWOULDBLOCK || saved == ENOBUFS)
                                    : static_cast<size_t>(result) < total;
    if (blocked && t_observer != nullptr) {
        t_observer->OnSendBlocked(fd);
    }
    errno = saved;
    return result;
}

ssize_t SockSendFile(OS_HANDLE fd, int file, uint64_t& offset, size_t count) {
    // A write to a reset peer raises SIGPIPE at the writing thread, which would end the process.
    // The first file send blocks it on this thread for good (a thread that sends files is a
    // network thread, which wants no SIGPIPE at all; blocking and restoring around every call
    // cost three system calls each), and the signal a reset raised is taken back.
    static thread_local bool t_pipeBlocked = false;
    // The set is built on every call because the sigtimedwait below needs it too.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (!t_pipeBlocked) {
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        t_pipeBlocked = true;
    }
    // The result is added to `offset` rather than read back from `at`. With offset 4096 and a
    // result of 1000, offset becomes 5096.
    off_t at = static_cast<off_t>(offset);
    ssize_t result;
    do {
        result = Calls().sendfile(fd, file, &at, count);
    } while (result < 0 && errno == EINTR);
    const int saved = errno;
    if (result < 0 && saved == EPIPE) {
        const timespec zero{};
        // The zero timeout only polls. It removes a pending SIGPIPE, returns at once when none is
        // pending, and the loop repeats only on EINTR.
        while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    if (result > 0) {
        offset += static_cast<uint64_t>(result);
    }
    // With count 65536 and a result of 16384, the send counts as blocked.
    const bool blocked = result < 0 ? (saved == EAGAIN || saved == EWOULDBLOCK || saved == ENOBUFS)
                                    : static_cast<size_t>(result) < count;
    if (blocked && t_observer != nullptr) {
        t_observer->OnSendBlocked(fd);
    }
    errno = saved;
    return result;
}

OS_HANDLE SockAccept(OS_HANDLE fd, sockaddr_storage* peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    OS_HANDLE accepted;
    do {
        accepted = Calls().accept(fd, reinterpret_cast<sockaddr*>(&address), &length);
    } while (accepted < 0 && errno == EINTR);
    const int saved = errno;
    if (peer != nullptr) {
        *peer = address;
    }
    if (t_observer != nullptr) {
        // The observer gets errno on failure and 0 on success.
        t_observer->OnAcceptCalled(fd, accepted < 0 ? saved : 0);
    }
    errno = saved;
    return accepted;
}

OS_HANDLE SockAccept(OS_HANDLE fd, sockaddr_in* peer) {
    sockaddr_storage address{};
    const OS_HANDLE accepted = SockAccept(fd, &address);
    if (peer != nullptr) {
        // errno is kept around the copy, so the caller still sees the accept's error.
        const int saved = errno;
        *peer = sockaddr_in{};
        // An IPv6 peer leaves `peer` zeroed, while the accepted socket is still returned.
        if (accepted >= 0 && address.ss_family == AF_INET) {
            std::memcpy(peer, &address, sizeof *peer);
        }
        errno = saved;
    }
    return accepted;
}

int SockConnect(OS_HANDLE fd, const sockaddr* peer, socklen_t peerLength) {
    const int result = Calls().connect(fd, peer, peerLength);
    const int saved = errno;
    // A non-blocking connect normally starts with EINPROGRESS. Any other failure notifies nobody.
    if ((result == 0 || saved == EINPROGRESS) && t_observer != nullptr) {
        t_observer->OnConnectStarted(fd);
    }
    errno = saved;
    return result;
}

}  // namespace tp
