// oxla-standin's server: plays the education service's web APIs on 127.0.0.1 for tests and
// for the run command. One path prefix per service base address (service_addresses.h);
// replies come from scripted replies, registered files, a files folder and JSON fixtures;
// every request is recorded and every signed form is checked as the service checks it.
//
// Threads: every public method may be called from any thread once the object exists; Start
// and Stop are idempotent and must not run from inside a reply (they join the server's
// threads). The object owns its listening thread and worker pool; Stop (or the destructor)
// releases every held reply and joins them all.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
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

class StandinServer {
public:
    explicit StandinServer(StandinOptions options);
    ~StandinServer();  // Stop()
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Binds 127.0.0.1 and starts serving; true when serving (also when already serving).
    // False, with `error` set, when the certificate or key cannot be loaded, the port cannot
    // be bound, or the server was stopped before (a stopped server does not start again).
    bool Start(std::string* error);
    // Releases every held reply, stops and joins the threads. Idempotent.
    void Stop();

    int Port() const;  // 0 before Start
    bool IsTls() const;
    std::string BaseUrl() const;                             // "http://127.0.0.1:<port>"
    std::string Url(std::string_view path) const;            // BaseUrl() + path
    std::string ServiceAddress(std::string_view key) const;  // LocalServiceAddress
    // WriteLocalConfig (service_addresses.h) for this server's base address.
    bool WriteLocalConfig(const std::string& ini_file, std::string* error) const;

    // Replies and files are keyed by path; runs of "/" count as one, so "/tongji//a" and
    // "/tongji/a" name the same reply. A scripted reply wins over a file, a file over a
    // fixture.
    void SetReply(const std::string& path, ScriptedReply reply);
    void AddFile(const std::string& path, std::string content,
                 std::string content_type = "application/octet-stream");
    // Replaces the path's behaviour; stalled replies of the path are released first.
    void SetBehaviour(const std::string& path, PathBehaviour behaviour);
    // Answers the path through `handler` (null removes it). A scripted reply or a file of the
    // path wins over the route, the route over a fixture. Routes stay through Reset.
    void SetRoute(const std::string& path, RouteHandler handler);
    // Requests under `path_prefix` must carry a valid signature. By default: the sign-on
    // forms ("/sso/pc/", "/sso/pc-thr/"), the page-opening address ("/sso/uc/pc-op-web") and
    // the statistics service ("/tongji/").
    void SetSignatureRequired(const std::string& path_prefix, bool required);
    // The reply to a missing or bad signature; by default 200 with
    // {"code":401,"status":"401","message":"签名错误"}.
    void SetBadSignatureReply(ScriptedReply reply);
    // Forgets scripted replies, files, behaviours (releasing stalls) and recorded requests.
    void Reset();

    std::vector<RecordedRequest> Requests() const;
    // The kept requests whose path is `path` once both are normalized (NormalizePath).
    std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
    void ClearRequests();
    // The latest max_recorded_requests requests, oldest first.
    // Waits until at least `count` requests were recorded since Start or the last clear (also
    // those no longer kept); false when `bound` passes first.
    bool WaitForRequests(size_t count, std::chrono::milliseconds bound) const;

    // Opens the path's stall gate: held replies go on, later ones pass until SetBehaviour.
    void ReleaseStall(const std::string& path);
    // Waits until `count` replies of the path are held at its stall at the same time.
    bool WaitForStalled(const std::string& path, size_t count,
                        std::chrono::milliseconds bound) const;
    // Lets every throttled transfer send one more slice per tick.
    void Tick(size_t count = 1);
    // Waits until `count` throttled transfers are waiting for a tick.
    bool WaitForTickWaiters(size_t count, std::chrono::milliseconds bound) const;

    // Replies the stand-in is holding or streaming now (held, delayed, streamed bodies), and
    // the most at once since Start or Reset.
    size_t OpenTransfers() const;
    size_t PeakOpenTransfers() const;
    // Waits until exactly `count` transfers are open; false when `bound` passes first.
    bool WaitForOpenTransfers(size_t count, std::chrono::milliseconds bound) const;

    // The state behind the object; defined in the folder's internal standin_impl.h.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// "/a//b" → "/a/b": the key under which replies, files and behaviours are found.
std::string NormalizePath(std::string_view path);

}  // namespace oxla_standin
