// Request handling of the stand-in: recording, signature checks, reply lookup, ranges and the
// per-path delivery behaviours.

#include "standin_server.h"

#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>


#include "service_addresses.h"
#include "standin_server_state.h"

namespace oxla_standin {

namespace {

constexpr size_t kMaxSlice = 256 * 1024;  // bytes handed to the socket per provider call

// The library adds the peer's and its own address as headers; the client never sent them.
bool IsLibraryHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits a Cookie header on ';' and trims each item. Empty items, from ";;" or a trailing ';', are
// skipped. An item without '=' keeps an empty value, and only the first '=' splits, so "a=1; b;
// c=x=y" gives {a,1}, {b,""}, {c,x=y}. The loop runs while start <= size so the last item is read;
// after it, start becomes size + 1 and the loop ends.
void AddCookies(std::string_view header, std::vector<HeaderField>* cookies) {
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string_view::npos) {
            end = header.size();
        }
        const std::string_view item = TrimBlanks(header.substr(start, end - start));
        if (!item.empty()) {
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos) {
                cookies->push_back({std::string(item), std::string()});
            } else {
                cookies->push_back({std::string(TrimBlanks(item.substr(0, eq))),
                                    std::string(TrimBlanks(item.substr(eq + 1)))});
            }
        }
        start = end + 1;
    }
}


// A single byte range "bytes=a-b", "bytes=a-" or "bytes=-n" against `size`.
enum class RangeKind { kNone, kSatisfiable, kUnsatisfiable };
// `first` and `last` mean something only when `kind` is kSatisfiable.
struct ByteRange {
    RangeKind kind = RangeKind::kNone;
    size_t first = 0;
    size_t last = 0;  // inclusive
};

// Accepts decimal digits only, with no sign or blanks. The 18-digit cap keeps the value below
// 10^18, so the multiply cannot overflow a 64-bit size_t.
bool ParseNumber(std::string_view text, size_t* value) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    size_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<size_t>(c - '0');
    }
    *value = result;
    return true;
}

