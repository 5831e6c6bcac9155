// The client side of the SOCKS 4, 4a and 5 CONNECT exchange as plain functions over bytes: the
// requests to write and an incremental reader of the proxy's replies, which may arrive split over
// several reads or followed by the target's first bytes. No I/O; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace socks {

enum class Version { kSocks4, kSocks5 };

// Where the tunnel should lead: an IPv4 address (network byte order) or, when `host` is not
// empty, a name the proxy resolves (SOCKS 4a, or SOCKS 5 address type 3).
struct Target {
    std::string host;
    uint32_t ipv4 = 0;  // network byte order; used when host is empty
    uint16_t port = 0;  // host byte order
};

// SOCKS 4 / 4a CONNECT with the user id "mwp". Empty when the name is longer than 255 bytes.
std::string BuildSocks4Request(const Target& target);
// SOCKS 5 greeting: one method, "no authentication".
std::string BuildSocks5Greeting();
// SOCKS 5 CONNECT (address type 1 or 3). Empty when the name is longer than 255 bytes.
std::string BuildSocks5Request(const Target& target);

// Feeds reply bytes in as they come and says when a reply is complete.
class ReplyReader {
public:
    enum class Stage { kSocks5Method, kSocks5Connect, kSocks4Connect };
    enum class Result { kNeedMore, kGranted, kRefused };

    explicit ReplyReader(Stage stage) : m_stage(stage) {}
    void Reset(Stage stage);
    // Appends `size` bytes. kGranted/kRefused once a whole reply is in; the bytes after it are
    // then in Leftover(). At most 262 bytes of a reply are kept (the longest SOCKS 5 reply).
    Result Feed(const char* data, size_t size);
    const std::string& Leftover() const { return m_leftover; }
    // The reply code of a refused reply (SOCKS 5 REP, SOCKS 4 CD; method byte for the greeting).
    uint8_t Code() const { return m_code; }

private:
    // Bytes a complete reply takes given what is in so far; 0 while that is not known yet.
    size_t NeededLength() const;

    Stage m_stage;
    std::string m_buffer;
    std::string m_leftover;
    uint8_t m_code = 0;
};

}  // namespace socks
