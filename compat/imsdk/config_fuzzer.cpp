// Fuzz harness of the SDK's start-up configuration (nim_client_init's JSON extension): each
// input is the text. Besides crashes and sanitizer reports it stops on broken promises of an
// accepted configuration: an endpoint without a host or with a port outside 1..65535, times
// below their minimum, a back-off maximum below the first back-off. One thread.
#include <cstdint>
#include <string>

#include "config.h"
#include "oxla_testing/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace imsdk::internal;
    if (size > 64 * 1024)
        return 0;
    // nim_client_init takes a C string: it ends at the first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), size);
    SdkConfig config;
    std::string error;
    if (!ParseConfig(text.c_str(), &config, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    if (config.endpoint) {
        FUZZ_CHECK(!config.endpoint->host.empty());
        FUZZ_CHECK(config.endpoint->port >= 1 && config.endpoint->port <= 65535);
    }
    FUZZ_CHECK(config.relogin_backoff_ms >= 0);
    FUZZ_CHECK(config.relogin_backoff_max_ms >= config.relogin_backoff_ms);
    FUZZ_CHECK(config.connect_timeout_ms >= 1 && config.login_timeout_ms >= 1 &&
               config.logout_timeout_ms >= 1 && config.nos_max_bytes >= 1);
    return 0;
}