// Several ranges, or a header that does not parse, are ignored: the whole body goes out, as
// the HTTP rules allow.
ByteRange ParseRange(std::string_view header, size_t size) {
    // kNone is the default result, and SendReply answers it with the whole body.
    ByteRange range;
    header = TrimBlanks(header);
    if (!StartsWithIgnoreCase(header, "bytes=")) {
        return range;
    }
    // substr(6) skips the six characters of "bytes=".
    const std::string_view byte_ranges = TrimBlanks(header.substr(6));
    const size_t dash = byte_ranges.find('-');
    // A comma means several ranges, and no dash means the header is malformed; both return kNone.
    if (dash == std::string_view::npos || byte_ranges.find(',') != std::string_view::npos) {
        return range;
    }
    const std::string_view first_text = TrimBlanks(byte_ranges.substr(0, dash));
    const std::string_view last_text = TrimBlanks(byte_ranges.substr(dash + 1));
    size_t first = 0;
    size_t last = 0;
    // Suffix form "bytes=-n" asks for the last n bytes. With size 1000, "-300" gives 700-999 and
    // "-5000" gives 0-999. "-0", or any suffix on an empty body, gives 416.
    if (first_text.empty()) {
        size_t suffix = 0;
        if (!ParseNumber(last_text, &suffix)) {
            return range;
        }
        if (suffix == 0 || size == 0) {
            range.kind = RangeKind::kUnsatisfiable;
            return range;
        }
        range.kind = RangeKind::kSatisfiable;
        range.first = suffix >= size ? 0 : size - suffix;
        range.last = size - 1;
        return range;
    }
    if (!ParseNumber(first_text, &first)) {
        return range;
    }
    // Open form "a-" runs to the end, so "500-" on 1000 bytes gives 500-999. For an empty body
    // `last` is 0, but the first >= size test below still makes the range unsatisfiable.
    if (last_text.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else if (!ParseNumber(last_text, &last) || last < first) {
        return range;
    }
    // A start at or past the end, such as "1000-1200" on 1000 bytes, is unsatisfiable.
    if (first >= size) {
        range.kind = RangeKind::kUnsatisfiable;
        return range;
    }
    range.kind = RangeKind::kSatisfiable;
    range.first = first;
    // The end is clamped, so "900-5000" on 1000 bytes gives 900-999.
    range.last = std::min(last, size - 1);
    return range;
}

// Streams one reply body according to its path's behaviour; shared by the library's provider
// calls for that reply, which come one after another on one worker thread.
struct BodyStream {
    StandinServerState* impl = nullptr;  // outlives the server's threads
    std::shared_ptr<const std::string> body;
    std::shared_ptr<const FileSource> file;  // set: the bytes come from this file
    std::unique_ptr<char[]> buffer;          // a slice of the file
    // Offset in the body or file where the reply starts (the range's first byte); `sent` counts
    // from here.
    size_t begin = 0;
    size_t length = 0;
    PathBehaviour behaviour;
    std::shared_ptr<StallGate> gate;
    std::shared_ptr<void> transfer;  // counted as open while the library holds the provider
    // Value of `ticks` when the stream was made; throttled slices count ticks from here.
    uint64_t tick_base = 0;
    // Set once the mid-body stall has been passed, so a reply is held there only once.
    bool stalled = false;
    // Slices written so far; it is the slice number handed to WaitForSlice.
    size_t slices = 0;

    // Sends the next slice from `sent` bytes on; false closes the connection.
    bool Next(size_t sent, httplib::DataSink& sink) {
        // Once all `length` bytes are out, a chunked stream ends with sink.done(). A fixed-length
        // provider just returns true, because the library already knows the length.
        if (sent >= length) {
            if (behaviour.chunked) {
                sink.done();
            }
            return true;
        }
        // A stall at byte 0 is held in Handle before any header goes out, so only a positive stall
        // point is handled here.
        const bool stall_ahead = behaviour.stall && !stalled && behaviour.stall_at_byte > 0;
        if (stall_ahead && sent >= behaviour.stall_at_byte) {
            stalled = true;
            if (!impl->Hold(gate)) {
                return false;
            }
        }
        size_t count = std::min(length - sent, kMaxSlice);
        // The slice is cut to end exactly at the stall byte. With stall_at_byte 1000, the first
        // call sends 1000 bytes and the next call, at sent 1000, holds.
        if (behaviour.stall && !stalled && behaviour.stall_at_byte > sent) {
            count = std::min(count, behaviour.stall_at_byte - sent);
        }
        // Bytes up to reset_after_bytes go out, then the next call returns false and the
        // connection closes mid-body. With a reset at 500 and length 2000, one 500-byte slice is
        // sent, then the connection drops.
        if (behaviour.reset_after_bytes) {
            if (sent >= *behaviour.reset_after_bytes) {
                return false;
            }
            count = std::min(count, *behaviour.reset_after_bytes - sent);
        }
        if (behaviour.throttle_bytes > 0) {
            if (!impl->WaitForSlice(behaviour, tick_base, slices)) {
                return false;
            }
            count = std::min(count, behaviour.throttle_bytes);
        }
        // Each chunk is at most a third of the body, rounded up. Length 10 gives chunks of 4, 4
        // and 2; length 1 gives a single 1-byte chunk.
        if (behaviour.chunked) {
            // Small bodies still go in several chunks, so that a reader sees real chunking.
            count = std::min(count, std::max<size_t>(1, (length + 2) / 3));
        }
        // Every earlier cap keeps `count` at or below kMaxSlice, so a file slice fits the buffer.
        const char* bytes = file ? ReadSlice(begin + sent, count) : body->data() + begin + sent;
        if (bytes == nullptr || !sink.write(bytes, count)) {
            return false;
        }
        ++slices;
        return true;
    }

    // `count` bytes of the file from `offset`; null when it cannot be read (or was cut short
    // since it was opened: the connection closes rather than send a wrong length).
    const char* ReadSlice(size_t offset, size_t count) {
        // The buffer is allocated once, on the first file slice, and reused for every later slice.
        if (!buffer) {
            buffer = std::make_unique<char[]>(kMaxSlice);
        }
        size_t done = 0;
        while (done < count) {
            // pread reads at an absolute offset without moving the descriptor's position, so
            // replies sharing one FileSource do not disturb each other.
            const ssize_t got = ::pread(file->fd, buffer.get() + done, count - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // A read of 0 before `count` bytes means the file ended early.
            if (got <= 0) {
                return nullptr;
            }
            done += static_cast<size_t>(got);
        }
        return buffer.get();
    }
};

// Held through OpenTransfer's shared_ptr<void>. The count drops and waiters wake only when the
// last copy is destroyed: Handle's local, a BodyStream's field, or a provider lambda holding the
// stream.
struct TransferToken {
    explicit TransferToken(StandinServerState* owner) : impl(owner) {}
    ~TransferToken() {
        std::lock_guard<std::mutex> lock(impl->mutex);
        --impl->open_transfers;
        impl->changed.notify_all();
    }
    TransferToken(const TransferToken&) = delete;
    TransferToken& operator=(const TransferToken&) = delete;
    StandinServerState* impl;
};

// The request as recorded, its signature checked; not yet numbered or judged.
RecordedRequest DescribeRequest(const httplib::Request& req, const std::string& normalized,
                                const StandinOptions& options) {
    RecordedRequest record;
    record.method = req.method;
    record.target = req.target;
    // The path is the target before '?' and the query is what follows; with no '?', the whole
    // target is the path and the query stays empty.
    const size_t question = req.target.find('?');
    record.path = req.target.substr(0, question);
    if (question != std::string::npos) {
        record.query = req.target.substr(question + 1);
    }
    record.service = ServiceKeyForPath(normalized);
    for (const auto& [name, value] : req.headers) {
        if (IsLibraryHeader(name)) {
            continue;
        }
        record.headers.push_back({name, value});
        if (EqualsIgnoreCase(name, "Cookie")) {
            AddCookies(value, &record.cookies);
        }
    }
    record.body_size = req.body.size();
    // Only the first max_recorded_body_bytes are kept, while body_size keeps the full length.
    record.body = req.body.substr(0, options.max_recorded_body_bytes);

    // The signature travels in a form body (the sign-on and statistics posts, sent with the
    // form content type or none) or in the query (the page-opening address).
    const std::string content_type = req.get_header_value("Content-Type");
    // A prefix test, so "application/x-www-form-urlencoded; charset=UTF-8" also counts as a form.
    const bool form_body =
        !req.body.empty() &&
        (content_type.empty() ||
         StartsWithIgnoreCase(content_type, "application/x-www-form-urlencoded"));
    SignatureCheck check;
    if (form_body) {
        check = VerifySignedForm(req.body, options.salt);
    }
    // The query is checked only when the body gave kNotSigned, so an invalid body signature is
    // never replaced by the query's verdict.
    if (check.verdict == SignatureVerdict::kNotSigned && !record.query.empty()) {
        check = VerifySignedForm(record.query, options.salt);
    }
    record.signature = check.verdict;
    return record;
}

void ApplyOverride(ReplyOverride override_kind, ResolvedReply* reply) {
    switch (override_kind) {
        case ReplyOverride::kNone:
            break;
        case ReplyOverride::kIgnoreRange:
            reply->rangeable = false;
            break;
        case ReplyOverride::kNotFound:
        // Both overrides replace the whole reply with an HTML error page, dropping scripted
        // headers and any file.
        case ReplyOverride::kServerError: {
            const bool not_found = override_kind == ReplyOverride::kNotFound;
            reply->status = not_found ? 404 : 500;
            reply->content_type = "text/html";
            reply->headers.clear();
            reply->rangeable = false;
            reply->file.reset();
            reply->body = std::make_shared<const std::string>(
                HtmlPage(reply->status, not_found ? "Not Found" : "Internal Server Error"));
            break;
        }
        // The content type and headers are kept; only the status and body change.
        case ReplyOverride::kZeroLength:
            reply->status = 200;
            reply->rangeable = false;
            reply->file.reset();
            reply->body = std::make_shared<const std::string>();
            break;
    }

}

}  // namespace

// If eventfd fails, stop_fd is -1 and the destructor skips the close.
StandinServerState::StandinServerState(StandinOptions options_in)
    : options(std::move(options_in)), stop_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Default prefixes, all required; SetSignatureRequired can switch entries off or add new ones.
    for (const char* prefix : {"/sso/pc/", "/sso/pc-thr/", "/sso/uc/pc-op-web", "/tongji/"}) {
        signature_prefixes[prefix] = true;
    }
    bad_signature_reply.body = "{\"code\":401,\"status\":\"401\",\"message\":\"签名错误\"}";
}

