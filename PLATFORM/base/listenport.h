// The ports a local server of the player may listen on for its web pages: 1024 to 65534, without
// the ports the web engines refuse to load from (the fetch standard's "bad ports", which WebKit
// and Chromium block: a page on one of them never loads). The one list of them lives here. Any
// thread.
#pragma once

#include <cstdint>

// True for a port a web engine refuses to load a page from.
bool IsRefusedWebPort(uint32_t port);

// The first port from `from` up to 65534 that a page can be served on (at least 1024, never a
// refused one); 0 when there is none.
uint16_t NextUsableWebPort(uint32_t from);

// A random start port for the listening walk: drawn in 1024..65534 from the generator seeded
// with `seed`, then moved up past refused ports (wrapping to 1024 past the last usable one).
uint16_t DrawUsableWebPort(unsigned seed);

// Fixes the value the next draws take before they move past refused ports (0: random again),
// for tests and the player's setting. Any thread.
void SetWebPortDrawForTesting(uint16_t port);
