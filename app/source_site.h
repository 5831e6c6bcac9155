// Where a log record was asked for: the calling function and line, taken as a default argument
// (`SourceSite where = SourceSite::current()`) by functions that log for their caller. Any thread.
//
// std::source_location where the standard library offers it. Clang 14 over libstdc++ 12 (the
// fuzzing build) lacks the builtin it needs, so there a stand-in carries the function's plain
// name (without class or parameters) and the line.
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>

namespace oxla_log {
using SourceSite = std::source_location;
}  // namespace oxla_log

#else

namespace oxla_log {

class SourceSite {
public:
    static constexpr SourceSite current(const char* function = __builtin_FUNCTION(),
                                        unsigned line = __builtin_LINE()) noexcept {
        SourceSite site;
        site.m_function = function;
        site.m_line = line;
        return site;
    }
    constexpr const char* function_name() const noexcept { return m_function; }
    constexpr unsigned line() const noexcept { return m_line; }

private:
    const char* m_function = "";
    unsigned m_line = 0;
};

}  // namespace oxla_log

#endif
