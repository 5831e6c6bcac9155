#include "singleinstance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "qvbase/logwrapper.h"
#include "win32/utf16.h"
#include "win32/write_all.h"

namespace player {

namespace {

constexpr size_t kMaxHandOverBytes = 4 * kMaxHandOverUnits;  // UTF-8 of 1023 units at most
constexpr char kTaken = 'A';
constexpr char kRefused = 'R';

// The address of the socket file `path`. A path longer than an address holds (a deep home
// folder) is reached through its folder: the folder is opened (O_PATH) and the address names
// "/proc/self/fd/<n>/<file>", which the kernel resolves through the open descriptor to the same
// file, so a binding and a connection by either form meet. Never the abstract namespace, where
// any local user could take the name first.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& path) {
        m_address.sun_family = AF_UNIX;
        if (Fits(path)) {
            std::memcpy(m_address.sun_path, path.c_str(), path.size() + 1);
            m_valid = true;
            return;
        }
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size()) {
            return;
        }
        const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        m_folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0) {
            return;
        }
        const std::string shortPath =
            "/proc/self/fd/" + std::to_string(m_folder) + path.substr(slash);
        if (Fits(shortPath)) {
            std::memcpy(m_address.sun_path, shortPath.c_str(), shortPath.size() + 1);
            m_valid = true;
        }
    }
    ~SocketAddress() {
        if (m_folder >= 0) {
            ::close(m_folder);
        }
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool Valid() const { return m_valid; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t Size() const { return sizeof m_address; }

private:
    bool Fits(const std::string& path) const {
        return !path.empty() && path.size() < sizeof m_address.sun_path &&
               path.find('\0') == std::string::npos;
    }

    sockaddr_un m_address{};
    int m_folder = -1;  // the socket's folder, when the address names it through /proc
    bool m_valid = false;
};

bool ReadAll(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, bytes, size, 0);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A stream socket connected to `path`; -1 when nobody listens there.
int Connect(const std::string& path) {
    const SocketAddress address(path);
    if (!address.Valid()) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, address.Get(), address.Size()) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

size_t Utf16Units(const std::string& utf8) {
    return win32::Utf8ToUtf16Lenient(utf8).size();
}

std::string StripEnclosingQuotes(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

CSingleInstance::CSingleInstance(std::string socketPath)
    : m_socketPath(std::move(socketPath)), m_allowedUid(::getuid()) {}

CSingleInstance::~CSingleInstance() { Stop(); }

bool CSingleInstance::Listen(Handler handler) {
    const SocketAddress address(m_socketPath);
    if (m_listenFd >= 0 || !address.Valid()) {
        QV_LOG(QV_LOG_WARN, "CSingleInstance::Listen, no address for the socket, errno=" << errno);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool bound = ::bind(fd, address.Get(), address.Size()) == 0;
    if (!bound && errno == EADDRINUSE) {
        const int other = Connect(m_socketPath);
        if (other >= 0) {
            ::close(other);  // a player answers: this start hands over instead
            ::close(fd);
            return false;
        }
        // Left by a player that ended: take it over.
        QV_LOG(QV_LOG_INFO, "CSingleInstance::Listen, taking over a stale socket");
        ::unlink(m_socketPath.c_str());
        bound = ::bind(fd, address.Get(), address.Size()) == 0;
    }
    if (!bound || ::listen(fd, 8) != 0) {
        QV_LOG(QV_LOG_WARN, "CSingleInstance::Listen, failed, errno=" << errno);
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    m_handler = std::move(handler);
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void CSingleInstance::Stop() {
    if (m_listenFd < 0) {
        return;
    }
    const uint64_t one = 1;
    (void)!::write(m_stopFd, &one, sizeof one);
    m_thread.join();
    ::close(m_listenFd);
    ::close(m_stopFd);
    m_listenFd = -1;
    m_stopFd = -1;
    ::unlink(m_socketPath.c_str());
}

void CSingleInstance::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ServeOne(fd);
            ::close(fd);
        }
    }
}

void CSingleInstance::ServeOne(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != m_allowedUid.load()) {
        QV_LOG(QV_LOG_WARN, "CSingleInstance::ServeOne, refused peer uid=" << peer.uid);
        return;
    }
    // A peer that stalls cannot hold the player's door shut for long.
    timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    uint32_t size = 0;
    if (!ReadAll(fd, &size, sizeof size)) {
        return;
    }
    std::string path;
    bool taken = false;
    if (size <= kMaxHandOverBytes) {
        path.resize(size);
        if (!ReadAll(fd, path.data(), size)) {
            return;
        }
        path = StripEnclosingQuotes(path);
        taken = path.find('\0') == std::string::npos && Utf16Units(path) <= kMaxHandOverUnits &&
                m_handler && m_handler(path);
    }
    if (!taken) {
        QV_LOG(QV_LOG_WARN, "CSingleInstance::ServeOne, hand-over refused, size=" << size);
    }
    const char answer = taken ? kTaken : kRefused;
    win32::SendAll(fd, &answer, 1, MSG_NOSIGNAL);
}

int CSingleInstance::HandOver(const std::string& socketPath, const std::string& path) {
    const int fd = Connect(socketPath);
    if (fd < 0) {
        return -1;
    }
    const std::string text = StripEnclosingQuotes(path);
    const uint32_t size = static_cast<uint32_t>(text.size());
    char answer = 0;
    int rv = -1;
    if (Utf16Units(text) > kMaxHandOverUnits) {
        rv = 1;  // would not fit the running player's buffer
    } else if (win32::SendAll(fd, &size, sizeof size, MSG_NOSIGNAL) == 0 &&
               win32::SendAll(fd, text, MSG_NOSIGNAL) == 0 && ReadAll(fd, &answer, 1)) {
        rv = answer == kTaken ? 0 : 1;
    }
    ::close(fd);
    return rv;
}

}  // namespace player
