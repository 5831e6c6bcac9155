#include "tp/net/ipcsap.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qvbase/logwrapper.h"
#include "tp/net/httputil.h"

CIPCSap::~CIPCSap() {
    if (m_handle != OS_INVALID_HANDLE) {
        ::close(m_handle);
        m_handle = OS_INVALID_HANDLE;
    }
}

int CIPCSap::Open(int family, int type, int protocol, bool reuse) {
    Close(0);
    m_handle = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (m_handle == OS_INVALID_HANDLE) {
        return -1;
    }
    if (family != AF_UNIX && reuse) {
        const int one = 1;
        if (setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            const int saved = errno;
            Close(QV_ERROR_FAILURE);
            errno = saved;
            return -1;
        }
    }
    return 0;
}

int CIPCSap::OpenAndBind(bool reuse, const CInetAddress& local) {
    return OpenAndBind_i(SOCK_STREAM, reuse, local);
}

int CIPCSap::OpenAndBindDatagram(const CInetAddress& local) {
    return OpenAndBind_i(SOCK_DGRAM, false, local);
}

int CIPCSap::OpenAndBind_i(int type, bool reuse, const CInetAddress& local) {
    if (Open(local.GetFamily(), type, 0, reuse) != 0) {
        return -1;
    }
    if (::bind(m_handle, local.GetSockAddr(), local.GetSockAddrLength()) != 0) {
        const int saved = errno;
        Close(QV_ERROR_FAILURE);
        errno = saved;
        return -1;
    }
    return 0;
}

int CIPCSap::Enable(int value) {
    if (value != NON_BLOCK) {
        QV_LOG(QV_LOG_ERROR, "CIPCSap::Enable, inValue=" << value);
        return -1;
    }
    const int flags = fcntl(m_handle, F_GETFL);
    if (flags < 0 || fcntl(m_handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        return -1;
    }
    return 0;
}

int CIPCSap::Control(unsigned long command, void* argument) {
    return ioctl(m_handle, command, argument) == 0 ? 0 : -1;
}

int CIPCSap::GetLocalAddr(CInetAddress& out) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(m_handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    if (!out.SetSockAddr(reinterpret_cast<const sockaddr*>(&address), length)) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return 0;
}

int CIPCSap::GetRemoteAddr(CInetAddress& out) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(m_handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    if (!out.SetSockAddr(reinterpret_cast<const sockaddr*>(&address), length)) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return 0;
}

int CIPCSap::ShutdownSend() {
    if (::shutdown(m_handle, SHUT_WR) != 0) {
        return -1;
    }
    m_sendShut = true;
    return 0;
}

int CIPCSap::Close(QvResult reason) {
    if (m_handle == OS_INVALID_HANDLE) {
        return 0;
    }
    if (reason == QV_OK && !m_sendShut) {
        ::shutdown(m_handle, SHUT_WR);  // a failure stays in errno only
    }
    const int saved = errno;
    const int rv = ::close(m_handle);
    m_handle = OS_INVALID_HANDLE;
    m_sendShut = false;
    if (rv == 0) {
        errno = saved;
    }
    return rv == 0 ? 0 : -1;
}
