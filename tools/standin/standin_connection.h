// Internal to tools/standin: how the stand-in's HTTP server serves one connection. The
// library's own loop bounds each read by a time-out, so a client that trickles its request
// head a byte at a time holds a worker for ever; this one gives the whole head one deadline,
// turns Nagle off (a reply's head and body go in two writes, and a kept-alive client would
// otherwise wait for its delayed acknowledgement on every request) and wakes idle kept-alive
// connections at once when the server stops.
//
// Threads: the server object is built and configured before Start; its connections are served
// on the library's worker threads. The stop descriptor is borrowed and outlives the server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace oxla_standin {

struct ConnectionLimits {
    // From the first byte of a request to the blank line ending its head.
    std::chrono::milliseconds head_deadline{10000};
    // One read of a body, or one write of a reply, waits at most this long.
    std::chrono::milliseconds io_timeout{30000};
    // A kept-alive connection waits this long for its next request.
    std::chrono::milliseconds keep_alive_idle{5000};
    size_t keep_alive_requests = 1000;  // then the connection is closed
    int stop_fd = -1;  // readable once the server stops (an eventfd); -1: none
};

// A plain server, or a TLS one with this certificate and key when both are given (its
// is_valid() is false when they cannot be loaded).
std::unique_ptr<httplib::Server> MakeConnectionServer(const ConnectionLimits& limits,
                                                      const std::string& cert_file,
                                                      const std::string& key_file);

}  // namespace oxla_standin
