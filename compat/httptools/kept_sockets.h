// Internal to compat/httptools: the sockets of one pool thread's connections, recorded through
// libcurl's open and close callbacks, and the wait of that thread while it has no work, which
// also watches the connections libcurl keeps for reuse. Used by one thread at a time: the pool
// thread while it runs, then whoever cleans up its multi handle after the join. Owns nothing:
// the sockets are libcurl's, opened and closed through the callbacks.
#pragma once

#include <curl/curl.h>

#include <vector>

namespace httptools {

class KeptSockets {
public:
    // libcurl's CURLOPT_OPENSOCKETFUNCTION and CURLOPT_CLOSESOCKETFUNCTION, with this object as
    // their data (it must outlive every connection they open: the multi handle's cleanup closes
    // the kept ones through it). Sockets are made close-on-exec: no child inherits a connection.
    static curl_socket_t Open(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int Close(void* self, curl_socket_t socket);

    // Waits until `wake_fd` (an eventfd) is signalled, which it then drains, or until the peer of
    // a recorded socket, or of `own_socket` (the library's own client's kept connection; -1 for
    // none), closes its end or the socket fails. Returns true in the second case: a kept
    // connection the server closed, which the caller drops. No transfer may run meanwhile.
    bool WaitIdle(int wake_fd, int own_socket);

    // Forgets every recorded socket: after the multi handle that held them was cleaned up, or
    // when it could not be replaced (libcurl then finds the closed ones dead at its next look).
    void Clear() { m_open.clear(); }
    size_t Count() const { return m_open.size(); }

private:
    std::vector<curl_socket_t> m_open;  // a handful: one per host a thread talked to lately
};

}  // namespace httptools
