// Internal to download/: the engine's libcurl layer. The process-wide share object, the size
// probe and one ranged file transfer with the checks that keep a wrong reply out of the file.
// Any thread: each call uses an easy handle of its own; the share object locks itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "down_settings.h"

namespace oxla_download {

// True when a reply may be written into the file at `offset`: 200 only from offset 0; 206 only
// with a Content-Range "bytes <offset>-<last>/<total>" whose total, when both are known, equals
// `knownTotal` (0 or less: unknown); every other status is refused. `why` says what was wrong.
bool IsAcceptableReply(long status, int64_t offset, std::string_view contentRange,
                       int64_t knownTotal, std::string* why);

// The size of the file at `url` (already encoded) from a HEAD request: its Content-Length, or -1
// when the request fails, the status is an error or the length is unknown.
int64_t ProbeFileSize(const std::string& url, const TransferSettings& settings);

struct TransferRequest {
    std::string url;   // already encoded
    std::string path;  // the target file (UTF-8); written from its current size on
    int64_t knownTotal = 0;  // the server size recorded for it; 0: unknown
};

struct TransferHooks {
    // Polled at every progress and data callback; true ends the transfer (as failed).
    std::function<bool()> shouldStop;
    // The whole file's bytes on disk so far and its total (-1 while unknown), from the
    // transfer's thread.
    std::function<void(int64_t current, int64_t total)> progress;
};

struct TransferResult {
    bool opened = false;     // the target file could be opened
    bool finished = false;   // the whole reply was taken and accepted
    int curlCode = 0;        // libcurl's result (0 when the perform succeeded)
    long status = 0;         // the last reply's HTTP status
    int64_t offset = 0;      // the file's size when the transfer began
    int64_t fileSize = 0;    // the file's size when it ended
    std::string error;       // what failed, for the log
};

// Runs one transfer on the calling thread: opens (creating) the target, asks for the bytes from
// its current size on, and writes the accepted body behind them. A write that cannot be made
// whole (a full disk) fails the transfer.
TransferResult RunTransfer(const TransferRequest& request, const TransferSettings& settings,
                           const TransferHooks& hooks);

}  // namespace oxla_download
