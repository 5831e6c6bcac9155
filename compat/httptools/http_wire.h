// Internal to compat/httptools: the text of a plain HTTP/1.1 GET and the reading of its reply,
// for the library's own client (light_transfer.h). Plain functions and one reader object used by
// one thread at a time; no sockets, no libcurl. The URL subset and the request text are what
// libcurl makes of the same request, so that a server cannot tell the two clients apart.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace httptools {

// An http or https URL in the strict subset the library's own client carries: a scheme, a host
// (a DNS name, an IPv4 address or a bracketed IPv6 address without zone), an optional port
// 1..65535, and a path and query of plain URL characters without "." or ".." segments. No user
// part. Anything else is left to libcurl, which normalises it in ways this client does not copy.
struct LightUrl {
    bool tls = false;
    std::string host;         // without brackets: what the resolver and the certificate get
    bool host_is_ip = false;  // an IPv4 or IPv6 address: no SNI, the certificate names the address
    int port = 0;             // the URL's, else the scheme's default
    std::string target;       // path and query, as sent in the request line ("/" at least)
    std::string host_header;  // the Host header's value: the port only when not the default
    std::string for_log;      // scheme://host[:port]/path, as UrlForLog gives it
};

// Nullopt when the URL is outside the subset (not a failure: libcurl then carries it).
std::optional<LightUrl> ParseLightUrl(const std::string& url);

// Whether a caller's header line ("Name: value" or "Name;") is one the library's own client
// sends as libcurl would: false for the headers libcurl makes, replaces or treats specially.
bool IsPlainHeaderLine(const std::string& line);

// The request as libcurl sends it: request line, Host, Accept, Cookie (when `cookies` is not
// empty), then the caller's lines in their order ("Name;" goes out as "Name:"), then a blank line.
std::string BuildGetRequest(const LightUrl& url, const std::vector<std::string>& header_lines,
                            const std::string& cookies);

// Reads one reply to a GET from the bytes as they arrive: status line (interim 1xx replies are
// skipped), headers, and the body by Content-Length, chunked, or until the peer closes.
class ReplyReader {
public:
    enum class State {
        kMore,      // wants more bytes
        kDone,      // the reply is complete; later bytes are ignored
        kBad,       // not a reply this client accepts; error() says why
        kTooLarge,  // the body is, or announces itself, longer than the limit
    };

    explicit ReplyReader(size_t max_body_bytes) : m_max_body(max_body_bytes) {}

    // Takes every byte given; the state after them. Call no more once it is not kMore.
    State Feed(const char* data, size_t size);
    // The peer closed its end: kDone for a body that ends with the connection, else kBad.
    State End();

    State state() const { return m_state; }
    // The status of the last status line read (0 before one).
    long code() const { return m_code; }
    // The body read so far; complete once kDone.
    std::string& body() { return m_body; }
    const std::string& error() const { return m_error; }
    // Once kDone: whether the connection may carry another request (an HTTP/1.1 reply without
    // "Connection: close", framed by its length or chunks, and nothing after it).
    bool KeepsConnection() const;

    // Most bytes of status lines and headers of one reply, interim replies and trailers included.
    static constexpr size_t kMaxHeaderBytes = 300 * 1024;

private:
    enum class Step {
        kStatusLine,
        kHeaders,
        kBodyByLength,
        kBodyUntilClose,
        kChunkSize,
        kChunkData,
        kChunkDataEnd,
        kTrailers,
        kFinished,
    };

    // Gathers bytes into m_line up to a line feed; true with the line (no CR LF) in m_line.
    bool TakeLine(const char*& data, const char* end);
    void OnStatusLine();
    void OnHeaderLine();
    void OnHeadersEnd();
    void OnChunkSizeLine();
    void AppendBody(const char* data, size_t size);
    void Fail(State state, std::string error);

    const size_t m_max_body;
    State m_state = State::kMore;
    Step m_step = Step::kStatusLine;
    long m_code = 0;
    bool m_interim = false;  // the current status line is a 1xx one
    std::string m_line;
    bool m_line_done = false;  // m_line holds a whole line
    size_t m_header_bytes = 0;
    std::optional<unsigned long long> m_content_length;
    bool m_chunked = false;
    bool m_http11 = false;       // the final reply's status line says HTTP/1.1
    bool m_close = false;        // the final reply says "Connection: close"
    bool m_until_close = false;  // the body ended with the connection
    bool m_trailing = false;     // bytes came after the reply
    unsigned long long m_remaining = 0;  // bytes of the body or the chunk still to come
    std::string m_body;
    std::string m_error;
};

}  // namespace httptools
