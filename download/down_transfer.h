// Internal to download/: the engine's libcurl layer. The process-wide share object, the size
// probe and one ranged file transfer with the checks that keep a wrong reply out of the file.
// Any thread: each call uses an easy handle of its own; the share object locks itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "down_failure.h"
#include "down_settings.h"

namespace oxla_download {

// What a transfer does with a reply, decided from its head.
enum class ReplyVerdict {
    kWrite,            // the body continues the file at `offset`
    kRestartFromZero,  // the server's file is not the one the partial file began (a whole
                       // file to a range request, another total, 416): fetch it from byte 0
    kAlreadyWhole,     // 416 naming a total equal to `offset`: nothing is missing
    kRefuse,           // an error status or a reply that cannot be placed: nothing is written
};

// Where the accepted body may go: the file's total (-1 unknown) and the end of the bytes the
// reply may write (exclusive; -1 unknown). The transfer never writes at or past `end`.
struct ReplyLimits {
    int64_t total = -1;
    int64_t end = -1;
};

// Judges a reply head for a file that holds `offset` bytes and whose recorded server size is
// `knownTotal` (0 or less: unknown). `contentLength` is the body's announced length (-1 when
// none). 200 is written only from offset 0 (its length, else the known total, is the total);
// 206 only with a Content-Range "bytes <offset>-<last>/<total>" that fits its total; from an
// offset above 0, a 200, a 206 of another total, or a 416 of another total begins again from
// byte 0 with `limits->total` the server's total when it said one. `why` says what was wrong.
ReplyVerdict JudgeReply(long status, int64_t offset, std::string_view contentRange,
                        int64_t contentLength, int64_t knownTotal, ReplyLimits* limits,
                        std::string* why);

// True when JudgeReply would write the reply (without an announced length).
bool IsAcceptableReply(long status, int64_t offset, std::string_view contentRange,
                       int64_t knownTotal, std::string* why);

// Closes every connection the engine keeps open between requests (the queue has nothing to
// run). Any thread.
void ReleaseIdleConnections();
// The connections kept open between requests, after those the servers closed were closed.
size_t IdleConnectionCount();

// Ends a size probe or a transfer in flight without waiting for the server: Stop() shuts its
// connection down, so its wait ends at once and the connection is closed. Any thread; Stop
// is idempotent, and a stop that comes before the probe starts makes it fail at once. Must
// outlive the probe it was handed to; Reset (no probe running) makes it usable again.
class ProbeStop {
public:
    ProbeStop() = default;
    ProbeStop(const ProbeStop&) = delete;
    ProbeStop& operator=(const ProbeStop&) = delete;
    ~ProbeStop();

    void Stop();
    bool Stopped() const { return m_stopped.load(); }
    void Reset() { m_stopped = false; }

private:
    std::atomic<bool> m_stopped{false};
};

// The size of the file at `url` (already encoded) from a HEAD request: its Content-Length, or -1
// when the request fails, the status is an error, the length is unknown or `stop` was stopped.
// The probe opens a connection of its own (never one kept from an earlier request), so that a
// stop can reach it; it is kept for the transfer that follows. The queue's first downloads ask
// for none: their transfer's reply gives the size (TransferHooks::acceptTotal).
int64_t ProbeFileSize(const std::string& url, const TransferSettings& settings,
                      ProbeStop* stop = nullptr);

struct TransferRequest {
    std::string url;   // already encoded
    std::string path;  // the target file (UTF-8); written from its current size on
    int64_t knownTotal = 0;  // the server size recorded for it; 0: unknown
    // Shuts the transfer's connection down when stopped (a first download's pause or removal
    // ends at once, also while the server holds the reply); null: none. Must outlive the
    // transfer.
    ProbeStop* stop = nullptr;
};

struct TransferHooks {
    // Polled at every progress and data callback; true ends the transfer (as failed).
    std::function<bool()> shouldStop;
    // The whole file's bytes taken so far (on disk, or gathered for it) and its total (-1 while
    // unknown), from the transfer's thread.
    std::function<void(int64_t current, int64_t total)> progress;
    // A first download's rules on the server's total: asked on the transfer's thread once a
    // reply's head gives the total (the file's bytes, also when they are already all on disk),
    // before any byte of that reply is written. False refuses the file: nothing more is
    // written and the transfer ends `refused`. Unset: every total is taken.
    std::function<bool(int64_t total)> acceptTotal;
};

// Where a body of unknown length was stopped, if it was.
enum class TransferBound {
    kNone,
    kCeiling,    // the size bound of a file of unknown size (TransferSettings)
    kFreeSpace,  // the free space at the target less kUnknownLengthReserve
};

struct TransferResult {
    bool opened = false;     // the target file could be opened
    bool finished = false;   // the file holds its whole total (never more)
    bool removed = false;    // the failed file was removed: no resume could follow it
    TransferBound bound = TransferBound::kNone;
    bool restarted = false;  // the partial file was dropped and fetched again from byte 0
    bool refused = false;    // acceptTotal refused the server's total: nothing was written
    int curlCode = 0;        // libcurl's result (0 when the perform succeeded)
    long status = 0;         // the last reply's HTTP status
    int64_t offset = 0;      // the file's size when the transfer began
    int64_t fileSize = 0;    // the file's size when it ended
    int64_t total = -1;      // the server's total as the last reply told it; -1 unknown
    int fileErrno = 0;       // errno of the failed open or write of the file; 0 if none
    std::string error;       // what failed, for the log
};

// Why a transfer that did not finish failed: the server's error status, no connection, a full
// disk or the free-space bound, the size bound of a file of unknown size, a file that cannot be
// written, a reply that does not fit the file, a broken connection.
DownloadFailure FailureOf(const TransferResult& result);

// Runs one transfer on the calling thread: opens (creating) the target, asks for the bytes from
// its current size on, and writes the accepted body behind them. When the server's file is no
// longer the one the partial file began (JudgeReply's kRestartFromZero) the file is emptied and
// fetched once more from byte 0. Nothing is written past the reply's range or the total; a body
// that ends short of or runs past its total fails the transfer, as does a write that cannot be
// made whole (a full disk). A file of unknown size is held to its bound (the settings' ceiling
// and the free space) and is finished only where the body marked its own end (a chunked body's
// last chunk, an HTTP/2 stream's end), never by a connection that closed; a failed one is
// removed unless a resume could follow (the server serves ranges, and the ceiling was not hit),
// and a failed transfer that leaves the file empty removes it too.
TransferResult RunTransfer(const TransferRequest& request, const TransferSettings& settings,
                           const TransferHooks& hooks);

}  // namespace oxla_download
