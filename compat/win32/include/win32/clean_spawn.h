// posix_spawn attributes for a child that starts as a new program should: no signal blocked and
// every signal at its default disposition, whatever the spawning thread blocks or the process
// ignores (the HTTP pool's threads block SIGPIPE; a parent may ignore SIGPIPE or SIGINT, which a
// child would otherwise keep ignoring). Any thread; one spawn at a time a value.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace win32 {

class CleanSpawnAttributes {
public:
    CleanSpawnAttributes() {
        m_made = posix_spawnattr_init(&m_attributes) == 0;
        if (!m_made) {
            return;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        m_ready = posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
                  posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
                  posix_spawnattr_setflags(&m_attributes,
                                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~CleanSpawnAttributes() {
        if (m_made) {
            posix_spawnattr_destroy(&m_attributes);
        }
    }
    CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
    CleanSpawnAttributes& operator=(const CleanSpawnAttributes&) = delete;

    // The attributes for posix_spawn, or null when they could not be made: the caller then
    // starts nothing (a child with our mask would be worse than none).
    const posix_spawnattr_t* Get() const { return m_ready ? &m_attributes : nullptr; }

private:
    posix_spawnattr_t m_attributes{};
    bool m_made = false;
    bool m_ready = false;
};

}  // namespace win32