StandinServerState::~StandinServerState() {
    if (stop_fd >= 0) {
        ::close(stop_fd);
    }
}

std::string StandinServerState::BaseUrl() const {
    std::lock_guard<std::mutex> lock(mutex);
    // TLS is used only when both a certificate file and a key file are set.
    const bool tls = !options.cert_file.empty() && !options.key_file.empty();
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

std::shared_ptr<void> StandinServerState::OpenTransfer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++open_transfers;
        peak_open_transfers = std::max(peak_open_transfers, open_transfers);
        changed.notify_all();
    }
    return std::make_shared<TransferToken>(this);
}

std::shared_ptr<StallGate> StandinServerState::GateFor(const std::string& normalized) {
    std::lock_guard<std::mutex> lock(mutex);
    // A gate is made on first use of a path and kept in the map. Callers hold it by shared_ptr, so
    // a stream keeps its gate even if the map entry changes.
    std::shared_ptr<StallGate>& gate = gates[normalized];
    if (!gate) {
        gate = std::make_shared<StallGate>();
    }
    return gate;
}

bool StandinServerState::Hold(const std::shared_ptr<StallGate>& gate) {
    std::unique_lock<std::mutex> lock(mutex);
    // `waiting` is raised before the wait, with a notify, so a thread waiting for stalled replies
    // can see this one; it is lowered after release.
    ++gate->waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return stopping || gate->open; });
    --gate->waiting;
    changed.notify_all();
    // When stopping, this returns false even if the gate opened at the same moment.
    return !stopping;
}

