// Test-only: the TCP sockets this process holds and their states, read from /proc (the
// network namespace's tables joined with the process's descriptors), so that a test can ask
// whether the code under test left a connection half-closed; and the descriptors a program
// started now would inherit. Any thread. Header-only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace oxla_testing {

// The kernel's TCP states, as /proc/net/tcp numbers them.
enum class TcpState {
    kEstablished = 1,
    kSynSent = 2,
    kSynReceived = 3,
    kFinWait1 = 4,
    kFinWait2 = 5,
    kTimeWait = 6,
    kClose = 7,
    kCloseWait = 8,
    kLastAck = 9,
    kListen = 10,
    kClosing = 11,
};

struct TcpSocket {
    uint16_t local_port = 0;
    uint16_t remote_port = 0;
    TcpState state = TcpState::kClose;
};

// The descriptor numbers of process `pid` (this process's leaving out the one the listing
// reads through), ascending; empty when they cannot be read. The folder is opened with open(2)
// rather than opendir(3): ThreadSanitizer sees a descriptor open(2) creates, and not the one
// opendir(3) creates inside the C library, so a number last used by a socket a system library
// closed unseen would otherwise be reported as a race when the listing closes it.
inline std::set<int> DescriptorsOf(pid_t pid) {
    std::set<int> fds;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        return fds;
    }
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return fds;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') {
            fds.insert(std::atoi(entry->d_name));
        }
    }
    ::closedir(dir);
    if (pid == ::getpid()) {
        fds.erase(dir_fd);
    }
    return fds;
}

// Every IPv4 and IPv6 TCP socket an open descriptor of this process refers to.
inline std::vector<TcpSocket> OwnTcpSockets() {
    std::set<unsigned long> inodes;
    for (const int fd : DescriptorsOf(::getpid())) {
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (size > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) {
            inodes.insert(inode);
        }
    }
    std::vector<TcpSocket> sockets;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        FILE* file = std::fopen(table, "re");
        if (file == nullptr) {
            continue;
        }
        char line[512];
        std::fgets(line, sizeof line, file);  // the column names
        while (std::fgets(line, sizeof line, file) != nullptr) {
            unsigned local_port = 0, remote_port = 0, state = 0;
            unsigned long inode = 0;
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid
            // timeout inode
            if (std::sscanf(line,
                            " %*s %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%x %x %*s %*s %*s %*s %*s %lu",
                            &local_port, &remote_port, &state, &inode) == 4 &&
                inodes.count(inode) != 0) {
                sockets.push_back(TcpSocket{static_cast<uint16_t>(local_port),
                                            static_cast<uint16_t>(remote_port),
                                            static_cast<TcpState>(state)});
            }
        }
        std::fclose(file);
    }
    return sockets;
}

// How many of this process's sockets to `remote_port` are in `state`.
inline size_t CountOwnTcpSockets(uint16_t remote_port, TcpState state) {
    size_t count = 0;
    for (const TcpSocket& socket : OwnTcpSockets()) {
        count += socket.remote_port == remote_port && socket.state == state ? 1 : 0;
    }
    return count;
}

// This process's descriptors above 2 without close-on-exec, each as "<fd> -> <target>": what
// a program started now would inherit besides its standard streams.
inline std::vector<std::string> InheritableDescriptors() {
    std::vector<std::string> found;
    for (const int fd : DescriptorsOf(::getpid())) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (fd <= 2 || flags < 0 || (flags & FD_CLOEXEC) != 0) {
            continue;  // the standard streams, one closed since the listing, close-on-exec
        }
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
        found.push_back(std::to_string(fd) + " -> " + (size > 0 ? target : "?"));
    }
    return found;
}


}  // namespace oxla_testing
