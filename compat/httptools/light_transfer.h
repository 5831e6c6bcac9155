// Internal to compat/httptools: the library's own HTTP/1.1 client for the requests it can carry
// exactly as libcurl would (a plain GET, no proxy, no cookie file, no progress callback), so that
// such a request (the client's version check at start among them) never needs libcurl and its
// thirty-odd libraries. Runs one request to its end on the calling pool thread; owns its socket
// and TLS state for the length of the call; borrows the options, settings and cancel flag.
#pragma once

#include <atomic>
#include <memory>

#include "request_options.h"
#include "transfer.h"

namespace httptools {

// Whether `options` is a request of that shape; the choice is by shape, never by URL host.
bool FitsLightTransfer(const RequestOptions& options);

// The connection a pool thread keeps open after a reply that allows it, for its next request to
// the same scheme, host, port and CA setting (as libcurl's connection cache would).
struct KeptLightConnection;
struct KeptLightConnectionDeleter {
    void operator()(KeptLightConnection* connection) const;
};
using KeptLightSlot = std::unique_ptr<KeptLightConnection, KeptLightConnectionDeleter>;
// Its socket, for the thread's idle wait to see the server's close; -1 when none is kept.
int KeptLightSocket(const KeptLightSlot& kept);

// Joins the name lookups that transfers gave up waiting for (each ends within the system
// resolver's own time-outs). Any thread but a pool thread; called by the pool's stop, after
// which no lookup thread runs the library's code.
void JoinAbandonedLookups();

// Runs a request for which FitsLightTransfer holds. Result, status, body, time-out and size cap
// as RunTransfer gives them. `wake_fd` is the pool thread's eventfd: whoever sets `cancelled`
// signals it, and the transfer then stops at once with ok false (a pending signal is drained).
// `kept` is the thread's kept connection: used when it fits and is still open (a request it
// fails before any reply byte goes once more over a new one), replaced or emptied after.
TransferOutcome RunLightTransfer(const RequestOptions& options, const TransferSettings& settings,
                                 const std::atomic<bool>& cancelled, int wake_fd,
                                 KeptLightSlot& kept);

}  // namespace httptools