bool StandinServerState::WaitForSlice(const PathBehaviour& behaviour, uint64_t tick_base,
                                       size_t slice) {
    std::unique_lock<std::mutex> lock(mutex);
    // Interval mode: slice 0 goes at once, and each later slice waits the interval (capped at
    // kMaxReplyWait) unless Stop wakes it first.
    if (behaviour.throttle_interval.count() > 0) {
        if (slice > 0) {
            changed.wait_for(lock, std::min(behaviour.throttle_interval, kMaxReplyWait),
                             [&] { return stopping; });
        }
        return !stopping;
    }
    // Tick mode: slice n may go once n ticks have passed since tick_base. With tick_base 5, slice
    // 0 goes at once and slice 2 needs ticks >= 7.
    if (ticks - tick_base >= slice) {
        return !stopping;
    }
    ++tick_waiters;
    changed.notify_all();
    changed.wait(lock, [&] { return stopping || ticks - tick_base >= slice; });
    --tick_waiters;
    return !stopping;
}

void StandinServerState::Handle(const httplib::Request& req, httplib::Response& res) {
    // The library would cut every reply to a requested range on its own; the stand-in decides
    // per reply (files only, and not for paths told to ignore ranges). The request object is
    // the library's own, not a constant.
    const_cast<httplib::Request&>(req).ranges.clear();

    const std::string normalized = NormalizePath(req.path);
    // Control requests go to HandleAdmin; they are not recorded and not counted as transfers.
    if (normalized.rfind(kAdminPrefix, 0) == 0) {
        HandleAdmin(req, res, normalized);
        return;
    }

    RecordedRequest record = DescribeRequest(req, normalized, options);

    ScriptedReply bad_reply;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [prefix, required] : signature_prefixes) {
            if (required && normalized.rfind(prefix, 0) == 0) {
                record.signature_required = true;
            }
        }
        // An invalid signature is rejected on every path, but a missing one only on paths under a
        // required prefix.
        record.rejected =
            record.signature == SignatureVerdict::kInvalid ||
            (record.signature_required && record.signature == SignatureVerdict::kNotSigned);
        // The number is given and the record appended under one lock, so the deque stays in
        // sequence order. The oldest entries are dropped past the limit, while `recorded` still
        // counts them.
        record.sequence = next_sequence++;
        requests.push_back(record);
        while (requests.size() > options.max_recorded_requests) {
            requests.pop_front();
        }
        ++recorded;
        // The bad-signature reply is copied under the lock, so a concurrent SetBadSignatureReply
        // cannot change it midway.
        bad_reply = bad_signature_reply;
        changed.notify_all();
    }

    // Opened before the rejection check, so rejected replies also count while this handler runs.
    // For non-streamed replies the count drops when `transfer` goes out of scope.
    std::shared_ptr<void> transfer = OpenTransfer();
    if (record.rejected) {
        res.status = bad_reply.status;
        for (const HeaderField& field : bad_reply.headers) {
            res.set_header(field.name, field.value);
        }
        res.set_header("X-Standin-Signature",
                       record.signature == SignatureVerdict::kInvalid ? "invalid" : "missing");
        res.set_content(bad_reply.body, bad_reply.content_type);
        return;
    }

    ResolvedReply reply = FindReply(normalized, &record);
    PathBehaviour behaviour;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = behaviours.find(normalized); it != behaviours.end()) {
            behaviour = it->second;
        }
    }
    // The path's override is applied after the lookup, so it works on replies from any source.
    ApplyOverride(behaviour.reply, &reply);

    // The wait ends early when Stop sets `stopping`.
    if (reply.delay.count() > 0) {  // at most kMaxReplyWait
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, reply.delay, [&] { return stopping; });
    }
    std::shared_ptr<StallGate> gate;
    if (behaviour.stall) {
        gate = GateFor(normalized);
        // A stall at byte 0 is held before any status is sent; if Stop ends the hold, the answer
        // is 503.
        if (behaviour.stall_at_byte == 0 && !Hold(gate)) {
            res.status = 503;
            res.set_content(HtmlPage(503, "Service Unavailable"), "text/html");
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) {
            res.status = 503;
            res.set_content(HtmlPage(503, "Service Unavailable"), "text/html");
            return;
        }
    }

    SendReply(req, res, reply, behaviour, std::move(gate), std::move(transfer));
}

