// Test-only addresses of PLATFORM/tp/net (internal to the platform's tests): the loopback
// addresses of tp_socket_test_support.h in the library's own address type.
#pragma once

#include <cstdint>

#include "tp/net/httputil.h"

namespace tptest {

// 127.0.0.1:`port` in the library's own address type.
inline CInetAddress InetLoopback(uint16_t port) {
    CInetAddress address;
    address.Set("127.0.0.1", port);
    return address;
}

// [::1]:`port` in the library's own address type.
inline CInetAddress InetLoopback6(uint16_t port) {
    CInetAddress address;
    address.Set("::1", port);
    return address;
}

}  // namespace tptest
