// libcurl opens its sockets (and its wake-up pipes) without close-on-exec: a program started while a connection is open
// (the web engine's processes, the player, a desktop opener) would inherit it and keep it after
// the transfer, half-closed once the server closes its end. Every libcurl user of the client
// and the player opens its sockets through OpenCloseOnExecSocket, directly (UseCloseOnExecSockets)
// or from an open callback of its own that also records them. Any thread. Header-only.
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include "descriptors/close_on_exec.h"

namespace curlsocket {

// The socket libcurl asks for, close-on-exec; CURL_SOCKET_BAD when it cannot be made.
inline curl_socket_t OpenCloseOnExecSocket(const curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// CURLOPT_OPENSOCKETFUNCTION for a handle that needs nothing else of its sockets.
inline curl_socket_t OpenCloseOnExecSocketCallback(void*, curlsocktype, curl_sockaddr* address) {
    return OpenCloseOnExecSocket(address);
}

// Sets the handle's open callback (libcurl closes the sockets itself). Again after a
// curl_easy_reset.
inline void UseCloseOnExecSockets(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenCloseOnExecSocketCallback);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
}

// libcurl (7.88) makes the wake-up pipe of each multi handle, and of each easy handle at its
// first transfer (its own multi handle), without close-on-exec, and offers no way to ask
// otherwise. Called after such a handle was made, by the code that keeps it for long: every
// descriptor above 2 of the process that lacks close-on-exec gets it (MarkAllCloseOnExec).
inline void MarkDescriptorsCloseOnExec() {
    descriptors::MarkAllCloseOnExec();
}

}  // namespace curlsocket
