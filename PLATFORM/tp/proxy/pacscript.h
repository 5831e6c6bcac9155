// Evaluation of proxy auto-configuration scripts: a fresh script engine per call, the helper
// prelude, then FindProxyForURL(url, host). The engine runs in a child process bounded in time
// and memory, so a script that loops for ever or grows without end fails within the bound and
// never touches the player's own memory. Any thread; blocks the caller for at most the bound,
// which covers the lookup of this machine's address as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct PacOptions {
    int timeoutMs = 3000;                    // wall time of one evaluation
    size_t memoryBytes = 64 * 1024 * 1024;   // the engine's heap
    std::string myIp;                        // empty: this machine's name, looked up
    int64_t pinnedNowMs = -1;                // >= 0: "now" for the date and time helpers
};

// 0 with the script's answer in `result`; -1 when the script does not load or run, has no
// FindProxyForURL, answers something that is not a string, or passes the bound. A script that
// does not load is logged with its first 100 bytes only.
int EvaluatePac(const std::string& script, const std::string& url, const std::string& host,
                std::string& result, const PacOptions& options = PacOptions());

// The URL a script is asked about for a destination: "https://host" for port 443, else
// "http://host".
std::string PacUrlFor(const std::string& host, uint16_t port);

// The same evaluation in this process, with no time bound (benchmarks compare the bound's cost).
// `arenaBytes` other than 0: the engine's blocks come from an arena of that size, as in the
// child. On -1 `result` holds the engine's error text.
int EvaluatePacUnboundedForTesting(const std::string& script, const std::string& url,
                                   const std::string& host, std::string& result,
                                   const PacOptions& options = PacOptions(),
                                   size_t arenaBytes = 0);

// How this machine's address is found for myIpAddress(): the address text, empty when there is
// none. Evaluations share one lookup while it runs and for a few seconds after it answered.
// Tests install a stand-in (a resolver that stalls); null restores the system's lookup. A lookup
// that is running goes on, but later evaluations no longer wait for it nor take its answer. Any
// thread.
using PacAddressLookup = std::function<std::string()>;
void SetPacAddressLookupForTesting(PacAddressLookup lookup);