void StandinServerState::SendReply(const httplib::Request& req, httplib::Response& res,
                                    const ResolvedReply& reply, const PathBehaviour& behaviour,
                                    std::shared_ptr<StallGate> gate,
                                    std::shared_ptr<void> transfer) {
    const size_t size = reply.file ? reply.file->size : reply.body->size();
    size_t begin = 0;
    size_t length = size;
    res.status = reply.status;
    for (const HeaderField& field : reply.headers) {
        res.set_header(field.name, field.value);
    }
    // Ranges apply only to rangeable replies with status 200, and such replies advertise
    // Accept-Ranges.
    if (reply.rangeable && reply.status == 200) {
        res.set_header("Accept-Ranges", "bytes");
        const ByteRange range =
            req.has_header("Range") ? ParseRange(req.get_header_value("Range"), size) : ByteRange{};
        if (range.kind == RangeKind::kUnsatisfiable) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            res.set_content(std::string(), reply.content_type);
            return;
        }
        if (range.kind == RangeKind::kSatisfiable) {
            res.status = 206;
            begin = range.first;
            // Range 700-999 of 1000 bytes gives length 300 and the header "bytes 700-999/1000".
            length = range.last - range.first + 1;
            res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" +
                                                std::to_string(size));
        }
    }

    // Files, rangeable replies and any delivery behaviour go through a provider; other replies are
    // sent whole.
    const bool streamed = behaviour.chunked || behaviour.stall || behaviour.reset_after_bytes ||
                          behaviour.throttle_bytes > 0 || reply.rangeable || reply.file;
    if (!streamed || (length == 0 && !behaviour.chunked)) {
        // A zero-length provider would be sent without a length; a plain body gets one.
        res.set_content(reply.file ? std::string() : reply.body->substr(begin, length),
                        reply.content_type);
        return;
    }
    // Held through shared_ptr by the provider lambda, so the body, file, gate and transfer token
    // live until the library drops the provider.
    auto stream = std::make_shared<BodyStream>();
    stream->impl = this;
    stream->body = reply.body;
    stream->file = reply.file;
    stream->begin = begin;
    stream->length = length;
    stream->behaviour = behaviour;
    stream->gate = gate;
    stream->transfer = transfer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Read under the lock, so ticks given before this reply do not count toward its slices.
        stream->tick_base = ticks;
    }
    if (behaviour.chunked) {
        res.set_chunked_content_provider(reply.content_type,
                                         [stream](size_t offset, httplib::DataSink& sink) {
                                             return stream->Next(offset, sink);
                                         });
    } else {
        // The fixed-length provider is given `length`, so the response declares the range's size,
        // not the whole body's.
        res.set_content_provider(length, reply.content_type,
                                 [stream](size_t offset, size_t, httplib::DataSink& sink) {
                                     return stream->Next(offset, sink);
                                 });
    }
}

}  // namespace oxla_standin
