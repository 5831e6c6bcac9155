// Test-only: environment variables set for a test and put back as they were (set to their old
// value, or unset) when the object goes, so a program passes run whole and shuffled; the process's
// time zone likewise. Owned by one test on its thread; header-only.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxla_testing {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() { Restore(); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Remembers `name`'s value to put back; a variable saved before keeps its first value.
    void Save(const std::string& name) {
        for (const auto& saved : m_saved) {
            if (saved.first == name) {
                return;
            }
        }
        const char* value = ::getenv(name.c_str());
        m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value)
                                                    : std::nullopt);
    }

    // Saves `name`, then sets it (nullopt: unsets it). False when the environment refuses.
    bool Set(const std::string& name, const std::optional<std::string>& value) {
        Save(name);
        return Put(name, value);
    }

    // Puts every saved variable back, latest first, and forgets them. Idempotent.
    void Restore() {
        while (!m_saved.empty()) {
            Put(m_saved.back().first, m_saved.back().second);
            m_saved.pop_back();
        }
    }

private:
    static bool Put(const std::string& name, const std::optional<std::string>& value) {
        return value ? ::setenv(name.c_str(), value->c_str(), 1) == 0
                     : ::unsetenv(name.c_str()) == 0;
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The process's time zone (TZ, read again by tzset) pinned while the object lives, then put back
// as it was.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) { Pin(zone); }
    ~ScopedTimeZone() {
        m_env.Restore();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // Another zone for the rest of the object's life; the first one's predecessor comes back.
    void Pin(const std::string& zone) {
        m_env.Set("TZ", zone);
        ::tzset();
    }

private:
    ScopedEnvironment m_env;
};

}  // namespace oxla_testing
