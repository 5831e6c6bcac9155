// CIPCSap: the thin holder of one socket that acceptors, connectors and transports open,
// configure and close through. One thread at a time; owns its socket (closed by Close or the
// destructor). Failures return -1 and leave the call's errno in place (also across a close that
// follows the failure); tp::GetLastSocketError gives its Windows number.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "qvbase/qvresult.h"
#include "tp/core/acereactor.h"

class CInetAddress;

class CIPCSap {
public:
    // Enable values.
    static constexpr int NON_BLOCK = 0;

    CIPCSap() = default;
    // Closes a held socket at once (no shut-down of the sending side).
    ~CIPCSap();
    CIPCSap(const CIPCSap&) = delete;
    CIPCSap& operator=(const CIPCSap&) = delete;

    // Closes a held socket first; `reuse` sets SO_REUSEADDR (not for AF_UNIX). 0; -1 with the
    // socket closed.
    int Open(int family, int type, int protocol, bool reuse);
    // A TCP socket of `local`'s family (IPv4 or IPv6) bound to it. 0; -1 with the socket
    // closed.
    int OpenAndBind(bool reuse, const CInetAddress& local);
    // A UDP socket of `local`'s family bound to it. 0; -1 with the socket closed.
    int OpenAndBindDatagram(const CInetAddress& local);
    // Only NON_BLOCK is known. 0; -1 (an unknown value is logged and the socket untouched).
    int Enable(int value);
    // ioctl on the socket. 0 or -1.
    int Control(unsigned long command, void* argument);
    // getsockname / getpeername. 0 or -1.
    int GetLocalAddr(CInetAddress& out) const;
    int GetRemoteAddr(CInetAddress& out) const;
    // Shuts the sending side down (the peer reads the end after every byte sent). 0 or -1.
    int ShutdownSend();
    // Nothing without a socket. Reason 0 shuts the sending side down first unless ShutdownSend
    // did (its failure is only left in errno); then the socket is closed and forgotten. The
    // close's result (0 or -1).
    int Close(QvResult reason);

    OS_HANDLE GetHandle() const { return m_handle; }
    // Takes over `handle` (accept) or, with OS_INVALID_HANDLE, forgets the held one unclosed.
    void SetHandle(OS_HANDLE handle) {
        m_handle = handle;
        m_sendShut = false;
    }

private:
    // A socket of `local`'s family and `type` bound to `local`. 0; -1 with the socket closed.
    int OpenAndBind_i(int type, bool reuse, const CInetAddress& local);

    OS_HANDLE m_handle = OS_INVALID_HANDLE;
    bool m_sendShut = false;  // ShutdownSend succeeded on m_handle
};
