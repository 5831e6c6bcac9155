// The socket calls of the platform's transports, connectors and acceptors, and the mapping of
// errno to the Windows Sockets error numbers that the platform logs and compares. Internal to
// PLATFORM/tp. Each call tells the calling thread's reactor about itself, so that the reactor can
// re-enable the socket's events the way Windows Sockets does after the same call (recv re-enables
// READ, accept ACCEPT, a send that would block WRITE; connect starts waiting for CONNECT). Any
// thread; a thread without a socket reactor only makes the call. The calls go through a
// replaceable table so that tests can count and fail them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "tp/core/acereactor.h"

namespace tp {

// Windows Sockets error numbers the platform compares or logs.
inline constexpr int kWsaEintr = 10004;
inline constexpr int kWsaEbadf = 10009;
inline constexpr int kWsaEacces = 10013;
inline constexpr int kWsaEfault = 10014;
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEmfile = 10024;
inline constexpr int kWsaEwouldblock = 10035;
inline constexpr int kWsaEinprogress = 10036;
inline constexpr int kWsaEalready = 10037;
inline constexpr int kWsaEnotsock = 10038;
inline constexpr int kWsaEdestaddrreq = 10039;
inline constexpr int kWsaEmsgsize = 10040;
inline constexpr int kWsaEprotonosupport = 10043;
inline constexpr int kWsaEopnotsupp = 10045;
inline constexpr int kWsaEafnosupport = 10047;
inline constexpr int kWsaEaddrinuse = 10048;
inline constexpr int kWsaEaddrnotavail = 10049;
inline constexpr int kWsaEnetdown = 10050;
inline constexpr int kWsaEnetunreach = 10051;
inline constexpr int kWsaEconnaborted = 10053;
inline constexpr int kWsaEconnreset = 10054;
inline constexpr int kWsaEnobufs = 10055;
inline constexpr int kWsaEisconn = 10056;
inline constexpr int kWsaEnotconn = 10057;
inline constexpr int kWsaEshutdown = 10058;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaEconnrefused = 10061;
inline constexpr int kWsaEhostunreach = 10065;

// The Windows number of an errno value; 0 stays 0, an unmapped value is returned unchanged.
int WsaErrorFromErrno(int err);
// The Windows number of the calling thread's errno.
int GetLastSocketError();

// Told by the socket calls of its thread. Implemented by the socket reactor.
class ISocketCallObserver {
public:
    // recv or recvfrom was called on `fd` (whatever it returned).
    virtual void OnRecvCalled(OS_HANDLE fd) = 0;
    // accept was called on the listening `fd`; `err` is its errno, 0 on success.
    virtual void OnAcceptCalled(OS_HANDLE fd, int err) = 0;
    // A send on `fd` would block or took only part of the data.
    virtual void OnSendBlocked(OS_HANDLE fd) = 0;
    // connect on `fd` completed at once or is in progress.
    virtual void OnConnectStarted(OS_HANDLE fd) = 0;

protected:
    ~ISocketCallObserver() = default;
};

// The calling thread's observer (its reactor sets it on Open and clears it on Close).
void SetThreadSocketCallObserver(ISocketCallObserver* observer);
ISocketCallObserver* GetThreadSocketCallObserver();

// The system calls behind the functions below.
struct CSocketCalls {
    ssize_t (*recv)(int fd, void* buffer, size_t length, int flags);
    ssize_t (*recvfrom)(int fd, void* buffer, size_t length, int flags, sockaddr* from,
                        socklen_t* fromLength);
    ssize_t (*sendmsg)(int fd, const msghdr* message, int flags);
    int (*accept)(int fd, sockaddr* peer, socklen_t* peerLength);
    int (*connect)(int fd, const sockaddr* peer, socklen_t peerLength);
    ssize_t (*sendfile)(int socket, int file, off_t* offset, size_t count);
};
// The real calls.
const CSocketCalls& SystemSocketCalls();
// Tests replace the table (it must outlive its use); null restores the real calls.
void SetSocketCallsForTesting(const CSocketCalls* calls);

// recv. Returns the system's result; errno is kept.
ssize_t SockRecv(OS_HANDLE fd, void* buffer, size_t length, int flags);
// recvfrom of an IPv4 or IPv6 datagram; `from` may be null.
ssize_t SockRecvFrom(OS_HANDLE fd, void* buffer, size_t length, sockaddr_storage* from);
// sendmsg of `count` pieces (`total` bytes) with MSG_NOSIGNAL, so a reset peer gives EPIPE and
// never SIGPIPE; to `to` (`toLength` bytes) when given (a datagram). A would-block or short
// result arms WRITE.
ssize_t SockSendV(OS_HANDLE fd, const iovec* pieces, size_t count, size_t total, const sockaddr* to,
                  socklen_t toLength = 0);
// sendfile of up to `count` bytes of the regular file `file` from `offset` (moved past what was
// sent). sendfile has no MSG_NOSIGNAL: SIGPIPE is blocked on the calling thread from its first
// file send on, and the one a reset peer raised is taken back, so the caller sees EPIPE only. A
// would-block or short result arms WRITE. Returns the system's result; errno is kept.
ssize_t SockSendFile(OS_HANDLE fd, int file, uint64_t& offset, size_t count);
// accept of an IPv4 or IPv6 peer; `peer` may be null. The new socket is non-blocking and closed
// on exec from the start (accept4), so that no call is needed for either.
OS_HANDLE SockAccept(OS_HANDLE fd, sockaddr_storage* peer);
// The same for a caller that expects IPv4 peers (`peer` is left zero for another family).
OS_HANDLE SockAccept(OS_HANDLE fd, sockaddr_in* peer);
// connect to an IPv4 or IPv6 peer. 0 or -1 with errno (EINPROGRESS for a non-blocking start).
int SockConnect(OS_HANDLE fd, const sockaddr* peer, socklen_t peerLength);

// The system's text for a Windows error number (what strerror says of the errno behind it).
const char* SocketErrorText(int wsaError);

}  // namespace tp
