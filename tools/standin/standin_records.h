// What the stand-in server is told and what it records: the requests it received, the replies
// and delivery behaviours tests script for a path, and the server's options. Plain records; any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "form_signature.h"
#include "standin_defaults.h"

namespace oxla_standin {

struct HeaderField {
    std::string name;
    std::string value;
};

// One request as the stand-in received it.
struct RecordedRequest {
    uint64_t sequence = 0;  // 1, 2, ... in order of arrival
    std::string method;
    std::string target;   // path and query as sent, not decoded ("//" kept)
    std::string path;     // the path part of target
    std::string query;    // after the first "?", not decoded; empty when none
    std::string service;  // configuration key of the path's prefix ("ssoDomain"); empty: none
    std::vector<HeaderField> headers;  // names in their own case, sorted by name
    std::vector<HeaderField> cookies;  // from the "Cookie" header(s), in order
    std::string body;  // at most StandinOptions::max_recorded_body_bytes of it
    size_t body_size = 0;  // the body's whole length
    SignatureVerdict signature = SignatureVerdict::kNotSigned;
    bool signature_required = false;  // the path is one of the signed service paths
    bool rejected = false;            // answered with the bad-signature reply

    // The first header or cookie of that name (headers without regard to case); empty when
    // there is none.
    std::string Header(std::string_view name) const;
    std::string Cookie(std::string_view name) const;
};

// A reply given by a test for one path.
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<HeaderField> headers;
    // Held this long before the reply starts (a server-side wait that Stop cuts short).
    std::chrono::milliseconds delay{0};
};

// A reply computed for each request of a path (a road with state of its own, such as a code
// sent and later checked). Called on a server thread, under no lock of the server; it must be
// safe to call from several threads at once.
using RouteHandler = std::function<ScriptedReply(const RecordedRequest&)>;

// What a path's reply turns into, whatever its source.
enum class ReplyOverride {
    kNone,
    kIgnoreRange,  // a file reply answers 200 with the whole body even when a range is asked
    kNotFound,     // 404 with an HTML body
    kServerError,  // 500 with an HTML body
    kZeroLength,   // 200 with an empty body
};

// How a path's reply is delivered. The defaults send it at once with a Content-Length.
struct PathBehaviour {
    ReplyOverride reply = ReplyOverride::kNone;
    bool chunked = false;  // Transfer-Encoding: chunked, the body in several chunks
    // Hold the reply until ReleaseStall(path): before the status line when stall_at_byte is
    // 0, else once that many body bytes are sent (never when the body is not longer).
    bool stall = false;
    size_t stall_at_byte = 0;
    // Close the connection once this many body bytes are sent (the client sees a partial
    // transfer).
    std::optional<size_t> reset_after_bytes;
    // Send at most this many body bytes per tick (0: no limit). With throttle_interval 0 the
    // ticks come from Tick(); otherwise one tick passes every interval.
    size_t throttle_bytes = 0;
    std::chrono::milliseconds throttle_interval{0};
};

// The longest a scripted reply may be delayed, or a throttled transfer wait between slices.
inline constexpr std::chrono::milliseconds kMaxReplyWait{3600 * 1000};

struct StandinOptions {
    int port = 0;              // 0: a port of the system's choice
    std::string fixtures_dir;  // JSON fixtures; empty: none
    std::string files_dir;     // served under "/files/" with ranges; empty: none
    std::string salt = kDefaultRequestSigningSalt;
    std::string cert_file;  // both set: https
    std::string key_file;
    size_t worker_threads = 32;  // connections served at once (a kept-alive one holds one)
    // From a request's first byte to the end of its head; a slower head closes the connection.
    std::chrono::milliseconds head_deadline{10000};
    // One read of a request body, or one write of a reply, waits at most this long.
    std::chrono::milliseconds io_timeout{30000};
    // Only the latest requests are kept, each with at most this much of its body.
    size_t max_recorded_requests = 10000;
    size_t max_recorded_body_bytes = 1024 * 1024;
    // A longer request body is refused with 413.
    size_t max_request_body_bytes = 256 * 1024 * 1024;
};

// Whether `a` and `b` are the same text but for the case of ASCII letters (header names).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// "/a//b" → "/a/b": the key under which replies, files and behaviours are found.
std::string NormalizePath(std::string_view path);

}  // namespace oxla_standin
