// Who owns the socket at the other end of a local TCP connection: the local server asks it of
// every connection it accepts, to turn away another user's at once. The kernel's own table is
// asked through NETLINK_SOCK_DIAG, one bounded round trip a call; tests install a table of their
// own. Every call may come from any thread at once; a table owns nothing but its own state.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "qvbase/qvresult.h"

// The two ends of one connected socket, as this side sees them.
struct SocketEnds {
    sockaddr_storage local{};  // this socket's own address
    sockaddr_storage peer{};   // the address it is connected to
};

// Both ends of the connected socket `fd`. False when either cannot be read (errno set).
bool ReadSocketEnds(int fd, SocketEnds& ends);
// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool IsLoopbackAddress(const sockaddr_storage& address);

class ISocketOwnerTable {
public:
    virtual ~ISocketOwnerTable() = default;
    // The uid that owns the socket at the other end of the connection whose ends are `ends`
    // (the socket whose own address is `ends.peer` and whose peer is `ends.local`). Any thread.
    // 0 and `uid`; QV_ERROR_NOT_AVAILABLE the peer is not on the loopback or there is no table to
    // ask; QV_ERROR_NOT_FOUND the table holds no such socket (the peer is gone);
    // QV_ERROR_TIMEOUT no answer within the table's bound; QV_ERROR_FAILURE the question could
    // not be asked or the answer was not understood.
    virtual QvResult PeerOwner(const SocketEnds& ends, uint32_t& uid) = 0;
};

// The system calls the kernel's table makes: tests replace them to play a kernel that does not
// answer.
struct SocketOwnerCalls {
    int (*socket)(int domain, int type, int protocol) = ::socket;
    ssize_t (*sendto)(int fd, const void* data, size_t size, int flags, const sockaddr* to,
                      socklen_t length) = ::sendto;
};

// The kernel's socket table. A call blocks its thread at most `answerBoundMs` (ms); a kernel that
// once let the bound pass is not asked again by this table (QV_ERROR_TIMEOUT at once), so that a
// flood of connects never costs the bound per connection.
class CKernelSocketOwnerTable : public ISocketOwnerTable {
public:
    explicit CKernelSocketOwnerTable(uint32_t answerBoundMs = 100, SocketOwnerCalls calls = {})
        : m_boundMs(answerBoundMs), m_calls(calls) {}
    QvResult PeerOwner(const SocketEnds& ends, uint32_t& uid) override;

private:
    QvResult Ask(int fd, const SocketEnds& ends, uint32_t& uid);

    const uint32_t m_boundMs;
    const SocketOwnerCalls m_calls;
    std::atomic<bool> m_silent{false};      // the kernel once gave no answer in time
    std::atomic<bool> m_complained{false};  // the first failure was logged
    std::atomic<uint32_t> m_sequence{0};
};
